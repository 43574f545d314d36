#include "core/requestguard.h"

#include <QTcpSocket>

#include <cerrno>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace zelkor::server {

namespace {

// A refused body is read and dropped up to this much, so the client gets to read the answer.
constexpr qint64 kMaxDrainBytes = 256ll * 1024 * 1024;

QByteArray plainAnswer(int status, const QByteArray& reason, const QByteArray& text)
{
    const QByteArray body = text + '\n';
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

RequestGuard::RequestGuard(QTcpSocket* socket, GuardedTcpServer* server)
    : QObject(socket),
      m_socket(socket),
      m_server(server),
      m_limits(server->limits()),
      m_framer(m_limits.maxHeader, m_limits.maxBody)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RequestGuard::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &RequestGuard::onBytesWritten);
    // The socket object may linger a while after the peer left; its budget is free at once.
    connect(socket, &QTcpSocket::disconnected, this, &RequestGuard::releaseBody);
    // A connection is opened to send a request: its head has to arrive in time.
    m_timer.start(m_limits.headerTimeoutMs);
    m_headTimerRunning = true;
}

RequestGuard::~RequestGuard()
{
    releaseBody();
    // The server is gone first when the process shuts down.
    if (m_server)
        m_server->connectionClosed(m_stream);
}

void RequestGuard::becomeStream()
{
    if (m_stream)
        return;
    m_stream = true;
    m_timer.stop();
    if (m_server)
        m_server->connectionBecameStream();
}

void RequestGuard::releaseBody()
{
    if (m_reserved > 0 && m_server)
        m_server->releaseBody(m_reserved);
    m_reserved = 0;
}

void RequestGuard::onReadyRead()
{
    if (m_refused) {
        const QByteArray junk = m_socket->read(m_socket->bytesAvailable());
        m_drainLeft -= junk.size();
        if (m_drainLeft <= 0)
            m_socket->disconnectFromHost();
        return;
    }
    // The HTTP parser reads everything that arrives, so each byte is seen here exactly once.
    const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
    if (data.isEmpty())
        return;
    const qint64 completedBefore = m_framer.completedRequests();
    const auto onHead = [this](const RequestHead& head) -> Refusal {
        // A new head means the previous body is complete.
        releaseBody();
        if (head.contentLength > 0) {
            if (!m_server || !m_server->reserveBody(head.contentLength))
                return Refusal{503, "Service Unavailable", "busy: too many request bodies at once, try again shortly", 0};
            m_reserved = head.contentLength;
        }
        if (head.close)
            m_closeAfterAnswer = true;
        // curl and others hold a larger body back until told to go on; the HTTP parser never says so.
        if (head.expectContinue)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return {};
    };
    qsizetype consumed = 0;
    if (const Refusal r = m_framer.feed(data, onHead, &consumed))
        return refuse(r, data.size() - consumed);
    if (!m_framer.inBody())
        releaseBody();
    // Once a whole request is in, its answer is awaited.
    if (m_framer.completedRequests() > completedBefore)
        m_answerPending = true;
    rearm();
}

void RequestGuard::rearm()
{
    if (m_stream || m_refused)
        return;
    if (m_framer.inHead()) {
        if (!m_headTimerRunning || !m_timer.isActive()) {
            m_timer.start(m_limits.headerTimeoutMs);
            m_headTimerRunning = true;
        }
        return;
    }
    m_headTimerRunning = false;
    if (m_framer.inBody()) {
        m_timer.start(m_limits.idleTimeoutMs);  // restarted by every piece of the body
    } else if (m_answerPending) {
        m_timer.stop();  // a handler may take its time; the answer ends the wait
    } else {
        m_timer.start(m_limits.idleTimeoutMs);
    }
}

void RequestGuard::onBytesWritten()
{
    if (m_stream || !m_answerPending || m_socket->bytesToWrite() > 0)
        return;
    // An answer written in pieces (a file) refills the buffer from its own handler of this signal;
    // only a buffer still empty once the event loop comes back means the answer is out.
    QTimer::singleShot(0, this, [this] {
        if (m_stream || !m_answerPending || m_socket->bytesToWrite() > 0)
            return;
        m_answerPending = false;
        if (m_closeAfterAnswer) {
            m_socket->disconnectFromHost();
            return;
        }
        rearm();
    });
}

