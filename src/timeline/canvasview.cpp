/*
 * Maps between seconds and pixels for the canvas, moves its scroll and scale, and finds rows and
 * ruler steps from them. The zoom methods pass each new scale through clampPixelsPerSecond, which
 * keeps the divisions by pixelsPerSecond away from zero. Lane lookups add up row heights from the
 * ruler down, so they depend on the order of the list.
 */
#include "timeline/canvasview.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zelkor {

double CanvasView::visibleEnd(double width) const
{
    return (width - kHeaderWidth) / pixelsPerSecond + scrollSeconds;
}

void CanvasView::setPlayhead(double sec, bool follow, double width)
{
    playheadSeconds = std::max(sec, 0.0);
    // A playhead that leaves the view is put at 70% of the track area. With 1000 px of track at
    // 100 px/s, a playhead at 20 s scrolls to 13 s.
    if (follow && (playheadSeconds < scrollSeconds || playheadSeconds > visibleEnd(width)))
        scrollSeconds = std::max(0.0, playheadSeconds - 0.7 * (width - kHeaderWidth) / pixelsPerSecond);
}

void CanvasView::zoomAt(double anchorSec, double factor)
{
    const double p = clampPixelsPerSecond(pixelsPerSecond * factor);
    // Keeps anchorSec at the same x, unless the scroll is stopped at 0. Going from 100 to 200 px/s
    // with anchor 10 and scroll 5 gives 10 - 5 * 100 / 200 = 7.5, still 500 px into the track.
    // Using the clamped p means that zooming at a limit doesn't scroll.
    scrollSeconds = std::max(0.0, anchorSec - (anchorSec - scrollSeconds) * pixelsPerSecond / p);
    pixelsPerSecond = p;
}

void CanvasView::zoomBy(double factor, double width)
{
    zoomAt(((width - kHeaderWidth) * 0.5) / pixelsPerSecond + scrollSeconds, factor);
}

void CanvasView::zoomToFit(const WorkspaceDto *ws, double width)
{
    // Ten seconds stand in when no timeline is found; a group can raise the length found so far
    // but not lower it.
    double d = 10;
    if (ws && !timelineId.isEmpty()) {
        const auto it = ws->timelines.constFind(timelineId);
        if (it != ws->timelines.cend())
            d = ticksToSeconds(it->duration);
    }
    if (ws && !groupId.isEmpty()) {
        const auto git = ws->groups.constFind(groupId);
        if (git != ws->groups.cend()) {
            for (const GroupMemberDto &m : git->members) {
                const auto it = ws->timelines.constFind(m.timelineId);
                if (it != ws->timelines.cend())
                    d = std::max(d, ticksToSeconds(it->duration));
            }
        }
    }
    // The whole length fits, with a margin after its end.
    pixelsPerSecond = clampPixelsPerSecond((width - kHeaderWidth) * 0.85 / std::max(d, 1.0));
    scrollSeconds = 0;
    scrollY = 0;
}

double CanvasView::timelineFps(const WorkspaceDto *ws) const
{
    return ::zelkor::timelineFps(ws, timelineId);
}

double clampPixelsPerSecond(double p)
{
    if (p < kMinPixelsPerSecond)
        return kMinPixelsPerSecond;
    if (p > kMaxPixelsPerSecond)
        return kMaxPixelsPerSecond;
    return p;
}

double laneTop(const QList<CanvasLane *> &lanes, int i)
{
    double y = kRulerHeight;
    for (int k = 0; k < i && k < lanes.size(); ++k)
        y += lanes[k]->height + kLaneGap;
    return y;
}

int laneAt(const QList<CanvasLane *> *lanes, double scrollY, double y)
{
    if (!lanes)
        return -1;
    double top = kRulerHeight - scrollY;
    for (int i = 0; i < lanes->size(); ++i) {
        const double bottom = top + (*lanes)[i]->height + kLaneGap;
        if (y >= top && y < bottom)
            return i;
        top = bottom;
    }
    return -1;
}

int firstVisibleLane(const QList<CanvasLane *> &lanes, double scrollY)
{
    double top = kRulerHeight;
    for (int i = 0; i < lanes.size(); ++i) {
        top += lanes[i]->height + kLaneGap;
        if (scrollY < top)
            return i;
    }
    return lanes.size();
}

double rulerStepFor(double pixelsPerSecond)
{
    static constexpr double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
    for (double step : kSteps) {
        // At 100 px/s a step of 0.5 gives 50 px and is passed over, so 1 s is taken.
        if (step * pixelsPerSecond >= 80)
            return step;
    }
    return kSteps[std::size(kSteps) - 1];
}

QString formatRulerTime(double t, double rulerStep)
{
    // Tick times come from sums of steps like 0.1; a microsecond of slack keeps 0.8 from
    // reading as 0.7999... and so as "0:00.7".
    const double tt = t + 1e-6;
    const qint64 s = static_cast<qint64>(tt);
    const qint64 m = s / 60;
    const qint64 r = s % 60;
    const QString base = QStringLiteral("%1:%2").arg(m).arg(r, 2, 10, QLatin1Char('0'));
    // Minutes are not folded into hours: 3600 s reads "60:00".
    if (rulerStep >= 1)
        return base;
    const int tenths = static_cast<int>((tt - static_cast<double>(s)) * 10);
    return base + QLatin1Char('.') + QString::number(tenths);
}

} // namespace zelkor
