#pragma once

#include "core/requestframer.h"
#include "core/requestguard.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

class QIODevice;
class QTcpSocket;

namespace zelkor::server {

class HttpConnection;

// The one answer owed to one request. Move it to answer later; one that is dropped unanswered
// answers 500, so the requests behind it on the connection are not held up for ever.
class HttpResponder {
public:
    HttpResponder() = default;
    HttpResponder(HttpConnection* connection, quint64 sequence);
    HttpResponder(HttpResponder&& other) noexcept;
    HttpResponder& operator=(HttpResponder&& other) noexcept;
    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;
    ~HttpResponder();

    // A whole answer. A "Connection: close" among the headers closes the connection after it.
    void write(int status, const HttpHeaders& headers, const QByteArray& body);
    // An answer read from `device` (taken over, opened, of a known size) as the client takes it.
    void write(int status, const HttpHeaders& headers, QIODevice* device);
    // Hands the connection over for a stream the caller writes itself, status line included; the
    // connection then has no timeouts, no further requests and no place in the connection cap.
    QTcpSocket* takeSocket();
    // Whether the client is still there to be answered.
    bool isConnected() const;

private:
    void abandon();

    QPointer<HttpConnection> m_connection;
    quint64 m_sequence = 0;
};

// One client connection: reads its requests in order, hands each to the server's handler once
// the previous one is answered, and holds it to the limits and timeouts whatever the client sends.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, GuardedTcpServer* server);
    ~HttpConnection() override;

    QTcpSocket* socket() const { return m_socket; }
    // Nothing in progress: no request read, queued or being answered, no answer being written.
    bool waitingForRequest() const;
    // Since when it has been waiting for its next head (valid while waitingForRequest()).
    qint64 waitingSinceMs() const { return m_waitingSince; }
    // Has sent at least one whole head: a peer that completes requests, not a mere opener.
    bool hasSentRequest() const { return m_framer.headsSeen() > 0; }
    bool isStream() const { return m_stream; }
    // Ends the connection at once, to make room for others.
    void evict();

private:
    friend class HttpResponder;

    void onReadyRead();
    void readInput();
    void dispatch();
    bool throttled() const;
    void answer(quint64 sequence, int status, const HttpHeaders& headers, const QByteArray& body,
                QIODevice* device);
    void pumpDevice();
    void answerDone();
    QTcpSocket* becomeStream(quint64 sequence);
    void onBytesWritten();
    void onTimeout();
    void writeRefusal();
    void close();
    void linger();
    void shutdownWrite();
    void releaseBody();
    void leaveServer();
    void rearm();
    void startTimer(int kind, int ms);

    QTcpSocket* m_socket;
    QPointer<GuardedTcpServer> m_server;
    GuardLimits m_limits;
    RequestFramer m_framer;
    std::deque<ParsedRequest> m_queue;
    qint64 m_reserved = 0;  // body budget held by the queued requests and the body being received
    quint64 m_nextSequence = 1;
    quint64 m_answering = 0;  // the request whose answer is awaited, 0 for none
    bool m_inDispatch = false;
    bool m_closeAfterAnswer = false;
    bool m_continueOwed = false;
    std::unique_ptr<QIODevice> m_device;
    Refusal m_refusal;
    bool m_refusalWritten = false;
    qint64 m_drainLeft = 0;
    bool m_stream = false;
    bool m_closing = false;
    bool m_leftServer = false;
    bool m_lingering = false;
    bool m_writeShut = false;
    qint64 m_waitingSince = 0;
    QTimer m_timer;
    int m_timerKind = 0;
};

}  // namespace zelkor::server
