#pragma once

#include "timeline/canvasstate.h"
#include "timeline/canvasstyle.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPen>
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

// Outlines rect with a 1 px solid pen of colour c, on the pixels an aliased QPainter::drawRect
// would cover, as four fills: translucent pens take the slow path stroker otherwise.
void outlineRect(QPainter &p, const QRectF &rect, const QColor &c);
// A dashed outline drawn as four lines; a dashed drawRect is many times slower.
void dashedOutline(QPainter &p, const QRectF &rect, const QPen &pen);

// Paints a CanvasState. Keeps laid-out label texts across frames, so a frame that shows the
// same clips at the same widths lays out no text; call invalidate() whenever the lane list or
// the workspace is replaced.
class CanvasPainter {
public:
    CanvasPainter();

    void invalidate();
    // Writes view.rulerStep; nothing else of the state changes.
    void paint(QPainter &p, CanvasState &state, const QSize &size, ClipMediaHooks *hooks);

    int cachedTextCount() const { return int(m_texts.size()); }

private:
    struct CachedText {
        QStaticText text;
        quint32 lastFrame = 0;
    };
    struct LaneIndex {
        ClipSpanIndex clips;
        ClipSpanIndex markers;
    };
    struct Pens {
        QPen outline, label, mock, linkHint, primary, secondary, ghost;
        QPen headerText, accent, separator, dropLine, rulerTick, edgeLine, refusal, difference;
    };

    void paintEmpty(QPainter &p, const CanvasState &state, const QSize &size);
    void paintRows(QPainter &p, const CanvasState &state, const QSize &size, ClipMediaHooks *hooks);
    void paintRowClips(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y,
                       const QSize &size, ClipMediaHooks *hooks);
    void paintClip(QPainter &p, const CanvasState &state, const CanvasLane &lane,
                   const CanvasClip &clip, const QRectF &box, ClipMediaHooks *hooks);
    void paintBadge(QPainter &p, double cx, double top, int count, const QColor &fill);
    void paintChangeMarks(QPainter &p, const CanvasState &state, const CanvasClip &clip, const QRectF &box);
    void paintChangeGhosts(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y,
                           const QSize &size);
    void paintRefusal(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y);
    void paintRuler(QPainter &p, CanvasState &state, const QSize &size);
    void paintPlayhead(QPainter &p, const CanvasState &state, const QSize &size);
    void paintGhost(QPainter &p, const CanvasState &state);
    void paintMarkerFlags(QPainter &p, const CanvasState &state, const QSize &size);
    // The snap guide line and the readout by the pointer while a move or trim runs.
    void paintGestureFeedback(QPainter &p, const CanvasState &state, const QSize &size);
    // Draws text in the 8-point font inside rect, elided to its width, from the text cache.
    void drawText(QPainter &p, const QRectF &rect, Qt::Alignment align, const QString &text);
    const QStaticText &cachedText(const QString &text, int width);
    const LaneIndex *laneIndex(const CanvasState &state, const CanvasLane *lane);
    void trimTextCache();

    QFont m_font;
    Pens m_pens;
    QPaintDevice *m_device = nullptr;  // the device of the paint in progress only
    int m_dpi = 0;
    qreal m_dpr = 0;
    QHash<QPair<QString, int>, CachedText> m_texts;  // key: text, width it was elided to
    QHash<QPair<QRgb, int>, QImage> m_badges;        // key: colour, count
    QHash<const CanvasLane *, LaneIndex> m_laneIndex;
    bool m_laneIndexValid = false;
    LinkHintIndex m_linkHints;
    quint32 m_frame = 0;
    // The viewed timeline's marker times, for the snapshot they were read from.
    const WorkspaceDto *m_markerWs = nullptr;
    QString m_markerTimeline;
    QList<double> m_markerTimes;
};

} // namespace zelkor
