#pragma once

#include "timeline/canvaslane.h"
#include "timeline/canvaspainter.h"
#include "timeline/mediasource.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace zelkor {

class MediaCache;

inline constexpr QColor kWaveformColor{159, 227, 191, 190};

// Thumbnail tiles of a video clip from the cached strips, side by side from the clip's first
// tile, cut to the box. `clipLeft` is where the whole clip starts, left of the box when the clip
// is scrolled partly out of view. Tiles whose strip is not cached stay empty.
void paintClipTiles(QPainter &p, const MediaCache &cache, const MediaDto &media, const CanvasClip &clip,
                    const QRectF &box, double pixelsPerSecond, double clipLeft);
// The peaks of the whole clip, which spans `clipWidth` px from `clipLeft`, one column per pixel of
// the box. Without them the clip is the box.
void paintClipPeaks(QPainter &p, const PeakList &peaks, const CanvasClip &clip, const QRectF &box);
void paintClipPeaks(QPainter &p, const PeakList &peaks, const CanvasClip &clip, const QRectF &box, double clipLeft,
                    double clipWidth);

// The clip hooks of a canvas over its cache: tiles from cached strips, peaks from cached
// waveforms, and a waveform request for an audio clip whose peaks are missing.
class CachedMediaHooks : public ClipMediaHooks {
public:
    CachedMediaHooks(MediaCache &cache, const CanvasState &state);
    void paintThumbnails(QPainter &p, const CanvasClip &clip, const QRectF &box) override;
    void paintWaveform(QPainter &p, const CanvasClip &clip, const QRectF &box) override;

private:
    MediaCache &m_cache;
    const CanvasState &m_state;
};

} // namespace zelkor
