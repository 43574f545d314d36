/*
 * Matches HTTP requests to handlers by exact path and method, after a fixed chain of checks.
 * handleRequest goes through Host, Origin, path and method, then for a POST the content type,
 * size, the route's own check and the JSON, and answers the first failure itself. A request that
 * passes reaches the handler, which takes over the responder. Routes must be added under the same
 * upper-case method names that methodName gives.
 */
#include "core/httpserver.h"

#include "core/requestguard.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

namespace zelkor::server {

using StatusCode = QHttpServerResponder::StatusCode;

// Header names are compared without regard to case, and the first match wins. An absent header and
// an empty one both give an empty array, so callers cannot tell them apart.
QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name)
{
    const QByteArray lower = name.toLower();
    for (const auto& [key, value] : request.headers()) {
        if (key.toLower() == lower)
            return value;
    }
    return {};
}

namespace {

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

// "host", "host:port", "[::1]:port" -> the host part, lower case, without brackets.
QString hostOnly(const QString& hostHeader)
{
    // "[::1]:8080" has its closing bracket at 4, so mid(1, 3) gives "::1"; "LocalHost:80" gives
    // "localhost". An unclosed bracket or a bare "::1" gives an empty text, which checkHost
    // refuses as a missing header.
    QString h = hostHeader.trimmed().toLower();
    if (h.startsWith('[')) {
        const int close = h.indexOf(']');
        return close > 0 ? h.mid(1, close - 1) : QString();
    }
    const int colon = h.indexOf(':');
    return colon >= 0 ? h.left(colon) : h;
}

}  // namespace

HttpServer::HttpServer(QObject* parent) : QAbstractHttpServer(parent) {}

bool HttpServer::isLoopbackName(const QString& host)
{
    // No name is looked up: setAddress takes only address literals. The dot in ".localhost" lets
    // "app.localhost" pass but not "mylocalhost".
    const QString h = host.toLower();
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress a;
    return a.setAddress(h) && a.isLoopback();
}

void HttpServer::addRoute(const QByteArray& method, const QString& path, RouteHandler handler, BodyCheck check)
{
    m_routes[path].insert(method, Route{std::move(handler), std::move(check)});
}

bool HttpServer::hasRoute(const QByteArray& method, const QString& path) const
{
    return m_routes.value(path).contains(method);
}

quint16 HttpServer::listenOn(const QHostAddress& address, quint16 port, QString* error, const GuardLimits& limits)
{
    auto* tcp = new GuardedTcpServer(limits, this);
    if (!tcp->listen(address, port)) {
        // The error text belongs to the server object, so it is read before the delete.
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return 0;
    }
    bind(tcp);
    // With port 0 the system picks a port, so the real one is asked back.
    return tcp->serverPort();
}

void HttpServer::replyBytes(QHttpServerResponder& responder, int status, const QByteArray& contentType,
                            const QByteArray& body)
{
    responder.write(body, {{"Content-Type", contentType}, {"Cache-Control", "no-store"}},
                    static_cast<StatusCode>(status));
}

void HttpServer::replyText(QHttpServerResponder& responder, int status, const QString& text)
{
    replyBytes(responder, status, "text/plain; charset=utf-8", text.toUtf8() + '\n');
}

void HttpServer::replyJson(QHttpServerResponder& responder, const QJsonObject& json, int status)
{
    replyBytes(responder, status, "application/json", QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QString HttpServer::checkHost(const QHttpServerRequest& request) const
{
    const QString host = hostOnly(QString::fromLatin1(headerValue(request, "host")));
    if (host.isEmpty())
        return QStringLiteral("missing Host header");
    if (isLoopbackName(host) || (!m_listenHost.isEmpty() && host == m_listenHost))
        return {};
    if (m_acceptIpHosts && !QHostAddress(host).isNull())
        return {};
    return QStringLiteral("host \"%1\" is not served here").arg(host);
}

// Returns true on every path, as each one has either written an answer or given the responder to a
// handler.
bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    if (const QString e = checkHost(request); !e.isEmpty()) {
        replyText(responder, 421, e);
        return true;
    }
    const QByteArray origin = headerValue(request, "origin");
    if (!origin.isEmpty()) {
        const QUrl o(QString::fromLatin1(origin));
        if (!(o.scheme() == QLatin1String("http") || o.scheme() == QLatin1String("https")) || !isLoopbackName(o.host())) {
            replyText(responder, 403, QStringLiteral("origin \"%1\" is not allowed").arg(QString::fromLatin1(origin)));
            return true;
        }
    }
    const QString path = request.url().path();
    const auto routes = m_routes.constFind(path);
    if (routes == m_routes.constEnd()) {
        replyText(responder, 404, QStringLiteral("not found: %1").arg(path));
        return true;
    }
    const QByteArray method = methodName(request.method());
    const auto route = routes->constFind(method);
    if (route == routes->constEnd()) {
        QStringList allowed;
        for (auto it = routes->begin(); it != routes->end(); ++it)
            allowed << QString::fromLatin1(it.key());
        // The hash has no fixed order; sorting keeps the Allow header the same from answer to
        // answer.
        allowed.sort();
        responder.write(QByteArray("method not allowed\n"),
                        {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", allowed.join(", ").toLatin1()}},
                        StatusCode::MethodNotAllowed);
        return true;
    }
    // `raw` refers to the request and `req` is a local, so a handler that answers later must copy
    // what it needs from both. `json` stays empty for methods other than POST.
    HttpRequest req{request, path, request.query(), {}};
    if (method == "POST") {
        // "Application/JSON; charset=utf-8" becomes "application/json". A missing header becomes
        // an empty text and gets 415, even when the body is empty.
        const QByteArray type = headerValue(request, "content-type").split(';').first().trimmed().toLower();
        if (type != "application/json") {
            replyText(responder, 415, QStringLiteral("POST bodies must be application/json"));
            return true;
        }
        const QByteArray body = request.body();
        // A body of exactly the limit still passes. The limit comes from the default GuardLimits,
        // so other limits given to listenOn do not change it.
        if (body.size() > kMaxBodyBytes) {
            replyText(responder, 413, QStringLiteral("request body too large"));
            return true;
        }
        if (route->check) {
            // A check that leaves `status` alone refuses with 400.
            int status = 400;
            if (const QString refused = route->check(body, &status); !refused.isEmpty()) {
                replyText(responder, status, refused);
                return true;
            }
        }
        // A blank body is let through and leaves `json` an empty object, so handlers must cope
        // with absent members.
        if (!body.trimmed().isEmpty()) {
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
            if (err.error != QJsonParseError::NoError) {
                replyText(responder, 400, QStringLiteral("invalid JSON: %1 at offset %2").arg(err.errorString()).arg(err.offset));
                return true;
            }
            if (!doc.isObject()) {
                replyText(responder, 400, QStringLiteral("invalid JSON: the body must be an object"));
                return true;
            }
            req.json = doc.object();
        }
    }
    route->handler(req, std::move(responder));
    return true;
}

// Qt calls this for a request that handleRequest did not take; the text is the same as for an
// unknown path there.
void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    replyText(responder, 404, QStringLiteral("not found: %1").arg(request.url().path()));
}

}  // namespace zelkor::server
