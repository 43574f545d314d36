#pragma once

#include "model/workspace.h"
#include "timeline/canvaslane.h"

#include <QString>

namespace zelkor {

// A strip holds this many frames side by side; every request asks for that many.
inline constexpr int kStripFrames = 24;
inline constexpr int kMaxStripFrames = 4 * kStripFrames;
inline constexpr int kTileWidthMin = 24;
inline constexpr int kTileWidthMax = 200;
// Thumbnail intervals are 1/60 s times a power of 1.25, so a small zoom step rarely changes
// them and the keys (and the backend's strips) stay the same.
inline constexpr double kTileIntervalFloor = 1.0 / 60.0;
inline constexpr double kTileIntervalStep = 1.25;
inline constexpr double kMinTileSpeed = 0.1;
inline constexpr int kPeaksPerSecond = 50;

// Where the thumbnail tiles of one video clip sit in its source. Times in ms of source time.
struct TileGeometry {
    int tileWidth = 0;
    double speed = 1;         // the clip's speed, at least kMinTileSpeed
    double interval = 0;      // seconds of source per tile
    qint64 intervalMs = 0;
    qint64 srcStartMs = 0;
    qint64 alignedMs = 0;     // the clip's first tile: srcStartMs down to the interval grid
    qint64 srcEndMs = 0;      // by the raw speed

    qint64 tileStart(qint64 n) const { return alignedMs + n * intervalMs; }
};

// Width of a tile showing a width x height source at the given tile height.
int tileWidth(qint32 mediaWidth, qint32 mediaHeight, double height);
double tileSpeed(double speed);
// Seconds of source per tile at this zoom: the first interval on the ladder wide enough that
// neighbouring tiles show different frames.
double tileInterval(int tileWidth, double pixelsPerSecond, double speed);
TileGeometry tileGeometry(const MediaDto &media, const CanvasClip &clip, double height,
                          double pixelsPerSecond);

// One strip: its asset, first tile, interval and tile size.
QString stripKey(const QString &assetId, qint64 startMs, qint64 intervalMs, int tileWidth, int tileHeight);
// The strips that can share tiles: the same asset, interval and tile size (tile times of every clip
// of an asset lie on one grid of the interval).
QString stripSeries(const QString &assetId, qint64 intervalMs, int tileWidth, int tileHeight);

// The tiles [first, last] of a clip that lie in the visible seconds [from, to]; first > last when
// none does. `clipStartSec` is where the clip starts on the timeline.
struct TileRange {
    qint64 first = 0;
    qint64 last = -1;
};
TileRange visibleTiles(const TileGeometry &g, double clipStartSec, double clipEndSec, double pixelsPerSecond,
                       double from, double to);

// A strip of `count` tiles of w x h may declare a little more than that (rounding in the backend),
// never a picture many times larger: its decoded size is what the client pays for.
inline constexpr double kStripSizeMargin = 1.25;
bool stripSizeAcceptable(int declaredWidth, int declaredHeight, int count, int tileWidth, int tileHeight);
// Bytes a strip reply may bring before it is refused: far more than any JPEG of that size needs.
qsizetype stripReplyLimit(int count, int tileWidth, int tileHeight);

// A waveform never needs more than a few thousand pairs per second of media; no reply brings more
// than the hard cap, whatever the duration.
inline constexpr int kMaxPeaksPerSecond = 4000;
inline constexpr qsizetype kMaxPeakPairs = qsizetype(1) << 20;
// Duration 0 (unknown) gives the hard cap.
qsizetype maxPeakPairs(double durationSec);

// Index into a peak list (kPeaksPerSecond pairs per second of source) for column `column` of a
// box `width` px wide showing the whole clip.
qint64 peakIndex(const CanvasClip &clip, int column, double width);

} // namespace zelkor
