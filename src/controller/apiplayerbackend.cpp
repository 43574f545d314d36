/*
 * Answers the player's requests through the current API client and keeps proxy resolutions alive
 * across a change of client. Each resolution waits in a shared table under its own number until an
 * answer removes it, and a new client is asked again for what is still there.
 */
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
    // A client that goes away never answers; whatever it was still resolving is asked again.
    if (client) {
        for (auto it = m_pending->cbegin(); it != m_pending->cend(); ++it)
            ask(it.key());
    }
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
    // Without a client the callback runs at once, before this call returns, and nothing is left in
    // the table.
    if (!m_client) {
        done(QUrl(), QStringLiteral("no backend"));
        return;
    }
    const quint64 id = ++m_nextResolve;
    m_pending->insert(id, {assetId, std::move(done)});
    ask(id);
}

void ApiPlayerBackend::ask(quint64 id)
{
    const auto entry = m_pending->constFind(id);
    if (entry == m_pending->cend() || !m_client)
        return;
    // The first answer, from whichever client gives it, is the one.
    m_client->resolveRedirects(m_client->proxyUrl(entry->assetId),
                               [pending = m_pending, id](const QUrl &url, const QString &error) {
                                   // After a change of client two answers may arrive for one id;
                                   // the later one finds no entry and is ignored.
                                   const auto it = pending->find(id);
                                   if (it == pending->end())
                                       return;
                                   // The callback is copied and its entry erased before the call,
                                   // so a callback that starts another resolution finds the table
                                   // settled.
                                   const ResolvedCallback done = it->done;
                                   pending->erase(it);
                                   done(url, error);
                               });
}

void ApiPlayerBackend::postClientLog(const QString &level, const QString &message)
{
    if (m_client)
        m_client->postClientLog(level, message);
}

} // namespace zelkor
