/*
 * Helpers for the canvas around a gesture: snapping edges, writing times as text, placing ruler
 * labels and markers, scrolling at the edges and picking clips by rubber band. Snapping measures
 * in seconds, so snapMove and snapEdge convert the pixel tolerance at the current zoom before
 * asking SnapTargets. The timecode and ruler texts first reduce a time to a whole frame number
 * through frameAt and split that, so they agree on which frame a time lies in. Apart from the
 * sorted times in SnapTargets, nothing is remembered between calls.
 */
#include "timeline/editassist.h"

#include "model/timelinefps.h"
#include "timeline/dragstate.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace zelkor {

SnapTargets::SnapTargets(const QList<CanvasLane *> &lanes, const QSet<QString> &moving, double playhead)
{
    m_times.push_back(0);
    m_times.push_back(playhead);
    for (const CanvasLane *lane : lanes) {
        for (const CanvasClip *c : lane->clips) {
            // The moving clips' own edges would otherwise be the nearest targets and hold the clip
            // where it is.
            if (moving.contains(c->id.toString()))
                continue;
            m_times.push_back(c->start());
            m_times.push_back(c->end());
        }
    }
    std::sort(m_times.begin(), m_times.end());
    m_times.erase(std::unique(m_times.begin(), m_times.end()), m_times.end());
}

SnapTargets::SnapTargets(std::vector<double> times) : m_times(std::move(times))
{
    // The binary search in nearest needs ascending order; repeated times do no harm there.
    std::sort(m_times.begin(), m_times.end());
}

std::optional<double> SnapTargets::nearest(double t, double tolerance) const
{
    const auto it = std::lower_bound(m_times.begin(), m_times.end(), t);
    std::optional<double> best;
    // An edge exactly at the tolerance snaps, however the subtraction rounds.
    double bestDist = tolerance * (1 + 1e-9);
    // Only the first target at or after t and the one before it can be nearest, so at most two are
    // visited. An empty list, or t past the last target, ends at the end check. The <= below gives
    // a tie to the later target: 2 and 4 with t = 3 and tolerance 1 yield 4.
    for (auto c = it == m_times.begin() ? it : it - 1; c != m_times.end() && c <= it; ++c) {
        const double d = std::abs(*c - t);
        if (d <= bestDist) {
            bestDist = d;
            best = *c;
        }
    }
    return best;
}

Snapped snapMove(const SnapTargets &targets, double start, double length, double pixelsPerSecond)
{
    // At 100 pixels per second, 8 px are 0.08 s; zooming in makes snapping finer in time.
    // pixelsPerSecond must be above 0.
    const double tol = kSnapPixels / pixelsPerSecond;
    const std::optional<double> atStart = targets.nearest(start, tol);
    const std::optional<double> atEnd = targets.nearest(start + length, tol);
    // When both edges are equally near a target, the start wins.
    if (atStart && (!atEnd || std::abs(*atStart - start) <= std::abs(*atEnd - (start + length))))
        return {*atStart, atStart};
    // The end snapped, so the start follows at the clip's length before it: at 100 pixels per
    // second, a 2 s clip at 3 s with a target at 5.05 s gets the start 3.05, while the guide stays
    // at 5.05.
    if (atEnd)
        return {*atEnd - length, atEnd};
    return {start, std::nullopt};
}

Snapped snapEdge(const SnapTargets &targets, double edge, double pixelsPerSecond)
{
    if (const std::optional<double> at = targets.nearest(edge, kSnapPixels / pixelsPerSecond))
        return {*at, at};
    return {edge, std::nullopt};
}

qint64 frameAt(double seconds, double fps)
{
    // The negated tests also send a NaN time or rate to frame 0.
    if (!(fps > 0) || !(seconds > 0))
        return 0;
    // A time written from a frame number must read back as that frame, not the one before.
    return qint64(std::floor(seconds * fps + 1e-6));
}

