/*
 * Runs a small HTTP/1.1 server on the loopback interface that answers from a script. Each accepted
 * socket gets a connection object that buffers input, cuts out one complete request at a time and
 * asks the server for a reply, which comes from a fixed route, then the handler, then a 404.
 * Replies go out as queued segments, and the next request is parsed once the queue has drained. A
 * reply that is held open turns its connection into a stream, which the push methods write to
 * until it is closed or dropped. All of it is driven by socket and timer signals, so the thread's
 * event loop must run.
 */
#include "scriptedserver.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace zelkor::testsupport {

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 256 * 1024 * 1024;

// An unlisted status still gets a word, so the status line keeps its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// The first match wins when a header is repeated. A missing header and an empty one both give an
// empty result, and hasHeader tells them apart.
QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString RecordedRequest::queryValue(const QString &key) const
{
    const QUrlQuery q(QString::fromLatin1(query));
    if (!q.hasQueryItem(key))
        return {};
    // Percent escapes are decoded but a plus sign is kept, so a%2Bb+c gives a+b+c.
    return q.queryItemValue(key, QUrl::FullyDecoded);
}

// A body that is not valid JSON, or whose top level is not an object, gives an empty object.
QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

ScriptedReply ScriptedReply::json(const QJsonObject &obj, int status)
{
    return raw(status, QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

ScriptedReply ScriptedReply::raw(int status, const QByteArray &body, const QByteArray &contentType)
{
    ScriptedReply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

// Holding the reply open leaves out Content-Length, so the client reads events until the
// connection closes.
ScriptedReply ScriptedReply::eventStream()
{
    ScriptedReply r;
    r.contentType = "text/event-stream";
    r.holdOpen = true;
    r.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-cache"));
    return r;
}

ScriptedReply ScriptedReply::redirect(const QByteArray &location, int status)
{
    ScriptedReply r;
    r.status = status;
    // An empty content type makes the connection leave out the Content-Type line.
    r.contentType.clear();
    r.headers.append(std::pair<QByteArray, QByteArray>("Location", location));
    return r;
}

ScriptedReply ScriptedReply::never()
{
    ScriptedReply r;
    r.silent = true;
    return r;
}

ScriptedReply ScriptedReply::drop()
{
    ScriptedReply r;
    r.dropConnection = true;
    return r;
}

// One accepted connection: parses requests one after another (keep-alive) and sends
// queued segments, each waiting until the previous one has left the socket.
class ScriptedConnection : public QObject {
public:
    ScriptedConnection(QTcpSocket *socket, ScriptedServer *server)
        : QObject(server), m_socket(socket), m_server(server)
    {
        // The socket arrives as a child of the listening server. Taking it over lets it be deleted
        // together with this connection.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &ScriptedConnection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &ScriptedConnection::pump);
        connect(m_socket, &QTcpSocket::disconnected, this, &ScriptedConnection::onDisconnected);
        m_pauseTimer.setSingleShot(true);
        connect(&m_pauseTimer, &QTimer::timeout, this, &ScriptedConnection::pump);
    }

    // Turns false as soon as closing begins, so later pushes skip a stream that is still sending
    // its last segments.
    bool isStream() const { return m_stream && !m_closing; }

    // Splits bytes into segments of chunkSize, or keeps them whole when chunkSize is zero or
    // negative. The pause follows each segment, the last one too: 10 bytes with chunkSize 4 and a
    // 50 ms pause go out as 4, 4 and 2 bytes with 50 ms after each.
    void queue(const QByteArray &bytes, qsizetype chunkSize, int pauseMs)
    {
        if (chunkSize <= 0 || bytes.size() <= chunkSize) {
            m_out.append({bytes, pauseMs});
        } else {
            for (qsizetype at = 0; at < bytes.size(); at += chunkSize)
                m_out.append({bytes.mid(at, chunkSize), pauseMs});
        }
        pump();
    }

    // Stores the unit once with a counter, so a very long push does not need memory for all its
    // copies.
    void queueRepeated(const QByteArray &unit, qsizetype times)
    {
        if (times > 0)
            m_out.append({unit, 0, times});
        pump();
    }

    void closeWhenDrained()
    {
        m_closing = true;
        pump();
    }

    void dropNow()
    {
        m_out.clear();
        m_closing = true;
        m_socket->abort();
        // abort reports the disconnect itself if the socket was still connected, and m_dead then
        // makes this call do nothing. If the socket was already down, this call does the cleanup.
        onDisconnected();
    }

private:
    struct Segment {
        QByteArray bytes;
        int pauseMs = 0;
        qsizetype times = 1;
    };

    void onReadyRead()
    {
        if (m_in.size() + m_socket->bytesAvailable() > kMaxHeaderBytes + kMaxBodyBytes) {
            dropNow();
            return;
        }
        m_in.append(m_socket->readAll());
        processInput();
    }

    // Takes the next complete request, unless a reply is still going out or the
    // connection has become a stream.
    void processInput()
    {
        // Leaving a request in m_in while busy keeps replies in the order of the requests.
        while (!m_busy && !m_stream && !m_closing) {
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_in.size() > kMaxHeaderBytes)
                    dropNow();
                return;
            }
            RecordedRequest req;
            // Splitting at the line feed leaves a carriage return on each line, which the trimming
            // below removes.
            const QList<QByteArray> lines = m_in.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            // A request line needs a method, a target and a version.
            if (first.size() < 3) {
                dropNow();
                return;
            }
            req.method = first[0];
            const QByteArray target = first[1];
            // For /a%20b?x=1 the raw path is /a%20b, the query is x=1 and the decoded path is "/a
            // b". Routes are matched against the decoded path.
            const qsizetype q = target.indexOf('?');
            req.rawPath = q < 0 ? target : target.left(q);
            req.query = q < 0 ? QByteArray() : target.mid(q + 1);
            req.path = QUrl::fromPercentEncoding(req.rawPath);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray key = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                req.headers.append({key, value});
                // Text that is not a number converts to 0, which means no body. If the header is
                // repeated, the last one counts.
                if (key.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            if (length < 0 || length > kMaxBodyBytes) {
                dropNow();
                return;
            }
            // Nothing has been taken from m_in yet, so the head is simply parsed again when more
            // bytes arrive. The server sees the request only once its body is complete.
            if (m_in.size() < end + 4 + length)
                return;
            req.body = m_in.mid(end + 4, length);
            // What remains belongs to the next request, which a client may send before it has the
            // reply to this one.
            m_in.remove(0, end + 4 + length);
            handle(req);
        }
    }

    void handle(const RecordedRequest &req)
    {
        QPointer<ScriptedConnection> self(this);
        const ScriptedReply reply = m_server->answer(req);
        if (!self)
            return;
        if (reply.dropConnection) {
            dropNow();
            return;
        }
        if (reply.silent) {
            m_busy = true;  // nothing more is read from this connection either
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                + reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty())
            head += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto &[key, value] : reply.headers)
            head += key + ": " + value + "\r\n";
        if (reply.holdOpen) {
            head += "Connection: close\r\n\r\n";
            m_stream = true;
        } else {
            head += "Content-Length: " + QByteArray::number(reply.body.size())
                    + "\r\nConnection: keep-alive\r\n\r\n";
        }
        // Set before anything is queued, because pump uses it to know that a drained queue means a
        // finished reply.
        m_busy = true;
        if (reply.chunkSize > 0) {
            // In a chunked reply the head is a segment of its own and is followed by the same
            // pause as the body pieces.
            m_out.append({head, reply.chunkPauseMs});
            queue(reply.body, reply.chunkSize, reply.chunkPauseMs);
        } else {
            queue(head + reply.body, 0, 0);
        }
        // Emitted after the head is queued, so bytes pushed from a connected slot line up behind
        // it.
        if (m_stream)
            emit m_server->streamOpened();
    }

    // Takes one step per call: wait, pause, write a segment, close, or finish the reply. The
    // bytesWritten signal and the pause timer call it again, which moves the queue along without a
    // loop.
    void pump()
    {
        if (m_dead || m_pauseTimer.isActive() || m_socket->bytesToWrite() > 0)
            return;
        if (m_pendingPause > 0) {
            // Clearing the pause while starting the timer lets the call made on timeout go on to
            // the next segment instead of pausing again.
            m_pauseTimer.start(std::exchange(m_pendingPause, 0));
            return;
        }
        if (!m_out.isEmpty()) {
            Segment &front = m_out.first();
            m_pendingPause = front.pauseMs;
            m_socket->write(front.bytes);
            // A repeated segment stays at the front until its count is used up.
            if (--front.times <= 0)
                m_out.removeFirst();
            return;
        }
        // Reached only with an empty queue, so closeWhenDrained does not cut off queued segments.
        if (m_closing) {
            m_socket->disconnectFromHost();
            return;
        }
        if (m_busy && !m_stream) {
            m_busy = false;
            // A request that is already in m_in brings no further readyRead, so parsing has to be
            // started again here. Going through the event loop keeps it out of the current call.
            QTimer::singleShot(0, this, &ScriptedConnection::processInput);
        }
    }

    void onDisconnected()
    {
        if (m_dead)
            return;
        m_dead = true;
        if (m_stream)
            emit m_server->streamClosed();
        m_server->m_connections.removeOne(this);
        // The call may come from a signal of the socket this object owns, or from its own methods,
        // so deletion has to wait for the event loop.
        deleteLater();
    }

    QTcpSocket *m_socket;
    ScriptedServer *m_server;
    QByteArray m_in;
    QList<Segment> m_out;
    QTimer m_pauseTimer;
    int m_pendingPause = 0;
    bool m_busy = false;
    bool m_stream = false;
    bool m_closing = false;
    bool m_dead = false;
};

ScriptedServer::ScriptedServer(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    start();
}

ScriptedServer::ScriptedServer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent), m_tls(true)
{
    auto *server = new QSslServer(this);
    server->setSslConfiguration(tls);
    m_server = server;
    start();
}

