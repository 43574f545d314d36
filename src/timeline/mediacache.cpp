/*
 * Fetches, decodes and stores thumbnail strips and waveforms, and answers the painters from
 * memory. A strip goes from scheduleStripFetch through fetchStrip and onStripBytes to a decoder
 * thread, then back by a queued call to onStripDecoded, which stores it or puts its URL to rest.
 * Its slot in m_series is made when the request goes out, so covering already counts it and the
 * next scheduling run moves on. m_stripOrder and m_stripBytes track decoded strips and must change
 * together with their slots. Waveforms take a shorter path: fetchWave, onWave, then waveformImage,
 * which draws the stored peaks.
 */
#include "timeline/mediacache.h"

#include "timeline/mediapaint.h"
#include "timeline/mediatiles.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace zelkor {

namespace {

// Failed strips kept for their rest; more than this and all are forgotten at once.
constexpr int kMaxResting = 1024;
// Drawn waveforms beyond this many bytes are all dropped and drawn again as they are shown.
constexpr qint64 kMaxWaveImageBytes = 64 << 20;
// With two decodes running side by side, strips may finish in another order than they were
// requested; m_stripOrder follows the order of storing.
constexpr int kDecodeThreads = 2;

// Runs on a decoder thread: the declared size is checked before a single pixel is decoded.
QImage decodeStrip(const QByteArray &bytes, int count, int w, int h, QString *error)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    // Reads the size from the picture's header; the pixels are decoded by read() further down.
    const QSize declared = reader.size();
    if (!declared.isValid()) {
        *error = QStringLiteral("not a picture: %1").arg(reader.errorString());
        return {};
    }
    if (!stripSizeAcceptable(declared.width(), declared.height(), count, w, h)) {
        *error = QStringLiteral("the strip declares %1 x %2 px, more than %3 tiles of %4 x %5")
                     .arg(declared.width()).arg(declared.height()).arg(count).arg(w).arg(h);
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        *error = QStringLiteral("cannot decode: %1").arg(reader.errorString());
        return {};
    }
    // Drawn onto the canvas's own format without a conversion per frame.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    return image;
}

} // namespace

MediaCache::MediaCache(QObject *parent)
    : QObject(parent)
{
    m_decoders.setMaxThreadCount(kDecodeThreads);
}

MediaCache::~MediaCache()
{
    // Drops decodes that are queued but not started, so the pool's destructor has to wait for the
    // running ones alone.
    m_decoders.clear();
}

void MediaCache::setSource(MediaSource *source)
{
    m_source = source;
    // Replies and decodes carry the serial they were started under; raising it makes the strip
    // results still under way fail their check.
    ++m_sourceSerial;
    // Slots waiting for their image go, since their reply will be dropped and they would otherwise
    // count as covered for good. Decoded strips stay, with their entries in m_stripOrder and
    // m_stripBytes.
    for (auto series = m_series.begin(); series != m_series.end();) {
        for (auto it = series->begin(); it != series->end();)
            it = it->inFlight ? series->erase(it) : std::next(it);
        series = series->isEmpty() ? m_series.erase(series) : std::next(series);
    }
    m_stripsInFlight.clear();
    m_wavesInFlight.clear();
}

// A slot covers the tiles it asked for, whether or not its image has arrived. With intervalMs 500,
// a strip from 1000 with asked 4 holds tileMs 2900, as 1900 / 500 gives 3, but not 3000, which
// gives 4. intervalMs must be above zero.
const MediaCache::Strip *MediaCache::covering(const QString &series, qint64 tileMs, qint64 intervalMs,
                                              int tileWidth) const
{
    const auto s = m_series.constFind(series);
    if (s == m_series.cend() || s->isEmpty())
        return nullptr;
    // The strip starting last at or before the tile; earlier ones are looked at too, as a long
    // one may reach past a short one that starts after it.
    auto it = s->upperBound(tileMs);
    while (it != s->cbegin()) {
        --it;
        Q_UNUSED(tileWidth);
        if ((tileMs - it.key()) / intervalMs < it->asked)
            return &*it;
        if (tileMs - it.key() >= qint64(kMaxStripFrames) * intervalMs)
            break;  // no strip is that long
    }
    return nullptr;
}

