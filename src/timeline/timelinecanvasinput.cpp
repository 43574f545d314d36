// The canvas's input side: every event becomes one hit or one step of the rules in
// canvasinput and clipdrag; nothing here decides an edit.
#include "timeline/canvasinput.h"
#include "timeline/canvasstyle.h"
#include "timeline/timelinecanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace zelkor {

void TimelineCanvas::movePlayheadTo(double sec, bool fromScrub)
{
    m_state.view.playheadSeconds = std::max(sec, 0.0);
    emit playheadMoved(m_state.view.playheadSeconds, fromScrub);
}

void TimelineCanvas::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (!m_state.hasLanes())
        return;
    // A second button pressed during a gesture abandons it rather than sending half an intent.
    cancelDrag();
    const QPointF p = event->position();
    const CanvasHit hit = hitTest(m_state, p);
    DragState &d = m_state.drag;
    switch (hit.kind) {
    case HitKind::Nothing:
        return;
    case HitKind::Ruler:
        d.mode = DragMode::Scrub;
        d.pressPos = p;
        d.moved = true;
        movePlayheadTo(hit.time, true);
        update();
        return;
    case HitKind::Playhead:
        d.mode = DragMode::Scrub;
        d.pressPos = p;
        d.moved = true;
        return;
    case HitKind::Header:
        d.mode = DragMode::Pan;
        d.pressPos = p;
        return;
    case HitKind::Empty:
        movePlayheadTo(hit.time, true);
        clearSelection();
        return;
    case HitKind::GroupRow:
        movePlayheadTo(hit.time, true);
        update();
        return;
    case HitKind::Clip:
        break;
    }
    const CanvasLane &lane = *m_state.lanes()[hit.laneIndex];
    if (selectOnPress(m_state, lane, *hit.clip, event->modifiers()))
        emit selectionChanged();
    m_drag.beginDrag(hit.clipMode, p, *hit.clip, hit.laneIndex);
    update();
}

void TimelineCanvas::mouseMoveEvent(QMouseEvent *event)
{
    DragState &d = m_state.drag;
    if (d.mode == DragMode::None)
        return;
    const QPointF p = event->position();
    // The pointer stays grabbed outside the widget while a button is held; a gesture ends where
    // the canvas ends, as it does when the pointer leaves without a button.
    if (!QRectF(rect()).contains(p)) {
        cancelDrag();
        return;
    }
    if (!d.moved) {
        if (d.mode != DragMode::Pan && std::hypot(p.x() - d.pressPos.x(), p.y() - d.pressPos.y()) < kDragThresholdPx)
            return;
        d.moved = true;
        d.toggleOffOnRelease = false;
        d.reduceOnRelease = false;
    }
    switch (d.mode) {
    case DragMode::Scrub:
        movePlayheadTo(timeAtX(p.x()), true);
        break;
    case DragMode::Move:
        m_drag.moveStep(p);
        break;
    case DragMode::TrimStart:
    case DragMode::TrimEnd:
        m_drag.trimStep(p);
        break;
    case DragMode::Pan:
        m_state.view.scrollSeconds =
            std::max(0.0, m_state.view.scrollSeconds - (p.x() - d.pressPos.x()) / m_state.view.pixelsPerSecond);
        d.pressPos = p;
        emit viewChanged();
        break;
    case DragMode::None:
        break;
    }
    update();
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent *)
{
    if (isDragging())
        finishDrag();
}

void TimelineCanvas::finishDrag()
{
    const DragState &d = m_state.drag;
    const bool edit = d.mode == DragMode::Move || d.mode == DragMode::TrimStart || d.mode == DragMode::TrimEnd;
    if (d.moved && edit) {
        // A drop that is refused or finds no room is not sent; the picture goes back to the
        // press, so it never shows an edit that was not made.
        const QString notice = m_drag.refusal();
        if (!notice.isEmpty()) {
            m_drag.revertDrag();
            resetDrag();
            emit statusMessage(notice);
            return;
        }
        const QList<Operation> ops = m_drag.emitDragOps();
        if (!ops.isEmpty()) {
            resetDrag();
            emit submitOps(ops);
            return;
        }
    } else if (!d.moved && selectOnClickRelease(m_state)) {
        emit selectionChanged();
    }
    resetDrag();
}

void TimelineCanvas::cancelDrag()
{
    if (!isDragging())
        return;
    m_drag.revertDrag();
    resetDrag();
}

void TimelineCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_state.hasLanes())
        return;
    const QPointF p = event->position();
    const int i = laneAt(p.y());
    if (i < 0)
        return;
    if (p.x() < kHeaderWidth) {
        // A group row's header stands for its member timeline: opening it is the double click.
        if (!m_state.view.groupId.isEmpty())
            emit openTimelineRequested(m_state.lanes()[i]->timelineId);
        return;
    }
    if (const CanvasClip *c = clipAtTime(*m_state.lanes()[i], timeAtX(p.x()))) {
        movePlayheadTo(c->start(), false);
        update();
    }
}

void TimelineCanvas::wheelEvent(QWheelEvent *event)
{
    if (!applyWheel(m_state.view, wheelTurn(event->angleDelta(), event->modifiers()), event->modifiers(), event->position().x(), width())) {
        event->ignore();
        return;
    }
    viewMoved();
    event->accept();
}

void TimelineCanvas::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        cancelDrag();
        return;
    }
    if (event->key() == Qt::Key_Home) {
        setScrollSeconds(0);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TimelineCanvas::leaveEvent(QEvent *event)
{
    if (isDragging())
        cancelDrag();
    QWidget::leaveEvent(event);
}

} // namespace zelkor
