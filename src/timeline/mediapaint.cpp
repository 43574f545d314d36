#include "timeline/mediapaint.h"

#include "timeline/mediacache.h"
#include "timeline/mediatiles.h"

#include <QLine>
#include <QPainter>
#include <QPen>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

// Peaks come from outside: NaN and out-of-range values stay inside the box.
double unitPeak(float v)
{
    // NaN is the one value unequal to itself. It has to be caught before the clamp, which would
    // pass it through to the int casts of the stroke ends.
    if (!(v == v))
        return 0;
    return std::clamp(double(v), -1.0, 1.0);
}

} // namespace

void paintClipTiles(QPainter &p, const MediaCache &cache, const MediaDto &media, const CanvasClip &clip,
                    const QRectF &box, double pixelsPerSecond, double clipLeft)
{
    if (media.width <= 0)
        return;
    const TileGeometry g = tileGeometry(media, clip, box.height(), pixelsPerSecond);
    if (g.tileWidth <= 4 || box.width() < 8)
        return;
    const int tileHeight = int(box.height());
    const QString series = stripSeries(clip.sourceId, g.intervalMs, g.tileWidth, tileHeight);
    const double right = box.right();
    const double x0 = clipLeft + (g.alignedMs - g.srcStartMs) / 1000.0 * pixelsPerSecond / g.speed;
    // Tiles left of the box are skipped by arithmetic: a long clip scrolled far holds thousands.
    const qint64 skip = x0 + g.tileWidth < box.left() ? qint64((box.left() - x0) / g.tileWidth) - 1 : 0;
    double x = x0 + double(std::max<qint64>(skip, 0)) * g.tileWidth;
    for (qint64 t = g.tileStart(std::max<qint64>(skip, 0)); t <= g.srcEndMs && x < right; t += g.intervalMs, x += g.tileWidth) {
        if (x + g.tileWidth < box.left())
            continue;
        int i = 0;
        const QImage *image = cache.tile(series, t, g.tileWidth, g.intervalMs, &i);
        if (!image)
            continue;
        // The tile cut to the box, and the same part of its frame: no tile paints over a
        // neighbouring clip or the header column.
        const QRectF tile(x, box.top(), g.tileWidth, box.height());
        const QRectF shown = tile.intersected(box);
        if (shown.isEmpty())
            continue;
        const double sx = double(g.tileWidth) / tile.width();
        const double sy = double(image->height()) / tile.height();
        const QRectF source(i * g.tileWidth + (shown.left() - tile.left()) * sx, (shown.top() - tile.top()) * sy,
                            shown.width() * sx, shown.height() * sy);
        p.drawImage(shown, *image, source);
    }
}

void paintClipPeaks(QPainter &p, const PeakList &peaks, const CanvasClip &clip, const QRectF &box)
{
    paintClipPeaks(p, peaks, clip, box, box.left(), box.width());
}

void paintClipPeaks(QPainter &p, const PeakList &peaks, const CanvasClip &clip, const QRectF &box, double clipLeft,
                    double clipWidth)
{
    if (peaks.isEmpty())
        return;
    const double mid = box.center().y();
    const double k = box.height() * 0.5 - 1;
    const int columns = int(box.width());
    const int left = int(box.left());
    const int midY = int(mid);
    // Columns are counted from the clip's own left edge, which may lie far left of the box.
    const double skipped = std::clamp(std::floor(box.left() - clipLeft), 0.0, 2.0e9);
    // Every column's two strokes in one call: one state change instead of one per pixel.
    QVarLengthArray<QLine, 512> lines;
    for (int i = 0; i < columns; ++i) {
        const qint64 idx = peakIndex(clip, int(skipped) + i, clipWidth);
        if (idx < 0 || idx >= peaks.size())
            continue;
        const double a = unitPeak(peaks.at(idx).first);
        const double b = unitPeak(peaks.at(idx).second);
        const int x = i + left;
        lines.append(QLine(x, int(mid - b * k), x, midY));
        lines.append(QLine(x, midY, x, int(mid + a * k)));
    }
    if (lines.isEmpty())
        return;
    p.setPen(QPen(kWaveformColor, 1));
    p.drawLines(lines.constData(), int(lines.size()));
}

// Only references are kept, so the cache and the state must outlive the hooks.
CachedMediaHooks::CachedMediaHooks(MediaCache &cache, const CanvasState &state)
    : m_cache(cache),
      m_state(state)
{
}

void CachedMediaHooks::paintThumbnails(QPainter &p, const CanvasClip &clip, const QRectF &box)
{
    if (!m_state.ws || clip.sourceId.isEmpty())
        return;
    const auto media = m_state.ws->media.constFind(clip.sourceId);
    if (media != m_state.ws->media.cend())
        paintClipTiles(p, m_cache, *media, clip, box, m_state.view.pixelsPerSecond, m_state.view.xAtTime(clip.start()));
}

void CachedMediaHooks::paintWaveform(QPainter &p, const CanvasClip &clip, const QRectF &box)
{
    if (!m_state.ws || clip.sourceId.isEmpty())
        return;
    QPoint origin;
    const double clipLeft = m_state.view.xAtTime(clip.start());
    const double clipWidth = clip.length() * m_state.view.pixelsPerSecond;
    if (const QImage *strokes = m_cache.waveformImage(clip.sourceId, clip, box, clipLeft, clipWidth, &origin))
        p.drawImage(origin, *strokes);
    else if (const auto media = m_state.ws->media.constFind(clip.sourceId); media != m_state.ws->media.cend())
        m_cache.fetchWave(clip.sourceId, ticksToSeconds(media->duration));  // drawn once the reply is stored
    else
        m_cache.fetchWave(clip.sourceId);
}

} // namespace zelkor