namespace {

bool isDropFrameRate(double fps)
{
    // The margin accepts rates rounded to 29.97 or 59.94 but keeps out 30 and 60, which lie about
    // 0.03 and 0.06 away.
    return std::abs(fps - 30000.0 / 1001.0) < 0.005 || std::abs(fps - 60000.0 / 1001.0) < 0.005;
}

struct Clock {
    qint64 h = 0, m = 0, s = 0, f = 0;
    bool drop = false;
};

Clock clockAt(qint64 frame, double fps)
{
    Clock c;
    // The clock counts in whole frames per second, so 23.976 counts to 24. A rate that rounds to 0
    // returns a zero clock before anything is divided by it.
    const qint64 base = qint64(std::llround(fps));
    if (base <= 0)
        return c;
    if (isDropFrameRate(fps)) {
        // Drop-frame: frame numbers 0 and 1 (0-3 at 59.94) are skipped at the start of every
        // minute except each tenth.
        c.drop = true;
        const qint64 dropped = base / 15;  // 2 at 29.97, 4 at 59.94
        // At 29.97 a shortened minute has 1798 frames and ten minutes have 17982. Adding the
        // skipped numbers back lets the plain division below work: frame 1799 stays 1799 and reads
        // 00:00:59;29, while frame 1800 becomes 1802 and reads 00:01:00;02.
        const qint64 perMinute = base * 60 - dropped;
        const qint64 perTen = perMinute * 10 + dropped;
        const qint64 tens = frame / perTen;
        qint64 rest = frame % perTen;
        frame += dropped * 9 * tens;
        if (rest >= dropped)
            frame += dropped * ((rest - dropped) / perMinute);
    }
    c.f = frame % base;
    const qint64 secs = frame / base;
    c.s = secs % 60;
    c.m = (secs / 60) % 60;
    c.h = secs / 3600;
    return c;
}

} // namespace

QString formatTimecode(double seconds, double fps)
{
    const Clock c = clockAt(frameAt(seconds, fps), fps);
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(c.h, 2, 10, QLatin1Char('0'))
        .arg(c.m, 2, 10, QLatin1Char('0'))
        .arg(c.s, 2, 10, QLatin1Char('0'))
        .arg(c.drop ? QLatin1Char(';') : QLatin1Char(':'))
        .arg(c.f, 2, 10, QLatin1Char('0'));
}

QString formatTimecodeDelta(double deltaSeconds, double fps)
{
    // frameAt turns negative times into 0, so the size of the change is formatted and its sign
    // written in front.
    const bool negative = deltaSeconds < 0;
    const Clock c = clockAt(frameAt(std::abs(deltaSeconds), fps), fps);
    return QStringLiteral("%1%2:%3:%4%5%6")
        .arg(negative ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(c.h)
        .arg(c.m, 2, 10, QLatin1Char('0'))
        .arg(c.s, 2, 10, QLatin1Char('0'))
        .arg(c.drop ? QLatin1Char(';') : QLatin1Char(':'))
        .arg(c.f, 2, 10, QLatin1Char('0'));
}

QString formatRulerFrames(double seconds, double fps)
{
    const qint64 frame = frameAt(seconds, fps);
    // At least 1, as the divisions below would fail for a rate that rounds to 0.
    const qint64 base = std::max<qint64>(1, qint64(std::llround(fps)));
    const qint64 secs = frame / base;
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 60)
        .arg(secs % 60, 2, 10, QLatin1Char('0'))
        .arg(frame % base, 2, 10, QLatin1Char('0'));
}

double rulerFrameStepFor(double pixelsPerSecond, double fps)
{
    static constexpr int kFrames[] = {1, 2, 3, 5, 10, 15, 25, 30};
    const double f = fps > 0 ? fps : kDefaultFps;
    // The first step wide enough wins, so the list must ascend. At 25 fps and 500 pixels per
    // second a frame is 20 px: 3 frames give 60 px, 5 give 100, so the step is 0.2 s. If 30 frames
    // are still too narrow, the step is one second.
    for (int k : kFrames)
        if (k / f * pixelsPerSecond >= 80)
            return k / f;
    return 1.0;
}

