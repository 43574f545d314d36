#include "core/httpconnection.h"

#include <QIODevice>
#include <QTcpSocket>

#include <chrono>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace zelkor::server {

namespace {

// A refused body is read and dropped up to this much, so the client gets to read the answer.
constexpr qint64 kMaxDrainBytes = 256ll * 1024 * 1024;
// Input is taken in pieces of this size, so that reading stops soon after the queue is full.
constexpr qint64 kReadPiece = 16 * 1024;
// What the socket holds for us beyond that; past it TCP holds the client back.
constexpr qint64 kSocketReadBuffer = 256 * 1024;
// Requests read ahead of their answers, and answers not yet taken by the client, before the
// connection stops reading: a client that pipelines without reading cannot grow either for ever.
constexpr size_t kMaxQueued = 64;
constexpr qint64 kMaxUnsent = 1024 * 1024;
constexpr qint64 kDeviceChunk = 64 * 1024;
// After a refusal, how long what the client still sends is read and dropped: closing with unread
// input would reset the connection, and the client could lose the answer that says why.
constexpr int kLingerMs = 2000;

enum TimerKind { NoTimer, HeadTimer, IdleTimer, ClosingTimer };

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

HttpResponder::HttpResponder(HttpConnection* connection, quint64 sequence)
    : m_connection(connection), m_sequence(sequence)
{
}

HttpResponder::HttpResponder(HttpResponder&& other) noexcept
    : m_connection(std::move(other.m_connection)), m_sequence(std::exchange(other.m_sequence, 0))
{
    other.m_connection.clear();
}

HttpResponder& HttpResponder::operator=(HttpResponder&& other) noexcept
{
    if (this != &other) {
        abandon();
        m_connection = std::move(other.m_connection);
        other.m_connection.clear();
        m_sequence = std::exchange(other.m_sequence, 0);
    }
    return *this;
}

HttpResponder::~HttpResponder()
{
    abandon();
}

void HttpResponder::abandon()
{
    if (m_sequence != 0 && m_connection)
        m_connection->answer(m_sequence, 500, {{"Content-Type", "text/plain; charset=utf-8"}},
                             "the request was not answered\n", nullptr);
    m_sequence = 0;
}

void HttpResponder::write(int status, const HttpHeaders& headers, const QByteArray& body)
{
    if (m_sequence != 0 && m_connection)
        m_connection->answer(m_sequence, status, headers, body, nullptr);
    m_sequence = 0;
}

void HttpResponder::write(int status, const HttpHeaders& headers, QIODevice* device)
{
    if (m_sequence != 0 && m_connection)
        m_connection->answer(m_sequence, status, headers, {}, device);
    else
        delete device;
    m_sequence = 0;
}

QTcpSocket* HttpResponder::takeSocket()
{
    QTcpSocket* socket = m_sequence != 0 && m_connection ? m_connection->becomeStream(m_sequence) : nullptr;
    m_sequence = 0;
    return socket;
}

bool HttpResponder::isConnected() const
{
    return m_sequence != 0 && m_connection && !m_connection->m_closing
        && m_connection->m_socket->state() == QAbstractSocket::ConnectedState;
}

HttpConnection::HttpConnection(QTcpSocket* socket, GuardedTcpServer* server)
    : QObject(server),
      m_socket(socket),
      m_server(server),
      m_limits(server->limits()),
      m_framer(m_limits.maxHeader, m_limits.maxBody),
      m_waitingSince(nowMs())
{
    socket->setParent(this);
    socket->setReadBufferSize(kSocketReadBuffer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        // The budget and the place in the cap are free at once; the object goes with the event loop.
        m_closing = true;
        m_timer.stop();
        m_device.reset();
        releaseBody();
        leaveServer();
        deleteLater();
    });
    // A connection is opened to send a request: its head has to arrive in time.
    startTimer(HeadTimer, m_limits.headerTimeoutMs);
}

HttpConnection::~HttpConnection()
{
    m_socket->disconnect(this);
    releaseBody();
    leaveServer();
}

void HttpConnection::leaveServer()
{
    if (m_leftServer)
        return;
    m_leftServer = true;
    if (m_server)
        m_server->connectionClosed(this);
}

bool HttpConnection::waitingForRequest() const
{
    return !m_stream && !m_closing && !m_refusal && m_answering == 0 && m_queue.empty() && !m_framer.inBody()
        && !m_framer.hasRequest() && m_socket->bytesToWrite() == 0;
}

void HttpConnection::evict()
{
    m_closing = true;
    m_timer.stop();
    releaseBody();
    leaveServer();
    m_socket->abort();
    deleteLater();
}