void MediaCache::scheduleStripFetch(const CanvasState &state, double width)
{
    if (!state.hasLanes() || !state.ws || !available())
        return;
    const CanvasView &v = state.view;
    const double from = v.scrollSeconds;
    const double to = v.visibleEnd(width);
    for (const CanvasLane *lane : state.lanes()) {
        for (const CanvasClip *clip : lane->clips) {
            // A clip that merely touches an edge of the view passes this test; visibleTiles then
            // settles which tiles are meant.
            if (clip->kind != kinds::kVideo || from > clip->end() || to < clip->start())
                continue;
            const auto media = state.ws->media.constFind(clip->sourceId);
            if (media == state.ws->media.cend() || media->width <= 0)
                continue;
            // Tile width, interval and height must come out as in paintClipTiles, because they
            // form the series name; with a different one the painter would not find the strip
            // fetched here.
            const TileGeometry g = tileGeometry(*media, *clip, lane->height - 2, v.pixelsPerSecond);
            const int tileHeight = int(std::max(lane->height - 2, 4.0));
            const QString series = stripSeries(clip->sourceId, g.intervalMs, g.tileWidth, tileHeight);
            const TileRange tiles = visibleTiles(g, clip->start(), clip->end(), v.pixelsPerSecond, from, to);
            for (qint64 n = tiles.first; n <= tiles.last; ++n) {
                if (covering(series, g.tileStart(n), g.intervalMs, g.tileWidth))
                    continue;
                // A strip starts at the first tile it must cover; the tiles after it come with it.
                const qint64 startMs = g.tileStart(n);
                // The URL is the key of the rest list, so it has to be built from the same values
                // fetchStrip uses for its request.
                if (resting(m_source->stripUrl(clip->sourceId, startMs / 1000.0, g.interval, kStripFrames, g.tileWidth,
                                               tileHeight)))
                    break;  // the visible tiles of this clip come from the strip that just failed
                fetchStrip(clip->sourceId, startMs, g.intervalMs, g.interval, kStripFrames, g.tileWidth, tileHeight);
                return;
            }
        }
    }
}

void MediaCache::fetchStrip(const QString &assetId, qint64 startMs, qint64 intervalMs, double intervalSec, int count,
                            int w, int h)
{
    if (!available())
        return;
    // covering stops its walk back at kMaxStripFrames intervals, which is right only while no slot
    // asks for more than that.
    count = std::clamp(count, 1, kMaxStripFrames);
    StripRequest req;
    req.key = stripKey(assetId, startMs, intervalMs, w, h);
    req.series = stripSeries(assetId, intervalMs, w, h);
    req.url = m_source->stripUrl(assetId, startMs / 1000.0, intervalSec, count, w, h);
    req.startMs = startMs;
    req.count = count;
    req.w = w;
    req.h = h;
    // The slot is filled before the request leaves, so that covering finds it at once. If a
    // decoded strip already starts here, it is left alone and stays paintable until the new image
    // replaces it.
    Strip &slot = m_series[req.series][startMs];
    if (slot.image.isNull()) {
        slot.key = req.key;
        slot.startMs = startMs;
        slot.asked = count;
        slot.inFlight = true;
    }
    m_stripsInFlight.insert(req.key);
    // The reply may arrive after this cache is gone, so it holds a guarded pointer and not a plain
    // one.
    QPointer<MediaCache> self(this);
    const quint64 serial = m_sourceSerial;
    emit stripRequested(req.key, req.url);
    m_source->fetchBytes(req.url, stripReplyLimit(count, w, h),
                         [self, req, serial](const QByteArray &bytes, const QString &error) {
                             if (self && self->m_sourceSerial == serial)
                                 self->onStripBytes(req, bytes, error);
                         });
}

