/*
 * Sends edits to the backend, one request at a time for a given client, and keeps the undo history
 * in step with the replies. An edit goes from execOps to post, waits in m_queue until postNext
 * sends it, and its reply reaches onEditReply, which reports it to m_history. Undo and redo start
 * from the history instead: it yields a RestoreRequest, which restoreSnapshot posts through the
 * same queue. Two counters mark stale replies: m_clientGeneration after a change of client,
 * m_historyEpoch after the history was cleared.
 */
#include "controller/editingcontroller.h"

#include "api/apiclient.h"
#include "controller/cliplists.h"
#include "controller/commandregistry.h"
#include "controller/edittexts.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace zelkor {

using edittext::kAuthorError;
using edittext::kAuthorSystem;

EditingController::EditingController(WorkspaceSession *session, TimelineCanvas *canvas,
                                     QObject *parent)
    : QObject(parent), m_session(session), m_canvas(canvas)
{
    // Both signals feed the history, so it hears of a snapshot whether that is applied or only
    // offered.
    connect(m_session, &WorkspaceSession::workspaceApplied, this,
            [this](const WorkspacePtr &ws) { onSnapshotKnown(ws); });
    connect(m_session, &WorkspaceSession::snapshotOffered, this,
            [this](const WorkspacePtr &ws) { onSnapshotKnown(ws); });
    // Seeds the comparison in historyChanged, so the first signal goes out only when the hint
    // really differs.
    m_lastHint = undoHint();
}

void EditingController::setClient(ApiClient *client)
{
    m_client = client;
    // Replies still due from the old client carry the old generation, so they neither lower
    // m_outstanding nor send the next request. That is why m_posting has to be cleared here.
    ++m_clientGeneration;
    m_posting = false;
    if (!client) {
        // The backend is gone: edits not yet sent are not kept for whichever backend comes next.
        std::deque<QueuedPost> dropped = std::exchange(m_queue, {});
        m_outstanding = 0;
        // The loop runs over a list of its own, so a callback that posts again cannot disturb it.
        // An edit dropped here was not sent, so its key is still empty and its callback leaves the
        // history alone.
        for (QueuedPost &post : dropped) {
            if (post.done)
                post.done({}, edittext::kNoBackend);
        }
        return;
    }
    // Edits not yet sent go to the new client; a reply of the old one no longer counts.
    m_outstanding = int(m_queue.size());
    postNext();
}

void EditingController::post(QList<Operation> ops, PostDone cb, std::function<void()> leaving)
{
    // Emitted when the edit is queued, not when it is sent, and before the move below empties ops.
    emit operationsPosted(ops);
    m_queue.push_back({std::move(ops), std::move(cb), std::move(leaving)});
    ++m_outstanding;
    if (!m_posting)
        postNext();
}

void EditingController::postNext()
{
    if (m_queue.empty() || !m_client) {
        m_posting = false;
        return;
    }
    m_posting = true;
    QueuedPost next = std::move(m_queue.front());
    m_queue.pop_front();
    if (next.leaving)
        next.leaving();
    QPointer<EditingController> self(this);
    m_client->postOps(next.ops, [self, generation = m_clientGeneration, done = std::move(next.done)](
                                        const QList<OpResultDto> &results, const QString &error) {
        if (!self)
            return;
        const bool current = generation == self->m_clientGeneration;
        if (current)
            --self->m_outstanding;
        // Runs for a stale reply too, so its edit is still reported. What it posts while a current
        // reply is handled only joins the queue, as m_posting is still true, and is sent by the
        // postNext below. It may also destroy the controller, hence the second test of self.
        if (done)
            done(results, error);
        if (self && current)
            self->postNext();
    });
}

