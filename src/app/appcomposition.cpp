/*
 * Builds the window, the session and the controllers, then joins them with signals, setters and
 * callbacks, so that the parts reach each other through pointers and connections set here.
 * Controllers take raw pointers to parts made earlier, which fixes the order of creation. A client
 * announced by the connection controller goes through onClientChanged(), which hands it to the
 * parts that use it, refreshes the commands and, on the first real client, has wireViews() connect
 * the canvas and the player. Commands are registered once, after the controllers that supply them
 * exist and before the key filter is built on the registry.
 */
#include "app/appcomposition.h"

#include "app/mainwindow.h"
#include "app/windowlayout.h"
#include "api/apiclient.h"
#include "controller/apimediasource.h"
#include "controller/apiplayerbackend.h"
#include "controller/commandbinding.h"
#include "controller/commandcontroller.h"
#include "controller/agentchangescontroller.h"
#include "controller/editassistcontroller.h"
#include "controller/commandregistry.h"
#include "controller/connectioncontroller.h"
#include "controller/conversationcontroller.h"
#include "controller/dialogprovider.h"
#include "controller/editingcontroller.h"
#include "controller/keyfilter.h"
#include "controller/liveeventscontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/playheadcontroller.h"
#include "controller/presentationcontroller.h"
#include "controller/tasksjobscontroller.h"
#include "player/playerpane.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace zelkor {

