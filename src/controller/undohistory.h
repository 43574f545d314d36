#pragma once

#include "controller/requestmarks.h"
#include "model/operation.h"
#include "model/workspace.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace zelkor {

// One undo step: the clips that applying it puts back on one timeline, and the clips on the
// far side of the step (for a recorded edit: the clips as they stood right after it).
struct UndoEntry {
    QString timelineId;
    QList<ClipSpecDto> restoreClips;
    QList<ClipSpecDto> otherClips;
    QString label;  // the edit's name, shown as what Ctrl+Z would undo next
};

// An edit that was sent, with the timeline as it stood when it left.
struct EditInFlight {
    QString label;
    QString timelineId;
    QList<ClipSpecDto> before;
    RequestMarks marks;  // how a snapshot shows this edit, and no other writer's
    // The first snapshot that showed the edit before its reply came: the step ends there, so a
    // change another writer made after it is not part of the step.
    std::optional<QList<ClipSpecDto>> shownClips;
};

// What an undo or redo sends: one "timeline.restore".
struct RestoreRequest {
    QString timelineId;
    QList<ClipSpecDto> clips;
    QString label;
    // Someone else changed the timeline since this side of the step was recorded; the restore
    // replaces those changes too (the opposite stack keeps them).
    bool overwritesLaterChanges = false;
};

// The undo and redo stacks of the editor, and the edits whose changed snapshot has not arrived
// yet. A backend answers an edit before (or after) it streams the changed snapshot, and other
// writers change the same timeline meanwhile: a step is completed only by a snapshot that shows
// the edit's own marks (RequestMarks), never by some other change of its timeline.
class UndoHistory {
public:
    static constexpr qsizetype kMaxUndo = 50;
    static constexpr qsizetype kMaxWaiting = 50;

    enum class Outcome { Recorded, Unchanged, Waiting };

    // `newest` is the newest snapshot known: a streamed one still waiting to be applied counts.
    static EditInFlight startEdit(const QString &label, const QString &timelineId,
                                  const QList<Operation> &ops, const WorkspaceDto *newest);

    // The edit left; returns the key its reply is handed back with.
    quint64 editSent(EditInFlight edit);
    // The edit's reply: which operations the backend applied. An edit none of whose applied
    // operations changes the timeline's clips records nothing.
    Outcome editReplied(quint64 key, const QList<OpResultDto> &results, const WorkspaceDto *newest);
    // The request failed as a whole: nothing of it was applied.
    void editFailed(quint64 key);
    // A newer snapshot became known; returns how many waiting edits became steps.
    int snapshotKnown(const WorkspaceDto &ws);

    std::optional<RestoreRequest> undo(const WorkspaceDto *newest);
    std::optional<RestoreRequest> redo(const WorkspaceDto *newest);
    void clear();

    // Restores leave one after another, but their snapshots come back later: until one shows,
    // the timeline stands as the newest restore sent for it says, and a quick second undo or
    // redo takes that as the timeline's current clips.
    void restoreSent(const QString &timelineId, const QList<ClipSpecDto> &clips);
    void restoreAnswered(const QString &timelineId, bool applied, const WorkspaceDto *newest);
    // The timeline's clips as the next restore will find them.
    QList<ClipSpecDto> currentClips(const WorkspaceDto *newest, const QString &timelineId) const;
    bool restoresUnsettled() const { return !m_restoring.isEmpty(); }

    // Waiting edits pushed out by the bound since the last call; the caller reports them.
    QList<EditInFlight> takeDropped();

    const QList<UndoEntry> &undoEntries() const { return m_undo; }
    const QList<UndoEntry> &redoEntries() const { return m_redo; }
    const QList<EditInFlight> &waitingEdits() const { return m_waiting; }
    bool hasEditsInFlight() const { return !m_sent.isEmpty(); }

private:
    // A snapshot showed a newer edit of the timeline: the requests left one after another, so
    // it shows every edit of that timeline still waiting too. Returns the steps recorded.
    int recordWaiting(const QString &timelineId, const QList<ClipSpecDto> &after);
    // False when the clips did not change.
    bool record(const EditInFlight &edit, const QList<ClipSpecDto> &after);
    void pushUndo(UndoEntry entry);

    QList<UndoEntry> m_undo;  // newest last
    QList<UndoEntry> m_redo;  // newest last
    QHash<quint64, EditInFlight> m_sent;
    quint64 m_nextKey = 1;
    QList<EditInFlight> m_waiting;
    QList<EditInFlight> m_dropped;

    struct Restoring {
        QList<ClipSpecDto> clips;       // of the newest restore sent
        int unanswered = 0;
        std::optional<qint32> revision; // the timeline's revision when the last one was answered
    };
    QHash<QString, Restoring> m_restoring;
    void settleRestores(const WorkspaceDto &ws);
};

} // namespace zelkor
