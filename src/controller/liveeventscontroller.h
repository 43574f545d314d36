#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace zelkor {

class MessageLogController;
class PlayerPane;
class PresentationController;
class TimelineCanvas;
class WorkspaceSession;
struct AgentEventDto;

// The progress row that background jobs share.
struct ProgressWidgets {
    QWidget *row = nullptr;
    QLabel *label = nullptr;
    QProgressBar *bar = nullptr;
};

// What the event stream's non-snapshot events do: messages, playhead moves from elsewhere,
// job progress and job ends. Streamed snapshots go to the session.
class LiveEventsController : public QObject {
    Q_OBJECT
public:
    LiveEventsController(WorkspaceSession *session, PresentationController *presentation,
                         MessageLogController *log, TimelineCanvas *canvas, PlayerPane *player,
                         const ProgressWidgets &progress, QObject *parent = nullptr);

    void onEvent(const zelkor::AgentEventDto &ev);
    // Shows or hides the progress row; an empty text keeps the label, hiding empties the bar.
    void showProgress(bool visible, const QString &text);

private:
    WorkspaceSession *m_session;
    PresentationController *m_presentation;
    MessageLogController *m_log;
    TimelineCanvas *m_canvas;
    PlayerPane *m_player;
    ProgressWidgets m_progress;
};

} // namespace zelkor