// Members are initialized in the order the class declares them, whatever this list says; m_window
// has to stay declared before m_windowLayout, which takes its pointer here. The members not listed
// are null until the body assigns them.
AppComposition::AppComposition(std::unique_ptr<DialogProvider> dialogs,
                               std::unique_ptr<QSettings> layoutSettings)
    : m_playerBackend(std::make_unique<ApiPlayerBackend>()),
      m_mediaSource(std::make_unique<ApiMediaSource>()),
      m_window(std::make_unique<MainWindow>()),
      m_windowLayout(std::make_unique<WindowLayout>(m_window.get(), std::move(layoutSettings))),
      m_session(std::make_unique<WorkspaceSession>()),
      m_commandRegistry(std::make_unique<CommandRegistry>())
{
    MainWindow *w = m_window.get();
    TimelineCanvas *canvas = w->canvas();
    // The session asks through a callback and so needs no pointer to the canvas of its own. The
    // canvas belongs to the window, which is declared before the session and therefore outlives
    // it.
    m_session->setHoldPredicate([canvas] { return canvas->isDragging(); });

    m_messageLog = std::make_unique<MessageLogController>(w->messageLog());
    // The get() calls read the pointers at this moment: moving this above the message log, or the
    // live events controller above this one, would pass null without any compile error.
    m_presentation = std::make_unique<PresentationController>(
        m_session.get(), m_messageLog.get(),
        PresentationWidgets{w, canvas, w->player(), w->timelineList(), w->groupList(),
                            w->taskSelector(), w->statusLabel(), w->inspector(), w->notesList(),
                            w->asrText()});
    m_liveEvents = std::make_unique<LiveEventsController>(
        m_session.get(), m_presentation.get(), m_messageLog.get(), canvas, w->player(),
        ProgressWidgets{w->progressRow(), w->progressLabel(), w->progressBar()});
    m_playhead = std::make_unique<PlayheadController>(m_session.get(), canvas, w->player());
    m_connection = std::make_unique<ConnectionController>(
        m_session.get(),
        ConnectionWidgets{w->overlay(), w->overlayStatus(), w->overlayDetail(), w->retryButton()});
    m_editing = std::make_unique<EditingController>(m_session.get(), canvas);
    m_commands = std::make_unique<CommandController>(m_session.get(), canvas, m_editing.get());

    MessageLogController *log = m_messageLog.get();
    connect(m_connection.get(), &ConnectionController::logLine, log, &MessageLogController::appendLog);
    // Connected well before startup() can run, so the first client cannot be announced to nobody.
    connect(m_connection.get(), &ConnectionController::clientChanged, this,
            &AppComposition::onClientChanged);
    connect(m_connection.get(), &ConnectionController::eventReceived, m_liveEvents.get(),
            &LiveEventsController::onEvent);
    connect(m_connection.get(), &ConnectionController::connected, m_presentation.get(),
            &PresentationController::showInitialView);
    // Slots run in the order they were connected: the connection is shut down first, then the
    // layout is saved while the window still has its final size.
    connect(w, &MainWindow::closing, m_connection.get(), &ConnectionController::shutdown);
    connect(w, &MainWindow::closing, m_windowLayout.get(), &WindowLayout::save);
    m_windowLayout->restore();

    // The parameter is empty after the move, so code further down has to use m_dialogs.
    m_dialogs = dialogs ? std::move(dialogs) : std::make_unique<QtDialogProvider>();
    m_conversation = std::make_unique<ConversationController>(
        m_session.get(), canvas, m_messageLog.get(),
        ConversationWidgets{w->intentEditor(), w->sendButton(), w->noteEditor(), w->addNoteButton()});
    connect(m_conversation.get(), &ConversationController::logLine, log,
            &MessageLogController::appendLog);
    EditingController *editing = m_editing.get();
    // Wraps the one operation in a list, so a conversation's edit takes the same execOps() path as
    // others, and hands the completion callback on. The captured controller is declared before
    // m_conversation and so is destroyed after it.
    m_conversation->setOpExecutor([editing](const Operation &op, const QString &label,
                                            const QString &timelineId, std::function<void(bool)> done) {
        editing->execOps({op}, label, timelineId, std::move(done));
    });
    m_tasksJobs = std::make_unique<TasksJobsController>(
        m_session.get(), canvas, log, m_liveEvents.get(), m_presentation.get(), m_dialogs.get(),
        TasksJobsWidgets{w, w->taskSelector()});
    // The start of a task switch clears the edit history, and the same signal resets the agent
    // changes below.
    connect(m_tasksJobs.get(), &TasksJobsController::taskSwitchStarted, editing,
            &EditingController::resetHistory);
    connect(m_editing.get(), &EditingController::logLine, log, &MessageLogController::appendLog);
    connect(m_commands.get(), &CommandController::logLine, log, &MessageLogController::appendLog);
    connect(canvas, &TimelineCanvas::submitOps, m_editing.get(), &EditingController::onCanvasOps);
    m_agentChanges = std::make_unique<AgentChangesController>(m_session.get(), canvas, log, m_presentation.get(),
                                                              m_playhead.get(), m_editing.get());
    connect(m_agentChanges.get(), &AgentChangesController::logLine, log, &MessageLogController::appendLog);
    connect(m_tasksJobs.get(), &TasksJobsController::taskSwitchStarted, m_agentChanges.get(),
            &AgentChangesController::reset);
    m_editAssist = std::make_unique<EditAssistController>(m_session.get(), canvas, m_playhead.get(), m_editing.get());
    connect(m_editAssist.get(), &EditAssistController::logLine, log, &MessageLogController::appendLog);
    AgentChangesController *agentChanges = m_agentChanges.get();
    // These two controllers need each other. AgentChangesController takes the presentation
    // controller in its constructor, so the way back can only be a callback set afterwards.
    m_presentation->setInspectorExtra([agentChanges](const QString &timelineId, const QString &clipId) {
        return agentChanges->lastChangeLine(timelineId, clipId);
    });
    connect(m_editing.get(), &EditingController::showTimelineRequested, m_presentation.get(),
            &PresentationController::selectTimeline);
    QLabel *undoHint = w->undoHint();
    // The signal reports only later changes, so the current hint is copied once by hand.
    undoHint->setText(m_editing->undoHint());
    connect(m_editing.get(), &EditingController::undoHintChanged, undoHint, &QLabel::setText);

    registerCommands();
    m_keyFilter = std::make_unique<KeyFilter>(m_commandRegistry.get());
    // A callback again, because the key filter is created long after the playhead controller.
    m_playhead->setPauseHeld([filter = m_keyFilter.get()] { return filter->isHeld(Qt::Key_K); });
    // A filter on the application object sees the events of all objects in the GUI thread before
    // their targets do. Qt drops the filter by itself when it is destroyed.
    qApp->installEventFilter(m_keyFilter.get());

    // The first connection attempt waits for the event loop, so the window is shown first.
    ConnectionController *connection = m_connection.get();
    // With the controller as context object, the call is dropped if the controller is destroyed
    // before the timer fires.
    QTimer::singleShot(0, connection, [connection] { connection->startup(false); });
}

// Defaulted here and not in the header, because deleting through unique_ptr needs the complete
// types, which the header only forward declares.
AppComposition::~AppComposition() = default;

