/*
 * Keeps undo and redo steps as whole clip lists of one timeline, and records an edit once a
 * snapshot proves it. An edit passes from startEdit to editSent, then to editReplied, which
 * records it, discards it or lets it wait; snapshotKnown settles the waiting ones. Undo and redo
 * hand out a restore request and move the step to the opposite stack. Until a restore has settled,
 * its clips count as the timeline's current ones, so restoreSent and restoreAnswered must be
 * called in pairs.
 */
#include "controller/undohistory.h"

#include "controller/cliplists.h"

namespace zelkor {

namespace {

std::optional<qint32> revisionOf(const WorkspaceDto *ws, const QString &timelineId)
{
    if (!ws)
        return std::nullopt;
    const auto it = ws->timelines.constFind(timelineId);
    if (it == ws->timelines.constEnd())
        return std::nullopt;
    return it->revision;
}

} // namespace

// Must run before the request leaves: the clips to restore and the marks have to describe the same
// snapshot, the one without this edit.
EditInFlight UndoHistory::startEdit(const QString &label, const QString &timelineId,
                                    const QList<Operation> &ops, const WorkspaceDto *newest)
{
    EditInFlight edit;
    edit.label = label;
    edit.timelineId = timelineId;
    edit.before = snapshotTimeline(newest, timelineId);
    edit.marks = requestMarks(ops, timelineId, newest);
    return edit;
}

quint64 UndoHistory::editSent(EditInFlight edit)
{
    const quint64 key = m_nextKey++;
    m_sent.insert(key, std::move(edit));
    return key;
}

void UndoHistory::editFailed(quint64 key)
{
    m_sent.remove(key);
}

UndoHistory::Outcome UndoHistory::editReplied(quint64 key, const QList<OpResultDto> &results,
                                              const WorkspaceDto *newest)
{
    // The edit leaves m_sent whatever the outcome. A key that is no longer there, as after
    // clear(), changes nothing.
    const auto it = m_sent.find(key);
    if (it == m_sent.end())
        return Outcome::Unchanged;
    EditInFlight edit = std::move(*it);
    m_sent.erase(it);
    if (edit.timelineId.isEmpty())
        return Outcome::Unchanged;
    edit.marks = appliedMarks(edit.marks, results);
    if (edit.marks.changesNoClips())
        return Outcome::Unchanged;
    // A snapshot already showed this edit before the reply. Its clips are used rather than the
    // newest ones, which may hold later changes too.
    if (edit.shownClips) {
        const QList<ClipSpecDto> after = *edit.shownClips;
        // Older waiting edits of the timeline are recorded first, so their steps lie below this
        // one on the undo stack.
        recordWaiting(edit.timelineId, after);
        return record(edit, after) ? Outcome::Recorded : Outcome::Unchanged;
    }
    const Answer answer = newest ? answerIn(edit.marks, *newest, true) : Answer::NotYet;
    if (answer == Answer::Gone)
        return Outcome::Unchanged;
    if (answer == Answer::Answered) {
        const QList<ClipSpecDto> after = snapshotTimeline(newest, edit.timelineId);
        recordWaiting(edit.timelineId, after);
        return record(edit, after) ? Outcome::Recorded : Outcome::Unchanged;
    }
    m_waiting.append(edit);
    // Past the limit the oldest waiting edits are given up: they make no undo step and go to
    // takeDropped.
    while (m_waiting.size() > kMaxWaiting)
        m_dropped.append(m_waiting.takeFirst());
    return Outcome::Waiting;
}

int UndoHistory::snapshotKnown(const WorkspaceDto &ws)
{
    settleRestores(ws);
    for (EditInFlight &edit : m_sent) {
        // Without the reply a stamp is the one mark that can answer. The first snapshot that shows
        // the edit is kept; later ones do not replace it.
        if (!edit.shownClips && answerIn(edit.marks, ws, false) == Answer::Answered)
            edit.shownClips = snapshotTimeline(&ws, edit.timelineId);
    }
    int recorded = 0;
    // Newest first: recording one records the older ones of its timeline with it, and the others
    // keep their order below it.
    for (qsizetype i = m_waiting.size() - 1; i >= 0; --i) {
        // recordWaiting can remove several entries at once. With three edits of one timeline,
        // settling index 2 empties the list, and indexes 1 and 0 must be skipped.
        if (i >= m_waiting.size())
            continue;
        const Answer answer = answerIn(m_waiting.at(i).marks, ws, true);
        if (answer == Answer::NotYet)
            continue;
        // An edit whose timeline is gone is taken out as well, but leaves no step.
        const EditInFlight edit = m_waiting.takeAt(i);
        if (answer == Answer::Answered) {
            const QList<ClipSpecDto> after = snapshotTimeline(&ws, edit.timelineId);
            recorded += recordWaiting(edit.timelineId, after);
            recorded += record(edit, after);
        }
    }
    return recorded;
}

// If an edit turned list A into B, undo asks for A and stores B for redo. If someone has since
// made it C, redo gets C instead, and the request's last field is true because C differs from the
// B the edit left.
std::optional<RestoreRequest> UndoHistory::undo(const WorkspaceDto *newest)
{
    if (m_undo.isEmpty())
        return std::nullopt;
    const UndoEntry e = m_undo.takeLast();
    const QList<ClipSpecDto> current = currentClips(newest, e.timelineId);
    // Redo brings back the list this restore replaces, so changes made by others since the
    // edit survive an undo followed by a redo. Its far side is what this undo leaves.
    m_redo.append(UndoEntry{e.timelineId, current, e.restoreClips, e.label});
    return RestoreRequest{e.timelineId, e.restoreClips, e.label,
                          !sameClipLists(current, e.otherClips)};
}

std::optional<RestoreRequest> UndoHistory::redo(const WorkspaceDto *newest)
{
    if (m_redo.isEmpty())
        return std::nullopt;
    const UndoEntry r = m_redo.takeLast();
    const QList<ClipSpecDto> current = currentClips(newest, r.timelineId);
    // Uses pushUndo and not record, which would clear the redo steps still to come.
    pushUndo(UndoEntry{r.timelineId, current, r.restoreClips, r.label});
    return RestoreRequest{r.timelineId, r.restoreClips, r.label,
                          !sameClipLists(current, r.otherClips)};
}

// The key counter keeps running, so a late reply to a cleared edit cannot match a newer one.
void UndoHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
    m_sent.clear();
    m_waiting.clear();
    m_restoring.clear();
}

