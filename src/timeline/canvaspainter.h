#pragma once

#include "timeline/canvasstate.h"
#include "timeline/canvasstyle.h"

#include <QFont>
#include <QHash>
#include <QSize>
#include <QStaticText>

class QPainter;

namespace zelkor {

// Where media tiles and waveforms come from; the canvas implements it over its caches.
class ClipMediaHooks {
public:
    virtual ~ClipMediaHooks() = default;
    virtual void paintThumbnails(QPainter &p, const CanvasClip &clip, const QRectF &box) = 0;
    virtual void paintWaveform(QPainter &p, const CanvasClip &clip, const QRectF &box) = 0;
};

// Paints a CanvasState. Keeps laid-out label texts across frames, so a frame that shows the
// same clips at the same widths lays out no text; call invalidate() whenever the lane list or
// the workspace is replaced.
class CanvasPainter {
public:
    CanvasPainter();

    void invalidate();
    // Writes view.rulerStep; nothing else of the state changes.
    void paint(QPainter &p, CanvasState &state, const QSize &size, ClipMediaHooks *hooks);

    int cachedLabelCount() const { return int(m_labels.size()); }

private:
    struct Label {
        QStaticText text;
        quint32 lastFrame = 0;
    };
    struct LaneIndex {
        ClipSpanIndex clips;
        ClipSpanIndex markers;
    };

    void paintEmpty(QPainter &p, const CanvasState &state, const QSize &size);
    void paintRows(QPainter &p, const CanvasState &state, const QSize &size, ClipMediaHooks *hooks);
    void paintRowClips(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y,
                       const QSize &size, ClipMediaHooks *hooks);
    void paintClip(QPainter &p, const CanvasState &state, const CanvasLane &lane,
                   const CanvasClip &clip, const QRectF &box, ClipMediaHooks *hooks);
    void paintLabel(QPainter &p, const QString &text, const QRectF &box);
    void paintBadge(QPainter &p, double cx, double top, int count, const QColor &fill);
    void paintRefusal(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y);
    void paintRuler(QPainter &p, CanvasState &state, const QSize &size);
    void paintPlayhead(QPainter &p, const CanvasState &state, const QSize &size);
    void paintGhost(QPainter &p, const CanvasState &state);
    const LaneIndex *laneIndex(const CanvasState &state, const CanvasLane *lane);
    void trimLabelCache();

    QFont m_font;
    QHash<QPair<QString, int>, Label> m_labels;
    QHash<int, QStaticText> m_badgeTexts;
    QHash<const CanvasLane *, LaneIndex> m_laneIndex;
    bool m_laneIndexValid = false;
    LinkHintIndex m_linkHints;
    quint32 m_frame = 0;
};

} // namespace zelkor