// Runs on each change of client, and client may be null. With a client, then null, then another
// client, the setters run three times but the views are wired only the first time.
void AppComposition::onClientChanged(ApiClient *client)
{
    m_playerBackend->setClient(client);
    m_mediaSource->setClient(client);
    // The pointer is the same each time; the source already holds the new client when the canvas
    // receives it.
    m_window->canvas()->setMediaSource(m_mediaSource.get());
    m_playhead->setClient(client);
    m_conversation->setClient(client);
    m_tasksJobs->setClient(client);
    m_editing->setClient(client);
    m_commands->setClient(client);
    // Must follow the setters, since the commands' predicates read the backend state these have
    // just changed.
    m_commandRegistry->refresh();
    // Connecting twice would deliver each signal twice, hence the flag, which is never reset.
    if (client && !m_viewsWired) {
        m_viewsWired = true;
        wireViews();
    }
}

// Dereferences seven controllers, so it may run only after the last of them is created. Buttons
// are bound once the controllers have added their commands.
void AppComposition::registerCommands()
{
    CommandRegistry &registry = *m_commandRegistry;
    m_presentation->registerCommands(registry);
    m_playhead->registerCommands(registry);
    m_editing->registerCommands(registry);
    m_commands->registerCommands(registry);
    m_tasksJobs->registerCommands(registry);
    m_agentChanges->registerCommands(registry);
    m_editAssist->registerCommands(registry);

    MainWindow *w = m_window.get();
    // The ids are matched as strings at run time: a command renamed in its controller has to be
    // renamed here too, and the compiler will not notice a mismatch.
    const QList<std::pair<QPushButton *, QString>> toolbar = {
        {w->importButton(), QStringLiteral("importDir")},
        {w->asrButton(), QStringLiteral("asrIndex")},
        {w->proxyButton(), QStringLiteral("proxyBuild")},
        {w->renderButton(), QStringLiteral("renderCurrent")},
        {w->notesManagerButton(), QStringLiteral("notesManager")},
        {w->taskNewButton(), QStringLiteral("taskNew")},
        {w->taskPurgeButton(), QStringLiteral("taskPurge")},
    };
    for (const auto &[button, id] : toolbar)
        bindButton(m_commandRegistry.get(), button, id);
    // What the predicates read: the backend, the shown snapshot and view, the selection.
    CommandRegistry *r = m_commandRegistry.get();
    connect(m_session.get(), &WorkspaceSession::workspaceApplied, r, &CommandRegistry::refresh);
    connect(m_session.get(), &WorkspaceSession::viewChanged, r, &CommandRegistry::refresh);
    connect(w->canvas(), &TimelineCanvas::selectionChanged, r, &CommandRegistry::refresh);
    connect(m_editing.get(), &EditingController::undoHintChanged, r, &CommandRegistry::refresh);
}

// Until the first client arrives, playhead moves and status messages from the canvas or the player
// reach nobody. Edits from the canvas do not wait for this; the constructor connects them.
void AppComposition::wireViews()
{
    MainWindow *w = m_window.get();
    TimelineCanvas *canvas = w->canvas();
    PlayerPane *player = w->player();
    MessageLogController *log = m_messageLog.get();
    // Gives both views' status messages the same "system" tag. The log is also the context object
    // of these connections, so they end with it.
    const auto toLog = [log](const QString &msg) { log->appendLog(QStringLiteral("system"), msg); };
    connect(canvas, &TimelineCanvas::playheadMoved, m_playhead.get(),
            &PlayheadController::onCanvasPlayhead);
    connect(canvas, &TimelineCanvas::statusMessage, log, toLog);
    connect(canvas, &TimelineCanvas::openTimelineRequested, m_presentation.get(),
            &PresentationController::selectTimeline);
    connect(canvas, &TimelineCanvas::selectionChanged, m_presentation.get(),
            &PresentationController::refreshInspector);
    // The canvas and the player both report to the playhead controller, so neither is connected to
    // the other.
    connect(player, &PlayerPane::playheadAdvanced, m_playhead.get(),
            &PlayheadController::onPlayerAdvanced);
    connect(player, &PlayerPane::statusMessage, log, toLog);
    // Set after the player's signals are connected, so anything it reports while taking the
    // backend is logged. A reconnect swaps the client inside the backend, not the backend itself.
    player->setBackend(m_playerBackend.get());
}

} // namespace zelkor
