#pragma once

#include "model/workspace.h"
#include "timeline/canvaslane.h"

#include <QString>

namespace zelkor {

// Far right end of a row's last gap: no timeline reaches it.
inline constexpr double kOpenGapEnd = 1e18;
// Source length assumed for a clip whose media record is unknown.
inline constexpr double kUnknownSourceLength = 1e9;

// Whether a clip of clipKind may land on a row of laneKind; unknown clip kinds land nowhere.
bool canDropOnLane(const QString &clipKind, const QString &laneKind);

// The sound track that goes with video track targetTrackId of the timeline ("a1" for the first
// video track, "a2" for the second, "a3" for all later ones) when the timeline has it;
// fallback otherwise.
QString audioTrackFor(const WorkspaceDto *ws, const QString &timelineId, const QString &targetTrackId,
                      const QString &fallback);

// Start for clip in the gap of lane nearest to x; of two as near, the one in the direction of
// movement. -1 when no gap is long enough. The clip itself does not count as busy.
double findGapStart(const CanvasLane &lane, const CanvasClip &clip, double x, bool forward);

// Ticks to the nearest frame boundary, exactly as the backend snaps the times it is sent.
qint64 snapTicks(qint64 ticks, double fps);
// The length of one frame in ticks, at least one tick: the shortest clip.
qint64 frameTicks(double fps);
// Whether clip, starting at start, overlaps no other clip of lane.
bool fitsAt(const CanvasLane &lane, const CanvasClip &clip, qint64 start);
// A frame boundary near start at which clip fits in lane, or -1: the gap search's result as
// the backend will store it.
qint64 frameInGap(const CanvasLane &lane, const CanvasClip &clip, double start, double fps);

} // namespace zelkor
