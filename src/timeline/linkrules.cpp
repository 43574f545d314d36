/*
 * Finds clips that could be linked as picture and sound: opposite kinds, same source, overlapping
 * in time and neither linked yet. linkCandidate scans the timeline for the best partner, while
 * LinkHintIndex::hasHint only says whether there is one, from a table it builds at the first
 * question about a timeline. Both must keep to the same conditions, so a change in one needs its
 * match in the other. hasHint does not refresh a table once built, so its answers hold for the
 * clips as they were then.
 */
#include "timeline/linkrules.h"

#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace zelkor {

namespace {

bool hasClipId(const TimelineDto &tl, const ClipText &id)
{
    for (const TrackDto &track : tl.tracks) {
        for (const ClipDto &c : track.clips) {
            if (c.id == id)
                return true;
        }
    }
    return false;
}

// The kind a clip links with; empty for kinds that never link.
QString partnerKind(const ClipText &kind)
{
    if (kind == kinds::kVideo)
        return kinds::kAudio;
    if (kind == kinds::kAudio)
        return kinds::kVideo;
    return {};
}

QString sourceKey(const QString &kind, const QString &sourceId)
{
    return kind + QLatin1Char('\n') + sourceId;
}

} // namespace

bool isLinked(const TimelineDto &tl, const ClipDto &clip)
{
    // A link to a clip that is no longer in the timeline counts as none, so the clip can be linked
    // anew.
    return !clip.linkId.isEmpty() && hasClipId(tl, clip.linkId);
}

const ClipDto *linkCandidate(const TimelineDto &tl, const ClipDto &clip)
{
    const QString other = partnerKind(clip.kind);
    if (other.isEmpty() || isLinked(tl, clip))
        return nullptr;
    const ClipDto *best = nullptr;
    qint64 bestOverlap = 0;
    for (const TrackDto &track : tl.tracks) {
        for (const ClipDto &o : track.clips) {
            if (o.kind != other || o.sourceId != clip.sourceId || o.id == clip.id || isLinked(tl, o))
                continue;
            // Zero or negative when the two touch or lie apart, which never beats the initial 0.
            // Spans 6 to 20 and 0 to 10 give 10 - 6 = 4. Of equal overlaps the first in track
            // order stays.
            const qint64 overlap = std::min(o.tlStart + o.tlDur, clip.tlStart + clip.tlDur)
                - std::max(o.tlStart, clip.tlStart);
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                best = &o;
            }
        }
    }
    return best;
}

bool LinkHintIndex::hasHint(const WorkspaceDto *ws, const CanvasClip &clip)
{
    if (!ws)
        return false;
    const QString other = partnerKind(clip.kind);
    if (other.isEmpty())
        return false;
    const auto tl = ws->timelines.constFind(clip.timelineId);
    if (tl == ws->timelines.cend())
        return false;
    auto it = m_byTimeline.find(clip.timelineId);
    if (it == m_byTimeline.end()) {
        Table table;
        // The ids must be complete before the next pass tests links, because a partner may lie on
        // a later track.
        for (const TrackDto &track : tl->tracks) {
            for (const ClipDto &c : track.clips) {
                if (table.ids.contains(c.id))
                    table.repeatedIds.insert(c.id);
                table.ids.insert(c.id);
            }
        }
        std::vector<std::pair<QString, std::pair<qint64, qint64>>> unlinked;
        for (const TrackDto &track : tl->tracks) {
            for (const ClipDto &c : track.clips) {
                const bool linked = !c.linkId.isEmpty() && table.ids.contains(c.linkId);
                if (!linked && !partnerKind(c.kind).isEmpty())
                    unlinked.push_back({sourceKey(c.kind, c.sourceId), {c.tlStart, c.tlStart + c.tlDur}});
            }
        }
        // Order by start is needed both for the running maximum below and for the binary search at
        // the end.
        std::stable_sort(unlinked.begin(), unlinked.end(),
                         [](const auto &a, const auto &b) { return a.second.first < b.second.first; });
        for (const auto &[key, span] : unlinked) {
            Spans &s = table.bySource[key];
            s.starts.append(span.first);
            // Each entry is the latest end among all spans up to it: 0 to 10 and 2 to 4 give 10
            // and 10.
            s.maxEnds.append(s.maxEnds.isEmpty() ? span.second : std::max(s.maxEnds.constLast(), span.second));
        }
        it = m_byTimeline.insert(clip.timelineId, std::move(table));
    }
    // A clip never links with one of its own id; where ids repeat, the rule itself answers.
    if (it->repeatedIds.contains(clip.id))
        return linkCandidate(*tl, clip) != nullptr;
    if (!clip.linkId.isEmpty() && it->ids.contains(clip.linkId))
        return false;
    const auto s = it->bySource.constFind(sourceKey(other, clip.sourceId));
    if (s == it->bySource.cend())
        return false;
    // The spans starting before the clip's end overlap it when any of them ends after its start.
    const qint64 end = clip.tlStart + clip.tlDur;
    // Counts the spans that start before the clip ends; one starting exactly there is left out, as
    // it only touches.
    const qsizetype n = std::lower_bound(s->starts.cbegin(), s->starts.cend(), end) - s->starts.cbegin();
    // With those two spans, a clip from 5 to 8 gets n = 2 and 10 > 5, a hit through the first span
    // although the second has ended.
    return n > 0 && s->maxEnds[n - 1] > clip.tlStart;
}

} // namespace zelkor
