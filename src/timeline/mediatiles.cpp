#include "timeline/mediatiles.h"

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

// Truncates toward zero like a cast, without the undefined cast of values out of range.
qint64 truncated(double v)
{
    constexpr double kLimit = 9.0e18;
    if (!(v == v))
        return 0;
    return qint64(std::clamp(v, -kLimit, kLimit));
}

} // namespace

int tileWidth(qint32 mediaWidth, qint32 mediaHeight, double height)
{
    const double w = double(mediaWidth) / std::max(mediaHeight, 1) * height;
    // NaN compares false everywhere and ends up at the lower bound.
    return int(w > kTileWidthMin ? std::min(w, double(kTileWidthMax)) : double(kTileWidthMin));
}

double tileSpeed(double speed)
{
    return speed >= kMinTileSpeed ? speed : kMinTileSpeed;
}

double tileInterval(int tileWidth, double pixelsPerSecond, double speed)
{
    // A tile's width of timeline holds speed times as much source: a slowed clip's neighbouring
    // tiles are close in its source, a sped-up one's far apart.
    const double h = tileWidth / pixelsPerSecond * tileSpeed(speed);
    double interval = kTileIntervalFloor;
    // Bounded so that a zero or broken zoom cannot spin: 1.25^400 is past any usable interval.
    for (int k = 0; k < 400 && !(interval >= h); ++k)
        interval *= kTileIntervalStep;
    return interval;
}

TileGeometry tileGeometry(const MediaDto &media, const CanvasClip &clip, double height, double pixelsPerSecond)
{
    TileGeometry g;
    g.tileWidth = tileWidth(media.width, media.height, height);
    g.speed = tileSpeed(clip.speed);
    g.interval = tileInterval(g.tileWidth, pixelsPerSecond, clip.speed);
    g.intervalMs = std::max<qint64>(1, truncated(g.interval * 1000));
    const double srcStartSec = ticksToSeconds(clip.srcStart);
    g.srcStartMs = truncated(srcStartSec * 1000);
    // Floored so that the first tile never starts after the clip's in-point.
    qint64 rem = g.srcStartMs % g.intervalMs;
    if (rem < 0)
        rem += g.intervalMs;
    g.alignedMs = g.srcStartMs - rem;
    g.srcEndMs = truncated((ticksToSeconds(clip.tlDur) * clip.speed + srcStartSec) * 1000);
    return g;
}

QString stripKey(const QString &assetId, qint64 startMs, qint64 intervalMs, int tileWidth, int tileHeight)
{
    // One pass over the pattern: a "%1" inside an asset id stays as it is.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(assetId, QString::number(startMs), QString::number(intervalMs), QString::number(tileWidth),
             QString::number(tileHeight));
}

QString stripSeries(const QString &assetId, qint64 intervalMs, int tileWidth, int tileHeight)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(assetId, QString::number(intervalMs), QString::number(tileWidth), QString::number(tileHeight));
}

TileRange visibleTiles(const TileGeometry &g, double clipStartSec, double clipEndSec, double pixelsPerSecond,
                       double from, double to)
{
    TileRange r;
    if (g.tileWidth <= 0 || !(pixelsPerSecond > 0) || g.intervalMs <= 0)
        return r;
    // Tiles sit side by side from the first one, which starts a little left of the clip.
    const double tileSec = g.tileWidth / pixelsPerSecond;
    const double x0 = clipStartSec + (g.alignedMs - g.srcStartMs) / 1000.0 / g.speed;
    const double left = std::max(from, clipStartSec);
    const double right = std::min(to, clipEndSec);
    if (!(right >= left))
        return r;
    const qint64 tiles = (g.srcEndMs - g.alignedMs) / g.intervalMs + 1;
    r.first = std::clamp<qint64>(truncated(std::floor((left - x0) / tileSec)), 0, tiles);
    r.last = std::clamp<qint64>(truncated(std::floor((right - x0) / tileSec)), -1, tiles - 1);
    return r;
}

bool stripSizeAcceptable(int declaredWidth, int declaredHeight, int count, int tileWidth, int tileHeight)
{
    if (declaredWidth <= 0 || declaredHeight <= 0)
        return false;
    const double maxWidth = double(std::max(count, 1)) * std::max(tileWidth, 1) * kStripSizeMargin + 8;
    const double maxHeight = double(std::max(tileHeight, 1)) * kStripSizeMargin + 8;
    return declaredWidth <= maxWidth && declaredHeight <= maxHeight;
}

qsizetype stripReplyLimit(int count, int tileWidth, int tileHeight)
{
    // Four bytes a pixel is what the strip takes decoded; no JPEG of it comes near that.
    return qsizetype(std::max(count, 1)) * std::max(tileWidth, 1) * std::max(tileHeight, 1) * 4 + (64 << 10);
}

qsizetype maxPeakPairs(double durationSec)
{
    if (!(durationSec > 0))
        return kMaxPeakPairs;
    const double pairs = std::ceil(durationSec * kMaxPeaksPerSecond) + 1024;
    return pairs < double(kMaxPeakPairs) ? qsizetype(pairs) : kMaxPeakPairs;
}

qint64 peakIndex(const CanvasClip &clip, int column, double width)
{
    const double fraction = column / std::max(width, 1.0);
    return truncated((ticksToSeconds(clip.tlDur) * fraction * clip.speed + ticksToSeconds(clip.srcStart))
                     * kPeaksPerSecond);
}

} // namespace zelkor
