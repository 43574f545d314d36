/*
 * Fetches a URL with one HTTP/1.1 GET per hop, over TCP or TLS, and hands out the decoded body in
 * pieces. decode() is a state machine that moves socket bytes through the head and the body's
 * framing into m_body, which read() empties. It stops when m_body is full and resumes once the
 * reader has drained it, so a slow reader holds the sender back instead of filling memory.
 * Failure, abort and a normal end all meet in finish(), which emits finished() once per open().
 */
#include "api/streamconnection.h"

#include <QTcpSocket>

#include <limits>
#include <QtNetwork/qtnetwork-config.h>

#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

namespace zelkor {

namespace {

const QString kUnsupportedScheme = QStringLiteral("unsupported scheme %1");
const QString kMalformed = QStringLiteral("malformed HTTP answer");
const QString kLineTooLong = QStringLiteral("HTTP answer line too long");
const QString kStatus = QStringLiteral("HTTP %1");
const QString kRedirectRefused = QStringLiteral("redirect to another origin refused: %1");
const QString kTooManyRedirects = QStringLiteral("too many redirects");
const QString kClosedEarly = QStringLiteral("connection closed before the body ended");

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

QByteArray hostHeader(const QUrl &url)
{
    // QUrl gives an IPv6 host without its brackets, but the header needs them: ::1 becomes [::1].
    // The port is added only when the URL names one.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

StreamConnection::StreamConnection(QObject *parent) : QObject(parent) {}

StreamConnection::~StreamConnection()
{
    dropSocket();
}

void StreamConnection::open(const QUrl &url, const Headers &headers)
{
    // What spans the whole request is reset here; what belongs to a single hop is reset in
    // connectTo(), which redirects also go through. The headers are kept because each hop sends
    // them again.
    m_headers = headers;
    m_redirects = 0;
    m_error.clear();
    m_body.clear();
    m_finishedSent = false;
    connectTo(url);
}

void StreamConnection::connectTo(const QUrl &url)
{
    dropSocket();
    m_url = url;
    m_state = State::Head;
    m_length = Length::UntilClose;
    m_remaining = 0;
    m_line.clear();
    m_head.clear();
    m_status = 0;
    const QString scheme = url.scheme();
    const quint16 port = quint16(url.port(scheme == QLatin1String("https") ? 443 : 80));
    if (scheme == QLatin1String("http")) {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &StreamConnection::onConnected);
#if QT_CONFIG(ssl)
    } else if (scheme == QLatin1String("https")) {
        auto *ssl = new QSslSocket(this);
        m_socket = ssl;
        // Waits for the TLS handshake, not just the TCP connection, so that the request is written
        // only once encryption is up.
        connect(ssl, &QSslSocket::encrypted, this, &StreamConnection::onConnected);
#endif
    } else {
        // Reported after open() returns, as every other end is.
        m_state = State::Idle;
        QMetaObject::invokeMethod(this, [this, scheme] { fail(kUnsupportedScheme.arg(scheme)); },
                                  Qt::QueuedConnection);
        return;
    }
    // With a bounded buffer the socket stops reading from the network while decode() leaves bytes
    // in it; unbounded, it would pile up whatever the reader has not taken.
    m_socket->setReadBufferSize(kSocketBuffer);
    connect(m_socket, &QTcpSocket::readyRead, this, &StreamConnection::onSocketReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &StreamConnection::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A peer that closes ends the body or cuts it short: disconnected() tells which.
        if (error != QAbstractSocket::RemoteHostClosedError && m_socket)
            fail(m_socket->errorString());
    });
#if QT_CONFIG(ssl)
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket)) {
        ssl->connectToHostEncrypted(url.host(), port);
        return;
    }
#endif
    m_socket->connectToHost(url.host(), port);
}

// Clears m_socket and cuts the signals before aborting, so that the abort cannot come back as a
// disconnect or an error. Deletion is deferred because this may run inside one of the socket's own
// signals.
void StreamConnection::dropSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void StreamConnection::onConnected()
{
    QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader(m_url) + "\r\n";
    for (const auto &[name, value] : std::as_const(m_headers))
        request += name + ": " + value + "\r\n";
    // The connection serves a single answer, so the server's close can mark the end of a body that
    // has no other framing.
    request += "Connection: close\r\n\r\n";
    m_socket->write(request);
}

void StreamConnection::onSocketReadyRead()
{
    const qsizetype before = m_body.size();
    decode();
    if (m_body.size() > before)
        emit readyRead();
    // The end is reported after readyRead(), so the reader hears of the last bytes first. If its
    // slot has already aborted, finish() does nothing.
    if (m_state == State::Finished)
        finish();
}

