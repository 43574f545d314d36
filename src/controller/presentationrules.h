#pragma once

#include "model/workspace.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the window shows for a snapshot, as plain values: the window only moves these into widgets.
namespace zelkor {

// "mm:ss.t" below an hour, "hh:mm:ss" from an hour on; negative values get a leading "-".
QString ticksText(qint64 ticks);

// One row of the timeline or group list.
struct ListRow {
    QString text;
    QString id;
    bool selected = false;
};

// True when the first video clip on a video track has a finished edit proxy.
bool timelineHasProxy(const WorkspaceDto &ws, const TimelineDto &timeline);
QString timelineRowText(const WorkspaceDto &ws, const TimelineDto &timeline);
QString groupRowText(const GroupDto &group);
QList<ListRow> timelineRows(const WorkspaceDto &ws, const QString &currentTimelineId);
QList<ListRow> groupRows(const WorkspaceDto &ws, const QString &currentGroupId);

// Index in ws.tasks of the entry to make current: the last one matching the active task, or -1.
int activeTaskIndex(const WorkspaceDto &ws);

QString windowTitleText(const WorkspaceDto &ws);
// Empty when the status label keeps its text (no instance in the snapshot).
std::optional<QString> statusLabelText(const WorkspaceDto &ws);

// The clip fields the inspector shows; the window fills it from the laid-out clip.
struct InspectedClip {
    QString id;
    QString kind;
    QString label;
    qint64 tlStart = 0;
    qint64 tlDur = 0;
    qint64 srcStart = 0;
    double speed = 1.0;
};

// clip: the primary clip when it is laid out, otherwise nullopt.
QString inspectorText(const WorkspaceDto &ws, const std::optional<InspectedClip> &clip,
                      const QString &currentTimelineId);
// clipId: the id of the inspected clip when there is one.
QStringList noteLines(const WorkspaceDto &ws, const QString &currentTimelineId,
                      const std::optional<QString> &clipId);
QString asrPanelText(const WorkspaceDto &ws, const QString &currentTimelineId);

namespace texts {
inline const QString kNothingSelected = QStringLiteral("未选中");
inline const QString kPlayheadLine = QStringLiteral("播放头 %1");
inline const QString kNoAsr = QStringLiteral("（本时间线尚未语音索引）");
inline const QString kBaseTitle = QStringLiteral("ZelkorTandemcut (Qt)");
} // namespace texts

} // namespace zelkor