QString gestureReadout(const DragState &d, const CanvasClip &clip, double fps)
{
    QString text = QStringLiteral("起 %1 · 长 %2").arg(formatTimecode(clip.start(), fps), formatTimecode(clip.length(), fps));
    // The clip must already carry the step's preview length, since the change is measured from it
    // against origDur.
    if (d.mode == DragMode::TrimStart || d.mode == DragMode::TrimEnd)
        text += QStringLiteral(" · ") + formatTimecodeDelta(clip.length() - d.origDur, fps);
    return text;
}

QList<double> markerTimes(const WorkspaceDto &ws, const QString &timelineId)
{
    QList<double> out;
    const auto tl = ws.timelines.constFind(timelineId);
    if (tl == ws.timelines.cend())
        return out;
    for (const TrackDto &t : tl->tracks)
        for (const ClipDto &c : t.clips)
            if (c.kind == kinds::kMarker || t.kind == kinds::kMarker)
                out.append(ticksToSeconds(c.tlStart));
    for (const NoteDto &n : ws.notes) {
        if (n.status == QLatin1String("deleted") || n.anchor.timelineId != timelineId || !n.anchor.clipId.isEmpty())
            continue;
        // A frame time of 0 reads as unset in the record: a marker at 0 is known by its text.
        if (n.anchor.frameTime > 0 || n.content.startsWith(QStringLiteral("标记 ")))
            out.append(ticksToSeconds(n.anchor.frameTime));
    }
    // Notes were appended after the clips, so the list is not yet in time order; equal times stay
    // in it twice.
    std::sort(out.begin(), out.end());
    return out;
}

bool rulerShowsFrames(double pixelsPerSecond, double fps)
{
    return fps > 0 && pixelsPerSecond / fps >= kRulerFramePixels;
}

double autoScrollPixels(double x, double areaLeft, double areaRight)
{
    const auto speed = [](double depth) {
        // depth: 0 at the zone's inner edge, kAutoScrollZone at the area's edge, more past it.
        return std::min(kAutoScrollMaxPixels, kAutoScrollMaxPixels * std::max(0.0, depth) / kAutoScrollZone);
    };
    // At least one pixel per tick, so the view moves even at the zone's inner edge. With areaLeft
    // at 0, x = 15 scrolls 12 px left and x = -40 is capped at 24. Where the area is so narrow
    // that the zones overlap, the left one wins.
    if (x < areaLeft + kAutoScrollZone)
        return -std::max(1.0, speed(areaLeft + kAutoScrollZone - x));
    if (x > areaRight - kAutoScrollZone)
        return std::max(1.0, speed(x - (areaRight - kAutoScrollZone)));
    return 0;
}

QList<QString> clipsInBand(const QList<CanvasLane *> &lanes, int firstLane, int lastLane, double t0, double t1)
{
    // The band may be drawn leftwards or upwards, so both pairs are put in order first.
    if (t1 < t0)
        std::swap(t0, t1);
    if (lastLane < firstLane)
        std::swap(firstLane, lastLane);
    QList<const CanvasClip *> hits;
    bool linked = false;
    for (int i = std::max(0, firstLane); i <= lastLane && i < lanes.size(); ++i) {
        for (const CanvasClip *c : lanes[i]->clips) {
            // Clips that only touch the band's edge are not hit.
            if (c->end() <= t0 || c->start() >= t1)
                continue;
            hits.append(c);
            linked = linked || !c->linkId.isEmpty();
        }
    }
    // Partners may lie on any row: one lookup table instead of a search per hit.
    QHash<QString, const CanvasClip *> byId;
    // The table covers all rows, so it is built only when a hit has a link.
    if (linked)
        for (const CanvasLane *lane : lanes)
            for (const CanvasClip *c : lane->clips)
                byId.insert(c->id.toString(), c);
    QList<QString> out;
    QSet<QString> seen;
    const auto add = [&](const QString &id) {
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    };
    // A partner comes directly after its clip, ahead of later hits; if the band hits it too, it
    // stays once, at the earlier place.
    for (const CanvasClip *c : std::as_const(hits)) {
        add(c->id.toString());
        if (!c->linkId.isEmpty())
            if (const CanvasClip *p = byId.value(c->linkId.toString()); p && p != c)
                add(p->id.toString());
    }
    return out;
}

} // namespace zelkor
