/*
 * Draws one frame of the canvas from a CanvasState, back to front: background, lane rows with
 * their clips, ruler, playhead, then the outlines and texts of a running gesture. Each layer
 * covers the one before it, so the order in paint() decides what stays visible. Clip painting is
 * narrowed twice, first by a per-lane index of start times and then by a pixel test. Laid-out
 * texts, badge pictures, lane indexes and marker times are kept between frames, each with its own
 * rule for going stale. Painter pens and brushes are not restored between steps, so each step sets
 * what it needs.
 */
#include "timeline/canvaspainter.h"

#include "timeline/editassist.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

// Also enters the limit on kept lane indexes in laneIndex().
constexpr int kMaxPaintedRows = 40;
// The texts of one frame always stay; older ones go once the cache outgrows this.
constexpr int kTextCacheLimit = 4096;
constexpr int kBadgeCacheLimit = 256;
// Stands in for the width in a text cache key when the text is laid out at full length.
constexpr int kUnelided = -1;
// Wider labels are never elided, so they share one laid-out text.
constexpr int kMaxElideWidth = 4096;
constexpr double kFarRightMargin = 100000;

// The raster engine hands fills taller than about 96 rows to its thread pool; on a busy machine
// waiting for the pool costs many times the fill itself, so large areas are filled in bands.
void fillInBands(QPainter &p, const QRect &r, const QColor &c)
{
    constexpr int kBand = 64;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. An area of 150 rows
    // starting at 0 is filled as 64, 64 and 22.
    for (int y = r.top(); y <= r.bottom(); y += kBand)
        p.fillRect(QRect(r.left(), y, r.width(), std::min(kBand, r.bottom() + 1 - y)), c);
}

QColor withAlpha(QColor c, int alpha)
{
    // c is a copy, so the palette colour passed in keeps its own alpha.
    c.setAlpha(alpha);
    return c;
}

QPen dashedPen(const QColor &c, double width)
{
    QPen pen(c, width);
    pen.setStyle(Qt::DashLine);
    return pen;
}

} // namespace

void outlineRect(QPainter &p, const QRectF &rect, const QColor &c)
{
    const QRectF r = rect.normalized();
    // Flooring gives the first and last pixel covered, both inclusive: a rect from x = 10 to x =
    // 20 covers columns 10 to 20, so w is 11.
    const int left = int(std::floor(r.left()));
    const int right = int(std::floor(r.right()));
    const int top = int(std::floor(r.top()));
    const int bottom = int(std::floor(r.bottom()));
    const int w = right - left + 1;
    p.fillRect(left, top, w, 1, c);
    // With a single row the bottom edge is the top edge; filling it twice would darken a
    // translucent colour.
    if (bottom == top)
        return;
    p.fillRect(left, bottom, w, 1, c);
    if (bottom - top < 2)
        return;
    // The sides leave out the top and bottom rows already filled, so no corner pixel is blended
    // twice.
    p.fillRect(left, top + 1, 1, bottom - top - 1, c);
    if (right != left)
        p.fillRect(right, top + 1, 1, bottom - top - 1, c);
}

void dashedOutline(QPainter &p, const QRectF &rect, const QPen &pen)
{
    const QLineF sides[4] = {QLineF(rect.topLeft(), rect.topRight()), QLineF(rect.topRight(), rect.bottomRight()),
                             QLineF(rect.bottomRight(), rect.bottomLeft()), QLineF(rect.bottomLeft(), rect.topLeft())};
    // The pen stays set on the painter afterwards; callers choose their own before drawing further
    // lines or text.
    p.setPen(pen);
    p.drawLines(sides, 4);
}

