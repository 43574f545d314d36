#include "controller/apiplayerbackend.h"

#include "api/apiclient.h"

namespace zelkor {

ApiPlayerBackend::ApiPlayerBackend(ApiClient *client)
    : m_client(client)
{
}

void ApiPlayerBackend::setClient(ApiClient *client)
{
    m_client = client;
}

ApiClient *ApiPlayerBackend::client() const
{
    return m_client;
}

QString ApiPlayerBackend::proxyUrl(const QString &assetId) const
{
    return m_client ? m_client->proxyUrl(assetId) : QString();
}

void ApiPlayerBackend::resolveProxy(const QString &assetId, ResolvedCallback done)
{
    if (!m_client) {
        done(QUrl(), QStringLiteral("no backend"));
        return;
    }
    m_client->resolveRedirects(m_client->proxyUrl(assetId), std::move(done));
}

void ApiPlayerBackend::postClientLog(const QString &level, const QString &message)
{
    if (m_client)
        m_client->postClientLog(level, message);
}

} // namespace zelkor
