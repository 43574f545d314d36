/*
 * Ties the timeline widget's public calls to the one CanvasState that the painter, the drag rules
 * and the media hooks work on. A new snapshot or view goes through relayout(), which rebuilds the
 * rows; scrolling and zooming change only the view and go through viewMoved(), which repaints and
 * lets the scroll bars follow. Painting hands that state to the painter together with the canvas
 * itself, whose private hook overrides draw thumbnails and waveforms from the media cache. The
 * cache's changed signal brings the next repaint.
 */
#include "timeline/timelinecanvas.h"

#include "timeline/editassist.h"

#include "timeline/canvasinput.h"
#include "timeline/mediacache.h"
#include "timeline/mediapaint.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace zelkor {

TimelineCanvas::TimelineCanvas(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover cursor
    // would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(160);
    // Every pixel is painted in paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_media = new MediaCache(this);
    connect(m_media, &MediaCache::changed, this, qOverload<>(&TimelineCanvas::update));
    // Strips are requested on a steady 220 ms beat, from the state and width of that moment, so a
    // burst of scroll or zoom events does not start a fetch per event.
    auto *stripTimer = new QTimer(this);
    stripTimer->setInterval(kStripTimerMs);
    connect(stripTimer, &QTimer::timeout, this, [this] { m_media->scheduleStripFetch(m_state, width()); });
    stripTimer->start();
    m_autoScroll = new QTimer(this);
    m_autoScroll->setInterval(kAutoScrollTickMs);
    connect(m_autoScroll, &QTimer::timeout, this, &TimelineCanvas::autoScrollTick);
}

void TimelineCanvas::setMediaSource(MediaSource *source)
{
    m_media->setSource(source);
}

void TimelineCanvas::setWorkspace(WorkspacePtr ws)
{
    m_state.ws = std::move(ws);
    relayout();
}

void TimelineCanvas::setView(const QString &timelineId, const QString &groupId)
{
    m_state.view.timelineId = timelineId;
    m_state.view.groupId = groupId;
    relayout();
}

void TimelineCanvas::relayout()
{
    // A gesture's clip pointers die with the rows; its edits are dropped with them.
    if (isDragging())
        m_drag.resetDrag();
    // Clearing first means a null snapshot leaves an empty canvas. The annotations are counted on
    // the new rows, and the painter is invalidated before the repaint because what it looked up
    // belongs to the old clips.
    m_state.layout.clear();
    if (m_state.ws) {
        m_state.layout = buildCanvasLanes(*m_state.ws, m_state.view.timelineId, m_state.view.groupId);
        countClipAnnotations(*m_state.ws, m_state.layout.lanes());
    }
    m_painter.invalidate();
    viewMoved();
}

void TimelineCanvas::discardPreview()
{
    relayout();
}

void TimelineCanvas::viewMoved()
{
    update();
    emit viewChanged();
}

void TimelineCanvas::setPlayhead(double sec, bool follow)
{
    // Called on every playback tick: the scroll bars only need to hear of it when following
    // the playhead scrolled the view.
    const double scroll = m_state.view.scrollSeconds;
    const double was = m_state.view.playheadSeconds;
    m_state.view.setPlayhead(sec, follow, width());
    if (m_state.view.playheadSeconds != was)
        emit playheadChanged(m_state.view.playheadSeconds);
    if (m_state.view.scrollSeconds != scroll)
        viewMoved();
    else
        update();
}

void TimelineCanvas::resetZoom()
{
    m_state.view.resetZoom();
    viewMoved();
}

void TimelineCanvas::zoomBy(double factor)
{
    m_state.view.zoomBy(factor, width());
    viewMoved();
}

void TimelineCanvas::zoomAt(double anchorSec, double factor)
{
    m_state.view.zoomAt(anchorSec, factor);
    viewMoved();
}

void TimelineCanvas::zoomToFit()
{
    m_state.view.zoomToFit(m_state.ws.get(), width());
    viewMoved();
}

void TimelineCanvas::setScrollSeconds(double sec)
{
    m_state.view.scrollSeconds = std::max(0.0, sec);
    viewMoved();
}

void TimelineCanvas::setScrollY(double y)
{
    m_state.view.scrollY = std::max(0.0, y);
    viewMoved();
}

int TimelineCanvas::laneAt(double y) const
{
    return zelkor::laneAt(&m_state.lanes(), m_state.view.scrollY, y);
}

double TimelineCanvas::timelineFps() const
{
    return m_state.view.timelineFps(m_state.ws.get());
}

void TimelineCanvas::selectClips(const QList<QString> &ids, const QString &primaryId)
{
    setSelection(m_state, ids, primaryId);
    update();
    emit selectionChanged();
}

void TimelineCanvas::clearSelection()
{
    m_state.selectedIds.clear();
    m_state.selectedSet.clear();
    m_state.primaryClipId.clear();
    update();
    emit selectionChanged();
}

void TimelineCanvas::ensurePrimarySelection()
{
    // A primary clip that is no longer selected hands over to the last selected one: with a and b
    // selected and c as primary, b takes over. With nothing selected the primary becomes empty.
    if (!m_state.primaryClipId.isEmpty() && !m_state.selectedSet.contains(m_state.primaryClipId))
        m_state.primaryClipId = m_state.selectedIds.isEmpty() ? QString() : m_state.selectedIds.constLast();
    update();
}

void TimelineCanvas::resetDrag()
{
    m_autoScroll->stop();
    m_drag.resetDrag();
    m_painter.invalidate();
    update();
}

QString TimelineCanvas::formatRulerTime(double t) const
{
    return zelkor::formatRulerTime(t, m_state.view.rulerStep);
}

void TimelineCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    m_painter.paint(p, m_state, size(), this);
}

void TimelineCanvas::resizeEvent(QResizeEvent *)
{
    viewMoved();
}

void TimelineCanvas::paintThumbnails(QPainter &p, const CanvasClip &clip, const QRectF &box)
{
    CachedMediaHooks(*m_media, m_state).paintThumbnails(p, clip, box);
}

void TimelineCanvas::paintWaveform(QPainter &p, const CanvasClip &clip, const QRectF &box)
{
    CachedMediaHooks(*m_media, m_state).paintWaveform(p, clip, box);
}

void TimelineCanvas::setChangeOverlay(ChangeOverlay overlay)
{
    // Only empty over empty is skipped. An empty overlay over a filled one still goes through,
    // since that is how the marks are removed.
    if (overlay.isEmpty() && m_state.changes.isEmpty())
        return;
    m_state.changes = std::move(overlay);
    update();
}

} // namespace zelkor
