#pragma once

#include "media/mediaservice.h"

#include <functional>

class QHttpServer;
class QHttpServerRequest;

namespace zelkor {

// Decides whether a request may be served at all; a refusal is answered with its status and text.
using RequestCheck = std::function<Refusal(const QHttpServerRequest& request, bool isPost)>;

// Loopback Host names only (DNS rebinding) and JSON bodies only on POST (cross-site forms).
Refusal checkLocalRequest(const QHttpServerRequest& request, bool isPost);

// The media and job endpoints: import, strips, waveforms, proxies, speech indexing, rendering.
void registerMediaRoutes(QHttpServer* server, MediaService* service, RequestCheck check = checkLocalRequest);

}  // namespace zelkor
