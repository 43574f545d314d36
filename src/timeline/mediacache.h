#pragma once

#include "timeline/canvasstate.h"
#include "timeline/mediasource.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRectF>
#include <QSet>
#include <QString>

namespace zelkor {

// The canvas's thumbnail strips and waveforms: decoded images and peak lists kept in memory,
// the requests in flight, and which strip to ask for next. Replies are decoded here once, so
// painting only reads. Lives as long as its canvas; nothing but the size limits removes entries.
class MediaCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxStrips = 48;
    static constexpr int kMaxWaves = 96;
    // A strip that failed rests this long before any tile asks for it again, so that one
    // broken source cannot take every timer run from the clips after it.
    static constexpr int kStripRetryMs = 3000;

    explicit MediaCache(QObject *parent = nullptr);

    // Requests of an earlier source never answer once it is replaced, so they stop counting
    // as in flight.
    void setSource(MediaSource *source);
    MediaSource *source() const { return m_source; }

    // Asks for at most one strip: the first missing tile of the first visible video clip.
    void scheduleStripFetch(const CanvasState &state, double width);
    void fetchStrip(const QString &assetId, double startSec, double intervalSec, int count, int w, int h,
                    const QString &key);
    void fetchWave(const QString &assetId);

    // Null when no strip is stored under the key.
    const QImage *strip(const QString &key) const;
    qint64 stripStart(const QString &key, qint64 fallback) const { return m_stripStarts.value(key, fallback); }
    // Null when the asset's peaks are not stored.
    const PeakList *peaks(const QString &assetId) const;

    // The strokes of the asset's waveform for this clip and box, drawn once and kept while
    // nothing they depend on changes; placed with its top left at *origin. Null when the
    // peaks are not stored.
    const QImage *waveformImage(const QString &assetId, const CanvasClip &clip, const QRectF &box, QPoint *origin);

    // Stored strip keys, oldest first.
    const QList<QString> &stripKeys() const { return m_stripOrder; }
    bool stripInFlight(const QString &key) const { return m_stripsInFlight.contains(key); }
    int waveCount() const { return int(m_waves.size()); }
    bool waveInFlight(const QString &assetId) const { return m_wavesInFlight.contains(assetId); }

signals:
    // A strip or waveform was stored: the canvas repaints.
    void changed();
    void stripRequested(const QString &key, const QString &url);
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

        bool operator==(const WaveImageKey &o) const = default;
    };
    friend size_t qHash(const WaveImageKey &k, size_t seed)
    {
        return qHashMulti(seed, k.assetId, k.serial, k.tlDur, k.srcStart, k.speed, k.width, k.height, k.left, k.top);
    }

    void onStrip(const QString &key, const QString &url, qint64 startMs, const QByteArray &bytes, const QString &error);
    void onWave(const QString &assetId, PeakList peaks, const QString &error);
    bool available() const { return m_source && m_source->isAvailable(); }
    bool resting(const QString &url);

    MediaSource *m_source = nullptr;
    QHash<QString, QImage> m_strips;
    QHash<QString, qint64> m_stripStarts;
    QList<QString> m_stripOrder;  // oldest first
    QSet<QString> m_stripsInFlight;
    QHash<QString, QDeadlineTimer> m_stripsResting;  // failed strip URLs, until they may be asked again
    QHash<QString, PeakList> m_waves;
    QHash<QString, quint64> m_waveSerials;  // which stored list an asset's peaks are
    quint64 m_nextWaveSerial = 0;
    QHash<WaveImageKey, QImage> m_waveImages;
    qint64 m_waveImageBytes = 0;
    QSet<QString> m_wavesInFlight;
};

} // namespace zelkor
