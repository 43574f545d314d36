#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

namespace zelkor {

class ApiClient;
class CommandRegistry;
class DialogProvider;
class LiveEventsController;
class MessageLogController;
class PresentationController;
class TimelineCanvas;
class WorkspaceSession;

struct TasksJobsWidgets {
    QWidget *window = nullptr;  // parent of the dialogs
    QComboBox *taskSelector = nullptr;
};

// The toolbar's commands: submits the backend's long jobs (their progress arrives as events)
// and creates, switches and purges tasks.
class TasksJobsController : public QObject {
    Q_OBJECT
public:
    TasksJobsController(WorkspaceSession *session, TimelineCanvas *canvas,
                        MessageLogController *log, LiveEventsController *progress,
                        PresentationController *presentation, DialogProvider *dialogs,
                        const TasksJobsWidgets &widgets, QObject *parent = nullptr);

    void setClient(ApiClient *client);
    // The jobs, the notes manager, new task and purge; each needs a backend.
    void registerCommands(CommandRegistry &registry);

    QStringList targetTimelines() const;
    void importDir();
    void asrIndex();
    void proxyBuild();
    void renderCurrent();
    void showNotesManager();
    void onTaskSwitch(int index);
    void taskNew();
    void taskPurge();

signals:
    // A task switch or a new task was asked for: state that belongs to the old task (undo
    // history) goes.
    void taskSwitchStarted();

private:
    // A switch or a new task: what belongs to the task being left goes.
    void leaveTask();
    void logError(const QString &pattern, const QString &error);
    // A job's submit failed: the progress row goes and the error is logged.
    void jobFailed(const QString &pattern, const QString &error);

    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    MessageLogController *m_log;
    LiveEventsController *m_progress;
    PresentationController *m_presentation;
    DialogProvider *m_dialogs;
    TasksJobsWidgets m_w;
    QPointer<ApiClient> m_client;
};

} // namespace zelkor