void StreamConnection::onDisconnected()
{
    if (!m_socket || m_finishedSent)
        return;
    // What the socket still holds is the end of the answer: decoded whole, then handed on.
    const qsizetype before = m_body.size();
    // Lifts the m_body bound for this pass: finish() drops the socket, and whatever was left in it
    // would be lost.
    m_draining = true;
    decode();
    m_draining = false;
    if (m_body.size() > before)
        emit readyRead();
    if (m_state != State::Finished) {
        // Only a body without a length or chunks may end by the close. With a content length of
        // 100 and 60 bytes received, the answer was cut short.
        if (m_state == State::Body && m_length == Length::UntilClose)
            bodyDone();
        else
            fail(m_state == State::Head ? kMalformed : kClosedEarly);
    }
    finish();
}

QByteArray StreamConnection::read(qint64 maxSize)
{
    QByteArray out;
    if (maxSize >= m_body.size()) {
        out = std::move(m_body);
        m_body = QByteArray();
    } else {
        out = m_body.left(maxSize);
        m_body.remove(0, maxSize);
    }
    // Bytes already waiting in the socket may bring no further readyRead from it, so an emptied
    // buffer has to be refilled from here or the stream could stand still.
    if (m_body.isEmpty() && m_socket && m_state != State::Finished) {
        decode();
        // The reader is in the middle of reading: an end found here reaches it afterwards.
        if (m_state == State::Finished)
            QMetaObject::invokeMethod(this, &StreamConnection::finish, Qt::QueuedConnection);
    }
    return out;
}

void StreamConnection::abort()
{
    if (m_finishedSent)
        return;
    // An answer already decoded to its end is not marked as an error. Either way finished() is
    // emitted before this call returns.
    if (m_state != State::Finished && m_error.isEmpty())
        m_error = QStringLiteral("aborted");
    finish();
}

// Peeks before reading, so that bytes after the line feed stay in the socket for the next state.
// An unfinished line is kept in m_line across calls. False means either that more bytes are needed
// or that the line was too long and fail() has run; the caller stops in both cases.
bool StreamConnection::takeLine(QByteArray &line, qsizetype limit)
{
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray peeked = m_socket->peek(std::min<qint64>(m_socket->bytesAvailable(), limit + 1));
        const qsizetype nl = peeked.indexOf('\n');
        const qsizetype take = nl >= 0 ? nl + 1 : peeked.size();
        if (m_line.size() + take > limit + 1) {
            fail(kLineTooLong);
            return false;
        }
        m_line += m_socket->read(take);
        if (nl >= 0) {
            line = std::move(m_line);
            m_line = QByteArray();
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            return true;
        }
    }
    return false;
}

void StreamConnection::decode()
{
    // The flag also tells fail() that a decode is running, so it only marks the end and leaves
    // finish() to the caller.
    if (m_decoding)
        return;
    m_decoding = true;
    QByteArray line;
    while (m_socket && m_state != State::Finished) {
        if (m_state == State::Head) {
            if (!takeLine(line, kHeadLimit - m_head.size()))
                break;
            if (!line.isEmpty()) {
                m_head += line + '\n';
                continue;
            }
            if (m_head.isEmpty())
                continue;  // blank lines before the status line are allowed
            // False means failure or a redirect, which has dropped the socket. After an interim
            // answer the state is still Head, and the loop collects the next head.
            if (!headComplete())
                break;
            continue;
        }
        // Chunks cycle through size line, data and an empty line until a size of 0, then trailers
        // up to an empty line. For "5\r\nhello\r\n0\r\n\r\n" that is size 5, five bytes, the empty
        // line, size 0, and an empty trailer line that ends the body.
        if (m_state == State::ChunkSize || m_state == State::ChunkEnd || m_state == State::Trailers) {
            if (!takeLine(line, kChunkLineLimit))
                break;
            if (m_state == State::ChunkEnd) {
                if (!line.isEmpty())
                    fail(kMalformed);
                else
                    m_state = State::ChunkSize;
            } else if (m_state == State::Trailers) {
                if (line.isEmpty())
                    bodyDone();
            } else {
                // Sizes are hexadecimal and anything after a semicolon is ignored: "1a;x=y" gives
                // 26. A size too large for 64 bits fails the conversion and so counts as
                // malformed.
                const qsizetype semicolon = line.indexOf(';');
                bool ok = false;
                const qint64 size = (semicolon >= 0 ? line.left(semicolon) : line).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    fail(kMalformed);
                } else if (size == 0) {
                    m_state = State::Trailers;
                } else {
                    m_remaining = size;
                    m_state = State::ChunkData;
                }
            }
            continue;
        }
        // Body bytes: taken only while the reader keeps up.
        const qint64 room = m_draining ? std::numeric_limits<qint64>::max() : kBodyBuffer - m_body.size();
        const qint64 available = m_socket->bytesAvailable();
        if (room <= 0 || available <= 0)
            break;
        qint64 take = std::min(room, available);
        // A counted body must not run into what follows it: with 5 bytes remaining and 12
        // available, 5 are taken and the other 7 are left for the framing states.
        const bool counted = m_state == State::ChunkData || m_length == Length::Known;
        if (counted)
            take = std::min(take, m_remaining);
        m_body += m_socket->read(take);
        if (counted) {
            m_remaining -= take;
            if (m_remaining == 0) {
                if (m_state == State::ChunkData)
                    m_state = State::ChunkEnd;
                else
                    bodyDone();
            }
        }
    }
    m_decoding = false;
}

