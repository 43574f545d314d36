#pragma once

#include "model/operation.h"
#include "model/workspace.h"

#include <QList>
#include <QString>

#include <optional>

namespace zelkor {

struct CanvasLane;

namespace nudgetexts {
inline const QString kLabel = QStringLiteral("微移");
inline const QString kMainTrack = QStringLiteral("主轨道保持从 0 起紧密排列，不能微移；请拖动片段改变顺序。");
inline const QString kAtStart = QStringLiteral("片段已在时间线开头，不能再左移。");
inline const QString kOverlap = QStringLiteral("微移后会与相邻片段重叠，没有发送。");
inline const QString kNothing = QStringLiteral("没有选中的片段可以微移。");
inline const QString kMarkerLabel = QStringLiteral("标记");
} // namespace nudgetexts

// The selected clips moved by `frames` frames of the timeline's rate, as one request: one
// "clip.move" per selected clip, a linked partner left to follow its clip. Either the
// operations or the reason nothing is sent (a clip of the main track, which stays packed; a
// clip that would start before 0; an overlap the backend would refuse).
struct NudgeEdit {
    QList<Operation> ops;
    QString refusal;
};
NudgeEdit nudgeOperations(const QList<CanvasLane *> &lanes, const QList<QString> &selectedIds,
                          const QString &timelineId, int frames, double fps);

// A marker at the playhead: a note anchored to that frame of the viewed timeline, named by its
// timecode ("标记 00:00:12:05").
Operation markerOperation(const QString &timelineId, double playheadSec, double fps);

// The nearest marker before (direction < 0) or after the playhead; a marker within 1 us of it
// counts as the playhead itself.
std::optional<double> markerTarget(const WorkspaceDto *ws, const QString &timelineId, double playheadSec,
                                   int direction);

} // namespace zelkor
