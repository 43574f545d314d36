#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace zelkor {

// What the player needs of the backend: where an asset's edit proxy is served, and the
// backend's client log for playback failures. Implemented outside the player over the API client.
class PlayerBackend {
public:
    // The URL to hand a media player, or the reason there is none; called once.
    using ResolvedCallback = std::function<void(const QUrl &url, const QString &error)>;

    virtual ~PlayerBackend() = default;
    virtual QString proxyUrl(const QString &assetId) const = 0;
    // Follows the proxy URL's redirects as far as they stay with the backend (same scheme, host
    // and port); a media player handed the answer never goes elsewhere.
    virtual void resolveProxy(const QString &assetId, ResolvedCallback done) = 0;
    virtual void postClientLog(const QString &level, const QString &message) = 0;
};

} // namespace zelkor
