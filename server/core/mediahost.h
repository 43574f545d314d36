#pragma once

#include "core/serverapp.h"
#include "media/mediahost.h"

class QObject;

namespace zelkor {
class MediaService;
}

namespace zelkor::server {

class HttpServer;
class Store;

// The media work's view of the store: the active task's snapshot, events through the hub.
class StoreMediaHost : public zelkor::MediaHost {
public:
    explicit StoreMediaHost(Store* store) : m_store(store) {}

    QString workspaceRoot() const override;
    QJsonObject media(const QString& assetId) const override;
    QStringList mediaIds() const override;
    QJsonObject timeline(const QString& timelineId) const override;
    QStringList timelineIds() const override;
    QString newId(const QString& prefix) override;
    void addMediaWithTimeline(const QJsonObject& media, const QJsonObject& timeline) override;
    void setMediaFields(const QString& assetId, const QJsonObject& fields) override;
    void setAsr(const QString& timelineId, const QString& text, bool done) override;
    QJsonObject renders() const override;
    void setRender(const QString& renderId, const QJsonObject& record) override;
    void announce(const QString& text) override;
    void commit() override;
    void broadcast(const QString& event, const QJsonObject& data) override;

private:
    Store* m_store;
};

// Adds the media endpoints of `service` to the HTTP front.
void addMediaRoutes(HttpServer* http, zelkor::MediaService* service);

// Media work over the running backend's store, with its endpoints.
void registerMediaRoutes(const ServerContext& ctx);

}  // namespace zelkor::server
