#pragma once

#include "timeline/canvasstate.h"

#include <QPoint>
#include <QPointF>

namespace zelkor {

inline constexpr double kPlayheadGrabPx = 4;
inline constexpr double kEdgeZonePx = 6;
inline constexpr double kDragThresholdPx = 4;
inline constexpr double kWheelZoomFactor = 1.15;
inline constexpr double kWheelRowStepPx = 40;

// What a press at a point of the canvas lands on, in the order the press looks.
enum class HitKind { Nothing, Ruler, Playhead, Header, Empty, GroupRow, Clip };

struct CanvasHit {
    HitKind kind = HitKind::Nothing;
    double time = 0;           // timeAtX of the point
    int laneIndex = -1;
    CanvasClip *clip = nullptr;
    DragMode clipMode = DragMode::None;  // the gesture a press on clip starts
};

CanvasHit hitTest(const CanvasState &state, QPointF p);
// The clip of the row covering time t (start <= t < end) that is painted on top.
CanvasClip *clipAtTime(const CanvasLane &lane, double t);
// The edge zones win over the body; the left one over the right one on narrow clips.
DragMode gestureForPress(double x, double clipX0, double clipX1);

// The wheel with the modifiers held: Alt zooms at the pointer, Shift or Ctrl scroll time by a
// sixth of the view, none scrolls the rows. Returns false for a wheel without vertical turn.
bool applyWheel(CanvasView &view, double dy, Qt::KeyboardModifiers mods, double x, double width);
// The turn applyWheel reads: the vertical one, except that with Alt held, where Windows and X11
// report the wheel as horizontal, a horizontal turn counts when there is no vertical one.
double wheelTurn(QPoint angleDelta, Qt::KeyboardModifiers mods);

// The selection a press on clip c of row lane makes; sets the release flags of the DragState.
// Returns whether the selection changed.
bool selectOnPress(CanvasState &state, const CanvasLane &lane, const CanvasClip &c,
                   Qt::KeyboardModifiers mods);
// The selection a release without drag makes (Ctrl toggle-off, reduce to the clicked clip).
// Returns whether it changed.
bool selectOnClickRelease(CanvasState &state);
// Replaces the selection, dropping repeated ids.
void setSelection(CanvasState &state, const QList<QString> &ids, const QString &primaryId);

} // namespace zelkor