void HttpConnection::releaseBody()
{
    if (m_reserved > 0 && m_server)
        m_server->releaseBody(m_reserved);
    m_reserved = 0;
    m_queue.clear();
}

void HttpConnection::startTimer(int kind, int ms)
{
    m_timerKind = kind;
    m_timer.start(ms);
}

void HttpConnection::onReadyRead()
{
    readInput();
}

bool HttpConnection::throttled() const
{
    return m_queue.size() >= kMaxQueued || m_socket->bytesToWrite() > kMaxUnsent;
}

void HttpConnection::readInput()
{
    if (m_stream || m_closing || m_refusal) {
        // Nothing more is read as requests; a refused body is dropped as it comes.
        const QByteArray junk = m_socket->read(m_socket->bytesAvailable());
        m_drainLeft -= junk.size();
        if (m_refusal && m_refusalWritten && !m_closing && m_drainLeft <= 0)
            linger();
        return;
    }
    const auto onHead = [this](const RequestHead& head) -> Refusal {
        if (head.contentLength > 0) {
            if (!m_server || !m_server->reserveBody(head.contentLength))
                return Refusal{503, "busy: too many request bodies at once, try again shortly", 0};
            m_reserved += head.contentLength;
        }
        // curl and others hold a larger body back until told to go on; the interim answer may
        // only go out when it cannot land in the middle of an earlier answer.
        m_continueOwed = false;
        if (head.expectContinue) {
            if (m_answering == 0 && m_queue.empty() && !m_framer.hasRequest())
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            else
                m_continueOwed = true;
        }
        return {};
    };
    for (;;) {
        while (!throttled() && m_socket->bytesAvailable() > 0) {
            const QByteArray data = m_socket->read(kReadPiece);
            qsizetype consumed = 0;
            const Refusal r = m_framer.feed(data, onHead, &consumed);
            while (m_framer.hasRequest())
                m_queue.push_back(m_framer.takeRequest());
            if (!m_framer.inBody())
                m_continueOwed = false;
            if (r) {
                m_refusal = r;
                m_drainLeft = std::min(r.drain, kMaxDrainBytes) - (data.size() - consumed);
                break;
            }
        }
        dispatch();
        // Answered at once, the queue makes room for input already here: the socket would not
        // say again that it is there.
        if (m_refusal || m_closing || m_stream || throttled() || m_socket->bytesAvailable() == 0)
            break;
    }
    if ((m_refusal || m_stream || m_closing) && m_socket->bytesAvailable() > 0)
        return readInput();
    rearm();
}

