// The canvas's input side: every event becomes one hit or one step of the rules in
// canvasinput and clipdrag; nothing here decides an edit.
#include "timeline/canvasinput.h"
#include "timeline/canvasstyle.h"
#include "timeline/editassist.h"
#include "timeline/timelinecanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace zelkor {

void TimelineCanvas::movePlayheadTo(double sec, bool fromScrub)
{
    const double was = m_state.view.playheadSeconds;
    m_state.view.playheadSeconds = std::max(sec, 0.0);
    if (m_state.view.playheadSeconds != was)
        emit playheadChanged(m_state.view.playheadSeconds);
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
        // A press that stays put moves the playhead at its release and clears the selection
        // (Ctrl keeps it, to add a rubber band to it); one that moves on draws a rubber band and
        // leaves the playhead where it was.
        d.mode = DragMode::Band;
        d.pressPos = p;
        d.pointerPos = p;
        d.bandAdds = event->modifiers() & Qt::ControlModifier;
        if (d.bandAdds)
            d.bandBase = m_state.selectedIds;
        else
            clearSelection();
        update();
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
    const QPointF p = event->position();
    if (d.mode == DragMode::None) {
        updateHoverCursor(p);
        return;
    }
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
    gestureStep(p);
    // Near the track area's edges a move or trim scrolls the view and goes on under the pointer.
    if (d.isClipEdit() && autoScrollPixels(p.x(), kHeaderWidth, width()) != 0) {
        if (!m_autoScroll->isActive())
            m_autoScroll->start();
    } else {
        m_autoScroll->stop();
    }
}

void TimelineCanvas::gestureStep(QPointF p)
{
    DragState &d = m_state.drag;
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
    case DragMode::Band:
        bandStep(p);
        break;
    case DragMode::None:
        break;
    }
    update();
}

void TimelineCanvas::bandStep(QPointF p)
{
    DragState &d = m_state.drag;
    d.pointerPos = p;
    const QList<CanvasLane *> &lanes = m_state.lanes();
    const auto rowAt = [&](double y) {
        const int i = laneAt(y);
        if (i >= 0)
            return i;
        return y < kRulerHeight ? 0 : int(lanes.size()) - 1;  // above the rows, or past the last
    };
    QList<QString> ids = d.bandBase;
    for (const QString &id : clipsInBand(lanes, rowAt(d.pressPos.y()), rowAt(p.y()), timeAtX(d.pressPos.x()),
                                         timeAtX(p.x())))
        if (!ids.contains(id))
            ids.append(id);
    if (ids != m_state.selectedIds)
        selectClips(ids, ids.isEmpty() ? QString() : ids.first());
}

void TimelineCanvas::autoScrollTick()
{
    DragState &d = m_state.drag;
    const double px = d.isClipEdit() ? autoScrollPixels(d.pointerPos.x(), kHeaderWidth, width()) : 0;
    if (px == 0) {
        m_autoScroll->stop();
        return;
    }
    CanvasView &v = m_state.view;
    const double before = v.scrollSeconds;
    v.scrollSeconds = std::max(0.0, v.scrollSeconds + px / v.pixelsPerSecond);
    if (v.scrollSeconds == before) {
        m_autoScroll->stop();
        return;
    }
    // The press point keeps its time: on screen it moves with the scrolled content, so a move
    // carries the clip as far as the view went.
    d.pressPos.rx() -= (v.scrollSeconds - before) * v.pixelsPerSecond;
    emit viewChanged();
    gestureStep(d.pointerPos);
}

void TimelineCanvas::updateHoverCursor(QPointF p)
{
    const CanvasHit hit = m_state.hasLanes() ? hitTest(m_state, p) : CanvasHit{};
    if (hit.kind == HitKind::Clip && (hit.clipMode == DragMode::TrimStart || hit.clipMode == DragMode::TrimEnd))
        setCursor(Qt::SizeHorCursor);
    else if (hit.kind == HitKind::Clip)
        setCursor(Qt::SizeAllCursor);
    else
        unsetCursor();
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
    } else if (!d.moved && d.mode == DragMode::Band) {
        const double at = timeAtX(d.pressPos.x());
        resetDrag();
        movePlayheadTo(at, true);
        update();
        return;
    } else if (!d.moved && selectOnClickRelease(m_state)) {
        emit selectionChanged();
    }
    resetDrag();
}

// Does nothing without a gesture, so a press or the Escape key can call it freely. No operations
// are sent.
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
    // Other keys go to the base class, which leaves them unaccepted so that parent widgets can
    // handle them.
    QWidget::keyPressEvent(event);
}

bool TimelineCanvas::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const int i = help->pos().x() < kHeaderWidth && m_state.hasLanes() ? laneAt(help->pos().y()) : -1;
    if (i < 0) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    const CanvasLane &lane = *m_state.lanes()[i];
    const bool groupView = !m_state.view.groupId.isEmpty();
    QString tip = laneHeaderText(lane, groupView);
    if (groupView && !lane.differenceText.isEmpty())
        tip += QLatin1Char('\n') + lane.differenceText;
    QToolTip::showText(help->globalPos(), tip, this);
    return true;
}

void TimelineCanvas::leaveEvent(QEvent *event)
{
    if (isDragging())
        cancelDrag();
    QWidget::leaveEvent(event);
}

} // namespace zelkor