void ScriptedServer::start()
{
    // This signal reports sockets that have joined the pending queue. Under TLS that happens after
    // the handshake, so the connection object starts with an encrypted socket.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            m_connections.append(new ScriptedConnection(socket, this));
    });
    // Port 0 lets the system pick a free port, which port() reports afterwards. The constructors
    // call this, so baseUrl() can be used right after construction if isListening() is true.
    m_server->listen(QHostAddress::LocalHost, 0);
}

ScriptedServer::~ScriptedServer()
{
    // Deleted here, while the list they report into still exists.
    qDeleteAll(std::exchange(m_connections, {}));
}

bool ScriptedServer::isListening() const
{
    return m_server->isListening();
}

quint16 ScriptedServer::port() const
{
    return m_server->serverPort();
}

QString ScriptedServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

void ScriptedServer::route(const QByteArray &method, const QString &path, const ScriptedReply &reply)
{
    m_routes.insert({method, path}, reply);
}

void ScriptedServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

QList<RecordedRequest> ScriptedServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

ScriptedReply ScriptedServer::answer(const RecordedRequest &request)
{
    // Recorded before the signal, so a connected slot already finds the request in requestsTo.
    // Routes are looked up after it, so a route added in that slot applies to this request.
    m_requests.append(request);
    emit requestReceived(request);
    const auto it = m_routes.constFind({request.method, request.path});
    if (it != m_routes.cend())
        return *it;
    if (m_handler)
        return m_handler(request);
    return ScriptedReply::raw(404, {});
}