void MediaCache::onStripBytes(const StripRequest &req, const QByteArray &bytes, const QString &error)
{
    if (!error.isEmpty() || bytes.isEmpty()) {
        // Failures of the transfer take the same way out as failures of decoding: a null image
        // with a reason.
        onStripDecoded(req, QImage(), error.isEmpty() ? QStringLiteral("empty reply") : error);
        return;
    }
    // The source may change while the decode runs, so the serial is taken here and compared again
    // back on this object's thread.
    const quint64 serial = m_sourceSerial;
    m_decoders.start([this, req, bytes, serial] {
        QString why;
        const QImage image = decodeStrip(bytes, req.count, req.w, req.h, &why);
        // Posted to this object, which waits for its decoders before it goes.
        QMetaObject::invokeMethod(this, [this, req, image, why, serial] {
            if (m_sourceSerial == serial)
                onStripDecoded(req, image, why);
        }, Qt::QueuedConnection);
    });
}

void MediaCache::onStripDecoded(const StripRequest &req, const QImage &image, const QString &error)
{
    m_stripsInFlight.remove(req.key);
    // A failed strip counts as missing again; a later timer run asks anew once it has rested.
    if (image.isNull()) {
        const auto series = m_series.find(req.series);
        if (series != m_series.end()) {
            // Just a slot without an image is removed; an older strip that a repeated request
            // failed to replace stays stored.
            const auto it = series->find(req.startMs);
            if (it != series->end() && it->image.isNull())
                series->erase(it);
            if (series->isEmpty())
                m_series.erase(series);
        }
        if (m_stripsResting.size() >= kMaxResting)
            m_stripsResting.clear();
        m_stripsResting.insert(req.url, QDeadlineTimer(kStripRetryMs));
        emit stripRefused(req.key, error);
        return;
    }
    m_stripsResting.remove(req.url);
    Strip &slot = m_series[req.series][req.startMs];
    // A strip being replaced first gives back its bytes and its place in the order; otherwise it
    // would be counted twice and evicted by its old entry.
    if (!slot.image.isNull()) {
        m_stripBytes -= slot.image.sizeInBytes();
        m_stripOrder.removeAll(std::pair(req.series, req.startMs));
    }
    slot.key = req.key;
    slot.startMs = req.startMs;
    slot.image = image;
    slot.asked = req.count;
    slot.inFlight = false;
    m_stripBytes += image.sizeInBytes();
    m_stripOrder.append(std::pair(req.series, req.startMs));
    // The newest strip always stays, however small the limit.
    while (m_stripBytes > m_stripByteLimit && m_stripOrder.size() > 1) {
        const auto oldest = m_stripOrder.takeFirst();
        dropStrip(oldest.first, oldest.second);
    }
    emit changed();
}

// Takes the strip out of m_series and the byte count but not out of m_stripOrder, which the caller
// has done already. A series left empty goes too.
void MediaCache::dropStrip(const QString &series, qint64 startMs)
{
    const auto s = m_series.find(series);
    if (s == m_series.end())
        return;
    const auto it = s->find(startMs);
    if (it != s->end()) {
        m_stripBytes -= it->image.sizeInBytes();
        s->erase(it);
    }
    if (s->isEmpty())
        m_series.erase(s);
}

// Expired entries are removed when they are next asked about; no timer clears them.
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

