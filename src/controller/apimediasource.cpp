/*
 * Forwards the canvas's thumbnail and waveform requests to whichever API client is current. The
 * client is held through a QPointer, so a destroyed one reads as null and needs no notice here.
 */
#include "controller/apimediasource.h"

#include "api/apiclient.h"

namespace zelkor {

ApiMediaSource::ApiMediaSource(ApiClient *client)
    : m_client(client)
{
}

void ApiMediaSource::setClient(ApiClient *client)
{
    m_client = client;
}

bool ApiMediaSource::isAvailable() const
{
    return m_client != nullptr;
}

QString ApiMediaSource::stripUrl(const QString &assetId, double startSec, double intervalSec, int count, int w,
                                 int h) const
{
    return m_client ? m_client->stripUrl(assetId, startSec, intervalSec, count, w, h) : QString();
}

void ApiMediaSource::fetchBytes(const QString &url, qsizetype maxBytes, BytesReply reply)
{
    // Without a client the reply is dropped uncalled, so a caller must not count on an answer to
    // each request.
    if (m_client)
        m_client->fetchBytes(url, std::move(reply), maxBytes);
}

void ApiMediaSource::fetchWaveform(const QString &assetId, qsizetype maxPairs, PeaksReply reply)
{
    if (m_client)
        m_client->fetchWaveform(assetId, std::move(reply), maxPairs);
}

} // namespace zelkor
