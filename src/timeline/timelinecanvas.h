#pragma once

#include "model/operation.h"
#include "timeline/canvaspainter.h"
#include "timeline/canvasstate.h"
#include "timeline/clipdrag.h"

#include <QList>
#include <QString>
#include <QWidget>

class QTimer;

namespace zelkor {

// The timeline view: one row per track of a timeline, or per member of a group. It is handed
// a shared snapshot and the view to show, lays out its own rows from them (rebuilt whenever
// either is handed over again), keeps its own view state and selection, and paints.
class MediaCache;
class MediaSource;

class TimelineCanvas : public QWidget, private ClipMediaHooks {
    Q_OBJECT
public:
    explicit TimelineCanvas(QWidget *parent = nullptr);

    // Both lay the rows out again from the snapshot and the view; edits in place are dropped.
    void setWorkspace(WorkspacePtr ws);
    void setView(const QString &timelineId, const QString &groupId);
    WorkspacePtr workspace() const { return m_state.ws; }
    // The laid-out rows, in display order.
    const QList<CanvasLane *> &lanes() const { return m_state.lanes(); }
    void setPlayhead(double sec, bool follow);
    void resetZoom();
    void zoomBy(double factor);
    void zoomAt(double anchorSec, double factor);
    void zoomToFit();
    bool isDragging() const { return m_state.drag.mode != DragMode::None; }
    // Scroll positions as the scroll bars set them; never negative.
    void setScrollSeconds(double sec);
    void setScrollY(double y);
    const CanvasState &state() const { return m_state; }

    int laneAt(double y) const;
    double timelineFps() const;
    double xAtTime(double t) const { return m_state.view.xAtTime(t); }
    double timeAtX(double x) const { return m_state.view.timeAtX(x); }
    const CanvasView &view() const { return m_state.view; }
    double playheadSeconds() const { return m_state.view.playheadSeconds; }
    const QString &timelineId() const { return m_state.view.timelineId; }
    const QString &groupId() const { return m_state.view.groupId; }

    QList<QString> selectedIds() const { return m_state.selectedIds; }
    QString primaryClipId() const { return m_state.primaryClipId; }
    // Replaces the selection (duplicates dropped, order kept) and emits selectionChanged.
    void selectClips(const QList<QString> &ids, const QString &primaryId);
    void clearSelection();
    void ensurePrimarySelection();
    const DragState &dragState() const { return m_state.drag; }
    // Ends the gesture: a finished edit goes out through submitOps.
    void finishDrag();
    // Ends the gesture and puts every clip it touched back as it was at the press.
    void cancelDrag();
    // Lays the rows out again from the snapshot held, dropping what a gesture left on them: a
    // released edit that the backend refused, or that never reached it, is shown undone.
    void discardPreview();

    QString formatRulerTime(double t) const;

    // Moves and trims snap to clip edges, the playhead and 0 while on (the default).
    void setSnapping(bool on) { m_state.snapping = on; }
    bool snapping() const { return m_state.snapping; }

    // What the agents changed on the viewed timeline, painted over the clips until replaced.
    void setChangeOverlay(ChangeOverlay overlay);
    const ChangeOverlay &changeOverlay() const { return m_state.changes; }

    // Where thumbnail strips and waveforms come from; null asks for nothing. Handing over a
    // source again (a new connection) forgets the requests of the old one.
    void setMediaSource(MediaSource *source);
    MediaCache *mediaCache() const { return m_media; }
    static constexpr int kStripTimerMs = 220;

signals:
    void playheadMoved(double sec, bool fromScrub);
    void selectionChanged();
    void submitOps(QList<zelkor::Operation> ops);
    void statusMessage(QString msg);
    // The playhead shown moved, by anyone (playback, a seek, the human).
    void playheadChanged(double sec);
    // Group view: the header of a member's row was double-clicked.
    void openTimelineRequested(QString timelineId);
    // Scroll, zoom or the rows changed: the scroll bars follow.
    void viewChanged();

protected:
    // A row header too narrow for its text shows it whole as the tooltip.
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void relayout();
    // One step of the running gesture at p (a pointer move, or an auto-scroll tick).
    void gestureStep(QPointF p);
    void autoScrollTick();
    void updateHoverCursor(QPointF p);
    void bandStep(QPointF p);
    void viewMoved();
    void movePlayheadTo(double sec, bool fromScrub);
    // Ends a gesture's state. Clip times it edited in place stay until the next relayout, so the
    // painter's clip lookup is rebuilt.
    void resetDrag();
    void paintThumbnails(QPainter &p, const CanvasClip &clip, const QRectF &box) override;
    void paintWaveform(QPainter &p, const CanvasClip &clip, const QRectF &box) override;

    CanvasState m_state;
    CanvasPainter m_painter;
    ClipDrag m_drag{m_state};
    MediaCache *m_media = nullptr;
    QTimer *m_autoScroll = nullptr;
};

} // namespace zelkor
