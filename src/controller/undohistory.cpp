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
    const QList<ClipSpecDto> current = snapshotTimeline(newest, e.timelineId);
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
    const QList<ClipSpecDto> current = snapshotTimeline(newest, r.timelineId);
    pushUndo(UndoEntry{r.timelineId, current, r.restoreClips, r.label});
    return RestoreRequest{r.timelineId, r.restoreClips, r.label,
                          !sameClipLists(current, r.otherClips)};
}

void UndoHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
    m_waiting.clear();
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
