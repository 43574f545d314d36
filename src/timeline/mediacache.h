#pragma once

#include "timeline/canvasstate.h"
#include "timeline/mediasource.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <utility>

namespace zelkor {

// The canvas's thumbnail strips and waveforms: decoded images and peak lists kept in memory,
// the requests in flight, and which strip to ask for next. Strips are decoded off the GUI thread
// once, so painting only reads. Lives as long as its canvas; nothing but the size limits removes
// entries.
class MediaCache : public QObject {
    Q_OBJECT
public:
    // Decoded strips beyond this many bytes push out the oldest.
    static constexpr qint64 kDefaultStripBytes = qint64(96) << 20;
    static constexpr int kMaxWaves = 96;
    // Peaks of all stored waveforms together; past it all are dropped (8 bytes a pair).
    static constexpr qint64 kMaxWavePairs = qint64(8) << 20;
    // A strip that failed rests this long before any tile asks for it again, so that one
    // broken source cannot take every timer run from the clips after it.
    static constexpr int kStripRetryMs = 3000;

    explicit MediaCache(QObject *parent = nullptr);
    ~MediaCache() override;

    // Requests of an earlier source never answer once it is replaced, so they stop counting
    // as in flight.
    void setSource(MediaSource *source);
    MediaSource *source() const { return m_source; }
    void setStripByteLimit(qint64 bytes) { m_stripByteLimit = bytes; }

    // Asks for at most one strip: starting at the first visible tile of the first visible video
    // clip that no stored or requested strip covers.
    void scheduleStripFetch(const CanvasState &state, double width);
    void fetchStrip(const QString &assetId, qint64 startMs, qint64 intervalMs, double intervalSec, int count, int w,
                    int h);
    // durationSec bounds the peaks the reply may hold; 0 when unknown.
    void fetchWave(const QString &assetId, double durationSec = 0);

    // The strip stored under a strip key; null when there is none.
    const QImage *strip(const QString &key) const;
    // The strip of the series that holds the tile starting at tileMs, and the tile's index in it.
    const QImage *tile(const QString &series, qint64 tileMs, int tileWidth, qint64 intervalMs, int *index) const;
    // Null when the asset's peaks are not stored.
    const PeakList *peaks(const QString &assetId) const;

    // The strokes of the asset's waveform for this clip and box, drawn once and kept while
    // nothing they depend on changes; placed with its top left at *origin. Null when the
    // peaks are not stored.
    // clipLeft and clipWidth: where the whole clip lies, which may reach past the box.
    const QImage *waveformImage(const QString &assetId, const CanvasClip &clip, const QRectF &box, double clipLeft,
                                double clipWidth, QPoint *origin);

    // Stored strip keys, oldest first.
    QList<QString> stripKeys() const;
    qint64 stripBytes() const { return m_stripBytes; }
    bool stripInFlight(const QString &key) const { return m_stripsInFlight.contains(key); }
    bool stripsIdle() const { return m_stripsInFlight.isEmpty(); }
    int waveCount() const { return int(m_waves.size()); }
    bool waveInFlight(const QString &assetId) const { return m_wavesInFlight.contains(assetId); }

signals:
    // A strip or waveform was stored: the canvas repaints.
    void changed();
    void stripRequested(const QString &key, const QString &url);
    // A strip reply could not be used: an error, a picture that is not one, or larger than asked.
    void stripRefused(const QString &key, const QString &reason);
    void waveRequested(const QString &assetId);

private:
    struct WaveImageKey {
        QString assetId;
        quint64 serial;
        qint64 tlDur;
        qint64 srcStart;
        double speed;
        double width;
        double height;
        double left;  // fraction of a pixel
        double top;   // fraction of a pixel
        double clipLeft;  // relative to the image
        double clipWidth;

        bool operator==(const WaveImageKey &o) const = default;
    };
    friend size_t qHash(const WaveImageKey &k, size_t seed)
    {
        return qHashMulti(seed, k.assetId, k.serial, k.tlDur, k.srcStart, k.speed, k.width, k.height, k.left, k.top,
                          k.clipLeft, k.clipWidth);
    }
    struct Strip {
        QString key;
        qint64 startMs = 0;
        QImage image;
        // Tiles asked for: they count as covered even when the reply holds fewer (the end of the
        // media), so that they are not asked for again and again.
        int asked = 0;
        bool inFlight = false;
    };
    struct StripRequest {
        QString key;
        QString series;
        QString url;
        qint64 startMs = 0;
        int count = 0;
        int w = 0;
        int h = 0;
    };

    void onStripBytes(const StripRequest &req, const QByteArray &bytes, const QString &error);
    void onStripDecoded(const StripRequest &req, const QImage &image, const QString &error);
    void onWave(const QString &assetId, PeakList peaks, const QString &error);
    bool available() const { return m_source && m_source->isAvailable(); }
    bool resting(const QString &url);
    // The stored or requested strip of the series that holds the tile at tileMs.
    const Strip *covering(const QString &series, qint64 tileMs, qint64 intervalMs, int tileWidth) const;
    void dropStrip(const QString &series, qint64 startMs);

    MediaSource *m_source = nullptr;
    // Strips by series, then by their first tile; those in flight hold no image yet.
    QHash<QString, QMap<qint64, Strip>> m_series;
    QList<std::pair<QString, qint64>> m_stripOrder;  // stored strips (series, start), oldest first
    qint64 m_stripBytes = 0;
    qint64 m_stripByteLimit = kDefaultStripBytes;
    QSet<QString> m_stripsInFlight;
    QHash<QString, QDeadlineTimer> m_stripsResting;  // failed strip URLs, until they may be asked again
    quint64 m_sourceSerial = 0;  // replies of an earlier source are dropped
    QHash<QString, PeakList> m_waves;
    qint64 m_wavePairs = 0;
    QHash<QString, quint64> m_waveSerials;  // which stored list an asset's peaks are
    quint64 m_nextWaveSerial = 0;
    QHash<WaveImageKey, QImage> m_waveImages;
    qint64 m_waveImageBytes = 0;
    QSet<QString> m_wavesInFlight;
    // Last, so that it is destroyed first: its destructor waits for the decodes still running,
    // which post their results to this object.
    QThreadPool m_decoders;
};

} // namespace zelkor
