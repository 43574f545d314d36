/*
 * Keeps canvas and player at one position and reports it to the backend at a limited rate. Seeks
 * are always reported, player moves only when it is not playing, and canvas moves only when
 * scrubbing. The clock measures the time since the last report; the timer sends what had to wait.
 */
#include "app/mainwindow.h"

#include "api/apiclient.h"
#include "player/playerpane.h"
#include "timeline/timelinecanvas.h"

#include <QTimer>

namespace zelkor {

namespace {

// The backend hears about the playhead at most this often; the newest position waits meanwhile.
constexpr qint64 kPlayheadReportSpacingMs = 900;

} // namespace

void MainWindow::seekAll(double sec)
{
    m_canvas->setPlayhead(sec, false);
    m_player->seekTo(sec);
    reportPlayhead(sec);
}

void MainWindow::onPlayerAdvanced(double sec, bool playing)
{
    m_canvas->setPlayhead(sec, playing);
    if (!playing)
        reportPlayhead(sec);
}

void MainWindow::onCanvasPlayhead(double sec, bool fromScrub)
{
    m_player->seekTo(sec);
    if (fromScrub)
        reportPlayhead(sec);
}

void MainWindow::reportPlayhead(double sec)
{
    if (!m_api || m_currentTimelineId.isEmpty())
        return;
    if (!m_playheadReportTimer) {
        m_playheadReportTimer = new QTimer(this);
        m_playheadReportTimer->setSingleShot(true);
        connect(m_playheadReportTimer, &QTimer::timeout, this, [this] {
            if (!m_heldPlayhead)
                return;
            const double held = *m_heldPlayhead;
            m_heldPlayhead.reset();
            // Client and timeline may have gone while the position waited; it is then dropped.
            if (!m_api || m_currentTimelineId.isEmpty())
                return;
            m_api->postPlayhead(m_currentTimelineId, held);
            m_playheadReportClock.start();
        });
    }
    // While a report is held, only the newest position matters; the timer sends it.
    if (m_playheadReportTimer->isActive()) {
        m_heldPlayhead = sec;
        return;
    }
    // Before the first report the clock is invalid, which counts as a full interval, so that
    // report goes out at once.
    const qint64 since = m_playheadReportClock.isValid() ? m_playheadReportClock.elapsed()
                                                         : kPlayheadReportSpacingMs;
    if (since >= kPlayheadReportSpacingMs) {
        m_api->postPlayhead(m_currentTimelineId, sec);
        m_playheadReportClock.start();
        return;
    }
    m_heldPlayhead = sec;
    // A move 300 ms after a report waits the remaining 600 ms.
    m_playheadReportTimer->start(int(kPlayheadReportSpacingMs - since));
}

} // namespace zelkor