// Decides from the collected head how the answer goes on, and returns true only when decode() may
// continue with the same socket.
bool StreamConnection::headComplete()
{
    const QList<QByteArray> lines = m_head.split('\n');
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> status = lines.value(0).split(' ');
    bool ok = false;
    m_status = status.value(1).toInt(&ok);
    if (!status.value(0).startsWith("HTTP/") || !ok || m_status < 100 || m_status > 999) {
        fail(kMalformed);
        return false;
    }
    QByteArray location;
    QByteArray transferEncoding;
    qint64 contentLength = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Skips lines without a name, including the empty piece after the last line feed. When a
        // header is repeated, the last one counts.
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "location") {
            location = value;
        } else if (name == "transfer-encoding") {
            transferEncoding = value.toLower();
        } else if (name == "content-length") {
            contentLength = value.toLongLong(&ok);
            if (!ok || contentLength < 0) {
                fail(kMalformed);
                return false;
            }
        }
    }
    // Emptied before the interim check, or the next status line would be appended to this head.
    m_head.clear();
    if (m_status >= 100 && m_status < 200) {
        m_state = State::Head;  // an interim answer: the real one follows
        return true;
    }
    // A redirect without a location falls through and fails with its status. A relative location
    // is resolved against the current URL.
    if (isRedirect(m_status) && !location.isEmpty()) {
        const QUrl target = m_url.resolved(QUrl::fromEncoded(location));
        // Every hop sends the caller's headers again, so following a redirect elsewhere would hand
        // them to another server.
        if (!sameOrigin(m_url, target)) {
            fail(kRedirectRefused.arg(target.toString()));
            return false;
        }
        if (++m_redirects > kMaxRedirects) {
            fail(kTooManyRedirects);
            return false;
        }
        // Not from inside the old socket's own signal.
        QMetaObject::invokeMethod(this, [this, target] {
            // The request may be aborted before this queued call runs; it must not connect again
            // after finished().
            if (!m_finishedSent)
                connectTo(target);
        }, Qt::QueuedConnection);
        dropSocket();
        return false;
    }
    if (m_status < 200 || m_status > 299) {
        fail(kStatus.arg(m_status));
        return false;
    }
    // Chunked framing wins over a content length when both are given.
    if (transferEncoding.endsWith("chunked")) {
        m_length = Length::Chunked;
        m_state = State::ChunkSize;
    } else if (contentLength >= 0) {
        m_length = Length::Known;
        m_remaining = contentLength;
        m_state = State::Body;
        if (contentLength == 0)
            bodyDone();
    } else {
        m_length = Length::UntilClose;
        m_state = State::Body;
    }
    return true;
}

void StreamConnection::bodyDone()
{
    // Only marks the end; the function that started the decode announces the new bytes before
    // finishing.
    m_state = State::Finished;
}

void StreamConnection::fail(const QString &error)
{
    if (m_finishedSent)
        return;
    // The first error is kept, since later ones tend to be consequences of it.
    if (m_error.isEmpty())
        m_error = error;
    m_state = State::Finished;
    // Inside a decode the end is reported by whoever called it, once the reader has its bytes.
    if (!m_decoding)
        finish();
}

void StreamConnection::finish()
{
    if (m_finishedSent)
        return;
    m_state = State::Finished;
    // Set before the signal, so that a slot calling abort() cannot emit finished() twice. m_body
    // is left alone: bytes decoded before the end can still be read.
    m_finishedSent = true;
    dropSocket();
    emit finished();
}

} // namespace zelkor
