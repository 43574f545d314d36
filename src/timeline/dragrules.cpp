/*
 * Decides where a dragged clip may land: which row kind accepts it, which sound track goes with a
 * video track, and where on a row it fits. The functions work from their arguments alone and
 * change none of them, so a drag step can call them repeatedly.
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
    for (const Entry &e : kTable) {
        // Each clip kind has one entry, so the first match settles the answer.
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
    for (const TrackDto &t : it->tracks) {
        if (t.kind != kinds::kVideo)
            continue;
        ++videoNumber;
        if (t.id == targetTrackId) {
            candidate = QStringLiteral("a%1").arg(std::min(videoNumber, 3));
            break;
        }
    }
    // Still empty when the target is not a video track of this timeline.
    if (candidate.isEmpty())
        return fallback;
    for (const TrackDto &t : it->tracks) {
        if (t.id == candidate)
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
    // Clamps x to the room the clip has in one gap and compares the result with the best so far.
    // Busy 0 to 4 and 6 to 10, length 2, x = 5: the gaps offer 4 and 10, so forward gives 10 and
    // backward gives 4.
    const auto consider = [&](double g0, double g1) {
        if (g1 - g0 < d)
            return;
        const double candidate = x > g1 - d ? g1 - d : std::max(x, g0);
        const bool inDirection = forward ? candidate >= x : candidate <= x;
        if (inDirection) {
            if (!chosenInDirection || std::abs(candidate - x) < std::abs(best - x)) {
                best = candidate;
                chosen = chosenInDirection = true;
            }
        } else if (!chosen) {
            // Gaps come from left to right, so going backward the first start right of x is also
            // the nearest.
            best = candidate;
            chosen = true;
        }
    };
    double h = 0;
    for (const auto &[s, e] : busy) {
        if (h < s)
            consider(h, s);
        // The max keeps a clip nested inside a longer one from moving the free edge back.
        h = std::max(h, e);
    }
    consider(h, kOpenGapEnd);
    return chosen ? best : -1;
}

} // namespace zelkor
