#pragma once

#include "timeline/canvasstate.h"

namespace zelkor {

// A scroll bar's setting in pixels of the canvas.
struct ScrollRange {
    int maximum = 0;
    int page = 0;
    int value = 0;
    bool needed = false;  // whether the bar is worth showing
};

// Seconds the shown view spans: the longest of the shown timelines' durations and of every
// laid-out clip's end, so that a clip beyond a stale duration is still reachable.
double shownLength(const CanvasState &state);
// Time bar: the shown length plus one visible range; the current scroll is always inside.
ScrollRange horizontalRange(const CanvasState &state, double width);
// Row bar: the rows' height against the area under the ruler; the current scroll is always inside.
ScrollRange verticalRange(const CanvasState &state, double height);
// Scroll values for a bar position.
double scrollSecondsForBar(const CanvasView &view, int value);
double scrollYForBar(int value);

} // namespace zelkor
