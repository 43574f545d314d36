/*
 * Carries out stream events other than snapshots by handing each part to the object responsible
 * for it. eventAction decides what an event means; onEvent then passes messages and log lines to
 * the message log, timeline switches to the presentation controller, positions to the canvas and
 * player, and progress to the three progress widgets.
 */
#include "controller/liveeventscontroller.h"

#include "api/agentevent.h"
#include "controller/eventrules.h"
#include "controller/messagelogcontroller.h"
#include "controller/presentationcontroller.h"
#include "player/playerpane.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QLabel>
#include <QProgressBar>

namespace zelkor {

// The collaborators are used later without null checks, so all of them, the progress widgets
// included, must be present and outlive the handling of events.
LiveEventsController::LiveEventsController(WorkspaceSession *session,
                                           PresentationController *presentation,
                                           MessageLogController *log, TimelineCanvas *canvas,
                                           PlayerPane *player, const ProgressWidgets &progress,
                                           QObject *parent)
    : QObject(parent), m_session(session), m_presentation(presentation), m_log(log),
      m_canvas(canvas), m_player(player), m_progress(progress)
{
}

void LiveEventsController::onEvent(const AgentEventDto &ev)
{
    const EventAction action = eventAction(ev.type, ev.text, ev.author, ev.id, ev.data, ev.hasData);
    switch (action.kind) {
    case EventAction::Kind::Ignore:
        return;
    case EventAction::Kind::Message:
        m_log->appendMessage(action.message);
        return;
    case EventAction::Kind::Playhead:
        // Selecting again on each position would redo the whole view switch, so it happens only
        // when the timeline differs, and before the playhead is placed.
        if (action.timelineId != m_session->currentTimelineId())
            m_presentation->selectTimeline(action.timelineId);
        // Not reported back: the backend is where the position came from.
        m_canvas->setPlayhead(action.seconds, true);
        m_player->seekTo(action.seconds);
        return;
    case EventAction::Kind::Progress:
        showProgress(action.progressVisible, action.progressText);
        // Range before value: a value above the old maximum would be ignored by the bar.
        if (action.barMaximum)
            m_progress.bar->setMaximum(*action.barMaximum);
        if (action.barValue)
            m_progress.bar->setValue(*action.barValue);
        // An empty author means there is nothing to log, as with events that only report progress.
        if (!action.logAuthor.isEmpty())
            m_log->appendLog(action.logAuthor, action.logText);
        return;
    }
}

void LiveEventsController::showProgress(bool visible, const QString &text)
{
    m_progress.row->setVisible(visible);
    if (!text.isEmpty())
        m_progress.label->setText(text);
    // The next job starts from an empty bar even if its events carry only text.
    if (!visible)
        m_progress.bar->setValue(0);
}

} // namespace zelkor
