#include "timeline/canvaspainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

constexpr int kMaxPaintedRows = 40;
// Labels of one frame always stay; older ones go once the cache outgrows this.
constexpr int kLabelCacheLimit = 4096;
constexpr int kBadgeCacheLimit = 256;

const QString kAudio = QStringLiteral("audio");
const QString kVideo = QStringLiteral("video");

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

QPen dashedPen(const QColor &c, double width)
{
    QPen pen(c, width);
    pen.setStyle(Qt::DashLine);
    return pen;
}

QStaticText prepared(const QString &text, const QFont &font)
{
    QStaticText st(text);
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), font);
    return st;
}

} // namespace

CanvasPainter::CanvasPainter()
    : m_font(canvastext::fontFamily, canvastext::fontPointSize, QFont::Normal)
{
}

void CanvasPainter::invalidate()
{
    m_laneIndex.clear();
    m_laneIndexValid = false;
    m_linkHints.clear();
}

void CanvasPainter::paint(QPainter &p, CanvasState &state, const QSize &size, ClipMediaHooks *hooks)
{
    ++m_frame;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(QPoint(0, 0), size), canvascolor::background);
    if (!state.hasLanes()) {
        paintEmpty(p, state, size);
        return;
    }
    paintRows(p, state, size, hooks);
    paintRuler(p, state, size);
    paintPlayhead(p, state, size);
    paintGhost(p, state);
    trimLabelCache();
}

void CanvasPainter::paintEmpty(QPainter &p, const CanvasState &state, const QSize &size)
{
    p.setPen(canvascolor::emptyText);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter,
               state.view.groupId.isEmpty() ? canvastext::noTimeline : canvastext::emptyGroup);
}

void CanvasPainter::paintRows(QPainter &p, const CanvasState &state, const QSize &size,
                              ClipMediaHooks *hooks)
{
    p.setFont(m_font);
    const QList<CanvasLane *> &lanes = *state.lanes;
    const double width = size.width();
    const bool groupView = !state.view.groupId.isEmpty();
    const int first = firstVisibleLane(lanes, state.view.scrollY);
    double top = laneTop(lanes, first);
    for (int i = first, painted = 0; i < lanes.size() && painted < kMaxPaintedRows; ++i, ++painted) {
        const CanvasLane &lane = *lanes[i];
        const double y = top - state.view.scrollY;
        top += lane.height + kLaneGap;
        if (y > size.height())
            break;
        const double h = lane.height;
        p.fillRect(QRectF(kHeaderWidth, y, width - kHeaderWidth, h),
                   i % 2 == 0 ? canvascolor::rowEven : canvascolor::rowOdd);
        p.fillRect(QRectF(0, y, kHeaderWidth, h), canvascolor::header);
        p.setPen(canvascolor::headerText);
        p.drawText(QRectF(6, y, 124, h), Qt::AlignLeft | Qt::AlignVCenter, laneHeaderText(lane, groupView));
        if (lane.isMainTrack) {
            p.setPen(canvascolor::accent);
            p.drawText(QRectF(6, y, 138, h), Qt::AlignRight | Qt::AlignVCenter, canvastext::mainTrackMark);
        }
        const int bottom = int(y + h);
        p.setPen(canvascolor::separator);
        p.drawLine(0, bottom, size.width(), bottom);
        if (state.drag.isMoveFeedback() && state.drag.targetTrackId == lane.trackId) {
            p.setPen(canvascolor::dropLine);
            p.drawLine(int(kHeaderWidth), int(y), size.width(), int(y));
        }
        paintRowClips(p, state, lane, y, size, hooks);
        paintRefusal(p, state, lane, y);
    }
}

void CanvasPainter::paintRowClips(QPainter &p, const CanvasState &state, const CanvasLane &lane,
                                  double y, const QSize &size, ClipMediaHooks *hooks)
{
    const CanvasView &v = state.view;
    const double width = size.width();
    const qint64 from = qint64(std::floor(v.scrollSeconds * kTicksPerSecond)) - 2;
    const qint64 to = qint64(std::ceil(v.visibleEnd(width) * kTicksPerSecond)) + 2;
    const LaneIndex *index = laneIndex(state, &lane);

    auto range = index ? index->clips.candidates(from, to) : std::pair<int, int>(0, int(lane.clips.size()));
    for (int k = range.first; k < range.second && k < lane.clips.size(); ++k) {
        const CanvasClip &clip = *lane.clips[k];
        const double x0 = v.xAtTime(clip.start());
        const double x1 = v.xAtTime(clip.start() + clip.length());
        if (x1 < kHeaderWidth || x0 > width)
            continue;
        paintClip(p, state, lane, clip, clipBox(x0, x1, y, lane.height), hooks);
    }
    if (lane.kind != kCompositeKind)
        return;
    range = index ? index->markers.candidates(from, to) : std::pair<int, int>(0, int(lane.markers.size()));
    for (int k = range.first; k < range.second && k < lane.markers.size(); ++k) {
        const CanvasClip &marker = *lane.markers[k];
        const double x0 = v.xAtTime(marker.start());
        const double x1 = v.xAtTime(marker.start() + marker.length());
        if (x1 < kHeaderWidth || x0 > width)
            continue;
        p.fillRect(clipBox(x0, x1, y, lane.height), canvascolor::markerStrip);
    }
}

