/*
 * Checks each parsed request and passes it to the handler registered for its path and method.
 * Every listener made by listenOn feeds the same handle(), which tests Host, Origin, path and
 * method in that order and, for a POST, then content type, size, the route's own body check and
 * JSON. The first test that fails sends the answer and ends the work, so a handler runs only once
 * all have passed. The route table and the host settings are read anew for each request, so a
 * change applies from the next one.
 */
#include "core/httpserver.h"

#include <QJsonDocument>
#include <QStringList>
#include <QUrl>

namespace zelkor::server {

namespace {

// "host", "host:port", "[::1]:port" -> the host part, lower case, without brackets.
QString hostOnly(const QString& hostHeader)
{
    QString h = hostHeader.trimmed().toLower();
    if (h.startsWith('[')) {
        // "[::1]:8080" has its closing bracket at index 4, so mid(1, 3) gives "::1". Without a
        // closing bracket the result is empty, which checkHost refuses.
        const int close = h.indexOf(']');
        return close > 0 ? h.mid(1, close - 1) : QString();
    }
    const int colon = h.indexOf(':');
    return colon >= 0 ? h.left(colon) : h;
}

}  // namespace

HttpServer::HttpServer(QObject* parent) : QObject(parent) {}

bool HttpServer::isLoopbackName(const QString& host)
{
    const QString h = host.toLower();
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress a;
    return a.setAddress(h) && a.isLoopback();
}

void HttpServer::addRoute(const QByteArray& method, const QString& path, RouteHandler handler, BodyCheck check)
{
    // Grouping methods under their path lets handle() tell an unknown path (404) from a wrong
    // method (405).
    m_routes[path].insert(method, Route{std::move(handler), std::move(check)});
}

bool HttpServer::hasRoute(const QByteArray& method, const QString& path) const
{
    return m_routes.value(path).contains(method);
}

quint16 HttpServer::listenOn(const QHostAddress& address, quint16 port, QString* error, const GuardLimits& limits)
{
    auto* tcp = new GuardedTcpServer(
        limits, [this](ParsedRequest&& request, HttpResponder&& responder) { handle(std::move(request), std::move(responder)); },
        this);
    if (!tcp->listen(address, port)) {
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return 0;
    }
    // For port 0 the system picks a free port, so the bound one is read back.
    return tcp->serverPort();
}

void HttpServer::replyBytes(HttpResponder& responder, int status, const QByteArray& contentType,
                            const QByteArray& body)
{
    responder.write(status, {{"Content-Type", contentType}, {"Cache-Control", "no-store"}}, body);
}

void HttpServer::replyText(HttpResponder& responder, int status, const QString& text)
{
    replyBytes(responder, status, "text/plain; charset=utf-8", text.toUtf8() + '\n');
}

void HttpServer::replyJson(HttpResponder& responder, const QJsonObject& json, int status)
{
    replyBytes(responder, status, "application/json", QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QString HttpServer::checkHost(const RequestHead& head) const
{
    const QString host = hostOnly(QString::fromLatin1(head.header("host")));
    if (host.isEmpty())
        return QStringLiteral("missing Host header");
    // Both sides are already lower case, and the port has been cut off, so it plays no part.
    if (isLoopbackName(host) || (!m_listenHost.isEmpty() && host == m_listenHost))
        return {};
    if (m_acceptIpHosts && !QHostAddress(host).isNull())
        return {};
    return QStringLiteral("host \"%1\" is not served here").arg(host);
}

void HttpServer::handle(ParsedRequest&& request, HttpResponder&& responder)
{
    const RequestHead& head = request.head;
    if (const QString e = checkHost(head); !e.isEmpty())
        return replyText(responder, 421, e);
    const QByteArray origin = head.header("origin");
    // Clients other than browsers usually send no Origin and pass; "null" has no scheme and is
    // refused.
    if (!origin.isEmpty()) {
        const QUrl o(QString::fromLatin1(origin));
        if (!(o.scheme() == QLatin1String("http") || o.scheme() == QLatin1String("https")) || !isLoopbackName(o.host()))
            return replyText(responder, 403, QStringLiteral("origin \"%1\" is not allowed").arg(QString::fromLatin1(origin)));
    }
    // The split comes before decoding, so an encoded question mark stays in the path: "/a%3Fb?x=1"
    // gives path "/a?b" and query "x=1".
    const qsizetype mark = head.target.indexOf('?');
    const QString path = QUrl::fromPercentEncoding(mark < 0 ? head.target : head.target.left(mark));
    const auto routes = m_routes.constFind(path);
    if (routes == m_routes.constEnd())
        return replyText(responder, 404, QStringLiteral("not found: %1").arg(path));
    const QByteArray& method = head.method;
    const auto route = routes->constFind(method);
    if (route == routes->constEnd()) {
        QStringList allowed;
        for (auto it = routes->begin(); it != routes->end(); ++it)
            allowed << QString::fromLatin1(it.key());
        // Hash order is arbitrary; sorting keeps the Allow header stable.
        allowed.sort();
        responder.write(405, {{"Content-Type", "text/plain; charset=utf-8"}, {"Allow", allowed.join(", ").toLatin1()}},
                        "method not allowed\n");
        return;
    }
    // req.head refers into request, so a handler that answers later must copy what it needs from
    // it before returning.
    HttpRequest req{head, path, QUrlQuery(mark < 0 ? QString() : QString::fromLatin1(head.target.mid(mark + 1))), {}};
    if (method == "POST") {
        const QByteArray type = head.header("content-type").split(';').first().trimmed().toLower();
        if (type != "application/json") {
            replyText(responder, 415, QStringLiteral("POST bodies must be application/json"));
            return;
        }
        const QByteArray& body = request.body;
        if (body.size() > kMaxBodyBytes) {
            replyText(responder, 413, QStringLiteral("request body too large"));
            return;
        }
        if (route->check) {
            // Stands unless the check sets another status along with its text.
            int status = 400;
            if (const QString refused = route->check(body, &status); !refused.isEmpty()) {
                replyText(responder, status, refused);
                return;
            }
        }
        // A blank body skips parsing, so the handler sees the same empty object as for "{}".
        if (!body.trimmed().isEmpty()) {
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
            if (err.error != QJsonParseError::NoError) {
                replyText(responder, 400, QStringLiteral("invalid JSON: %1 at offset %2").arg(err.errorString()).arg(err.offset));
                return;
            }
            if (!doc.isObject()) {
                replyText(responder, 400, QStringLiteral("invalid JSON: the body must be an object"));
                return;
            }
            req.json = doc.object();
        }
    }
    // route points into m_routes, so a handler must not add routes while it runs.
    route->handler(req, std::move(responder));
}

}  // namespace zelkor::server
