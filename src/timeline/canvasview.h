#pragma once

#include "model/timelinefps.h"
#include "timeline/canvaslane.h"

#include <QList>
#include <QString>

namespace zelkor {

inline constexpr double kHeaderWidth = 150;
inline constexpr double kRulerHeight = 26;
inline constexpr double kLaneGap = 3;
inline constexpr double kMinPixelsPerSecond = 0.5;
inline constexpr double kMaxPixelsPerSecond = 2000;
inline constexpr double kDefaultPixelsPerSecond = 100;

// The canvas's scale, scroll and playhead, and the coordinate rules built on them.
// Widths are the whole widget's width; the track area starts at kHeaderWidth.
struct CanvasView {
    QString timelineId;
    QString groupId;
    double pixelsPerSecond = kDefaultPixelsPerSecond;
    double scrollSeconds = 0;
    double scrollY = 0;
    double playheadSeconds = 0;
    double rulerStep = 1.0;

    double xAtTime(double t) const { return (t - scrollSeconds) * pixelsPerSecond + kHeaderWidth; }
    double timeAtX(double x) const { return (x - kHeaderWidth) / pixelsPerSecond + scrollSeconds; }
    double visibleEnd(double width) const;

    void setPlayhead(double sec, bool follow, double width);
    void resetZoom() { pixelsPerSecond = kDefaultPixelsPerSecond; }
    void zoomAt(double anchorSec, double factor);
    void zoomBy(double factor, double width);
    void zoomToFit(const WorkspaceDto *ws, double width);

    double timelineFps(const WorkspaceDto *ws) const;
};

double clampPixelsPerSecond(double p);

// Top of row i in content coordinates (before vertical scrolling).
double laneTop(const QList<CanvasLane *> &lanes, int i);
// Row whose shown band, including the gap below it, holds y; -1 for none.
int laneAt(const QList<CanvasLane *> *lanes, double scrollY, double y);
// First row reaching below the scrolled top; lanes.size() when none does.
int firstVisibleLane(const QList<CanvasLane *> &lanes, double scrollY);

// Seconds between ruler ticks: the first step at least 80 px wide.
double rulerStepFor(double pixelsPerSecond);
QString formatRulerTime(double t, double rulerStep);

} // namespace zelkor