void RequestGuard::onTimeout()
{
    if (m_stream)
        return;
    if (m_refused) {
        m_socket->abort();
        return;
    }
    if (m_headTimerRunning && m_framer.inHead()) {
        m_refused = true;
        m_socket->read(m_socket->bytesAvailable());
        m_socket->write(plainAnswer(408, "Request Timeout", "request header not received in time"));
        m_socket->disconnectFromHost();
        return;
    }
    if (m_answerPending)
        return;
    // Idle, or a body that stopped arriving.
    m_refused = true;
    m_socket->disconnectFromHost();
}

void RequestGuard::refuse(const Refusal& r, qint64 alreadyHere)
{
    m_refused = true;
    releaseBody();
    m_socket->read(m_socket->bytesAvailable());  // the parser never sees the refused request
    m_socket->write(plainAnswer(r.status, r.reason, r.text));
    m_drainLeft = std::min(r.drain, kMaxDrainBytes) - alreadyHere;
    if (m_drainLeft <= 0)
        m_socket->disconnectFromHost();
    else
        m_timer.start(m_limits.idleTimeoutMs);  // a drain that stalls ends too
}

GuardedTcpServer::GuardedTcpServer(const GuardLimits& limits, QObject* parent)
    : QTcpServer(parent), m_limits(limits)
{
    connect(this, &QTcpServer::acceptError, this, &GuardedTcpServer::onAcceptError);
}

bool GuardedTcpServer::reserveBody(qint64 bytes)
{
    if (m_bodyReserved + bytes > m_limits.bodyBudget)
        return false;
    m_bodyReserved += bytes;
    return true;
}

void GuardedTcpServer::releaseBody(qint64 bytes)
{
    m_bodyReserved = std::max<qint64>(0, m_bodyReserved - bytes);
}

void GuardedTcpServer::connectionClosed(bool stream)
{
    if (!stream)
        --m_open;
}

void GuardedTcpServer::connectionBecameStream()
{
    --m_open;
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    if (m_open >= m_limits.maxConnections) {
        // Refused at once, with a word why; the socket goes as soon as the answer is out.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(m_limits.headerTimeoutMs, socket, [socket] { socket->abort(); });
        socket->write(plainAnswer(503, "Service Unavailable", "busy: too many open connections"));
        socket->disconnectFromHost();
        return;
    }
    ++m_open;
    // Connected before the HTTP server connects its own reader, so the guard looks first.
    new RequestGuard(socket, this);
    addPendingConnection(socket);
    if (!descriptorLeft())
        pauseForDescriptors();
}

bool GuardedTcpServer::descriptorLeft()
{
#ifdef Q_OS_UNIX
    const int probe = ::dup(0);
    if (probe >= 0) {
        ::close(probe);
        return true;
    }
    return errno != EMFILE && errno != ENFILE;
#else
    return true;
#endif
}

void GuardedTcpServer::pauseForDescriptors()
{
    if (m_acceptPaused)
        return;
    // With no descriptor left, accept fails while the listening socket stays readable, and the
    // socket engine keeps retrying at once (it reports the failure as temporary once it has seen
    // a temporary one): stop accepting until connections that end (idle ones are ended by the
    // guards) make room. Waiting clients stay in the listen queue meanwhile.
    m_acceptPaused = true;
    pauseAccepting();
    if (!m_reportedDescriptors)
        std::fprintf(stderr, "zelkor: out of file descriptors with %d connections open; "
                             "not accepting new ones for a moment\n", m_open);
    m_reportedDescriptors = true;
    QTimer::singleShot(kAcceptPauseMs, this, [this] {
        m_acceptPaused = false;
        if (!descriptorLeft())
            return pauseForDescriptors();
        m_reportedDescriptors = false;
        resumeAccepting();
    });
}

void GuardedTcpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SocketResourceError)
        pauseForDescriptors();
}

void markEventStream(QTcpSocket* socket)
{
    if (auto* guard = socket ? socket->findChild<RequestGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr)
        guard->becomeStream();
}

}  // namespace zelkor::server
