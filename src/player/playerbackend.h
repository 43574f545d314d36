#pragma once

#include <QString>

namespace zelkor {

// What the player needs of the backend: where an asset's edit proxy is served, and the
// backend's client log for playback failures. Implemented outside the player over the API client.
class PlayerBackend {
public:
    virtual ~PlayerBackend() = default;
    virtual QString proxyUrl(const QString &assetId) const = 0;
    virtual void postClientLog(const QString &level, const QString &message) = 0;
};

} // namespace zelkor
