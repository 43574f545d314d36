#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QTimer;

namespace zelkor {

class ApiClient;
class CommandRegistry;
class PlayerPane;
class TimelineCanvas;
class WorkspaceSession;

// One playhead for the canvas, the player and the backend. Moves made here are reported to
// the backend at most once every kReportSpacingMs; the newest held position goes out when the
// interval has passed.
class PlayheadController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReportSpacingMs = 900;

    PlayheadController(WorkspaceSession *session, TimelineCanvas *canvas, PlayerPane *player,
                       QObject *parent = nullptr);

    // Reports go to this client from now on; none while it is null.
    void setClient(ApiClient *client);
    // Playing, stepping and the seeks (start, end, the cuts either side).
    void registerCommands(CommandRegistry &registry);
    // Whether the pause key (K) is held: L and J then step a frame instead of shuttling.
    void setPauseHeld(std::function<bool()> held);

    // Moves the human makes with keys: canvas, player and backend follow, and the canvas
    // scrolls so that the playhead stays in view.
    void seekAll(double sec);
    void seekEnd();
    void jumpToCut(int direction);
    void step(int frames);
    void shuttle(int direction);
    void onPlayerAdvanced(double sec, bool playing);
    void onCanvasPlayhead(double sec, bool fromScrub);
    void reportPlayhead(double sec);

private:
    void sendHeld();

    WorkspaceSession *m_session;
    TimelineCanvas *m_canvas;
    PlayerPane *m_player;
    QPointer<ApiClient> m_client;
    QElapsedTimer m_reportClock;  // invalid until the first report
    std::optional<double> m_held;
    QTimer *m_reportTimer;
    std::function<bool()> m_pauseHeld;
};

} // namespace zelkor
