#pragma once

#include "controller/dialogprovider.h"

#include <QObject>
#include <QSettings>

#include <memory>

namespace zelkor {

class AgentChangesController;
class ApiClient;
class ApiMediaSource;
class ApiPlayerBackend;
class CommandController;
class CommandRegistry;
class ConnectionController;
class ConversationController;
class EditAssistController;
class EditingController;
class KeyFilter;
class LiveEventsController;
class MainWindow;
class MessageLogController;
class PlayheadController;
class PresentationController;
class TasksJobsController;
class WindowLayout;
class WorkspaceSession;

// The composition root: builds the window, the session and the controllers, and connects
// them. The first connection attempt starts once the event loop runs, never in here.
class AppComposition : public QObject {
    Q_OBJECT
public:
    // dialogs: the toolbar's questions; null means the Qt dialogs. layoutSettings: where the
    // window's size and splitter positions are kept between runs; null keeps nothing.
    explicit AppComposition(std::unique_ptr<DialogProvider> dialogs = nullptr,
                            std::unique_ptr<QSettings> layoutSettings = nullptr);
    ~AppComposition() override;

    MainWindow *window() const { return m_window.get(); }
    WorkspaceSession *session() const { return m_session.get(); }
    MessageLogController *messageLog() const { return m_messageLog.get(); }
    PresentationController *presentation() const { return m_presentation.get(); }
    LiveEventsController *liveEvents() const { return m_liveEvents.get(); }
    PlayheadController *playhead() const { return m_playhead.get(); }
    ConnectionController *connection() const { return m_connection.get(); }
    ApiPlayerBackend *playerBackend() const { return m_playerBackend.get(); }
    ApiMediaSource *mediaSource() const { return m_mediaSource.get(); }
    ConversationController *conversation() const { return m_conversation.get(); }
    TasksJobsController *tasksJobs() const { return m_tasksJobs.get(); }
    EditingController *editing() const { return m_editing.get(); }
    AgentChangesController *agentChanges() const { return m_agentChanges.get(); }
    EditAssistController *editAssist() const { return m_editAssist.get(); }
    CommandController *commands() const { return m_commands.get(); }
    CommandRegistry *commandRegistry() const { return m_commandRegistry.get(); }
    KeyFilter *keyFilter() const { return m_keyFilter.get(); }

private:
    void onClientChanged(ApiClient *client);
    void wireViews();
    void registerCommands();

    // Destroyed in reverse order: the controllers go first, so nothing drives a widget that is
    // being destroyed; the player's and the canvas's backend views outlive them.
    std::unique_ptr<ApiPlayerBackend> m_playerBackend;
    std::unique_ptr<ApiMediaSource> m_mediaSource;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WindowLayout> m_windowLayout;
    std::unique_ptr<WorkspaceSession> m_session;
    // Outlives the controllers whose handlers it holds; the key filter goes before all of them.
    std::unique_ptr<CommandRegistry> m_commandRegistry;
    std::unique_ptr<MessageLogController> m_messageLog;
    std::unique_ptr<PresentationController> m_presentation;
    std::unique_ptr<LiveEventsController> m_liveEvents;
    std::unique_ptr<PlayheadController> m_playhead;
    std::unique_ptr<ConnectionController> m_connection;
    std::unique_ptr<EditingController> m_editing;
    std::unique_ptr<CommandController> m_commands;
    std::unique_ptr<DialogProvider> m_dialogs;
    std::unique_ptr<ConversationController> m_conversation;
    std::unique_ptr<TasksJobsController> m_tasksJobs;
    std::unique_ptr<AgentChangesController> m_agentChanges;
    std::unique_ptr<EditAssistController> m_editAssist;
    std::unique_ptr<KeyFilter> m_keyFilter;  // installed on the application
    bool m_viewsWired = false;
};

} // namespace zelkor
