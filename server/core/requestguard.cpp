/*
 * Admits connections and decides which one gives way when places or file descriptors run out.
 * incomingConnection() wraps each socket in an HttpConnection, first evicting a waiting one or
 * answering 503 when the cap is reached. m_open counts the connections that are not event streams,
 * while m_connections holds both kinds; request bodies draw on one shared budget. A shortage of
 * descriptors, found by a probe after an accept or through an accept error, leads to an eviction
 * or, failing that, to a pause that a timer ends.
 */
#include "core/requestguard.h"

#include "core/httpconnection.h"

#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace zelkor::server {

QByteArray statusReason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: break;
    }
    // Unlisted codes get a phrase by class: 599 gives "Server Error", 418 "Client Error" and 302
    // just "Status".
    if (status >= 500)
        return "Server Error";
    if (status >= 400)
        return "Client Error";
    return "Status";
}

QByteArray plainAnswer(int status, const QByteArray& text)
{
    // The added newline is part of the body, so "busy" is announced with a Content-Length of 5.
    const QByteArray body = text + '\n';
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusReason(status)
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

GuardedTcpServer::GuardedTcpServer(const GuardLimits& limits, Handler handler, QObject* parent)
    : QTcpServer(parent), m_limits(limits), m_handler(std::move(handler))
{
    connect(this, &QTcpServer::acceptError, this, &GuardedTcpServer::onAcceptError);
}

GuardedTcpServer::~GuardedTcpServer()
{
    // The connections go first, while the book-keeping they report to is still whole.
    m_closing = true;
    // Deletion walks a copy, so nothing a dying connection does to m_connections can disturb the
    // loop. With m_closing set, connectionClosed() returns at once.
    const QList<HttpConnection*> connections = m_connections;
    m_connections.clear();
    qDeleteAll(connections);
}

bool GuardedTcpServer::reserveBody(qint64 bytes)
{
    // Checked before adding, so a refused reservation changes nothing. With the default budget of
    // 256 MiB four bodies of 64 MiB fit exactly, and a fifth has to wait for a release.
    if (m_bodyReserved + bytes > m_limits.bodyBudget)
        return false;
    m_bodyReserved += bytes;
    return true;
}

void GuardedTcpServer::releaseBody(qint64 bytes)
{
    m_bodyReserved = std::max<qint64>(0, m_bodyReserved - bytes);
}

void GuardedTcpServer::handle(ParsedRequest&& request, HttpResponder&& responder)
{
    // Calling an empty std::function would throw.
    if (m_handler)
        m_handler(std::move(request), std::move(responder));
}

void GuardedTcpServer::connectionClosed(HttpConnection* connection)
{
    if (m_closing)
        return;
    // A stream gave up its place in connectionBecameStream(); counting it again here would make
    // m_open too low.
    if (m_connections.removeOne(connection) && !connection->isStream())
        --m_open;
}

void GuardedTcpServer::connectionBecameStream()
{
    // The connection stays in m_connections, so the destructor still deletes it.
    --m_open;
}

bool GuardedTcpServer::evictLongestWaiting(bool openersOnly)
{
    HttpConnection* victim = nullptr;
    for (HttpConnection* c : std::as_const(m_connections)) {
        // Connections busy with a request are passed over. With openersOnly, so are those that
        // have already sent one and are idle between requests.
        if (!c->waitingForRequest() || (openersOnly && c->hasSentRequest()))
            continue;
        if (!victim || c->waitingSinceMs() < victim->waitingSinceMs())
            victim = c;
    }
    if (!victim)
        return false;
    victim->evict();
    return true;
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // With the default of 512 connections openerCap() is 512 - 128 = 384, so an arrival that finds
    // 384 openers evicts one of them before it is admitted.
    const auto openers = std::count_if(m_connections.cbegin(), m_connections.cend(), [](const HttpConnection* c) {
        return !c->isStream() && !c->hasSentRequest();
    });
    // Openers have their share; the others stay for peers that send their requests.
    if (openers >= openerCap())
        evictLongestWaiting(true);
    // The order matters: evictions are tried only at the cap, openers go before kept-alive
    // connections, and the refusal follows only when neither kind has one waiting.
    if (m_open >= m_limits.maxConnections && !evictLongestWaiting(true) && !evictLongestWaiting(false)) {
        // Every place is busy with a request: refused at once, with a word why.
        socket->setParent(this);
        // No HttpConnection owns this socket, so it deletes itself once disconnected. The timer
        // covers a peer that does not let the close finish.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(m_limits.headerTimeoutMs, socket, [socket] { socket->abort(); });
        socket->write(plainAnswer(503, "busy: too many open connections"));
        socket->disconnectFromHost();
        return;
    }
    ++m_open;
    m_connections.append(new HttpConnection(socket, this));
    if (!descriptorLeft())
        makeRoomForDescriptors();
    else
        m_reportedDescriptors = false;
}

bool GuardedTcpServer::descriptorLeft()
{
#ifdef Q_OS_UNIX
    const int probe = ::dup(0);
    if (probe >= 0) {
        ::close(probe);
        return true;
    }
    // Only these two errors mean that the process or the system has run out. Others, such as a
    // closed descriptor 0, say nothing about room and count as having some.
    return errno != EMFILE && errno != ENFILE;
#else
    return true;
#endif
}

void GuardedTcpServer::makeRoomForDescriptors()
{
    // One message per shortage; the flag is cleared when a later probe finds a free descriptor.
    if (!m_reportedDescriptors)
        std::fprintf(stderr, "zelkor: out of file descriptors with %d connections open; "
                             "closing those that waited longest for a request\n", m_open);
    m_reportedDescriptors = true;
    // One descriptor kept free, so that the next client is accepted and served at once.
    if (!evictLongestWaiting(true) && !evictLongestWaiting(false))
        pauseForDescriptors();
}

void GuardedTcpServer::pauseForDescriptors()
{
    // Keeps a single timer running, however often the shortage is noticed.
    if (m_acceptPaused)
        return;
    // Every connection is busy with a request. With no descriptor left, accept fails while the
    // listening socket stays readable, and the socket engine would retry at once: stop accepting
    // until connections that end make room. Waiting clients stay in the listen queue meanwhile.
    m_acceptPaused = true;
    pauseAccepting();
    QTimer::singleShot(kAcceptPauseMs, this, [this] {
        // Cleared before makeRoomForDescriptors(), which may need to pause again. If it does, a
        // new timer is running and this one must not resume accepting.
        m_acceptPaused = false;
        if (descriptorLeft()) {
            m_reportedDescriptors = false;
        } else {
            makeRoomForDescriptors();
            if (m_acceptPaused)
                return;
        }
        resumeAccepting();
    });
}

void GuardedTcpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    if (error != QAbstractSocket::SocketResourceError)
        return;
    makeRoomForDescriptors();
    // If a pause was started, its timer resumes accepting; resuming here would undo it.
    if (!m_acceptPaused)
        resumeAccepting();
}

}  // namespace zelkor::server
