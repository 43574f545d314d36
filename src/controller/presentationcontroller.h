#pragma once

#include "model/workspace.h"

#include <QObject>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QWidget;

namespace zelkor {

class CommandRegistry;
class MessageLogController;
class PlayerPane;
class TimelineCanvas;
class WorkspaceSession;

// The widgets a snapshot is shown in.
struct PresentationWidgets {
    QWidget *window = nullptr;  // its title
    TimelineCanvas *canvas = nullptr;
    PlayerPane *player = nullptr;
    QListWidget *timelineList = nullptr;
    QListWidget *groupList = nullptr;
    QComboBox *taskSelector = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *inspector = nullptr;
    QListWidget *notesList = nullptr;
    QLabel *asrText = nullptr;
};

// Shows the session's current snapshot in every view, and switches the viewed timeline or
// group. Every applied snapshot rebuilds the views; clicks on the lists switch the view.
class PresentationController : public QObject {
    Q_OBJECT
public:
    PresentationController(WorkspaceSession *session, MessageLogController *log,
                           const PresentationWidgets &widgets, QObject *parent = nullptr);

    // The canvas's zoom.
    void registerCommands(CommandRegistry &registry);

    void refreshFromWorkspace();
    void refreshInspector();
    // A line the inspector adds under the selected clip (who changed it last); empty adds none.
    void setInspectorExtra(std::function<QString(const QString &timelineId, const QString &clipId)> extra);
    void refreshLists();
    void refreshTitle();
    void refreshTaskSelector();
    // True while the task selector is refilled from a snapshot: its signals are no user choice.
    bool isRefillingTasks() const { return m_refillingTasks; }

    void selectTimeline(const QString &timelineId);
    void selectGroup(const QString &groupId);
    // After the first snapshot of a connection: views its first timeline unless a timeline
    // is viewed already.
    void showInitialView();

private:
    WorkspacePtr shown() const;
    // The inspector's text: what refreshInspector built, then the playhead as timecode; without
    // force only when the timecode changed.
    void showInspector(bool force);

    WorkspaceSession *m_session;
    MessageLogController *m_log;
    PresentationWidgets m_w;
    bool m_refillingTasks = false;
    std::function<QString(const QString &, const QString &)> m_inspectorExtra;
    QString m_inspectorBody;
    QString m_playheadLine;
};

} // namespace zelkor
