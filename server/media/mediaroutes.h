#pragma once

#include "core/httpconnection.h"
#include "media/mediaservice.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QUrlQuery>
#include <functional>

namespace zelkor {

// A request that already passed the server's checks (loopback Host, JSON body on POST).
struct MediaRequest {
    QUrlQuery query;
    QJsonObject json;
    QByteArray range;  // the Range header, if any
};
using MediaHandler = std::function<void(const MediaRequest& request, server::HttpResponder&& responder)>;

struct MediaRoute {
    QByteArray method;  // "GET" or "POST"
    QString path;
    MediaHandler handler;
};

// The media and job endpoints: import, strips, waveforms, proxies, speech indexing, rendering.
// Handlers may answer later; an answer for a client that has gone is dropped.
QList<MediaRoute> mediaRoutes(MediaService* service);

}  // namespace zelkor
