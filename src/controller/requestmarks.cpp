/*
 * Ties a request to the snapshots that prove the backend applied it. requestMarks runs as the
 * request leaves and turns its operations into marks for one timeline, appliedMarks narrows them
 * to what the reply accepted, and answerIn compares a snapshot with the marks that remain. Nothing
 * is stored here: the caller holds the marks between these steps.
 */
#include "controller/requestmarks.h"

#include <QSet>

namespace zelkor {

namespace {

const TimelineDto *findTimeline(const WorkspaceDto *ws, const QString &timelineId)
{
    if (!ws)
        return nullptr;
    const auto it = ws->timelines.constFind(timelineId);
    return it == ws->timelines.constEnd() ? nullptr : &*it;
}

bool holdsClip(const TimelineDto &tl, const QString &clipId)
{
    for (const TrackDto &track : tl.tracks) {
        for (const ClipDto &clip : track.clips) {
            if (clip.id == clipId)
                return true;
        }
    }
    return false;
}

// The exact names come before the "clip." prefix test, which matches them too: "clip.delete"
// tested late would end up as Count. A type that fits none of the tests gives nullopt, and
// requestMarks skips that operation.
std::optional<RequestMarks::Mark> markOf(const QString &type)
{
    using Mark = RequestMarks::Mark;
    if (type == QLatin1String("clip.add") || type == QLatin1String("clip.move")
        || type == QLatin1String("clip.trim") || type == QLatin1String("clip.split"))
        return Mark::Stamp;
    if (type == QLatin1String("clip.delete"))
        return Mark::Remove;
    if (type.startsWith(QLatin1String("clip.")) || type == QLatin1String("timeline.restore"))
        return Mark::Count;
    return std::nullopt;
}

} // namespace

RequestMarks requestMarks(const QList<Operation> &ops, const QString &timelineId,
                          const WorkspaceDto *newest)
{
    RequestMarks marks;
    marks.timelineId = timelineId;
    if (timelineId.isEmpty())
        return marks;
    // When the timeline is not in the snapshot, the revision stays unset and a delete falls back
    // to Count, since there is no clip list to look in.
    const TimelineDto *tl = findTimeline(newest, timelineId);
    if (tl)
        marks.revision = tl->revision;
    for (const Operation &op : ops) {
        if (op.timelineId.value_or(QString()) != timelineId)
            continue;
        const std::optional<RequestMarks::Mark> mark = markOf(op.type);
        if (!mark)
            continue;
        RequestMarks::Op m{op.id, *mark, QString()};
        if (m.mark == RequestMarks::Mark::Remove) {
            // A clip that was not there when the request left proves nothing by its absence.
            const QString clipId = op.clipId.value_or(QString());
            if (tl && !clipId.isEmpty() && holdsClip(*tl, clipId))
                m.removedClipId = clipId;
            else
                m.mark = RequestMarks::Mark::Count;
        }
        marks.ops.append(m);
    }
    return marks;
}

RequestMarks appliedMarks(const RequestMarks &sent, const QList<OpResultDto> &results)
{
    QSet<QString> applied;
    for (const OpResultDto &r : results) {
        if (r.ok)
            applied.insert(r.opId);
    }
    RequestMarks marks = sent;
    marks.ops.clear();
    for (const RequestMarks::Op &op : sent.ops) {
        if (applied.contains(op.id))
            marks.ops.append(op);
    }
    return marks;
}

Answer answerIn(const RequestMarks &marks, const WorkspaceDto &ws, bool replied)
{
    const TimelineDto *tl = findTimeline(&ws, marks.timelineId);
    if (!tl)
        return Answer::Gone;
    // An unset revision compares unequal to a number, so a timeline that first appears after the
    // request left passes this test and can still be proved by a stamp.
    if (marks.ops.isEmpty() || tl->revision == marks.revision)
        return Answer::NotYet;
    QList<QString> stamps;
    bool marked = false;
    for (const RequestMarks::Op &op : marks.ops) {
        if (op.mark == RequestMarks::Mark::Stamp) {
            stamps.append(op.id);
            marked = true;
        } else if (op.mark == RequestMarks::Mark::Remove) {
            marked = true;
            // Before the reply the clip may be gone by another writer's hand (and this delete
            // refused); after it, its absence is this delete's.
            if (replied && !holdsClip(*tl, op.removedClipId))
                return Answer::Answered;
        }
    }
    if (!stamps.isEmpty()) {
        for (const TrackDto &track : tl->tracks) {
            for (const ClipDto &clip : track.clips) {
                if (clip.opId.isEmpty())
                    continue;
                for (const QString &id : stamps) {
                    if (clip.opId == id)
                        return Answer::Answered;
                }
            }
        }
    }
    // Counting revisions decides just for requests without a stamp or a removal, and needs both
    // the reply and a starting revision. Two applied Count operations sent at revision 7 are shown
    // from revision 9 on (9 - 7 >= 2), while revision 8 is still NotYet.
    if (marked || !replied || !marks.revision)
        return Answer::NotYet;
    // Written as a difference: a revision near the 32-bit limit cannot overflow.
    return qint64(tl->revision) - qint64(*marks.revision) >= marks.ops.size() ? Answer::Answered
                                                                             : Answer::NotYet;
}

} // namespace zelkor