CanvasPainter::CanvasPainter()
    : m_font(canvastext::fontFamily, canvastext::fontPointSize, QFont::Normal)
{
    // Built once and reused in every frame. Pens whose alpha fades with time cannot be shared and
    // are made in paintChangeGhosts().
    m_pens.outline = QPen(canvascolor::clipOutline, 1);
    m_pens.label = QPen(canvascolor::clipLabel);
    m_pens.mock = dashedPen(canvascolor::mockOutline, 1.4);
    m_pens.linkHint = dashedPen(canvascolor::linkHint, 1.4);
    m_pens.primary = QPen(Qt::white, 1.6);
    m_pens.secondary = QPen(canvascolor::accent, 2);
    m_pens.ghost = dashedPen(canvascolor::ghost, 1);
    m_pens.headerText = QPen(canvascolor::headerText);
    m_pens.difference = QPen(canvascolor::notInFirst);
    m_pens.accent = QPen(canvascolor::accent);
    m_pens.separator = QPen(canvascolor::separator);
    m_pens.dropLine = QPen(canvascolor::dropLine);
    m_pens.rulerTick = QPen(canvascolor::rulerTick);
    m_pens.edgeLine = QPen(canvascolor::edgeLine);
    m_pens.refusal = QPen(canvascolor::refusal);
}

void CanvasPainter::invalidate()
{
    // The index is keyed by lane address, so entries must go before a new lane can turn up at an
    // old address. Texts and badges are keyed by content and can stay.
    m_laneIndex.clear();
    m_laneIndexValid = false;
    m_linkHints.clear();
}

void CanvasPainter::paint(QPainter &p, CanvasState &state, const QSize &size, ClipMediaHooks *hooks)
{
    // Counted up before anything is drawn: cachedText() stamps its entries with this number and
    // trimTextCache() spares those that carry it.
    ++m_frame;
    // Held only while painting, because cachedText() needs it for font metrics. Both ways out of
    // this method reset it, so no pointer to a finished device remains.
    m_device = p.device();
    const int dpi = m_device ? m_device->logicalDpiY() : 0;
    const qreal dpr = m_device ? m_device->devicePixelRatioF() : 1.0;
    // Neither cache has the resolution in its key, so a change has to empty both before the first
    // text or badge is drawn.
    if (dpi != m_dpi || dpr != m_dpr) {
        // Laid-out texts and badge pictures belong to one resolution.
        m_texts.clear();
        m_badges.clear();
        m_dpi = dpi;
        m_dpr = dpr;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    fillInBands(p, QRect(QPoint(0, 0), size), canvascolor::background);
    if (!state.hasLanes()) {
        paintEmpty(p, state, size);
        m_device = nullptr;
        return;
    }
    // Rows come first because a partly scrolled row reaches up under the ruler, which then paints
    // over it.
    paintRows(p, state, size, hooks);
    paintRuler(p, state, size);
    paintPlayhead(p, state, size);
    paintGhost(p, state);
    paintGestureFeedback(p, state, size);
    // Runs last, when every text of this frame has its stamp and no reference into the cache is in
    // use.
    trimTextCache();
    m_device = nullptr;
}

void CanvasPainter::paintEmpty(QPainter &p, const CanvasState &state, const QSize &size)
{
    // m_font has not been set on the painter at this point, so this message uses the painter's own
    // font.
    p.setPen(canvascolor::emptyText);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter,
               state.view.groupId.isEmpty() ? canvastext::noTimeline : canvastext::emptyGroup);
}

