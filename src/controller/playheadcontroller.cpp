/*
 * Passes each playhead move on to the canvas, the player or both, then to reportPlayhead, which
 * sends it at once or holds it for the timer. m_reportClock starts anew with each report sent,
 * whether directly or by sendHeld, so both paths share one interval. Nothing is sent without a
 * client and a current timeline.
 */
#include "controller/playheadcontroller.h"

#include "api/apiclient.h"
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
    m_reportTimer->setSingleShot(true);
    connect(m_reportTimer, &QTimer::timeout, this, &PlayheadController::sendHeld);
}

void PlayheadController::setClient(ApiClient *client)
{
    m_client = client;
}

void PlayheadController::seekAll(double sec)
{
    m_canvas->setPlayhead(sec, false);
    m_player->seekTo(sec);
    reportPlayhead(sec);
}

// Running playback moves the canvas only; the backend hears of the position when playing is false.
void PlayheadController::onPlayerAdvanced(double sec, bool playing)
{
    m_canvas->setPlayhead(sec, playing);
    if (!playing)
        reportPlayhead(sec);
}

void PlayheadController::onCanvasPlayhead(double sec, bool fromScrub)
{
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
        // Overwrites the earlier held position and leaves the timer running, so steady scrubbing
        // cannot put off the report.
        m_held = sec;
        return;
    }
    const qint64 since = m_reportClock.isValid() ? m_reportClock.elapsed() : kReportSpacingMs;
    if (since >= kReportSpacingMs) {
        m_client->postPlayhead(m_session->currentTimelineId(), sec);
        m_reportClock.start();
        return;
    }
    m_held = sec;
    // If 250 ms have passed since the last report, the timer waits another 650.
    m_reportTimer->start(int(kReportSpacingMs - since));
}

void PlayheadController::sendHeld()
{
    if (!m_held)
        return;
    const double held = *m_held;
    // Emptied before the checks, so a position that cannot be sent is discarded and not kept for
    // later.
    m_held.reset();
    if (!m_client || m_session->currentTimelineId().isEmpty())
        return;
    m_client->postPlayhead(m_session->currentTimelineId(), held);
    m_reportClock.start();
}

} // namespace zelkor
