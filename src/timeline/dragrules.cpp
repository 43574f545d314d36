/*
 * Placement rules for a dragged clip: which row takes it, which sound track its partner goes to
 * and where in a row there is room. Gap search works in seconds and ignores frames, so frameInGap
 * moves its result to a frame boundary in ticks and tests the fit again. Nothing is kept between
 * calls; each reads the row's clips as they stand at that moment.
 */
#include "timeline/dragrules.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zelkor {

bool canDropOnLane(const QString &clipKind, const QString &laneKind)
{
    struct Entry {
        const QString &clip;
        const QString &lane;
    };
    static const Entry kTable[] = {
        {kinds::kVideo, kinds::kVideo},   {kinds::kMock, kinds::kVideo},
        {kinds::kAudio, kinds::kAudio},   {kinds::kMarker, kinds::kMarker},
        {kinds::kSubtitle, kinds::kSubtitle},
    };
    // Each clip kind has one entry, so the first match settles the answer; a second entry for the
    // same clip kind would not be reached.
    for (const Entry &e : kTable) {
        if (e.clip == clipKind)
            return e.lane == laneKind;
    }
    return false;
}

QString audioTrackFor(const WorkspaceDto *ws, const QString &timelineId, const QString &targetTrackId,
                      const QString &fallback)
{
    if (!ws || timelineId.isEmpty())
        return fallback;
    const auto it = ws->timelines.constFind(timelineId);
    if (it == ws->timelines.cend())
        return fallback;
    int videoNumber = 0;
    QString candidate;
    // Only a sound track takes the partner.
    for (const TrackDto &t : it->tracks) {
        if (t.kind != kinds::kVideo)
            continue;
        ++videoNumber;
        if (t.id == targetTrackId) {
            // The fifth video track gives min(5, 3) = 3, so "a3".
            candidate = QStringLiteral("a%1").arg(std::min(videoNumber, 3));
            break;
        }
    }
    if (candidate.isEmpty())
        return fallback;
    // The id alone is not enough: the track must exist in this timeline and be a sound track.
    for (const TrackDto &t : it->tracks) {
        if (t.id == candidate && t.kind == kinds::kAudio)
            return candidate;
    }
    return fallback;
}

double findGapStart(const CanvasLane &lane, const CanvasClip &clip, double x, bool forward)
{
    std::vector<std::pair<double, double>> busy;
    busy.reserve(size_t(lane.clips.size()));
    for (const CanvasClip *other : lane.clips) {
        if (other->id != clip.id)
            busy.emplace_back(other->start(), other->end());
    }
    std::stable_sort(busy.begin(), busy.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    const double d = clip.length();
    bool chosen = false;
    bool chosenInDirection = false;
    double best = -1;
    // A tick of slack: gap edges come from clip times that went through rounding.
    constexpr double kSame = 1.0 / kTicksPerSecond;
    // Clamps x to the starts that keep the clip inside the gap. With d = 2 and a gap from 4 to 10,
    // x = 9 gives 8 and x = 1 gives 4.
    const auto consider = [&](double g0, double g1) {
        if (g1 - g0 < d)
            return;
        const double candidate = x > g1 - d ? g1 - d : std::max(x, g0);
        const bool inDirection = forward ? candidate >= x : candidate <= x;
        const double distance = std::abs(candidate - x);
        const double bestDistance = std::abs(best - x);
        // With d = 2, one busy span from 4 to 8 and x = 5, the candidates 2 and 8 are equally
        // near: moving forward takes 8, moving back keeps 2.
        if (!chosen || distance < bestDistance - kSame
            || (distance <= bestDistance + kSame && inDirection && !chosenInDirection)) {
            best = candidate;
            chosen = true;
            chosenInDirection = inDirection;
        }
    };
    double h = 0;
    for (const auto &[s, e] : busy) {
        if (h < s)
            consider(h, s);
        // The furthest end so far, not the last one: a short clip lying inside a longer one must
        // not open a gap there.
        h = std::max(h, e);
    }
    consider(h, kOpenGapEnd);
    return chosen ? best : -1;
}

qint64 snapTicks(qint64 ticks, double fps)
{
    if (!(fps > 0))
        return ticks;
    // At 25 fps, 1.03 s is frame 25.75, which rounds to 26 and comes back as 1.04 s.
    return secondsToTicks(std::round(double(ticks) * fps / double(kTicksPerSecond)) / fps);
}

qint64 frameTicks(double fps)
{
    return fps > 0 ? std::max<qint64>(1, secondsToTicks(1.0 / fps)) : 1;
}

bool fitsAt(const CanvasLane &lane, const CanvasClip &clip, qint64 start)
{
    // Both comparisons are strict, so clips that only touch end to start fit.
    const qint64 end = start + clip.tlDur;
    for (const CanvasClip *other : lane.clips) {
        if (other->id != clip.id && other->tlStart < end && start < other->tlStart + other->tlDur)
            return false;
    }
    return true;
}

qint64 frameInGap(const CanvasLane &lane, const CanvasClip &clip, double start, double fps)
{
    const qint64 snapped = snapTicks(secondsToTicks(start), fps);
    const qint64 frame = frameTicks(fps);
    // Rounding can push the start into a neighbour by up to half a frame; one frame later, then
    // one earlier, is tried before giving up.
    for (const qint64 t : {snapped, snapped + frame, snapped - frame}) {
        if (t >= 0 && fitsAt(lane, clip, t))
            return t;
    }
    return -1;
}

} // namespace zelkor
