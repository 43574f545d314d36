#pragma once

#include "core/requestframer.h"

#include <QList>
#include <QPair>
#include <QTcpServer>

#include <functional>

namespace zelkor::server {

class HttpConnection;
class HttpResponder;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The bounds every connection is held to, whatever a client sends.
struct GuardLimits {
    qint64 maxHeader = 64 * 1024;
    qint64 maxBody = 64ll * 1024 * 1024;
    // Request bodies being received or waiting to be handled, over all connections.
    qint64 bodyBudget = 256ll * 1024 * 1024;
    // Open connections besides event streams (those have their own cap in the event hub).
    int maxConnections = 512;
    // From the first byte of a request (or from the connection) to the end of its head.
    int headerTimeoutMs = 10000;
    // A kept-alive connection without a request, a body that stops arriving, an answer not taken.
    int idleTimeoutMs = 60000;
};

// Accepts connections within the connection cap and the process's descriptors. When either runs
// out, the connection that has waited longest for a head is closed to make room, and connections
// that have not sent a whole head yet may take only part of the cap, so that slow openers cannot
// keep out a client that sends its requests.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(ParsedRequest&& request, HttpResponder&& responder)>;
    static constexpr int kAcceptPauseMs = 200;

    GuardedTcpServer(const GuardLimits& limits, Handler handler, QObject* parent = nullptr);
    ~GuardedTcpServer() override;

    const GuardLimits& limits() const { return m_limits; }
    // Openers (connections without a whole head yet) are held to this many.
    int openerCap() const { return m_limits.maxConnections - m_limits.maxConnections / 4; }
    // Takes `bytes` of the body budget; false when that would pass it.
    bool reserveBody(qint64 bytes);
    void releaseBody(qint64 bytes);
    qint64 bodyBytesReserved() const { return m_bodyReserved; }
    int openConnections() const { return m_open; }

    // Book-keeping of the connections.
    void handle(ParsedRequest&& request, HttpResponder&& responder);
    void connectionClosed(HttpConnection* connection);
    void connectionBecameStream();

protected:
    void incomingConnection(qintptr handle) override;

private:
    bool evictLongestWaiting(bool openersOnly);
    void onAcceptError(QAbstractSocket::SocketError error);
    static bool descriptorLeft();
    void makeRoomForDescriptors();
    void pauseForDescriptors();

    GuardLimits m_limits;
    Handler m_handler;
    QList<HttpConnection*> m_connections;
    qint64 m_bodyReserved = 0;
    int m_open = 0;
    bool m_acceptPaused = false;
    bool m_reportedDescriptors = false;
    bool m_closing = false;
};

// A whole plain-text answer that closes the connection, for refusals outside any route.
QByteArray plainAnswer(int status, const QByteArray& text);
// The reason phrase of a status code.
QByteArray statusReason(int status);

}  // namespace zelkor::server