void CanvasPainter::paintRows(QPainter &p, const CanvasState &state, const QSize &size,
                              ClipMediaHooks *hooks)
{
    p.setFont(m_font);
    const QList<CanvasLane *> &lanes = state.lanes();
    const double width = size.width();
    const bool groupView = !state.view.groupId.isEmpty();
    const int first = firstVisibleLane(lanes, state.view.scrollY);
    // top runs in unscrolled canvas coordinates; y below is the same edge on screen.
    double top = laneTop(lanes, first);
    for (int i = first, painted = 0; i < lanes.size() && painted < kMaxPaintedRows; ++i, ++painted) {
        const CanvasLane &lane = *lanes[i];
        const double y = top - state.view.scrollY;
        top += lane.height + kLaneGap;
        if (y > size.height())
            break;
        const double h = lane.height;
        // The stripe follows the lane's index, not the count of painted rows, so a row keeps its
        // colour while scrolling.
        p.fillRect(QRectF(kHeaderWidth, y, width - kHeaderWidth, h),
                   i % 2 == 0 ? canvascolor::rowEven : canvascolor::rowOdd);
        p.fillRect(QRectF(0, y, kHeaderWidth, h), canvascolor::header);
        p.setPen(m_pens.headerText);
        // With h = 40 the name gets y + 2 to y + 20 and the difference y + 20 to y + 38.
        if (groupView && !lane.differenceText.isEmpty()) {
            // Two lines: the member, then how it differs from the first.
            drawText(p, QRectF(6, y + 2, 124, h / 2 - 2), Qt::AlignLeft | Qt::AlignVCenter, laneHeaderText(lane, groupView));
            p.setPen(m_pens.difference);
            drawText(p, QRectF(6, y + h / 2, 138, h / 2 - 2), Qt::AlignLeft | Qt::AlignVCenter, lane.differenceText);
        } else {
            drawText(p, QRectF(6, y, 124, h), Qt::AlignLeft | Qt::AlignVCenter, laneHeaderText(lane, groupView));
        }
        // The mark ends at x = 144 while the name is elided at x = 130, which leaves the mark 14
        // px that the name cannot enter.
        if (lane.isMainTrack) {
            p.setPen(m_pens.accent);
            drawText(p, QRectF(6, y, 138, h), Qt::AlignRight | Qt::AlignVCenter, canvastext::mainTrackMark);
        }
        const int bottom = int(y + h);
        p.setPen(m_pens.separator);
        p.drawLine(0, bottom, size.width(), bottom);
        if (state.drag.isMoveFeedback() && state.drag.targetTrackId == lane.trackId) {
            p.setPen(m_pens.dropLine);
            p.drawLine(int(kHeaderWidth), int(y), size.width(), int(y));
        }
        // The refusal text follows the clips so that they do not cover it.
        paintRowClips(p, state, lane, y, size, hooks);
        paintRefusal(p, state, lane, y);
    }
}

void CanvasPainter::paintRowClips(QPainter &p, const CanvasState &state, const CanvasLane &lane,
                                  double y, const QSize &size, ClipMediaHooks *hooks)
{
    const CanvasView &v = state.view;
    const double width = size.width();
    // The visible time span in ticks, widened by two on each side to absorb rounding. It only
    // picks candidates; clips let in needlessly fail the pixel test in the loop.
    const qint64 from = qint64(std::floor(v.scrollSeconds * kTicksPerSecond)) - 2;
    const qint64 to = qint64(std::ceil(v.visibleEnd(width) * kTicksPerSecond)) + 2;
    const LaneIndex *index = laneIndex(state, &lane);
    // Boxes reaching far past the right edge are cut well outside it, so that nothing inside
    // them moves into view and their widths stay within int range.
    const double farRight = width + kFarRightMargin;

    // Without an index, which is the case during a clip gesture, the range spans the whole list
    // and the pixel test alone decides.
    auto range = index ? index->clips.candidates(from, to) : std::pair<int, int>(0, int(lane.clips.size()));
    for (int k = range.first; k < range.second && k < lane.clips.size(); ++k) {
        const CanvasClip &clip = *lane.clips[k];
        const double x0 = v.xAtTime(clip.start());
        const double x1 = v.xAtTime(clip.start() + clip.length());
        // Both comparisons are strict, so a clip that just touches an edge is still painted.
        if (x1 < kHeaderWidth || x0 > width)
            continue;
        paintClip(p, state, lane, clip, clipBox(x0, std::min(x1, farRight), y, lane.height), hooks);
    }
    paintChangeGhosts(p, state, lane, y, size);
    if (lane.kind != kCompositeKind)
        return;
    // Marker strips of a composite lane go over its clips and are chosen by the same tick window
    // and pixel test.
    range = index ? index->markers.candidates(from, to) : std::pair<int, int>(0, int(lane.markers.size()));
    for (int k = range.first; k < range.second && k < lane.markers.size(); ++k) {
        const CanvasClip &marker = *lane.markers[k];
        const double x0 = v.xAtTime(marker.start());
        const double x1 = v.xAtTime(marker.start() + marker.length());
        if (x1 < kHeaderWidth || x0 > width)
            continue;
        p.fillRect(clipBox(x0, std::min(x1, farRight), y, lane.height), canvascolor::markerStrip);
    }
}