void EditingController::execOps(QList<Operation> ops, const QString &label, const QString &timelineId,
                                EditDone done)
{
    if (!m_client || ops.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    // Taken when the request leaves: the newest snapshot known then is the state the backend
    // applies it to, and the edit before it has been answered.
    auto key = std::make_shared<std::optional<quint64>>();
    // With an empty timelineId leaving stays empty, so key gets no value and onEditReply passes
    // over the history.
    std::function<void()> leaving;
    if (!timelineId.isEmpty()) {
        // Holding this is enough here because the closure sits in the controller's own queue; the
        // reply below can outlive the controller and goes through self.
        leaving = [this, key, ops, label, timelineId] {
            *key = m_history.editSent(
                UndoHistory::startEdit(label, timelineId, ops, m_session->newest().get()));
        };
    }
    QPointer<EditingController> self(this);
    post(std::move(ops),
         [self, label, key, epoch = m_historyEpoch, done = std::move(done)](
             const QList<OpResultDto> &results, const QString &error) {
             if (!self)
                 return;
             // After resetHistory the epochs differ and the key is withheld, since it names an
             // edit of the cleared history. Errors are still logged.
             const bool applied = self->onEditReply(
                 label, epoch == self->m_historyEpoch ? *key : std::nullopt, results, error);
             if (done)
                 done(applied);
         },
         std::move(leaving));
}

void EditingController::execOp(const Operation &op, const QString &label, const QString &timelineId)
{
    execOps({op}, label, timelineId);
}

void EditingController::onCanvasOps(QList<Operation> ops)
{
    QString timelineId;
    // The first operation stands for the whole gesture; if it names no timeline, the edit gets no
    // undo step.
    if (!ops.isEmpty() && ops.first().timelineId)
        timelineId = *ops.first().timelineId;
    // The canvas shows the gesture's result until the snapshot that answers it; when none will,
    // it shows the project as it is at once.
    QPointer<TimelineCanvas> canvas(m_canvas);
    execOps(std::move(ops), edittext::kCanvasEdit, timelineId, [canvas](bool applied) {
        if (!applied && canvas)
            canvas->discardPreview();
    });
    // A pending snapshot can be applied once the gesture has handed over its operations, but not
    // while a drag is running.
    if (m_session->hasPending() && !m_canvas->isDragging())
        m_session->applySoon();
}

bool EditingController::onEditReply(const QString &label, std::optional<quint64> key,
                                    const QList<OpResultDto> &results, const QString &error)
{
    if (!error.isEmpty() || results.isEmpty()) {
        if (key)
            m_history.editFailed(*key);
        // A reply without readable results leaves the edit's fate unknown; saying nothing
        // would read as success.
        emit logLine(kAuthorError,
                     edittext::kEditFailed.arg(label, error.isEmpty() ? edittext::kNoResults : error));
        return false;
    }
    // One success is enough to count as applied: with two operations done and one refused, the
    // canvas preview is not discarded, the history gets all three results and one error line
    // appears.
    const bool anyOk = std::any_of(results.cbegin(), results.cend(),
                                   [](const OpResultDto &r) { return r.ok; });
    if (key) {
        m_history.editReplied(*key, results, m_session->newest().get());
        reportDropped();
        historyChanged();
    }
    for (const OpResultDto &r : results) {
        if (!r.ok)
            emit logLine(kAuthorError, edittext::kOpFailed.arg(r.opId, r.error));
    }
    return anyOk;
}

void EditingController::onSnapshotKnown(const WorkspacePtr &ws)
{
    if (!ws || (m_history.waitingEdits().isEmpty() && !m_history.hasEditsInFlight()
                && !m_history.restoresUnsettled()))
        return;
    if (m_history.snapshotKnown(*ws) > 0)
        historyChanged();
}

void EditingController::restoreSnapshot(const QList<ClipSpecDto> &clips, const QString &timelineId,
                                        QList<ClipSpecDto> *currentOut)
{
    Operation op = newOperation(QStringLiteral("timeline.restore"));
    op.timelineId = timelineId;
    op.clips = clips;
    // Read before restoreSent tells the history of the restore, and before the client check, so
    // the caller gets the clips even without a backend.
    if (currentOut)
        *currentOut = m_history.currentClips(m_session->newest().get(), timelineId);
    if (!m_client)
        return;
    m_history.restoreSent(timelineId, clips);
    QPointer<EditingController> self(this);
    post({op}, [self, timelineId, epoch = m_historyEpoch](const QList<OpResultDto> &results,
                                                          const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty())
            emit self->logLine(kAuthorError, edittext::kRestoreFailed.arg(error));
        // A restore that fails after a reset is still logged above, but the cleared history must
        // not hear of it.
        if (epoch != self->m_historyEpoch)
            return;
        // all_of is true for an empty list, so a reply without results has to be ruled out
        // separately.
        const bool applied = error.isEmpty() && !results.isEmpty()
            && std::all_of(results.cbegin(), results.cend(), [](const OpResultDto &r) { return r.ok; });
        self->m_history.restoreAnswered(timelineId, applied, self->m_session->newest().get());
    });
}

