/*
 * Fetches and keeps picture strips and waveform peaks for clips, and draws the peaks into reusable
 * images. A request marks its key as in flight, the reply clears the mark and stores usable data,
 * and changed() announces it. Failed strips are held back for a while before they are asked for
 * again. Pointers handed out refer to entries inside the caches, so use them before the caches
 * change.
 */
#include "timeline/mediacache.h"

#include "timeline/mediapaint.h"
#include "timeline/mediatiles.h"

#include <QPainter>

#include <QPointer>

#include <cmath>

namespace zelkor {

namespace {

// Failed strips kept for their rest; more than this and all are forgotten at once.
constexpr int kMaxResting = 1024;
// Drawn waveforms beyond this many bytes are all dropped and drawn again as they are shown.
constexpr qint64 kMaxWaveImageBytes = 64 << 20;

} // namespace

MediaCache::MediaCache(QObject *parent)
    : QObject(parent)
{
}

// Clears the in-flight marks, so the new source can be asked for the same keys at once. Strips and
// waves already stored stay.
void MediaCache::setSource(MediaSource *source)
{
    m_source = source;
    m_stripsInFlight.clear();
    m_wavesInFlight.clear();
}

// Walks rows and clips in order and starts at most one strip per call, so a view with several
// missing strips needs repeated calls to fill.
void MediaCache::scheduleStripFetch(const CanvasState &state, double width)
{
    if (!state.hasLanes() || !state.ws || !available())
        return;
    const CanvasView &v = state.view;
    const double from = v.scrollSeconds;
    const double to = v.visibleEnd(width);
    for (const CanvasLane *lane : state.lanes()) {
        for (const CanvasClip *clip : lane->clips) {
            if (clip->kind != kinds::kVideo || from > clip->end() || to < clip->start())
                continue;
            const auto media = state.ws->media.constFind(clip->sourceId);
            if (media == state.ws->media.cend() || media->width <= 0)
                continue;
            const TileGeometry g = tileGeometry(*media, *clip, lane->height - 2, v.pixelsPerSecond);
            const int tileHeight = int(std::max(lane->height - 2, 4.0));
            // A strip starts at the clip's first tile, so later tiles can never show and are
            // not asked for.
            for (int n = 0; n < kStripFrames && g.tileStart(n) <= g.srcEndMs; ++n) {
                const QString key = stripKey(clip->sourceId, g.tileStart(n), g.intervalMs, g.tileWidth, tileHeight);
                if (m_strips.contains(key) || m_stripsInFlight.contains(key))
                    continue;
                const double startSec = g.alignedMs / 1000.0;
                if (resting(m_source->stripUrl(clip->sourceId, startSec, g.interval, kStripFrames, g.tileWidth,
                                               tileHeight)))
                    break;  // every tile of this clip comes from the strip that just failed
                fetchStrip(clip->sourceId, startSec, g.interval, kStripFrames, g.tileWidth, tileHeight, key);
                return;
            }
        }
    }
}

void MediaCache::fetchStrip(const QString &assetId, double startSec, double intervalSec, int count, int w, int h,
                            const QString &key)
{
    if (!available())
        return;
    // Marked before the call out: a source that answers at once clears the mark inside fetchBytes,
    // and an insert after that would leave the key blocked.
    m_stripsInFlight.insert(key);
    const QString url = m_source->stripUrl(assetId, startSec, intervalSec, count, w, h);
    const qint64 startMs = qint64(startSec * 1000);
    // The reply may come after the cache is gone; the QPointer is then null and the reply is
    // dropped.
    QPointer<MediaCache> self(this);
    emit stripRequested(key, url);
    m_source->fetchBytes(url, [self, key, url, startMs](const QByteArray &bytes, const QString &error) {
        if (self)
            self->onStrip(key, url, startMs, bytes, error);
    });
}

void MediaCache::onStrip(const QString &key, const QString &url, qint64 startMs, const QByteArray &bytes, const QString &error)
{
    m_stripsInFlight.remove(key);
    QImage image;
    if (error.isEmpty() && !bytes.isEmpty())
        image = QImage::fromData(bytes, "JPEG");
    // A failed tile counts as missing again; a later timer run asks anew.
    if (image.isNull()) {
        // Forgetting them just lets those urls be asked for again sooner.
        if (m_stripsResting.size() >= kMaxResting)
            m_stripsResting.clear();
        m_stripsResting.insert(url, QDeadlineTimer(kStripRetryMs));
        return;
    }
    m_stripsResting.remove(url);
    // Drawn onto the canvas's own format without a conversion per frame.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    m_strips.insert(key, image);
    m_stripStarts.insert(key, startMs);
    // Moves a refetched key to the end, so it is listed once. The order is that of arrival, since
    // strip() does not touch it, and eviction removes from all three containers to keep their keys
    // equal.
    m_stripOrder.removeAll(key);
    m_stripOrder.append(key);
    while (m_stripOrder.size() > kMaxStrips) {
        const QString oldest = m_stripOrder.takeFirst();
        m_strips.remove(oldest);
        m_stripStarts.remove(oldest);
    }
    emit changed();
}

// An expired entry is erased on the spot, so false means the url may be asked for now.
bool MediaCache::resting(const QString &url)
{
    const auto it = m_stripsResting.find(url);
    if (it == m_stripsResting.end())
        return false;
    if (!it->hasExpired())
        return true;
    m_stripsResting.erase(it);
    return false;
}

void MediaCache::fetchWave(const QString &assetId)
{
    if (!available() || m_waves.contains(assetId) || m_wavesInFlight.contains(assetId))
        return;
    m_wavesInFlight.insert(assetId);
    QPointer<MediaCache> self(this);
    emit waveRequested(assetId);
    m_source->fetchWaveform(assetId, [self, assetId](PeakList peaks, const QString &error) {
        if (self)
            self->onWave(assetId, std::move(peaks), error);
    });
}

void MediaCache::onWave(const QString &assetId, PeakList peaks, const QString &error)
{
    m_wavesInFlight.remove(assetId);
    // Nothing stored: the next paint of a clip of this asset asks again.
    if (!error.isEmpty() || peaks.isEmpty())
        return;
    m_waves.insert(assetId, std::move(peaks));
    // The serial is part of the image key, so images drawn from older peaks of the same asset no
    // longer match.
    m_waveSerials.insert(assetId, ++m_nextWaveSerial);
    // Past the limit everything goes, the wave just added included, and the byte count is reset
    // with the images it measures.
    if (m_waves.size() > kMaxWaves) {
        m_waves.clear();
        m_waveSerials.clear();
        m_waveImages.clear();
        m_waveImageBytes = 0;
    }
    emit changed();
}

const QImage *MediaCache::waveformImage(const QString &assetId, const CanvasClip &clip, const QRectF &box,
                                        QPoint *origin)
{
    const auto peaks = m_waves.constFind(assetId);
    if (peaks == m_waves.cend())
        return nullptr;
    *origin = QPoint(int(box.left()), int(std::floor(box.top())));
    // Whole pixels go into origin and the fraction into the key, so scrolling by whole pixels
    // finds the same image: a left edge of 120.25 and one of 121.25 both leave 0.25.
    const QRectF local = box.translated(-origin->x(), -origin->y());
    const WaveImageKey key{assetId,       m_waveSerials.value(assetId), clip.tlDur,   clip.srcStart, clip.speed,
                           local.width(), local.height(),               local.left(), local.top()};
    auto it = m_waveImages.find(key);
    if (it != m_waveImages.end())
        return &*it;
    QImage image(int(local.right()) + 2, int(std::ceil(local.bottom())) + 2, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return nullptr;
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintClipPeaks(p, *peaks, clip, local);
    // Copying an image with an active painter makes a deep copy, so painting ends before the
    // insert below.
    p.end();
    // Cleared before the insert, so the returned image survives, even one larger than the limit on
    // its own.
    if (m_waveImageBytes + image.sizeInBytes() > kMaxWaveImageBytes) {
        m_waveImages.clear();
        m_waveImageBytes = 0;
    }
    m_waveImageBytes += image.sizeInBytes();
    return &*m_waveImages.insert(key, image);
}

const QImage *MediaCache::strip(const QString &key) const
{
    const auto it = m_strips.constFind(key);
    return it == m_strips.cend() || it->isNull() ? nullptr : &*it;
}

const PeakList *MediaCache::peaks(const QString &assetId) const
{
    const auto it = m_waves.constFind(assetId);
    return it == m_waves.cend() ? nullptr : &*it;
}

} // namespace zelkor
