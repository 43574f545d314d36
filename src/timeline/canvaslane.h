#pragma once

#include "model/workspace.h"

#include <QColor>
#include <QList>
#include <QString>

namespace zelkor {

// A clip as placed on a canvas row: the snapshot's clip plus what the canvas needs beside it.
struct CanvasClip {
    QString id;
    QString trackId;
    QString sourceId;
    QString kind = QStringLiteral("video");
    QString label;
    QString color;
    QString opId;
    QString linkId;
    qint64 tlStart = 0;
    qint64 tlDur = 0;
    qint64 srcStart = 0;
    double speed = 1.0;
    QString timelineId;
    qint32 noteCount = 0;
    qint32 openIssueCount = 0;

    static CanvasClip fromClip(const ClipDto &clip, const QString &timelineId);
    double start() const { return ticksToSeconds(tlStart); }
    double length() const { return ticksToSeconds(tlDur); }
    double end() const { return start() + length(); }  // no tick sum: it could overflow
};

// One canvas row: a track of the shown timeline, or a member timeline of the shown group.
// The row owns its clip objects (see clearCanvasLanes).
struct CanvasLane {
    QString timelineId;
    QString timelineName;
    QString trackId;
    QString kind = QStringLiteral("video");
    QString trackName;
    double height = 56;
    QList<CanvasClip *> clips;
    QList<CanvasClip *> markers;
    bool isMainTrack = false;

    CanvasLane() = default;
    ~CanvasLane();
    CanvasLane(const CanvasLane &) = delete;
    CanvasLane &operator=(const CanvasLane &) = delete;
};

inline constexpr double kLaneHeightDefault = 56;
inline constexpr double kLaneHeightSubtitle = 26;
inline constexpr double kLaneHeightMarker = 30;
inline constexpr double kLaneHeightGroup = 44;

inline const QString kCompositeKind = QStringLiteral("composite");

// Deletes every lane (and with it every clip) and leaves the list empty.
void clearCanvasLanes(QList<CanvasLane *> &lanes);

// The caller owns the result; release it with clearCanvasLanes.
QList<CanvasLane *> buildCanvasLanes(const WorkspaceDto &ws, const QString &timelineId,
                                     const QString &groupId);
void countClipAnnotations(const WorkspaceDto &ws, QList<CanvasLane *> &lanes);

CanvasClip *findLaneClip(const QList<CanvasLane *> &lanes, const QString &clipId);
CanvasLane *findClipLane(const QList<CanvasLane *> &lanes, const QString &clipId);
CanvasClip *linkedPartner(const QList<CanvasLane *> &lanes, const CanvasClip &clip);

double snapToFrame(double t, double fps);
// Invalid when the text is empty or is no colour; callers fall back to the kind colours.
QColor parseClipColor(const QString &text);

} // namespace zelkor
