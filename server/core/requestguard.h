#pragma once

#include "core/requestframer.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace zelkor::server {

// The bounds every connection is held to, whatever a client sends.
struct GuardLimits {
    qint64 maxHeader = 64 * 1024;
    qint64 maxBody = 64ll * 1024 * 1024;
    // Request bodies being received at once, over all connections.
    qint64 bodyBudget = 256ll * 1024 * 1024;
    // Open connections besides event streams (those have their own cap in the event hub).
    int maxConnections = 512;
    // From the first byte of a request (or from the connection) to the end of its head.
    int headerTimeoutMs = 10000;
    // A kept-alive connection without a request, or a body that stops arriving.
    int idleTimeoutMs = 60000;
};

class GuardedTcpServer;

// Sits in front of the HTTP parser on each connection and follows request framing, so that an
// oversized header or body is refused before it is buffered (the parser itself has no limit).
// It also ends connections that stall, and closes after the answer when the client asked for it.
class RequestGuard : public QObject {
    Q_OBJECT
public:
    RequestGuard(QTcpSocket* socket, GuardedTcpServer* server);
    ~RequestGuard() override;

    // The connection now carries an event stream: no timeouts, counted by the stream cap instead.
    void becomeStream();

private:
    void onReadyRead();
    void onBytesWritten();
    void onTimeout();
    void refuse(const Refusal& refusal, qint64 alreadyHere);
    void releaseBody();
    void rearm();

    QTcpSocket* m_socket;
    QPointer<GuardedTcpServer> m_server;
    GuardLimits m_limits;
    RequestFramer m_framer;
    QTimer m_timer;
    bool m_headTimerRunning = false;
    bool m_refused = false;
    bool m_stream = false;
    bool m_answerPending = false;
    bool m_closeAfterAnswer = false;
    qint64 m_drainLeft = 0;
    qint64 m_reserved = 0;
};

// Accepts connections with a guard on each, within the connection cap, and backs off for a moment
// when the process runs out of descriptors instead of retrying at once.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int kAcceptPauseMs = 200;

    explicit GuardedTcpServer(const GuardLimits& limits, QObject* parent = nullptr);

    const GuardLimits& limits() const { return m_limits; }
    // Takes `bytes` of the body budget; false when that would pass it.
    bool reserveBody(qint64 bytes);
    void releaseBody(qint64 bytes);
    qint64 bodyBytesReserved() const { return m_bodyReserved; }
    int openConnections() const { return m_open; }

    // Book-keeping of the guards.
    void connectionClosed(bool stream);
    void connectionBecameStream();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void onAcceptError(QAbstractSocket::SocketError error);
    static bool descriptorLeft();
    void pauseForDescriptors();

    GuardLimits m_limits;
    qint64 m_bodyReserved = 0;
    int m_open = 0;
    bool m_acceptPaused = false;
    bool m_reportedDescriptors = false;
};

// Marks the connection of `socket` as an event stream (see RequestGuard::becomeStream).
void markEventStream(QTcpSocket* socket);

}  // namespace zelkor::server
