/*
 * Turns toolbar commands and the task selector into backend requests. A job command collects its
 * target from the session's snapshot and current view, shows the progress row and posts; the reply
 * callback acts just on an error, hiding the row and logging. Creating or switching a task posts
 * the request and then clears the old task's state through leaveTask, without waiting for the
 * reply. The client can be replaced or vanish at run time, so the commands check it before they
 * post, and again after a dialog has been open.
 */
#include "controller/tasksjobscontroller.h"

#include "api/apiclient.h"
#include "controller/commandregistry.h"
#include "controller/conversationrules.h"
#include "controller/dialogprovider.h"
#include "controller/liveeventscontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/presentationcontroller.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QPointer>

namespace zelkor {

namespace {

const QString kError = QStringLiteral("error");
const QString kSystem = QStringLiteral("system");

} // namespace

TasksJobsController::TasksJobsController(WorkspaceSession *session, TimelineCanvas *canvas,
                                         MessageLogController *log, LiveEventsController *progress,
                                         PresentationController *presentation,
                                         DialogProvider *dialogs, const TasksJobsWidgets &widgets,
                                         QObject *parent)
    : QObject(parent),
      m_session(session),
      m_canvas(canvas),
      m_log(log),
      m_progress(progress),
      m_presentation(presentation),
      m_dialogs(dialogs),
      m_w(widgets)
{
    connect(m_w.taskSelector, &QComboBox::activated, this, [this](int index) {
        // A refill from a snapshot is no choice of the user's.
        if (!m_presentation->isRefillingTasks())
            onTaskSwitch(index);
    });
    m_w.taskSelector->setEnabled(true);
}

// Held through a QPointer, so it turns null by itself when the client is destroyed, and the null
// checks in the commands cover that case as well as a client that was not set.
void TasksJobsController::setClient(ApiClient *client)
{
    m_client = client;
}

void TasksJobsController::registerCommands(CommandRegistry &registry)
{
    // Reads m_client at each call, so the answer follows later setClient calls. The notes manager
    // is registered without this condition because it just writes a log line.
    const auto connected = [this] { return !m_client.isNull(); };
    registry.add({
        {QStringLiteral("importDir"), [this] { importDir(); }, connected},
        {QStringLiteral("asrIndex"), [this] { asrIndex(); }, connected},
        {QStringLiteral("proxyBuild"), [this] { proxyBuild(); }, connected},
        {QStringLiteral("renderCurrent"), [this] { renderCurrent(); }, connected},
        {QStringLiteral("notesManager"), [this] { showNotesManager(); }},
        {QStringLiteral("taskNew"), [this] { taskNew(); }, connected},
        {QStringLiteral("taskPurge"), [this] { taskPurge(); }, connected},
    });
}

QStringList TasksJobsController::targetTimelines() const
{
    const WorkspacePtr ws = m_session->current();
    // Before the first snapshot an empty workspace stands in, so the rules function needs no null
    // case; the ASR and proxy commands do the same.
    return jobTargetTimelines(ws ? *ws : WorkspaceDto(), m_session->currentTimelineId(),
                              m_session->currentGroupId());
}

void TasksJobsController::logError(const QString &pattern, const QString &error)
{
    m_log->appendLog(kError, pattern.arg(error));
}

// For failures of a submit that had already put up the progress row. Task requests show no such
// row and use logError directly.
void TasksJobsController::jobFailed(const QString &pattern, const QString &error)
{
    m_progress->showProgress(false, QString());
    logError(pattern, error);
}

void TasksJobsController::importDir()
{
    if (!m_client)
        return;
    const QString dir = m_dialogs->chooseDirectory(m_w.window, convtexts::kImportCaption);
    // The dialog runs its own event loop: the client may have been replaced meanwhile.
    if (dir.isEmpty() || !m_client)
        return;
    // Shown before the post, so that a failure clears a row that is already there instead of being
    // followed by one that stays.
    m_progress->showProgress(true, convtexts::kImporting);
    // The reply can arrive after this controller is destroyed. The callback therefore holds a
    // guarded pointer and tests it before use; the other requests here follow the same pattern.
    QPointer<TasksJobsController> self(this);
    m_client->postImportScan(dir, [self](const QString &error) {
        if (self && !error.isEmpty())
            self->jobFailed(convtexts::kImportFailed, error);
    });
}

void TasksJobsController::asrIndex()
{
    if (!m_client)
        return;
    const WorkspacePtr ws = m_session->current();
    const QStringList ids = asrTimelineIds(ws ? *ws : WorkspaceDto(), m_session->currentTimelineId(),
                                           m_session->currentGroupId());
    m_progress->showProgress(true, convtexts::kIndexing);
    QPointer<TasksJobsController> self(this);
    m_client->postAsrIndex(false, ids, [self](const QString &error) {
        if (self && !error.isEmpty())
            self->jobFailed(convtexts::kIndexFailed, error);
    });
}

void TasksJobsController::proxyBuild()
{
    if (!m_client)
        return;
    const WorkspacePtr ws = m_session->current();
    // The rules decide both the "all" flag and the timeline list. The two are passed on together,
    // as one request.
    const ProxyRequest request = proxyRequest(ws ? *ws : WorkspaceDto(),
                                              m_session->currentTimelineId(),
                                              m_session->currentGroupId());
    m_progress->showProgress(true, convtexts::kProxying);
    QPointer<TasksJobsController> self(this);
    m_client->postProxyBuild(request.all, request.timelineIds, [self](const QString &error) {
        if (self && !error.isEmpty())
            self->jobFailed(convtexts::kProxyFailed, error);
    });
}

void TasksJobsController::renderCurrent()
{
    if (!m_client)
        return;
    const QString timelineId = m_session->currentTimelineId();
    // Tested before the progress row appears, so a refusal leaves just the log line and no row
    // that would have to be hidden again.
    if (timelineId.isEmpty()) {
        m_log->appendLog(kSystem, convtexts::kRenderNeedsTimeline);
        return;
    }
    m_progress->showProgress(true, convtexts::kRendering);
    QPointer<TasksJobsController> self(this);
    m_client->postRender(timelineId, QString(), [self](const QString &error) {
        if (self && !error.isEmpty())
            self->jobFailed(convtexts::kRenderFailed, error);
    });
}

void TasksJobsController::showNotesManager()
{
    m_log->appendLog(kSystem, convtexts::kNotesManager);
}

void TasksJobsController::onTaskSwitch(int index)
{
    // An index without an item gives an invalid QVariant, which becomes an empty string, so -1
    // ends at the check below and the current view stays as it is.
    const QString id = m_w.taskSelector->itemData(index, Qt::UserRole).toString();
    if (id.isEmpty() || !m_client)
        return;
    QPointer<TasksJobsController> self(this);
    m_client->postTask(QStringLiteral("switch"), QString(), id, QString(),
                       [self](const QString &error) {
                           if (self && !error.isEmpty())
                               self->logError(convtexts::kSwitchFailed, error);
                       });
    leaveTask();
}

// Called after the request is posted. Directly connected slots of the signal run inside the emit,
// so they finish before the view and the log are reset.
void TasksJobsController::leaveTask()
{
    // The old task's state goes at once; the new task's snapshot rebuilds the views.
    m_canvas->clearSelection();
    emit taskSwitchStarted();
    m_session->resetView();
    m_log->reset();
}

void TasksJobsController::taskNew()
{
    const std::optional<QString> name =
        m_dialogs->getText(m_w.window, convtexts::kNewTaskTitle, convtexts::kNewTaskName);
    // A cancelled dialog and a blank name both stop here, before the second dialog. The name is
    // posted trimmed: " Cut 2 " becomes "Cut 2". Cancelling the description does not stop the
    // creation; it is sent as an empty text.
    if (!name || name->trimmed().isEmpty())
        return;
    const std::optional<QString> description = m_dialogs->getMultiLineText(
        m_w.window, convtexts::kNewTaskTitle, convtexts::kNewTaskDescription);
    // Checked after both dialogs because the client may have gone while one of them was open.
    if (!m_client)
        return;
    QPointer<TasksJobsController> self(this);
    m_client->postTask(QStringLiteral("create"), name->trimmed(), QString(),
                       description.value_or(QString()).trimmed(), [self](const QString &error) {
                           if (self && !error.isEmpty())
                               self->logError(convtexts::kNewTaskFailed, error);
                       });
    // The backend makes the new task the active one.
    leaveTask();
}

void TasksJobsController::taskPurge()
{
    const WorkspacePtr ws = m_session->current();
    if (!ws || !ws->task)
        return;
    // Copied before the question is asked: a newer snapshot may arrive while the dialog is open,
    // and the purge must hit the task whose name the user confirmed, not the one active by then.
    const TaskDto task = *ws->task;
    if (!m_dialogs->askYesNo(m_w.window, convtexts::kPurgeTitle,
                             convtexts::kPurgeQuestion.arg(task.name)))
        return;
    if (!m_client)
        return;
    QPointer<TasksJobsController> self(this);
    // Unlike a switch, a purge does not call leaveTask: the selection, view and log stay as they
    // are here.
    m_client->postTask(QStringLiteral("purge"), QString(), task.id, QString(),
                       [self](const QString &error) {
                           if (self && !error.isEmpty())
                               self->logError(convtexts::kPurgeFailed, error);
                       });
}

} // namespace zelkor
