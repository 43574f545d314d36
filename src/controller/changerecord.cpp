/*
 * Finds what changed between two snapshots of a workspace, decides who made each change, and keeps
 * the result so that an agent's set can be taken back. ChangeHistory::record compares the
 * timelines, asks the attribution for an author and stores up to one set per author and timeline.
 * OwnOperations supplies that evidence from what the client sent, so sent operations and restores
 * have to be noted before the snapshot that answers them is recorded. revert only works out the
 * clip list to put back; marking the set as reverted is a separate call.
 */
#include "controller/changerecord.h"

#include <algorithm>
#include <vector>

namespace zelkor {

namespace {

// Points into tl, so the result is valid only while tl lives and its lists are not modified.
std::vector<const ClipDto *> flatClips(const TimelineDto &tl)
{
    std::vector<const ClipDto *> out;
    qsizetype n = 0;
    for (const TrackDto &t : tl.tracks)
        n += t.clips.size();
    out.reserve(size_t(n));
    for (const TrackDto &t : tl.tracks)
        for (const ClipDto &c : t.clips)
            out.push_back(&c);
    return out;
}

// Only what the record reports is compared: numbers first, they are cheaper than texts.
ClipChangeKinds kindsBetween(const ClipDto &a, const ClipDto &b)
{
    // Kinds add up: cutting a clip's head so that it starts later and runs shorter gives both
    // Moved and Trimmed. A clip that differs only in its operation id yields no kinds and so no
    // change.
    ClipChangeKinds k;
    if (a.tlStart != b.tlStart || !(a.trackId == b.trackId))
        k |= ClipChangeKind::Moved;
    if (a.tlDur != b.tlDur || a.srcStart != b.srcStart || a.speed != b.speed)
        k |= ClipChangeKind::Trimmed;
    if (!(a.linkId == b.linkId))
        k |= ClipChangeKind::Relinked;
    if (!(a.label == b.label))
        k |= ClipChangeKind::Relabelled;
    return k;
}

// A shortcut that looks at shared list storage, not at clips: true proves the clips equal, while
// false only means they have to be compared.
bool sameTracks(const TimelineDto &a, const TimelineDto &b)
{
    if (a.tracks.isSharedWith(b.tracks))
        return true;
    if (a.tracks.size() != b.tracks.size())
        return false;
    for (qsizetype i = 0; i < a.tracks.size(); ++i)
        if (!a.tracks[i].clips.isSharedWith(b.tracks[i].clips))
            return false;
    return true;
}

} // namespace

QList<ClipChange> compareTimelines(const TimelineDto &before, const TimelineDto &after)
{
    QList<ClipChange> out;
    if (sameTracks(before, after))
        return out;
    const std::vector<const ClipDto *> a = flatClips(before);
    const std::vector<const ClipDto *> b = flatClips(after);

    // Most edits leave most clips where they were in the lists: walk both in step while the ids
    // agree, and look the rest up by id.
    size_t same = 0;
    // Example: from A B C to A C D the walk pairs A and stops at B against C. C is then found by
    // id, D is reported as added and B as removed.
    const size_t common = std::min(a.size(), b.size());
    std::vector<bool> seenBefore(a.size(), false);
    while (same < common && a[same]->id == b[same]->id) {
        seenBefore[same] = true;
        if (const ClipChangeKinds k = kindsBetween(*a[same], *b[same]))
            out.append(ClipChange{b[same]->id.toString(), k, *a[same], *b[same]});
        ++same;
    }
    if (same == a.size() && same == b.size())
        return out;

    QHash<ClipText, size_t> beforeAt;
    beforeAt.reserve(qsizetype(a.size() - same));
    for (size_t i = same; i < a.size(); ++i)
        beforeAt.insert(a[i]->id, i);
    for (size_t j = same; j < b.size(); ++j) {
        const ClipDto &now = *b[j];
        const auto it = beforeAt.constFind(now.id);
        // A before clip is paired once, so a second clip with the same id in after counts as
        // added.
        if (it == beforeAt.cend() || seenBefore[*it]) {
            out.append(ClipChange{now.id.toString(), ClipChangeKind::Added, std::nullopt, now});
            continue;
        }
        seenBefore[*it] = true;
        const ClipDto &was = *a[*it];
        if (const ClipChangeKinds k = kindsBetween(was, now))
            out.append(ClipChange{now.id.toString(), k, was, now});
    }
    for (size_t i = same; i < a.size(); ++i)
        if (!seenBefore[i])
            out.append(ClipChange{a[i]->id.toString(), ClipChangeKind::Removed, *a[i], std::nullopt});
    return out;
}

void OwnOperations::remember(QSet<QString> &set, QList<QString> &order, const QString &id)
{
    if (id.isEmpty() || set.contains(id))
        return;
    set.insert(id);
    order.append(id);
    // First in, first out: with 2000 ids held, one more drops the oldest. Set and order list must
    // change together, or ids would stay in the set for good.
    if (order.size() > kMaxRemembered) {
        set.remove(order.first());
        order.removeFirst();
    }
}

void OwnOperations::sent(const QString &opId, const QStringList &removedClipIds)
{
    remember(m_ops, m_opOrder, opId);
    for (const QString &id : removedClipIds)
        remember(m_removed, m_removedOrder, id);
}

void OwnOperations::sentRestore(const QString &timelineId, const QList<ClipSpecDto> &clips)
{
    // The newest restore is last; timelineAuthor relies on this order when it drops the older
    // ones.
    m_restores.append(Restore{timelineId, clips});
    if (m_restores.size() > kMaxRestores)
        m_restores.removeFirst();
}

namespace {

// A restore's clips as the timeline stores them: compared by id, track, place and length.
bool showsClips(const TimelineDto &tl, const QList<ClipSpecDto> &clips)
{
    QHash<ClipText, const ClipSpecDto *> wanted;
    wanted.reserve(clips.size());
    for (const ClipSpecDto &c : clips)
        wanted.insert(c.id, &c);
    qsizetype seen = 0;
    for (const TrackDto &t : tl.tracks) {
        for (const ClipDto &c : t.clips) {
            const ClipSpecDto *w = wanted.value(c.id);
            if (!w || !(w->trackId == c.trackId) || w->tlStart != c.tlStart || w->tlDur != c.tlDur)
                return false;
            ++seen;
        }
    }
    // Each clip of the timeline was wanted by now, so with distinct ids an equal count means none
    // is missing either.
    return seen == clips.size();
}

} // namespace

// Not a plain query: a match uses up the restore, so ask once per changed timeline and snapshot.
std::optional<ChangeAuthor> OwnOperations::timelineAuthor(const TimelineDto &after)
{
    // The search runs from the newest. With five restores waiting and a match at index 3, the
    // first four go and the last stays, since its answer may still come.
    for (qsizetype i = m_restores.size() - 1; i >= 0; --i) {
        if (m_restores[i].timelineId == after.id && showsClips(after, m_restores[i].clips)) {
            m_restores.remove(0, i + 1);  // older restores of any timeline are answered or lost
            return ChangeAuthor::You;
        }
    }
    return std::nullopt;
}

std::optional<ChangeAuthor> OwnOperations::evidence(const ClipChange &change) const
{
    if (change.after) {
        const QString opId = change.after->opId.toString();
        // An unchanged operation id tells who touched the clip earlier, not who caused this
        // change. An added clip has no before, so its id counts as it stands.
        if (opId.isEmpty() || (change.before && change.before->opId == change.after->opId))
            return std::nullopt;
        return isOwnOp(opId) ? ChangeAuthor::You : ChangeAuthor::Agent;
    }
    // A removal this client did not ask for stays without evidence instead of being called the
    // agent's; record settles it from the other changes.
    if (m_removed.contains(change.clipId))
        return ChangeAuthor::You;
    return std::nullopt;
}

void OwnOperations::clear()
{
    m_ops.clear();
    m_opOrder.clear();
    m_removed.clear();
    m_removedOrder.clear();
    m_restores.clear();
}

QList<ChangeSet> ChangeHistory::record(const WorkspaceDto &before, const WorkspaceDto &after,
                                       ChangeAttribution &attribution, qint64 atMs)
{
    QList<ChangeSet> recorded;
    for (auto it = after.timelines.cbegin(); it != after.timelines.cend(); ++it) {
        const auto was = before.timelines.constFind(it.key());
        // A timeline that first appears changed nothing that was there: its clips are where it
        // starts from, not additions a revert would take out again.
        if (was == before.timelines.cend())
            continue;
        const QList<ClipChange> changes = compareTimelines(*was, *it);
        if (changes.isEmpty())
            continue;
        ChangeSet mine{0, it.key(), ChangeAuthor::You, atMs, {}};
        ChangeSet theirs{0, it.key(), ChangeAuthor::Agent, atMs, {}};
        // A matched restore decides for the whole timeline, because restored clips carry no
        // operation id to judge one by one.
        if (const std::optional<ChangeAuthor> whole = attribution.timelineAuthor(*it)) {
            (*whole == ChangeAuthor::You ? mine : theirs).changes = changes;
        } else {
            QList<std::optional<ChangeAuthor>> seen;
            seen.reserve(changes.size());
            bool anyMine = false;
            bool anyTheirs = false;
            for (const ClipChange &c : changes) {
                seen.append(attribution.evidence(c));
                anyMine = anyMine || seen.last() == ChangeAuthor::You;
                anyTheirs = anyTheirs || seen.last() == ChangeAuthor::Agent;
            }
            // Example: evidence of You, none, none makes all three the human's; You, Agent, none
            // gives the third to the agent.
            const ChangeAuthor unmarked = anyMine && !anyTheirs ? ChangeAuthor::You : ChangeAuthor::Agent;
            for (qsizetype i = 0; i < changes.size(); ++i)
                (seen[i].value_or(unmarked) == ChangeAuthor::You ? mine : theirs).changes.append(changes[i]);
        }
        // The human's set is stored first and gets the lower serial, so within one snapshot the
        // agent's set counts as the later one.
        for (ChangeSet *set : {&mine, &theirs}) {
            if (set->changes.isEmpty())
                continue;
            set->serial = m_nextSerial++;
            QSet<QString> &marks = m_marked[set->timelineId];
            for (const ClipChange &c : set->changes) {
                // A clip the agent removed gets no mark, as it is no longer in the timeline; a
                // change by the human clears the mark.
                if (set->author == ChangeAuthor::Agent && c.after)
                    marks.insert(c.clipId);
                else
                    marks.remove(c.clipId);
            }
            recorded.append(*set);
            append(std::move(*set));
        }
    }
    return recorded;
}

void ChangeHistory::append(ChangeSet set)
{
    QList<ChangeSet> &list = m_sets[set.timelineId];
    list.append(std::move(set));
    qsizetype total = 0;
    for (const ChangeSet &s : list)
        total += s.changes.size();
    // Whole sets are dropped, oldest first: 200 changes followed by 150 leave just the 150. The
    // newest set stays even when it alone exceeds the limit, so a large change can still be
    // reverted.
    while (list.size() > 1 && total > kMaxChangesPerTimeline) {
        total -= list.first().changes.size();
        m_reverted.remove(list.first().serial);
        list.removeFirst();
    }
}

// The reference leads into the history; do not keep it across record or clear.
const QList<ChangeSet> &ChangeHistory::sets(const QString &timelineId) const
{
    static const QList<ChangeSet> kNone;
    const auto it = m_sets.constFind(timelineId);
    return it == m_sets.cend() ? kNone : *it;
}

const ChangeSet *ChangeHistory::newestAgentSet(const QString &timelineId) const
{
    const QList<ChangeSet> &list = sets(timelineId);
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        if (it->author == ChangeAuthor::Agent && !m_reverted.contains(it->serial))
            return &*it;
    return nullptr;
}

// Searches sets of both authors, reverted ones included. The pointers lead into the history and
// are good until it next changes.
ChangeHistory::LastChange ChangeHistory::lastChange(const QString &timelineId, const QString &clipId) const
{
    const QList<ChangeSet> &list = sets(timelineId);
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        for (const ClipChange &c : it->changes)
            if (c.clipId == clipId)
                return {&*it, &c};
    return {};
}

bool ChangeHistory::isAgentMarked(const QString &timelineId, const QString &clipId) const
{
    const auto it = m_marked.constFind(timelineId);
    return it != m_marked.cend() && it->contains(clipId);
}

const QSet<QString> &ChangeHistory::agentMarked(const QString &timelineId) const
{
    static const QSet<QString> kNone;
    const auto it = m_marked.constFind(timelineId);
    return it == m_marked.cend() ? kNone : *it;
}

void ChangeHistory::acknowledge(const QString &timelineId, const QStringList &clipIds)
{
    const auto it = m_marked.find(timelineId);
    if (it == m_marked.end())
        return;
    for (const QString &id : clipIds)
        it->remove(id);
}

std::optional<AgentRevert> ChangeHistory::revert(const TimelineDto &current, quint64 serial) const
{
    const QList<ChangeSet> &list = sets(current.id);
    // The serial is looked up among the sets of current's own timeline, so a serial from another
    // timeline, or one already dropped from the history, finds nothing.
    const auto setIt = std::find_if(list.cbegin(), list.cend(), [&](const ChangeSet &s) { return s.serial == serial; });
    if (setIt == list.cend() || setIt->author != ChangeAuthor::Agent)
        return std::nullopt;

    // A clip changed again after the set, by anyone, stays as it is now: putting the agent's
    // "before" back would silently take that later change away too.
    QSet<QString> changedLater;
    for (auto it = setIt + 1; it != list.cend(); ++it)
        for (const ClipChange &c : it->changes)
            changedLater.insert(c.clipId);

    AgentRevert out;
    QHash<QString, const ClipChange *> put;  // clip id -> change to take back
    for (const ClipChange &c : setIt->changes) {
        if (changedLater.contains(c.clipId)) {
            out.leftAlone.append(c);
            continue;
        }
        put.insert(c.clipId, &c);
        out.reverted.append(c);
    }
    // With nothing to put back the result is unset, so the leftAlone list does not reach the
    // caller in that case.
    if (out.reverted.isEmpty())
        return std::nullopt;

    QSet<QString> present;
    // Starts from the timeline as it is now, so clips outside the set keep their present state.
    // Only clips of the set are swapped for their before, or left out when the agent added them.
    for (const TrackDto &t : current.tracks) {
        for (const ClipDto &c : t.clips) {
            const QString id = c.id.toString();
            present.insert(id);
            const auto it = put.constFind(id);
            if (it == put.cend()) {
                out.clips.append(c);
            } else if ((*it)->before) {
                out.clips.append(*(*it)->before);  // moved, trimmed, relinked or relabelled
            }
            // an added clip is left out
        }
    }
    // A removed clip that is present again was already replaced by its before in the loop above;
    // adding it here would put the id in twice.
    for (const ClipChange &c : std::as_const(out.reverted))
        if (c.before && !c.after && !present.contains(c.clipId))
            out.clips.append(*c.before);  // a removed clip comes back
    return out;
}

// A set marked this way stays in the history, and its changes still count in lastChange and
// revert.
void ChangeHistory::markReverted(quint64 serial, bool reverted)
{
    if (reverted)
        m_reverted.insert(serial);
    else
        m_reverted.remove(serial);
}

void ChangeHistory::clear()
{
    // The serial counter is left running, so a serial kept from before the clear can't match a set
    // recorded later.
    m_sets.clear();
    m_marked.clear();
    m_reverted.clear();
}

} // namespace zelkor
