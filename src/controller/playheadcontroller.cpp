/*
 * Keeps the canvas and the player at one position and passes it on to the backend. Key commands go
 * through seekAll, step or shuttle; moves that begin in the player or the canvas come in through
 * onPlayerAdvanced and onCanvasPlayhead, which update the other side. All reports pass through
 * reportPlayhead, which sends at once or holds the newest position for the timer. Positions that
 * arrive during playback are not reported.
 */
#include "controller/playheadcontroller.h"

#include "api/apiclient.h"
#include "controller/commandregistry.h"
#include "controller/editcommandrules.h"
#include "player/playerpane.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QTimer>

namespace zelkor {

PlayheadController::PlayheadController(WorkspaceSession *session, TimelineCanvas *canvas,
                                       PlayerPane *player, QObject *parent)
    : QObject(parent), m_session(session), m_canvas(canvas), m_player(player),
      m_reportTimer(new QTimer(this))
{
    // Runs once per held report; reportPlayhead starts it again when it next has to hold one.
    m_reportTimer->setSingleShot(true);
    connect(m_reportTimer, &QTimer::timeout, this, &PlayheadController::sendHeld);
}

void PlayheadController::setClient(ApiClient *client)
{
    // A position already held goes out through whichever client is set when the timer fires.
    m_client = client;
}

void PlayheadController::registerCommands(CommandRegistry &registry)
{
    // Builds a command for a fixed number of frames. The explicit this-> reaches the method, as
    // the local name step hides it here.
    const auto step = [this](int frames) { return [this, frames] { this->step(frames); }; };
    registry.add({
        {QStringLiteral("togglePlay"), [this] { m_player->togglePlay(); }},
        {QStringLiteral("stepBack"), step(-1)},
        {QStringLiteral("stepBackLong"), step(-10)},
        {QStringLiteral("stepForward"), step(1)},
        {QStringLiteral("stepForwardLong"), step(10)},
        {QStringLiteral("pageBack"), step(-30)},
        {QStringLiteral("pageForward"), step(30)},
        {QStringLiteral("seekStart"), [this] { seekAll(0); }},
        {QStringLiteral("seekEnd"), [this] { seekEnd(); }},
        {QStringLiteral("previousCut"), [this] { jumpToCut(-1); }},
        {QStringLiteral("nextCut"), [this] { jumpToCut(1); }},
        // L and J shuttle (each press doubles the speed that way, up to 4x); with K held they
        // step one frame; K pauses.
        {QStringLiteral("playForward"), [this] { shuttle(1); }},
        {QStringLiteral("playBackward"), [this] { shuttle(-1); }},
        {QStringLiteral("pausePlayback"), [this] { m_player->pause(); }},
    });
}

void PlayheadController::setPauseHeld(std::function<bool()> held)
{
    m_pauseHeld = std::move(held);
}

void PlayheadController::shuttle(int direction)
{
    // Without a callback the pause key counts as not held.
    if (m_pauseHeld && m_pauseHeld())
        step(direction);
    else
        m_player->shuttle(direction);
}

void PlayheadController::seekEnd()
{
    // With no end to seek to, the playhead stays where it is.
    if (const auto end = timelineEnd(m_session->current().get(), m_session->currentTimelineId()))
        seekAll(*end);
}

void PlayheadController::jumpToCut(int direction)
{
    // The search starts from the canvas playhead, not from the position last reported.
    const auto target = cutTarget(m_session->current().get(), m_session->currentTimelineId(),
                                  m_canvas->playheadSeconds(), direction);
    if (target)
        seekAll(*target);
}

void PlayheadController::seekAll(double sec)
{
    m_canvas->setPlayhead(sec, true);
    m_player->seekTo(sec);
    reportPlayhead(sec);
}

void PlayheadController::step(int frames)
{
    // The player reports the stepped position back before this returns.
    m_player->step(frames);
    // Sets the same position again, now with true so that the canvas scrolls to it;
    // onPlayerAdvanced passes false for a position reported while paused.
    m_canvas->setPlayhead(m_canvas->playheadSeconds(), true);
}

void PlayheadController::onPlayerAdvanced(double sec, bool playing)
{
    m_canvas->setPlayhead(sec, playing);
    // Playback would otherwise send a stream of reports; the position reported once it has stopped
    // is the one that counts.
    if (!playing)
        reportPlayhead(sec);
}

void PlayheadController::onCanvasPlayhead(double sec, bool fromScrub)
{
    // The canvas already stands at this position, so only the player has to follow. Changes that
    // are not scrubs move the player without a report.
    m_player->seekTo(sec);
    if (fromScrub)
        reportPlayhead(sec);
}

void PlayheadController::reportPlayhead(double sec)
{
    if (!m_client || m_session->currentTimelineId().isEmpty())
        return;
    // While a report is held, only the newest position matters; the timer sends it.
    if (m_reportTimer->isActive()) {
        m_held = sec;
        return;
    }
    // The first report finds the clock invalid and goes out at once. One that comes 300 ms after
    // the last send is held, and the timer runs for the remaining 900 - 300 = 600 ms.
    const qint64 since = m_reportClock.isValid() ? m_reportClock.elapsed() : kReportSpacingMs;
    if (since >= kReportSpacingMs) {
        m_client->postPlayhead(m_session->currentTimelineId(), sec);
        m_reportClock.start();
        return;
    }
    m_held = sec;
    m_reportTimer->start(int(kReportSpacingMs - since));
}

void PlayheadController::sendHeld()
{
    if (!m_held)
        return;
    // Taken out before the checks, so a position that cannot be sent now is dropped instead of
    // going out later. The timeline is the one current at this moment, not the one current when
    // the position was held.
    const double held = *m_held;
    m_held.reset();
    if (!m_client || m_session->currentTimelineId().isEmpty())
        return;
    m_client->postPlayhead(m_session->currentTimelineId(), held);
    // The spacing counts from this send, so the next report waits its full interval as well.
    m_reportClock.start();
}

} // namespace zelkor
