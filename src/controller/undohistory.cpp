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

enum class Resolution { Wait, Nothing, Record };

// A snapshot whose clips differ from the edit's before-list shows the edit. One with the
// same clips but another revision shows an edit that left the compared fields alone.
Resolution resolve(const EditInFlight &edit, const WorkspaceDto *ws, QList<ClipSpecDto> *after)
{
    *after = snapshotTimeline(ws, edit.timelineId);
    if (!sameClipLists(edit.before, *after))
        return Resolution::Record;
    if (revisionOf(ws, edit.timelineId) != edit.revision)
        return Resolution::Nothing;
    return Resolution::Wait;
}

} // namespace

EditInFlight UndoHistory::startEdit(const QString &label, const QString &timelineId,
                                    const WorkspaceDto *newest)
{
    EditInFlight edit;
    edit.label = label;
    edit.timelineId = timelineId;
    edit.before = snapshotTimeline(newest, timelineId);
    edit.revision = revisionOf(newest, timelineId);
    return edit;
}

UndoHistory::Outcome UndoHistory::editApplied(const EditInFlight &edit, const WorkspaceDto *newest)
{
    if (edit.timelineId.isEmpty())
        return Outcome::Unchanged;
    QList<ClipSpecDto> after;
    switch (resolve(edit, newest, &after)) {
    case Resolution::Record:
        record(edit, after);
        return Outcome::Recorded;
    case Resolution::Nothing:
        return Outcome::Unchanged;
    case Resolution::Wait:
        break;
    }
    m_waiting.append(edit);
    while (m_waiting.size() > kMaxWaiting)
        m_dropped.append(m_waiting.takeFirst());
    return Outcome::Waiting;
}

int UndoHistory::snapshotKnown(const WorkspaceDto &ws)
{
    settleRestores(ws);
    int recorded = 0;
    for (qsizetype i = 0; i < m_waiting.size();) {
        QList<ClipSpecDto> after;
        const Resolution r = resolve(m_waiting.at(i), &ws, &after);
        if (r == Resolution::Wait) {
            ++i;
            continue;
        }
        const EditInFlight edit = m_waiting.takeAt(i);
        if (r == Resolution::Record) {
            record(edit, after);
            ++recorded;
        }
    }
    return recorded;
}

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
    pushUndo(UndoEntry{r.timelineId, current, r.restoreClips, r.label});
    return RestoreRequest{r.timelineId, r.restoreClips, r.label,
                          !sameClipLists(current, r.otherClips)};
}

void UndoHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
    m_waiting.clear();
    m_restoring.clear();
}

void UndoHistory::restoreSent(const QString &timelineId, const QList<ClipSpecDto> &clips)
{
    Restoring &r = m_restoring[timelineId];
    r.clips = clips;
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
    it->revision = revisionOf(newest, timelineId);
    if (newest)
        settleRestores(*newest);
}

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

void UndoHistory::record(const EditInFlight &edit, const QList<ClipSpecDto> &after)
{
    pushUndo(UndoEntry{edit.timelineId, edit.before, after, edit.label});
    m_redo.clear();
}

void UndoHistory::pushUndo(UndoEntry entry)
{
    m_undo.append(std::move(entry));
    while (m_undo.size() > kMaxUndo)
        m_undo.removeFirst();
}

} // namespace zelkor
