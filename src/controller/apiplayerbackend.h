#pragma once

#include "player/playerbackend.h"

#include <QHash>
#include <QPointer>

#include <memory>

namespace zelkor {

class ApiClient;

// The player's view of the backend over the current API client. The connection hands it each
// new client, so the player follows a reconnect to a new address; with no client (or a client
// already gone) there is no proxy address and log reports are dropped.
class ApiPlayerBackend : public PlayerBackend {
public:
    explicit ApiPlayerBackend(ApiClient *client = nullptr);

    void setClient(ApiClient *client);
    ApiClient *client() const;

    QString proxyUrl(const QString &assetId) const override;
    void resolveProxy(const QString &assetId, ResolvedCallback done) override;
    void postClientLog(const QString &level, const QString &message) override;

private:
    void ask(quint64 id);

    struct Resolving {
        QString assetId;
        ResolvedCallback done;
    };
    QPointer<ApiClient> m_client;
    // Shared with the callbacks handed to clients, which may answer after this is gone.
    std::shared_ptr<QHash<quint64, Resolving>> m_pending = std::make_shared<QHash<quint64, Resolving>>();
    quint64 m_nextResolve = 0;
};

} // namespace zelkor