void CanvasPainter::paintClip(QPainter &p, const CanvasState &state, const CanvasLane &lane,
                              const CanvasClip &clip, const QRectF &box, ClipMediaHooks *hooks)
{
    const QColor base = clipBaseColor(clip);
    const ClipFill fill = clipFillFor(clip.kind, box.width());
    p.fillRect(box, withAlpha(base, fill.alpha));
    if (hooks && fill.waveform)
        hooks->paintWaveform(p, clip, box);
    if (fill.thumbnails) {
        if (hooks)
            hooks->paintThumbnails(p, clip, box);
        p.fillRect(box, withAlpha(base, fill.tintAlpha));
    }
    p.setBrush(Qt::NoBrush);
    if (clip.kind == QLatin1String("mock")) {
        p.setPen(dashedPen(canvascolor::mockOutline, 1.4));
        p.drawRect(box);
    }
    p.setPen(QPen(canvascolor::clipOutline, 1));
    p.drawRect(box);
    if (box.width() > kLabelMinWidth)
        paintLabel(p, clipLabel(clip), box);
    if (m_linkHints.hasHint(state.ws, clip)) {
        p.setPen(dashedPen(canvascolor::linkHint, 1.4));
        p.drawRect(box);
    }
    if (state.selectedSet.contains(clip.id)) {
        if (clip.id == state.primaryClipId) {
            p.fillRect(box, canvascolor::primaryFill);
            p.setPen(QPen(Qt::white, 1.6));
        } else {
            p.setPen(QPen(canvascolor::accent, 2));
        }
        p.drawRect(box);
    }
    double cx = box.right() - 10;
    if (clip.openIssueCount > 0) {
        paintBadge(p, cx, box.top(), clip.openIssueCount, canvascolor::issueBadge);
        cx -= 18;
    }
    if (clip.noteCount > 0)
        paintBadge(p, cx, box.top(), clip.noteCount, canvascolor::accent);
    Q_UNUSED(lane);
}

void CanvasPainter::paintLabel(QPainter &p, const QString &text, const QRectF &box)
{
    const QRectF area = box.adjusted(kLabelInset, 0, -kLabelInset, 0);
    const int w = int(area.width());
    auto it = m_labels.find(qMakePair(text, w));
    if (it == m_labels.end()) {
        const QFontMetricsF fm(m_font, p.device());
        it = m_labels.insert(qMakePair(text, w),
                             Label{prepared(fm.elidedText(text, Qt::ElideRight, w), m_font), 0});
    }
    it->lastFrame = m_frame;
    const QSizeF sz = it->text.size();
    p.drawStaticText(QPointF(area.left(), area.top() + (area.height() - sz.height()) / 2), it->text);
}

void CanvasPainter::paintBadge(QPainter &p, double cx, double top, int count, const QColor &fill)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QPointF(cx, top + 8), 7, 7);
    p.setBrush(Qt::NoBrush);
    auto it = m_badgeTexts.find(count);
    if (it == m_badgeTexts.end()) {
        if (m_badgeTexts.size() >= kBadgeCacheLimit)
            m_badgeTexts.clear();
        it = m_badgeTexts.insert(count, prepared(QString::number(count), m_font));
    }
    const QSizeF sz = it->size();
    const QRectF cell(cx - 8, top + 1, 16, 14);
    p.setPen(canvascolor::badgeText);
    p.drawStaticText(QPointF(cell.center().x() - sz.width() / 2, cell.center().y() - sz.height() / 2), *it);
}

void CanvasPainter::paintRefusal(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y)
{
    const DragState &d = state.drag;
    if (!d.moved || d.mode != DragMode::Move || lane.trackId.isEmpty())
        return;
    const QString *text = nullptr;
    if (d.refusedTrackId == lane.trackId)
        text = &canvastext::refusedRow;
    else if (d.noGapTrackId == lane.trackId)
        text = &canvastext::noGap;
    if (!text)
        return;
    p.setPen(canvascolor::refusal);
    p.drawText(QRectF(158, y + 2, 220, lane.height), *text, QTextOption());
}