void UndoHistory::restoreSent(const QString &timelineId, const QList<ClipSpecDto> &clips)
{
    Restoring &r = m_restoring[timelineId];
    r.clips = clips;
    // Counts restores under way: two quick undos give 2, and the wait can end only after both
    // answers. The clips are those of the latest restore.
    ++r.unanswered;
    r.revision.reset();
}

void UndoHistory::restoreAnswered(const QString &timelineId, bool applied, const WorkspaceDto *newest)
{
    const auto it = m_restoring.find(timelineId);
    if (it == m_restoring.end())
        return;
    // A refused restore leaves the timeline unknown: the snapshots are the truth again.
    if (!applied) {
        m_restoring.erase(it);
        return;
    }
    if (--it->unanswered > 0)
        return;
    // Noted at the last answer, as the mark from which settleRestores recognises a later change.
    // Without a snapshot it stays unset, and the timeline's next known revision differs from it.
    it->revision = revisionOf(newest, timelineId);
    if (newest)
        settleRestores(*newest);
}

// Snapshots lag behind a restore. A second undo sent right after the first must therefore start
// from the clips just asked for, not from the list still on show.
QList<ClipSpecDto> UndoHistory::currentClips(const WorkspaceDto *newest, const QString &timelineId) const
{
    const auto it = m_restoring.constFind(timelineId);
    return it == m_restoring.constEnd() ? snapshotTimeline(newest, timelineId) : it->clips;
}

// Once every restore of a timeline is answered, the first snapshot that shows the restored
// clips, or any later change of the timeline, ends the wait.
void UndoHistory::settleRestores(const WorkspaceDto &ws)
{
    for (auto it = m_restoring.begin(); it != m_restoring.end();) {
        if (it->unanswered == 0
            && (sameClipLists(snapshotTimeline(&ws, it.key()), it->clips)
                || revisionOf(&ws, it.key()) != it->revision))
            it = m_restoring.erase(it);
        else
            ++it;
    }
}

QList<EditInFlight> UndoHistory::takeDropped()
{
    return std::exchange(m_dropped, {});
}

// Two waiting edits with the same starting clips become one step: recording the first moves the
// second's start to the result, so record finds no difference and adds 0.
int UndoHistory::recordWaiting(const QString &timelineId, const QList<ClipSpecDto> &after)
{
    int recorded = 0;
    for (qsizetype i = 0; i < m_waiting.size();) {
        if (m_waiting.at(i).timelineId == timelineId)
            recorded += record(m_waiting.takeAt(i), after);
        else
            ++i;
    }
    return recorded;
}

// Equal lists before and after make no step and leave redo untouched. A real change clears redo,
// whose lists belong to a course of edits that this one has left.
bool UndoHistory::record(const EditInFlight &edit, const QList<ClipSpecDto> &after)
{
    if (sameClipLists(edit.before, after))
        return false;
    pushUndo(UndoEntry{edit.timelineId, edit.before, after, edit.label});
    m_redo.clear();
    // An edit that left before this one showed started from the same clips, which no longer
    // stand: it starts from this edit's result, so that undoing it leaves this one in place.
    for (EditInFlight &later : m_sent) {
        if (later.timelineId == edit.timelineId && sameClipLists(later.before, edit.before))
            later.before = after;
    }
    for (EditInFlight &later : m_waiting) {
        if (later.timelineId == edit.timelineId && sameClipLists(later.before, edit.before))
            later.before = after;
    }
    return true;
}

void UndoHistory::pushUndo(UndoEntry entry)
{
    m_undo.append(std::move(entry));
    while (m_undo.size() > kMaxUndo)
        m_undo.removeFirst();
}

} // namespace zelkor
