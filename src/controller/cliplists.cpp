/*
 * Flattens a timeline's tracks into one list of clip specs and compares two such lists.
 */
#include "controller/cliplists.h"

namespace zelkor {

QList<ClipSpecDto> snapshotTimeline(const WorkspaceDto *ws, const QString &timelineId)
{
    // An empty result does not tell a missing timeline from one without clips.
    QList<ClipSpecDto> clips;
    if (!ws)
        return clips;
    const auto it = ws->timelines.constFind(timelineId);
    if (it == ws->timelines.constEnd())
        return clips;
    for (const TrackDto &track : it->tracks) {
        for (const ClipDto &clip : track.clips)
            clips.append(ClipSpecDto::fromClip(clip));
    }
    return clips;
}

bool sameClipLists(const QList<ClipSpecDto> &a, const QList<ClipSpecDto> &b)
{
    // Checking the sizes first keeps b.at(i) within range below. The same clips in another order
    // count as different.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const ClipSpecDto &x = a.at(i);
        const ClipSpecDto &y = b.at(i);
        if (x.id != y.id || x.trackId != y.trackId || x.tlStart != y.tlStart || x.tlDur != y.tlDur
            || x.srcStart != y.srcStart || x.linkId != y.linkId || x.kind != y.kind)
            return false;
    }
    return true;
}

} // namespace zelkor
