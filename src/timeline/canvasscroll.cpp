/*
 * Converts the view's scroll position and content size into scroll bar settings in whole pixels,
 * and bar positions back into scroll values.
 */
#include "timeline/canvasscroll.h"

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

// Bar positions are ints; a view far out is kept in range rather than wrapped.
constexpr double kBarLimit = 1e9;

int toBar(double px)
{
    return int(std::clamp(std::round(px), 0.0, kBarLimit));
}

double timelineDuration(const WorkspaceDto &ws, const QString &id)
{
    const auto it = ws.timelines.constFind(id);
    return it == ws.timelines.cend() ? 0.0 : ticksToSeconds(it->duration);
}

} // namespace

double shownLength(const CanvasState &state)
{
    double length = 0;
    if (const WorkspaceDto *ws = state.ws.get()) {
        QString last;
        for (const CanvasLane *lane : state.lanes()) {
            // Neighbouring lanes often share a timeline, so this saves repeated lookups; a repeat
            // further down costs only time, as the maximum stays the same.
            if (lane->timelineId != last) {
                last = lane->timelineId;
                length = std::max(length, timelineDuration(*ws, lane->timelineId));
            }
        }
    }
    for (const CanvasLane *lane : state.lanes()) {
        for (const CanvasClip *c : lane->clips)
            length = std::max(length, c->end());
        for (const CanvasClip *c : lane->markers)
            length = std::max(length, c->end());
    }
    return length;
}

ScrollRange horizontalRange(const CanvasState &state, double width)
{
    const CanvasView &v = state.view;
    ScrollRange r;
    r.page = toBar(std::max(0.0, width - kHeaderWidth));
    r.value = toBar(v.scrollSeconds * v.pixelsPerSecond);
    // The page is not subtracted, so the end can be scrolled to the left edge: 60 s at 50 px per
    // second gives 3000. A scroll beyond that raises the maximum, so the bar never pulls the view
    // back.
    r.maximum = std::max(toBar(shownLength(state) * v.pixelsPerSecond), r.value);
    r.needed = state.hasLanes();
    return r;
}

ScrollRange verticalRange(const CanvasState &state, double height)
{
    const QList<CanvasLane *> &lanes = state.lanes();
    const double content = laneTop(lanes, int(lanes.size())) - kRulerHeight;
    const double area = std::max(0.0, height - kRulerHeight);
    ScrollRange r;
    r.page = toBar(area);
    r.value = toBar(state.view.scrollY);
    // Rows of 1000 px in an area of 400 give 600; rows that fit give 0 and hide the bar unless the
    // view is still scrolled.
    r.maximum = std::max(toBar(content - area), r.value);
    r.needed = r.maximum > 0;
    return r;
}

double scrollSecondsForBar(const CanvasView &view, int value)
{
    return std::max(0.0, value / view.pixelsPerSecond);
}

double scrollYForBar(int value)
{
    return std::max(0, value);
}

} // namespace zelkor