void HttpConnection::dispatch()
{
    if (m_inDispatch)
        return;
    m_inDispatch = true;
    while (!m_closing && !m_stream && m_answering == 0 && !m_queue.empty() && m_socket->bytesToWrite() <= kMaxUnsent) {
        ParsedRequest request = std::move(m_queue.front());
        m_queue.pop_front();
        // Handed on, the body is the handler's: its share of the budget is free again.
        const qint64 length = std::min(request.head.contentLength, m_reserved);
        if (length > 0 && m_server)
            m_server->releaseBody(length);
        m_reserved -= length;
        if (request.head.close)
            m_closeAfterAnswer = true;
        m_answering = m_nextSequence++;
        if (m_server) {
            m_server->handle(std::move(request), HttpResponder(this, m_answering));
        } else {
            answer(m_answering, 503, {}, "shutting down\n", nullptr);
        }
    }
    m_inDispatch = false;
    if (m_closing || m_stream || m_answering != 0 || !m_queue.empty())
        return;
    if (m_refusal && !m_refusalWritten) {
        writeRefusal();
    } else if (m_continueOwed && m_framer.inBody()) {
        m_continueOwed = false;
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
}

void HttpConnection::answer(quint64 sequence, int status, const HttpHeaders& headers, const QByteArray& body,
                            QIODevice* device)
{
    std::unique_ptr<QIODevice> owned(device);
    if (sequence != m_answering || m_stream || m_closing || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    bool close = m_closeAfterAnswer;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusReason(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        const QByteArray lower = name.toLower();
        if (lower == "connection") {
            close = close || value.toLower().contains("close");
            continue;
        }
        if (lower != "content-length")
            head += name + ": " + value + "\r\n";
    }
    m_closeAfterAnswer = close;
    head += "Content-Length: " + QByteArray::number(owned ? owned->size() : body.size()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);
    if (owned) {
        m_device = std::move(owned);
        pumpDevice();
        return;
    }
    if (!body.isEmpty())
        m_socket->write(body);
    answerDone();
}

void HttpConnection::pumpDevice()
{
    while (m_device && m_socket->bytesToWrite() < 4 * kDeviceChunk) {
        const QByteArray chunk = m_device->read(kDeviceChunk);
        if (chunk.isEmpty()) {
            const bool complete = m_device->atEnd();
            m_device.reset();
            if (!complete) {
                // The file ended before the length the head promised: the client must not take
                // a short answer for a whole one.
                m_closing = true;
                m_socket->abort();
                return;
            }
            answerDone();
            return;
        }
        m_socket->write(chunk);
    }
}

void HttpConnection::answerDone()
{
    m_answering = 0;
    if (m_closeAfterAnswer) {
        close();
        return;
    }
    if (m_queue.empty())
        m_waitingSince = nowMs();
    if (m_inDispatch)
        return;
    dispatch();
    readInput();
}

QTcpSocket* HttpConnection::becomeStream(quint64 sequence)
{
    if (sequence != m_answering || m_closing)
        return nullptr;
    m_stream = true;
    m_answering = 0;
    m_timer.stop();
    m_timerKind = NoTimer;
    releaseBody();
    if (m_server)
        m_server->connectionBecameStream();
    return m_socket;
}

void HttpConnection::onBytesWritten()
{
    if (m_stream)
        return;
    if (m_lingering) {
        if (!m_writeShut && m_socket->bytesToWrite() == 0)
            shutdownWrite();
        return;
    }
    if (m_device) {
        pumpDevice();
    } else if (!m_closing && m_answering == 0) {
        dispatch();
        readInput();
        return;
    }
    rearm();
}

void HttpConnection::close()
{
    m_closing = true;
    releaseBody();
    m_socket->disconnectFromHost();
    // A client that takes nothing would keep the rest of the answer queued for ever.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        startTimer(ClosingTimer, m_limits.idleTimeoutMs);
}

void HttpConnection::writeRefusal()
{
    m_refusalWritten = true;
    m_socket->write(plainAnswer(m_refusal.status, m_refusal.text));
    if (m_drainLeft <= 0)
        return linger();
    // The refused body is read and dropped as it comes; a drain that stalls ends too.
    startTimer(ClosingTimer, m_limits.idleTimeoutMs);
}

void HttpConnection::linger()
{
    m_closing = true;
    m_lingering = true;
    releaseBody();
    startTimer(ClosingTimer, std::min(kLingerMs, m_limits.idleTimeoutMs));
    if (m_socket->bytesToWrite() == 0)
        shutdownWrite();
}

void HttpConnection::shutdownWrite()
{
    m_writeShut = true;
#ifdef Q_OS_UNIX
    // The client reads the answer to its end and closes; what it sent meanwhile is dropped.
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
#else
    m_socket->disconnectFromHost();
#endif
}

void HttpConnection::rearm()
{
    if (m_stream) {
        m_timer.stop();
        m_timerKind = NoTimer;
        return;
    }
    if (m_closing || m_refusal)
        return;  // their own timer runs
    if (m_socket->bytesToWrite() > 0) {
        startTimer(IdleTimer, m_limits.idleTimeoutMs);  // restarted by every piece the client takes
        return;
    }
    if (m_answering != 0 || !m_queue.empty()) {
        // A handler may take its time; its answer ends the wait.
        m_timer.stop();
        m_timerKind = NoTimer;
        return;
    }
    if (m_framer.inBody()) {
        startTimer(IdleTimer, m_limits.idleTimeoutMs);  // restarted by every piece of the body
        return;
    }
    if (m_framer.inHead() || !hasSentRequest()) {
        if (m_timerKind != HeadTimer)
            startTimer(HeadTimer, m_limits.headerTimeoutMs);
        return;
    }
    if (m_timerKind != IdleTimer)
        startTimer(IdleTimer, m_limits.idleTimeoutMs);
}

void HttpConnection::onTimeout()
{
    const int kind = m_timerKind;
    m_timerKind = NoTimer;
    if (m_stream)
        return;
    if (kind == ClosingTimer) {
        m_socket->abort();
        return;
    }
    if (m_answering != 0 && m_socket->bytesToWrite() == 0)
        return;
    if (kind == HeadTimer && m_framer.inHead() && m_queue.empty() && m_answering == 0) {
        m_refusal = Refusal{408, "request header not received in time", 0};
        m_drainLeft = 0;
        writeRefusal();
        return;
    }
    // Idle, a body that stopped arriving, or an answer the client does not take.
    m_closing = true;
    releaseBody();
    if (m_socket->bytesToWrite() > 0)
        m_socket->abort();
    else
        m_socket->disconnectFromHost();
}

}  // namespace zelkor::server
