#pragma once

#include "model/operation.h"
#include "model/workspace.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QCloseEvent;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTextEdit;
class QTimer;

namespace zelkor {

class ApiClient;
class BackendProc;
class PlayerPane;
class TimelineCanvas;
struct AgentEventDto;
struct CanvasLane;

// One undo step: the clips that applying it puts back on one timeline, and the clips on the
// far side of the step (for a recorded edit: the clips as they stood right after it).
struct UndoEntry {
    QString timelineId;
    QList<ClipSpecDto> restoreClips;
    QList<ClipSpecDto> otherClips;
};

// The one window. Construction, layout, startup and close live in src/app/mainwindow.cpp;
// the controller methods are spread over src/controller/*.cpp, one file per concern.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Startup and close.
    void startup(bool retry);

    // Operation execution and undo.
    void execOps(QList<Operation> ops, const QString &label, const QString &timelineId);
    void execOp(const Operation &op, const QString &label, const QString &timelineId);
    void onCanvasOps(QList<Operation> ops);
    void restoreSnapshot(const QList<ClipSpecDto> &clips, const QString &timelineId,
                         QList<ClipSpecDto> *currentOut);
    void undo();
    void redo();
    QList<ClipSpecDto> snapshotTimeline(const QString &timelineId) const;

    // Editing commands, keys and the shared playhead.
    bool keyFilter(QKeyEvent *event);
    void splitAtPlayhead();
    void copyClips(bool cut);
    void deleteClips(bool ripple);
    void pasteClips();
    void toggleLink();
    void jumpToCut(int direction);
    void saveNow();
    void seekAll(double sec);
    void reportPlayhead(double sec);
    void onPlayerAdvanced(double sec, bool playing);
    void onCanvasPlayhead(double sec, bool fromScrub);

    // Live events.
    void onWorkspaceStreamed(WorkspacePtr ws);
    void onEvent(const AgentEventDto &ev);
    void applyPendingWorkspace();
    void showProgress(bool visible, const QString &text);
    void selectTimeline(const QString &timelineId);
    void selectGroup(const QString &groupId);

    // Conversation, notes and the message log.
    void appendLog(const QString &author, const QString &text);
    void appendMessage(const MessageDto &msg);
    void sendMessage();
    QString uiContext() const;
    void addNote();

    // Tasks and background jobs.
    QList<QString> targetTimelines() const;
    void importDir();
    void asrIndex();
    void proxyBuild();
    void renderCurrent();
    void onTaskSwitch(int index);
    void taskNew();
    void taskPurge();

    // Presentation of a snapshot.
    void refreshFromWorkspace();
    void rebuildLayout();
    void refreshInspector();
    void refreshLists();
    void refreshTitle();
    void refreshTaskSelector();
    static QString formatTicks(qint64 ticks);

    // Read-only views for the controller files' helpers and for tests.
    ApiClient *apiClient() const { return m_api; }
    BackendProc *backendProc() const { return m_backend; }
    const std::optional<WorkspaceDto> &workspace() const { return m_workspace; }
    QString backendUrl() const { return m_backendUrl; }
    QString currentTimelineId() const { return m_currentTimelineId; }
    QString currentGroupId() const { return m_currentGroupId; }
    bool startedBackend() const { return m_startedBackend; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWidgets();
    QHBoxLayout *buildToolbarRow();
    QWidget *buildLeftPanel();
    QWidget *buildRightPanel();
    QWidget *buildConversationPanel();
    QWidget *buildProgressRow();
    void buildOverlay(QWidget *central);
    QPushButton *makeButton(const QString &text, std::function<void()> onClick);
    QPushButton *makeUnwiredButton(const QString &text);

    void onSupervisorFinished(bool reusedExisting, bool ok, const QString &error);
    void onFirstWorkspace(ApiClient *client, const WorkspaceDto &ws, const QString &error);
    void wireViews();

    // Startup and close.
    QString m_backendUrl;
    BackendProc *m_backend = nullptr;
    ApiClient *m_api = nullptr;
    bool m_startedBackend = false;
    bool m_supervisorConnected = false;
    bool m_viewsWired = false;

    // The snapshot shown, and the newest streamed one not yet applied.
    std::optional<WorkspaceDto> m_workspace;
    std::optional<WorkspaceDto> m_pendingWorkspace;
    QTimer *m_applyTimer = nullptr;
    QString m_currentTimelineId;
    QString m_currentGroupId;
    QList<CanvasLane *> m_lanes;
    bool m_refillingTasks = false;

    // Editing state.
    QList<UndoEntry> m_undoStack;
    QList<UndoEntry> m_redoStack;
    QList<ClipSpecDto> m_clipboard;
    QSet<QString> m_seenMessageIds;

    // Playhead reports are paced; the newest unsent position waits here.
    QElapsedTimer m_playheadReportClock;  // invalid until the first report
    std::optional<double> m_heldPlayhead;
    QTimer *m_playheadReportTimer = nullptr;

    // Widgets, by role.
    QComboBox *m_taskSelector = nullptr;
    QLabel *m_statusLabel = nullptr;
    QListWidget *m_groupList = nullptr;
    QListWidget *m_timelineList = nullptr;
    PlayerPane *m_player = nullptr;
    QLabel *m_inspector = nullptr;
    QTextEdit *m_noteEditor = nullptr;
    QPushButton *m_addNoteButton = nullptr;
    QListWidget *m_notesList = nullptr;
    QLabel *m_asrText = nullptr;
    QListWidget *m_messageLog = nullptr;
    QTextEdit *m_intentEditor = nullptr;
    QPushButton *m_sendButton = nullptr;
    TimelineCanvas *m_canvas = nullptr;
    QSplitter *m_mainSplitter = nullptr;
    QSplitter *m_upperSplitter = nullptr;
    QWidget *m_progressRow = nullptr;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QFrame *m_overlay = nullptr;
    QLabel *m_overlayStatus = nullptr;
    QLabel *m_overlayDetail = nullptr;
    QPushButton *m_retryButton = nullptr;
};

} // namespace zelkor
