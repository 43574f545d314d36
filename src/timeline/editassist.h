#pragma once

#include "timeline/canvaslane.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace zelkor {

struct DragState;

// Snapping: while a clip is moved or trimmed, an edge that comes within kSnapPixels of another
// clip's edge (any row of the view), of the playhead or of 0 lands on it exactly.
inline constexpr double kSnapPixels = 8;

// The times edges may snap to, sorted; built once when a gesture starts.
class SnapTargets {
public:
    SnapTargets() = default;
    // Every clip edge of the rows except those of the clips in `moving` (the dragged clips and
    // their partners), the playhead and 0.
    SnapTargets(const QList<CanvasLane *> &lanes, const QSet<QString> &moving, double playhead);
    explicit SnapTargets(std::vector<double> times);

    // The target nearest to t within tolerance seconds.
    std::optional<double> nearest(double t, double tolerance) const;
    bool isEmpty() const { return m_times.empty(); }

private:
    std::vector<double> m_times;
};

struct Snapped {
    double value = 0;             // the snapped start (move) or edge (trim)
    std::optional<double> guide;  // the target it snapped to: where the guide line is drawn
};

// A move of a clip of `length` whose start would be `start`: whichever of its two edges lies
// nearer a target within the tolerance decides; the start keeps its value otherwise.
Snapped snapMove(const SnapTargets &targets, double start, double length, double pixelsPerSecond);
// A trimmed edge at `edge`.
Snapped snapEdge(const SnapTargets &targets, double edge, double pixelsPerSecond);

// Timecode: "hh:mm:ss:ff" with frames at the timeline's rate. NTSC rates (29.97, 59.94) count
// drop-frame, so the clock stays true to the wall over an hour, written "hh:mm:ss;ff" as is
// usual for them. Times before 0 read as 0.
QString formatTimecode(double seconds, double fps);
// A change of time, signed, hours unpadded: "+0:00:01:05", "-0:00:00:12".
QString formatTimecodeDelta(double deltaSeconds, double fps);
// Frame number of a time at a rate (the frame the time lies in).
qint64 frameAt(double seconds, double fps);
// Whether the ruler should name frames: one frame is at least this wide on screen.
inline constexpr double kRulerFramePixels = 20;
bool rulerShowsFrames(double pixelsPerSecond, double fps);

// Frame labels on the ruler: "m:ss:ff"; the step is a whole number of frames at least 80 px wide.
QString formatRulerFrames(double seconds, double fps);
double rulerFrameStepFor(double pixelsPerSecond, double fps);

// The readout by the pointer while a gesture runs: the clip's start and length as timecode, and
// for a trim the change of length ("起 00:00:03:05 · 长 00:00:02:00 · +0:00:01:05").
QString gestureReadout(const DragState &drag, const CanvasClip &clip, double fps);

// The times of the timeline's markers, sorted: its marker clips and the notes anchored to one of
// its frames without a clip.
QList<double> markerTimes(const WorkspaceDto &ws, const QString &timelineId);

// Auto-scroll: within kAutoScrollZone px of the track area's edges a running move or trim
// scrolls the view, faster nearer the edge (and past it), up to kAutoScrollMaxPixels per tick.
inline constexpr double kAutoScrollZone = 30;
inline constexpr double kAutoScrollMaxPixels = 24;
inline constexpr int kAutoScrollTickMs = 16;
// Pixels to scroll per tick for the pointer at x: negative leftwards, 0 outside both zones.
double autoScrollPixels(double x, double areaLeft, double areaRight);

// Rubber band: the clips of rows firstLane..lastLane (inclusive) that overlap [t0, t1], with
// their linked partners wherever they lie, in row order.
QList<QString> clipsInBand(const QList<CanvasLane *> &lanes, int firstLane, int lastLane, double t0, double t1);

} // namespace zelkor
