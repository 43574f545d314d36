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
// tile, cut to the box. Tiles whose strip is not cached stay empty.
void paintClipTiles(QPainter &p, const MediaCache &cache, const MediaDto &media, const CanvasClip &clip,
                    const QRectF &box, double pixelsPerSecond);
// The peaks of the whole clip mapped onto the box width, one column per pixel.
void paintClipPeaks(QPainter &p, const PeakList &peaks, const CanvasClip &clip, const QRectF &box);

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