int ScriptedServer::openStreamCount() const
{
    int n = 0;
    for (const ScriptedConnection *c : m_connections)
        n += c->isStream() ? 1 : 0;
    return n;
}

void ScriptedServer::pushRaw(const QByteArray &bytes, qsizetype chunkSize, int pauseMs)
{
    const auto connections = m_connections;
    for (ScriptedConnection *c : connections) {
        if (c->isStream())
            c->queue(bytes, chunkSize, pauseMs);
    }
}

void ScriptedServer::pushRepeated(const QByteArray &unit, qsizetype times)
{
    const auto connections = m_connections;
    for (ScriptedConnection *c : connections) {
        if (c->isStream())
            c->queueRepeated(unit, times);
    }
}

// The data must be a single line, as only its start gets the data: prefix. The blank line at the
// end makes the client deliver the event.
void ScriptedServer::pushEvent(const QByteArray &name, const QByteArray &data)
{
    pushRaw("event: " + name + "\ndata: " + data + "\n\n");
}

void ScriptedServer::closeStreams()
{
    const auto connections = m_connections;
    for (ScriptedConnection *c : connections) {
        if (c->isStream())
            c->closeWhenDrained();
    }
}

void ScriptedServer::dropAll()
{
    // dropNow removes the connection from m_connections, so the loop walks a copy. The pointers in
    // it stay valid because the deletion is deferred.
    const auto connections = m_connections;
    for (ScriptedConnection *c : connections)
        c->dropNow();
}

} // namespace zelkor::testsupport