void CanvasPainter::paintRuler(QPainter &p, CanvasState &state, const QSize &size)
{
    CanvasView &v = state.view;
    const int width = size.width();
    p.fillRect(QRectF(0, 0, width, kRulerHeight), canvascolor::header);
    p.setPen(canvascolor::edgeLine);
    p.drawLine(0, int(kRulerHeight), width, int(kRulerHeight));
    v.rulerStep = rulerStepFor(v.pixelsPerSecond);
    p.setFont(m_font);
    const double end = v.visibleEnd(width);
    const double t0 = std::floor(std::max(v.scrollSeconds, 0.0) / v.rulerStep) * v.rulerStep;
    // Multiplying instead of adding keeps long rulers free of drift.
    for (qint64 k = 0;; ++k) {
        const double t = t0 + double(k) * v.rulerStep;
        if (t > end)
            break;
        if (t < 0)
            continue;
        const double x = v.xAtTime(t);
        p.setPen(canvascolor::rulerTick);
        p.drawLine(int(x), 20, int(x), int(kRulerHeight));
        p.setPen(canvascolor::headerText);
        p.drawText(QPointF(x + 3, 16), formatRulerTime(t, v.rulerStep));
    }
    p.fillRect(QRectF(0, 0, kHeaderWidth, kRulerHeight), canvascolor::header);
    p.setPen(canvascolor::accent);
    p.drawText(QRectF(0, 0, kHeaderWidth, kRulerHeight), Qt::AlignCenter, canvastext::cornerTitle);
    p.setPen(canvascolor::edgeLine);
    p.drawLine(int(kHeaderWidth), 0, int(kHeaderWidth), size.height());
}

void CanvasPainter::paintPlayhead(QPainter &p, const CanvasState &state, const QSize &size)
{
    const double x = state.view.xAtTime(state.view.playheadSeconds);
    if (x < kHeaderWidth || x > size.width())
        return;
    p.setPen(canvascolor::accent);
    p.drawLine(int(x), int(kRulerHeight), int(x), size.height());
    p.setPen(Qt::NoPen);
    p.setBrush(canvascolor::accent);
    p.drawEllipse(QPointF(x, 30), 4, 4);
    p.setBrush(Qt::NoBrush);
}

void CanvasPainter::paintGhost(QPainter &p, const CanvasState &state)
{
    const DragState &d = state.drag;
    if (!d.isMoveFeedback() || d.targetTrackId == d.origTrackId)
        return;
    const QList<CanvasLane *> &lanes = *state.lanes;
    for (int i = 0; i < lanes.size(); ++i) {
        if (lanes[i]->trackId != d.origTrackId)
            continue;
        const CanvasView &v = state.view;
        const double left = v.xAtTime(d.origStart);
        const QRectF rect(left, laneTop(lanes, i) - v.scrollY + 1,
                          v.xAtTime(d.origStart + d.origDur) - left, lanes[i]->height - 2);
        p.setPen(dashedPen(canvascolor::ghost, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect);
        return;
    }
}

const CanvasPainter::LaneIndex *CanvasPainter::laneIndex(const CanvasState &state, const CanvasLane *lane)
{
    // A gesture edits clip times in place, and what it leaves behind stays until the next
    // relayout: scan every clip meanwhile and rebuild afterwards.
    if (state.drag.mode != DragMode::None) {
        m_laneIndexValid = false;
        return nullptr;
    }
    if (!m_laneIndexValid) {
        m_laneIndex.clear();
        m_laneIndexValid = true;
    }
    auto it = m_laneIndex.find(lane);
    if (it != m_laneIndex.end()
        && (it->clips.size() != lane->clips.size() || it->markers.size() != lane->markers.size())) {
        m_laneIndex.erase(it);
        it = m_laneIndex.end();
    }
    if (it == m_laneIndex.end()) {
        if (m_laneIndex.size() > 4 * kMaxPaintedRows + state.lanes->size())
            m_laneIndex.clear();
        LaneIndex index;
        index.clips.build(lane->clips);
        index.markers.build(lane->markers);
        it = m_laneIndex.insert(lane, index);
    }
    return &*it;
}

void CanvasPainter::trimLabelCache()
{
    if (m_labels.size() <= kLabelCacheLimit)
        return;
    for (auto it = m_labels.begin(); it != m_labels.end();) {
        if (it->lastFrame != m_frame)
            it = m_labels.erase(it);
        else
            ++it;
    }
}

} // namespace zelkor
