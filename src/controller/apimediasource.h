#pragma once

#include "timeline/mediasource.h"

#include <QPointer>

namespace zelkor {

class ApiClient;

// The canvas's thumbnails and waveforms over the current API client. The connection hands it
// each new client; with none (or one already gone) nothing is available and requests are dropped.
class ApiMediaSource : public MediaSource {
public:
    explicit ApiMediaSource(ApiClient *client = nullptr);

    void setClient(ApiClient *client);

    bool isAvailable() const override;
    QString stripUrl(const QString &assetId, double startSec, double intervalSec, int count, int w,
                     int h) const override;
    void fetchBytes(const QString &url, qsizetype maxBytes, BytesReply reply) override;
    void fetchWaveform(const QString &assetId, qsizetype maxPairs, PeaksReply reply) override;

private:
    QPointer<ApiClient> m_client;
};

} // namespace zelkor
