/*
 * Turns editing shortcuts into calls on the canvas, the playhead and the editing controller, with
 * no state of its own beyond the pointers to them. Selection, snapping and drag state are read
 * from the canvas on each call, and the viewed timeline from the session. Nudges and markers
 * become operations sent through execOps; what the user should be told goes out as logLine.
 */
#include "controller/editassistcontroller.h"

#include "controller/commandregistry.h"
#include "controller/editingcontroller.h"
#include "controller/nudgerules.h"
#include "controller/playheadcontroller.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

namespace zelkor {

namespace {
const QString kSystem = QStringLiteral("system");
}

EditAssistController::EditAssistController(WorkspaceSession *session, TimelineCanvas *canvas,
                                           PlayheadController *playhead, EditingController *editing, QObject *parent)
    : QObject(parent), m_session(session), m_canvas(canvas), m_playhead(playhead), m_editing(editing)
{
}

void EditAssistController::registerCommands(CommandRegistry &registry)
{
    // Each helper returns a closure that holds its number by value, so the stored command stays
    // valid after registerCommands returns. It also holds this, so no command may run once the
    // controller is destroyed.
    const auto nudgeBy = [this](int frames) { return [this, frames] { nudge(frames); }; };
    const auto marker = [this](int direction) { return [this, direction] { jumpToMarker(direction); }; };
    registry.add({
        {QStringLiteral("selectAll"), [this] { selectAll(); }},
        {QStringLiteral("escape"), [this] { escape(); }},
        {QStringLiteral("nudgeBack"), nudgeBy(-1)},
        {QStringLiteral("nudgeForward"), nudgeBy(1)},
        {QStringLiteral("nudgeBackLong"), nudgeBy(-10)},
        {QStringLiteral("nudgeForwardLong"), nudgeBy(10)},
        {QStringLiteral("toggleSnap"), [this] { toggleSnapping(); }},
        {QStringLiteral("addMarker"), [this] { addMarker(); }},
        {QStringLiteral("previousMarker"), marker(-1)},
        {QStringLiteral("nextMarker"), marker(1)},
    });
}

void EditAssistController::selectAll()
{
    if (m_session->currentTimelineId().isEmpty())
        return;
    QList<QString> ids;
    for (const CanvasLane *lane : m_canvas->lanes())
        for (const CanvasClip *c : lane->clips)
            ids.append(c->id.toString());
    // With no clip laid out the selection stays as it was; the check also keeps first() off an
    // empty list.
    if (!ids.isEmpty())
        m_canvas->selectClips(ids, ids.first());
}

void EditAssistController::escape()
{
    // One press does one thing: it ends a running drag, and it takes another press to clear the
    // selection.
    if (m_canvas->isDragging())
        m_canvas->cancelDrag();
    else if (!m_canvas->selectedIds().isEmpty())
        m_canvas->clearSelection();
}

void EditAssistController::nudge(int frames)
{
    const QString timelineId = m_session->currentTimelineId();
    // A nudge during a drag is dropped, not queued, so a key press cannot edit clips in the middle
    // of a gesture.
    if (timelineId.isEmpty() || m_canvas->isDragging())
        return;
    const NudgeEdit edit =
        nudgeOperations(m_canvas->lanes(), m_canvas->selectedIds(), timelineId, frames, m_canvas->timelineFps());
    if (!edit.refusal.isEmpty()) {
        emit logLine(kSystem, edit.refusal);
        return;
    }
    // Passing the timeline is what makes the nudge an undo step.
    m_editing->execOps(edit.ops, nudgetexts::kLabel, timelineId);
}

void EditAssistController::toggleSnapping()
{
    m_canvas->setSnapping(!m_canvas->snapping());
    emit logLine(kSystem, m_canvas->snapping() ? assisttexts::kSnapOn : assisttexts::kSnapOff);
}

void EditAssistController::addMarker()
{
    const QString timelineId = m_session->currentTimelineId();
    if (timelineId.isEmpty()) {
        emit logLine(kSystem, assisttexts::kNoTimeline);
        return;
    }
    // A note changes no clip: it is no undo step.
    m_editing->execOps({markerOperation(timelineId, m_canvas->playheadSeconds(), m_canvas->timelineFps())},
                       nudgetexts::kMarkerLabel, QString());
}

void EditAssistController::jumpToMarker(int direction)
{
    // When there is no marker to go to, no value comes back and the playhead stays where it is.
    if (const auto t = markerTarget(m_session->current().get(), m_session->currentTimelineId(),
                                    m_canvas->playheadSeconds(), direction))
        m_playhead->seekAll(*t);
}

} // namespace zelkor
