#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace zelkor {

using PeakList = QList<std::pair<float, float>>;

// What the canvas needs of the backend for thumbnails and waveforms. Implemented outside the
// timeline over the API client; every request answers once, on the GUI thread, with an error
// text that is empty on success.
class MediaSource {
public:
    using BytesReply = std::function<void(const QByteArray &bytes, const QString &error)>;
    using PeaksReply = std::function<void(PeakList peaks, const QString &error)>;

    virtual ~MediaSource() = default;
    // False while there is no backend to ask; nothing is requested then.
    virtual bool isAvailable() const = 0;
    virtual QString stripUrl(const QString &assetId, double startSec, double intervalSec, int count, int w,
                             int h) const = 0;
    // A reply larger than maxBytes fails.
    virtual void fetchBytes(const QString &url, qsizetype maxBytes, BytesReply reply) = 0;
    // A reply with more than maxPairs peaks fails; the peaks are read off the GUI thread.
    virtual void fetchWaveform(const QString &assetId, qsizetype maxPairs, PeaksReply reply) = 0;
};

} // namespace zelkor