// Safe to call on each paint: an asset whose peaks are stored or on their way is not requested
// again.
void MediaCache::fetchWave(const QString &assetId, double durationSec)
{
    if (!available() || m_waves.contains(assetId) || m_wavesInFlight.contains(assetId))
        return;
    m_wavesInFlight.insert(assetId);
    QPointer<MediaCache> self(this);
    emit waveRequested(assetId);
    m_source->fetchWaveform(assetId, maxPeakPairs(durationSec), [self, assetId](PeakList peaks, const QString &error) {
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
    // The size has to be read before the list is moved into m_waves.
    m_wavePairs += peaks.size();
    m_waves.insert(assetId, std::move(peaks));
    // A fresh serial for each stored list keeps images drawn from an earlier list of the same
    // asset from matching in waveformImage.
    m_waveSerials.insert(assetId, ++m_nextWaveSerial);
    // The list just stored is dropped with the rest: the 97th waveform leaves none. The repaint
    // that follows changed() requests again those it needs.
    if (m_waves.size() > kMaxWaves || m_wavePairs > kMaxWavePairs) {
        m_waves.clear();
        m_waveSerials.clear();
        m_waveImages.clear();
        m_waveImageBytes = 0;
        m_wavePairs = 0;
    }
    emit changed();
}

// The returned pointer leads into m_waveImages, so use it before the next call, which may insert
// or clear.
const QImage *MediaCache::waveformImage(const QString &assetId, const CanvasClip &clip, const QRectF &box,
                                        double clipLeft, double clipWidth, QPoint *origin)
{
    const auto peaks = m_waves.constFind(assetId);
    if (peaks == m_waves.cend())
        return nullptr;
    *origin = QPoint(int(box.left()), int(std::floor(box.top())));
    const QRectF local = box.translated(-origin->x(), -origin->y());
    const double localClipLeft = clipLeft - origin->x();
    // Positions are relative to the whole-pixel origin, so moving by whole pixels finds the same
    // image: left edges of 120.25 and 121.25 both leave 0.25. A changed fraction, zoom, trim or
    // speed gives a new key.
    const WaveImageKey key{assetId,       m_waveSerials.value(assetId), clip.tlDur,   clip.srcStart, clip.speed,
                           local.width(), local.height(),               local.left(), local.top(),
                           localClipLeft, clipWidth};
    auto it = m_waveImages.find(key);
    if (it != m_waveImages.end())
        return &*it;
    // The spare pixels take in the fractional offset and strokes at the edge: a local right of
    // 50.25 gives a width of 52.
    QImage image(int(local.right()) + 2, int(std::ceil(local.bottom())) + 2, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return nullptr;
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintClipPeaks(p, *peaks, clip, local, localClipLeft, clipWidth);
    p.end();
    // An image larger than the whole limit is still kept, as the test comes before its insertion.
    if (m_waveImageBytes + image.sizeInBytes() > kMaxWaveImageBytes) {
        m_waveImages.clear();
        m_waveImageBytes = 0;
    }
    m_waveImageBytes += image.sizeInBytes();
    return &*m_waveImages.insert(key, image);
}

// Searches all slots, since the map is ordered by series and start, not by full key. A strip still
// in flight gives null.
const QImage *MediaCache::strip(const QString &key) const
{
    for (const auto &series : m_series) {
        for (const Strip &s : series) {
            if (s.key == key)
                return s.image.isNull() ? nullptr : &s.image;
        }
    }
    return nullptr;
}

const QImage *MediaCache::tile(const QString &series, qint64 tileMs, int tileWidth, qint64 intervalMs, int *index) const
{
    const Strip *s = covering(series, tileMs, intervalMs, tileWidth);
    if (!s || s->image.isNull())
        return nullptr;
    const qint64 i = (tileMs - s->startMs) / intervalMs;
    // The reply may hold fewer frames than asked: with 160 px tiles an image 480 px wide has 3, so
    // index 5 gives null although covering counts that tile.
    if (i < 0 || i >= std::max(s->image.width() / std::max(tileWidth, 1), 1))
        return nullptr;
    *index = int(i);
    return &s->image;
}

QList<QString> MediaCache::stripKeys() const
{
    QList<QString> keys;
    keys.reserve(m_stripOrder.size());
    for (const auto &[series, start] : m_stripOrder)
        keys << m_series.value(series).value(start).key;
    return keys;
}

const PeakList *MediaCache::peaks(const QString &assetId) const
{
    const auto it = m_waves.constFind(assetId);
    return it == m_waves.cend() ? nullptr : &*it;
}

} // namespace zelkor