void EditingController::registerCommands(CommandRegistry &registry)
{
    registry.add({
        {QStringLiteral("undo"), [this] { undo(); }},
        {QStringLiteral("redo"), [this] { redo(); }},
    });
}

void EditingController::undo()
{
    if (const std::optional<RestoreRequest> restore = m_history.undo(m_session->newest().get()))
        applyRestore(*restore, edittext::kUndone);
}

void EditingController::redo()
{
    if (const std::optional<RestoreRequest> restore = m_history.redo(m_session->newest().get()))
        applyRestore(*restore, edittext::kRedone);
}

void EditingController::applyRestore(const RestoreRequest &restore, const QString &pattern)
{
    const WorkspacePtr ws = m_session->current();
    // Brings the restored timeline into view first, but only if the current snapshot has it; the
    // newest one may differ.
    if (restore.timelineId != m_session->currentTimelineId() && ws
        && ws->timelines.contains(restore.timelineId))
        emit showTimelineRequested(restore.timelineId);
    restoreSnapshot(restore.clips, restore.timelineId, nullptr);
    emit logLine(kAuthorSystem, pattern.arg(restore.label, timelineName(restore.timelineId)));
    reportOverwrite(restore);
    historyChanged();
}

QString EditingController::timelineName(const QString &timelineId) const
{
    const WorkspacePtr ws = m_session->newest();
    if (ws) {
        const auto it = ws->timelines.constFind(timelineId);
        if (it != ws->timelines.constEnd() && !it->name.isEmpty())
            return it->name;
    }
    return timelineId;
}

void EditingController::resetHistory()
{
    // Replies to requests posted earlier hold the old epoch and so leave the cleared history
    // alone.
    ++m_historyEpoch;
    m_history.clear();
    historyChanged();
}

QString EditingController::undoHint() const
{
    const QList<UndoEntry> &entries = m_history.undoEntries();
    if (entries.isEmpty())
        return edittext::kUndoHintEmpty;
    // The two-value arg() fills both places in one pass, so a "%2" inside a label is not replaced
    // by the timeline's name.
    return edittext::kUndoHint.arg(entries.last().label, timelineName(entries.last().timelineId));
}

void EditingController::reportOverwrite(const RestoreRequest &restore)
{
    if (restore.overwritesLaterChanges)
        emit logLine(kAuthorSystem, edittext::kOverwroteLaterChanges.arg(timelineName(restore.timelineId)));
}

void EditingController::reportDropped()
{
    for (const EditInFlight &edit : m_history.takeDropped())
        emit logLine(kAuthorError, edittext::kStepNotRecorded.arg(edit.label, edit.timelineId));
}

void EditingController::historyChanged()
{
    // Compares the finished text, so a history change that leaves the hint the same sends no
    // signal.
    const QString hint = undoHint();
    if (hint == m_lastHint)
        return;
    m_lastHint = hint;
    emit undoHintChanged(hint);
}

} // namespace zelkor
