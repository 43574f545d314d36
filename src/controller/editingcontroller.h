#pragma once

#include "controller/undohistory.h"
#include "model/operation.h"
#include "model/workspace.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace zelkor {

class ApiClient;
class CommandRegistry;
class TimelineCanvas;
class WorkspaceSession;

// Every edit leaves through here: the operations are posted, failures go to the log, and an
// edit that changed a timeline becomes an undo step. Undo and redo send a "timeline.restore"
// with a stored clip list; the snapshot itself only ever changes by what the backend streams.
class EditingController : public QObject {
    Q_OBJECT
public:
    EditingController(WorkspaceSession *session, TimelineCanvas *canvas, QObject *parent = nullptr);

    // Edits go to this client from now on; without one they are dropped.
    void setClient(ApiClient *client);
    // Undo and redo.
    void registerCommands(CommandRegistry &registry);

    // timelineId names the timeline whose clips an undo step restores; empty records none.
    // Told once the reply is handled whether any operation went through (false without a client).
    using EditDone = std::function<void(bool applied)>;
    void execOps(QList<Operation> ops, const QString &label, const QString &timelineId,
                 EditDone done = {});
    void execOp(const Operation &op, const QString &label, const QString &timelineId);
    void onCanvasOps(QList<Operation> ops);
    // currentOut, when given, receives the timeline's clips as they stand before the restore.
    void restoreSnapshot(const QList<ClipSpecDto> &clips, const QString &timelineId,
                         QList<ClipSpecDto> *currentOut);
    void undo();
    void redo();
    // Task switch: both stacks and the edits still waiting for their snapshot are forgotten.
    void resetHistory();

    const UndoHistory &history() const { return m_history; }
    // Edits and restores posted whose reply has not been handled yet.
    int repliesOutstanding() const { return m_outstanding; }
    // What Ctrl+Z would undo, for the user to read before pressing it.
    QString undoHint() const;

signals:
    void logLine(QString author, QString text);
    void undoHintChanged(QString text);
    // Undo and redo show the timeline they change before they change it, as a click on it in
    // the timeline list would.
    void showTimelineRequested(QString timelineId);
    // Every operation this client posts, as it leaves: answers to them are the human's.
    void operationsPosted(QList<zelkor::Operation> ops);

private:
    // A snapshot became known (streamed or applied): edits waiting for it become steps.
    void onSnapshotKnown(const WorkspacePtr &ws);
    // True when any operation went through.
    bool onEditReply(const QString &label, std::optional<quint64> key, const QList<OpResultDto> &results,
                     const QString &error);
    // Shows the timeline, sends the restore and says what was undone or redone where.
    void applyRestore(const RestoreRequest &restore, const QString &pattern);
    void reportOverwrite(const RestoreRequest &restore);
    // The timeline's name for the log, its id when it has none or is gone.
    QString timelineName(const QString &timelineId) const;
    void reportDropped();
    void historyChanged();
    // The human's edits reach the backend in the order they were made: one post in flight at a
    // time (parallel connections could otherwise apply a later undo before an earlier one).
    using PostDone = std::function<void(const QList<OpResultDto> &, const QString &error)>;
    // `leaving` runs just before the request is posted, when the edits before it are answered.
    void post(QList<Operation> ops, PostDone cb, std::function<void()> leaving = {});
    void postNext();

    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    QPointer<ApiClient> m_client;
    UndoHistory m_history;
    QString m_lastHint;
    int m_outstanding = 0;
    quint64 m_clientGeneration = 0;  // replies of a replaced client no longer count
    // Bumped by resetHistory: an edit sent before a task switch and answered after it belongs
    // to the old task and must not become a step against the new task's timelines.
    quint64 m_historyEpoch = 0;
    struct QueuedPost {
        QList<Operation> ops;
        PostDone done;
        std::function<void()> leaving;
    };
    std::deque<QueuedPost> m_queue;
    bool m_posting = false;
};

} // namespace zelkor