void CanvasPainter::paintClip(QPainter &p, const CanvasState &state, const CanvasLane &lane,
                              const CanvasClip &clip, const QRectF &box, ClipMediaHooks *hooks)
{
    // The layers build up in a fixed order: fill, waveform, thumbnails with their tint, outline,
    // label, selection, badges, change marks and the difference strip. Moving one changes what it
    // hides.
    const QColor base = clipBaseColor(clip);
    const ClipFill fill = clipFillFor(clip.kind, box.width());
    p.fillRect(box, withAlpha(base, fill.alpha));
    if (hooks && fill.waveform)
        hooks->paintWaveform(p, clip, box);
    if (fill.thumbnails) {
        if (hooks)
            hooks->paintThumbnails(p, clip, box);
        // Laid over the thumbnails so the clip's base colour shows through them. Without hooks it
        // simply lands on the plain fill.
        p.fillRect(box, withAlpha(base, fill.tintAlpha));
    }
    // drawRect() for the selection below would fill the box with whatever brush was left on the
    // painter.
    p.setBrush(Qt::NoBrush);
    if (clip.kind == kinds::kMock)
        dashedOutline(p, box, m_pens.mock);
    outlineRect(p, box, canvascolor::clipOutline);
    p.setPen(m_pens.label);
    if (box.width() > kLabelMinWidth)
        drawText(p, box.adjusted(kLabelInset, 0, -kLabelInset, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 clipLabel(clip));
    if (m_linkHints.hasHint(state.ws.get(), clip))
        dashedOutline(p, box, m_pens.linkHint);
    if (state.selectedSet.contains(clip.id.toString())) {
        // The primary clip gets a fill besides its frame; other selected clips get only the frame.
        if (clip.id == state.primaryClipId) {
            p.fillRect(box, canvascolor::primaryFill);
            p.setPen(m_pens.primary);
        } else {
            p.setPen(m_pens.secondary);
        }
        p.drawRect(box);
    }
    // Badges line up from the right edge. With box.right() at 200 the issue badge is centred at
    // 190 and covers 182 to 198; the note badge then moves to 172 and covers 164 to 180. Without
    // issues the note badge takes the first place.
    double cx = box.right() - 10;
    if (clip.openIssueCount > 0) {
        paintBadge(p, cx, box.top(), clip.openIssueCount, canvascolor::issueBadge);
        cx -= 18;
    }
    if (clip.noteCount > 0)
        paintBadge(p, cx, box.top(), clip.noteCount, canvascolor::accent);
    if (!state.changes.isEmpty())
        paintChangeMarks(p, state, clip, box);
    // The empty check comes first so that lanes without differences do not build an id string per
    // clip.
    if (!lane.clipsNotInFirst.isEmpty() && lane.clipsNotInFirst.contains(clip.id.toString()))
        p.fillRect(QRectF(box.left(), box.bottom() - 3, box.width(), 3), canvascolor::notInFirst);
}

void CanvasPainter::paintChangeMarks(QPainter &p, const CanvasState &state, const CanvasClip &clip, const QRectF &box)
{
    const ChangeOverlay &o = state.changes;
    if (clip.timelineId != o.timelineId)
        return;
    const QString id = clip.id.toString();
    if (const auto it = o.changedAtMs.constFind(id); it != o.changedAtMs.cend()) {
        // The strength serves directly as the alpha; at zero the frame is skipped altogether.
        if (const double k = o.strength(*it); k > 0) {
            QColor c = canvascolor::agentChange;
            c.setAlphaF(k);
            outlineRect(p, box, c);
            // A second outline one pixel further in makes the frame 2 px thick, at columns 10 and
            // 11 for a box starting at x = 10.
            outlineRect(p, box.adjusted(1, 1, -1, -1), c);
        }
    }
    // The triangle's legs are 7 px long, so on a narrower box it would stick out over the
    // neighbouring clip.
    if (o.marked.contains(id) && box.width() >= 8) {
        // A small corner triangle, top left: it stays until the human selects or edits the clip.
        const QPointF tl = box.topLeft();
        const QPointF tri[3] = {tl, tl + QPointF(7, 0), tl + QPointF(0, 7)};
        p.setPen(Qt::NoPen);
        p.setBrush(canvascolor::agentChange);
        p.drawPolygon(tri, 3);
        p.setBrush(Qt::NoBrush);
    }
}

void CanvasPainter::paintChangeGhosts(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y,
                                      const QSize &size)
{
    const ChangeOverlay &o = state.changes;
    // Ghosts belong to one timeline's tracks, so lanes of other timelines and composite lanes show
    // none.
    if (o.ghosts.isEmpty() || lane.timelineId != o.timelineId || lane.kind == kCompositeKind)
        return;
    for (const ChangeGhost &g : o.ghosts) {
        const double k = o.strength(g.atMs);
        if (k <= 0 || g.trackId != lane.trackId)
            continue;
        const double x0 = state.view.xAtTime(ticksToSeconds(g.tlStart));
        const double x1 = state.view.xAtTime(ticksToSeconds(g.tlStart) + ticksToSeconds(g.tlDur));
        if (x1 < kHeaderWidth || x0 > size.width())
            continue;
        QColor c = canvascolor::agentChange;
        c.setAlphaF(k);
        // Made per ghost, since the colour carries that ghost's own strength as alpha.
        QPen pen(c, 1, Qt::DashLine);
        dashedOutline(p, clipBox(x0, std::min(x1, size.width() + kFarRightMargin), y, lane.height), pen);
    }
}

void CanvasPainter::paintBadge(QPainter &p, double cx, double top, int count, const QColor &fill)
{
    // A badge is a 16 x 16 picture: the circle of radius 7 around (8, 8) and the count centred
    // in (0, 1, 16, 14). Drawn once per colour and count, then only copied.
    const auto key = qMakePair(fill.rgba(), count);
    auto it = m_badges.find(key);
    if (it == m_badges.end()) {
        // The whole cache is dropped when full, as the pictures are cheap to redraw. That leaves
        // the iterator stale; the insert below sets it again.
        if (m_badges.size() >= kBadgeCacheLimit)
            m_badges.clear();
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // The picture holds device pixels: at a ratio of 2 it is 32 x 32, and
        // setDevicePixelRatio() makes it draw as 16 x 16. The ratio is not in the key because
        // paint() clears the badges when it changes.
        QImage img(QSize(16, 16) * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        QPainter b(&img);
        b.setFont(m_font);
        b.setPen(Qt::NoPen);
        b.setBrush(fill);
        b.drawEllipse(QPointF(8, 8), 7, 7);
        b.setPen(canvascolor::badgeText);
        b.drawText(QRectF(0, 1, 16, 14), Qt::AlignCenter, QString::number(count));
        b.end();
        it = m_badges.insert(key, img);
    }
    // cx is the badge's centre, which lies 8 px into the picture.
    p.drawImage(QPointF(cx - 8, top), *it);
}

void CanvasPainter::paintRefusal(QPainter &p, const CanvasState &state, const CanvasLane &lane, double y)
{
    const DragState &d = state.drag;
    // Lanes without a track id are left out: the drag's refusal ids are empty when nothing is
    // refused and would match them.
    if (!d.moved || d.mode != DragMode::Move || lane.trackId.isEmpty())
        return;
    const QString *text = nullptr;
    if (d.refusedTrackId == lane.trackId)
        text = &canvastext::refusedRow;
    else if (d.noGapTrackId == lane.trackId)
        text = &canvastext::noGap;
    if (!text)
        return;
    p.setPen(m_pens.refusal);
    // The default QTextOption wraps at words, so a long reason continues on the next line within
    // 220 px instead of being elided.
    p.drawText(QRectF(158, y + 2, 220, lane.height), *text, QTextOption());
}

void CanvasPainter::paintRuler(QPainter &p, CanvasState &state, const QSize &size)
{
    CanvasView &v = state.view;
    const int width = size.width();
    p.fillRect(QRectF(0, 0, width, kRulerHeight), canvascolor::header);
    p.setPen(m_pens.edgeLine);
    p.drawLine(0, int(kRulerHeight), width, int(kRulerHeight));
    const double fps = v.timelineFps(state.ws.get());
    const bool frames = rulerShowsFrames(v.pixelsPerSecond, fps);
    // Stored in the view, the one change painting makes to the state. It is set before the ticks
    // because their positions and labels depend on it.
    v.rulerStep = frames ? rulerFrameStepFor(v.pixelsPerSecond, fps) : rulerStepFor(v.pixelsPerSecond);
    p.setFont(m_font);
    // drawStaticText() takes the top left corner, so the ascent is subtracted to put the baseline
    // at y = 16.
    const double ascent = QFontMetricsF(m_font, p.device()).ascent();
    const double end = v.visibleEnd(width);
    // Rounds down to a multiple of the step, so ticks stay at fixed times while scrolling: a
    // scroll of 7.3 s with a step of 2 s starts at 6 s.
    const double t0 = std::floor(std::max(v.scrollSeconds, 0.0) / v.rulerStep) * v.rulerStep;
    // Multiplying instead of adding keeps long rulers free of drift.
    // Far from 0 a step can vanish in rounding; the tick count is bounded all the same.
    const qint64 maxTicks = width / 8 + 2;
    for (qint64 k = 0; k < maxTicks; ++k) {
        const double t = t0 + double(k) * v.rulerStep;
        if (t > end)
            break;
        if (t < 0)
            continue;
        const double x = v.xAtTime(t);
        p.setPen(m_pens.rulerTick);
        p.drawLine(int(x), 20, int(x), int(kRulerHeight));
        p.setPen(m_pens.headerText);
        // The label's baseline starts at (x + 3, 16).
        const QString label = frames ? formatRulerFrames(t, fps) : formatRulerTime(t, v.rulerStep);
        p.drawStaticText(QPointF(x + 3, 16 - ascent), cachedText(label, kUnelided));
    }
    paintMarkerFlags(p, state, size);
    // Painted after ticks, labels and flags to cover those that reach left into the header column.
    p.fillRect(QRectF(0, 0, kHeaderWidth, kRulerHeight), canvascolor::header);
    p.setPen(m_pens.accent);
    // The corner names the playhead's frame; a group has no rate of its own, so it keeps the title.
    drawText(p, QRectF(0, 0, kHeaderWidth, kRulerHeight), Qt::AlignCenter,
             v.groupId.isEmpty() ? formatTimecode(v.playheadSeconds, fps) : canvastext::cornerTitle);
    p.setPen(m_pens.edgeLine);
    p.drawLine(int(kHeaderWidth), 0, int(kHeaderWidth), size.height());
}

void CanvasPainter::paintMarkerFlags(QPainter &p, const CanvasState &state, const QSize &size)
{
    if (!state.view.groupId.isEmpty() || !state.ws)
        return;
    // Times are read again only for another snapshot pointer or timeline, which relies on a
    // snapshot never being edited in place.
    if (m_markerWs != state.ws.get() || m_markerTimeline != state.view.timelineId) {
        m_markerWs = state.ws.get();
        m_markerTimeline = state.view.timelineId;
        m_markerTimes = markerTimes(*state.ws, state.view.timelineId);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(canvascolor::kindMarker);
    for (const double t : std::as_const(m_markerTimes)) {
        const double x = state.view.xAtTime(t);
        // Flags reach 5 px to either side of their time, so one whose tip is just outside still
        // shows its other half. paintRuler() covers what falls into the header column.
        if (x < kHeaderWidth - 5 || x > size.width() + 5)
            continue;
        // A small flag hanging from the ruler's top edge.
        const QPointF flag[3] = {QPointF(x - 5, 0), QPointF(x + 5, 0), QPointF(x, 8)};
        p.drawPolygon(flag, 3);
    }
    p.setBrush(Qt::NoBrush);
}

void CanvasPainter::paintGestureFeedback(QPainter &p, const CanvasState &state, const QSize &size)
{
    const DragState &d = state.drag;
    const CanvasView &v = state.view;
    if (d.mode == DragMode::Band && d.moved) {
        // Normalized because the band can be dragged in any direction, then cut to the area right
        // of the headers and below the ruler.
        const QRectF band = QRectF(d.pressPos, d.pointerPos).normalized().intersected(
            QRectF(kHeaderWidth, kRulerHeight, size.width() - kHeaderWidth, size.height() - kRulerHeight));
        p.fillRect(band, canvascolor::bandFill);
        outlineRect(p, band, canvascolor::accent);
        return;
    }
    if (!d.isClipEdit() || !d.moved)
        return;
    if (d.snapGuide) {
        const double x = v.xAtTime(*d.snapGuide);
        if (x >= kHeaderWidth && x <= size.width())
            p.fillRect(QRectF(std::floor(x), kRulerHeight, 1, size.height() - kRulerHeight), canvascolor::snapGuide);
    }
    // A refused drop says why on its row; a readout of where it would land would be untrue.
    const CanvasClip *clip = findLaneClip(state.lanes(), d.clipId);
    if (!clip || !d.refusedTrackId.isEmpty() || !d.noGapTrackId.isEmpty())
        return;
    const QString text = gestureReadout(d, *clip, v.timelineFps(state.ws.get()));
    // Laid out once per text, like the labels: a gesture repaints many frames with one readout.
    const QSizeF textSize = cachedText(text, kUnelided).size();
    const QSizeF box(textSize.width() + 10, textSize.height() + 6);
    // Places the box right of and above the pointer: with the pointer at (300, 200) and a box 20
    // high, its top left is (314, 174).
    QPointF at = d.pointerPos + QPointF(14, -box.height() - 6);
    // The inner max keeps the upper bound from falling below the lower one on a narrow canvas,
    // where std::clamp would be undefined.
    at.setX(std::clamp(at.x(), kHeaderWidth, std::max(kHeaderWidth, size.width() - box.width())));
    at.setY(std::max(at.y(), kRulerHeight + 1));
    const QRectF r(at, box);
    p.fillRect(r, canvascolor::readoutFill);
    p.setPen(m_pens.label);
    // The offset is half of the 10 and 6 px added to the text size, which centres the text in its
    // box.
    p.drawStaticText(r.topLeft() + QPointF(5, 3), cachedText(text, kUnelided));
}

void CanvasPainter::paintPlayhead(QPainter &p, const CanvasState &state, const QSize &size)
{
    const double x = state.view.xAtTime(state.view.playheadSeconds);
    // A playhead scrolled out to the left would otherwise be drawn across the lane headers.
    if (x < kHeaderWidth || x > size.width())
        return;
    p.setPen(m_pens.accent);
    p.drawLine(int(x), int(kRulerHeight), int(x), size.height());
    p.setPen(Qt::NoPen);
    p.setBrush(canvascolor::accent);
    p.drawEllipse(QPointF(x, 30), 4, 4);
    p.setBrush(Qt::NoBrush);
}

void CanvasPainter::paintGhost(QPainter &p, const CanvasState &state)
{
    const DragState &d = state.drag;
    // Marks where the clip came from, and only once it is over another track.
    if (!d.isMoveFeedback() || d.targetTrackId == d.origTrackId)
        return;
    const QList<CanvasLane *> &lanes = state.lanes();
    for (int i = 0; i < lanes.size(); ++i) {
        if (lanes[i]->trackId != d.origTrackId)
            continue;
        const CanvasView &v = state.view;
        const double left = v.xAtTime(d.origStart);
        // Uses the start and length saved in the drag, as the gesture edits the clip's own times.
        // The outline sits 1 px inside the row at top and bottom.
        const QRectF rect(left, laneTop(lanes, i) - v.scrollY + 1,
                          v.xAtTime(d.origStart + d.origDur) - left, lanes[i]->height - 2);
        dashedOutline(p, rect, m_pens.ghost);
        return;
    }
}

void CanvasPainter::drawText(QPainter &p, const QRectF &rect, Qt::Alignment align, const QString &text)
{
    // The width is cut to whole pixels for the key, so boxes that differ by a fraction share one
    // layout.
    const QStaticText &st = cachedText(text, int(std::min<double>(rect.width(), kMaxElideWidth)));
    const QSizeF sz = st.size();
    double x = rect.left();
    if (align & Qt::AlignRight)
        x = rect.right() - sz.width();
    else if (align & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - sz.width()) / 2;
    // Text is always centred vertically; only the horizontal part of align is looked at.
    p.drawStaticText(QPointF(x, rect.top() + (rect.height() - sz.height()) / 2), st);
}

// Returns a reference into the hash, so use it before the next call, whose insert may move the
// entries.
const QStaticText &CanvasPainter::cachedText(const QString &text, int width)
{
    const auto key = qMakePair(text, width);
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
        QString shown = text;
        if (width != kUnelided) {
            const QFontMetricsF fm(m_font, m_device);
            shown = fm.elidedText(text, Qt::ElideRight, std::max(width, 0));
        }
        QStaticText st(shown);
        // Keeps a name containing markup characters from being read as rich text.
        st.setTextFormat(Qt::PlainText);
        // Lays the text out in m_font now, because callers ask for size() before they draw it.
        st.prepare(QTransform(), m_font);
        it = m_texts.insert(key, CachedText{st, 0});
    }
    // Stamped on hits as well as on new entries, otherwise trimming would drop texts still on
    // screen.
    it->lastFrame = m_frame;
    return it->text;
}

const CanvasPainter::LaneIndex *CanvasPainter::laneIndex(const CanvasState &state, const CanvasLane *lane)
{
    // A gesture edits clip times in place: scan every clip meanwhile, rebuild afterwards.
    if (state.drag.isClipEdit()) {
        // Only marks the index stale; the first lookup after the gesture clears it.
        m_laneIndexValid = false;
        return nullptr;
    }
    if (!m_laneIndexValid) {
        m_laneIndex.clear();
        m_laneIndexValid = true;
    }
    auto it = m_laneIndex.find(lane);
    // Differing counts reveal added or removed clips. Times changed under equal counts go
    // unnoticed here, so such edits need the gesture branch above or invalidate().
    if (it != m_laneIndex.end()
        && (it->clips.size() != lane->clips.size() || it->markers.size() != lane->markers.size())) {
        m_laneIndex.erase(it);
        it = m_laneIndex.end();
    }
    if (it == m_laneIndex.end()) {
        // Bounds entries left by lanes no longer listed: with 10 lanes the index is cleared once
        // it holds more than 170.
        if (m_laneIndex.size() > 4 * kMaxPaintedRows + state.lanes().size())
            m_laneIndex.clear();
        LaneIndex index;
        index.clips.build(lane->clips);
        index.markers.build(lane->markers);
        it = m_laneIndex.insert(lane, index);
    }
    // Valid until the next call, which may erase or insert; paintRowClips() finishes with one lane
    // before asking for another.
    return &*it;
}

void CanvasPainter::trimTextCache()
{
    if (m_texts.size() <= kTextCacheLimit)
        return;
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        // Texts of the current frame survive even if they alone exceed the limit, so a crowded
        // view does not lay them out anew each time.
        if (it->lastFrame != m_frame)
            it = m_texts.erase(it);
        else
            ++it;
    }
}

} // namespace zelkor
