#pragma once

#include "core/httpconnection.h"
#include "core/requestguard.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QUrlQuery>

#include <functional>

namespace zelkor::server {

// One request as a route sees it, after the safety checks passed.
struct HttpRequest {
    const RequestHead& head;
    QString path;
    QUrlQuery query;
    QJsonObject json;  // the body of a POST, parsed; empty for GET

    QByteArray header(QByteArrayView lowerName) const { return head.header(lowerName); }
};

using RouteHandler = std::function<void(const HttpRequest& request, HttpResponder&& responder)>;
// Looks at a POST body before it is parsed; a non-empty text refuses the request with `status`.
using BodyCheck = std::function<QString(const QByteArray& body, int* status)>;

// The HTTP front: exact-path routes, and the checks every request passes first (Host, Origin,
// Content-Type, body size, JSON). Handlers may keep the responder to answer later.
class HttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBodyBytes = GuardLimits{}.maxBody;

    explicit HttpServer(QObject* parent = nullptr);

    // method is "GET" or "POST". A later route for the same method and path replaces the earlier.
    void addRoute(const QByteArray& method, const QString& path, RouteHandler handler, BodyCheck check = {});
    bool hasRoute(const QByteArray& method, const QString& path) const;

    // Listens with the connection limits; returns the bound port, 0 on failure.
    quint16 listenOn(const QHostAddress& address, quint16 port, QString* error,
                     const GuardLimits& limits = GuardLimits{});
    // A Host name accepted besides the loopback names (the listen address).
    void setListenHost(const QString& host) { m_listenHost = host.toLower(); }
    // Listening on every interface: any IP literal is a name of this machine, DNS names still are not.
    void setAcceptIpHosts(bool accept) { m_acceptIpHosts = accept; }

    static void replyText(HttpResponder& responder, int status, const QString& text);
    static void replyJson(HttpResponder& responder, const QJsonObject& json, int status = 200);
    static void replyBytes(HttpResponder& responder, int status, const QByteArray& contentType,
                           const QByteArray& body);

    static bool isLoopbackName(const QString& host);

private:
    void handle(ParsedRequest&& request, HttpResponder&& responder);
    QString checkHost(const RequestHead& head) const;

    struct Route {
        RouteHandler handler;
        BodyCheck check;
    };
    QHash<QString, QHash<QByteArray, Route>> m_routes;
    QString m_listenHost;
    bool m_acceptIpHosts = false;
};

}  // namespace zelkor::server
