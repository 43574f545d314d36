#include "core/requestguard.h"

#include <QTcpSocket>

namespace zelkor::server {

namespace {

constexpr qint64 kMaxDrainBytes = 256ll * 1024 * 1024;

// Value of a header inside a raw header block, case-insensitive; empty when absent.
QByteArray rawHeader(const QByteArray& block, const QByteArray& name)
{
    const QList<QByteArray> lines = block.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

}  // namespace

RequestGuard::RequestGuard(QTcpSocket* socket, qint64 maxHeader, qint64 maxBody)
    : QObject(socket), m_socket(socket), m_maxHeader(maxHeader), m_maxBody(maxBody)
{
    connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::onReadyRead);
}

void RequestGuard::onReadyRead()
{
    if (m_refused) {
        // Read the rest of the refused body so the client gets to read the answer, then close.
        const QByteArray junk = m_socket->read(m_socket->bytesAvailable());
        m_drainLeft -= junk.size();
        if (m_drainLeft <= 0)
            m_socket->disconnectFromHost();
        return;
    }
    // The HTTP parser reads everything that arrives, so each byte is seen here exactly once.
    QByteArray data = m_socket->peek(m_socket->bytesAvailable());
    qsizetype pos = 0;
    while (pos < data.size()) {
        if (m_bodyLeft > 0) {
            const qint64 take = std::min<qint64>(m_bodyLeft, data.size() - pos);
            m_bodyLeft -= take;
            pos += take;
            continue;
        }
        const qsizetype before = m_header.size();
        m_header.append(data.constData() + pos, data.size() - pos);
        const qsizetype end = m_header.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_header.size() > m_maxHeader)
                return refuse(431, "Request Header Fields Too Large", "request header too large");
            return;
        }
        const QByteArray block = m_header.left(end);
        pos += end + 4 - before;
        m_header.clear();
        if (block.size() > m_maxHeader)
            return refuse(431, "Request Header Fields Too Large", "request header too large");
        if (!rawHeader(block, "transfer-encoding").isEmpty())
            return refuse(411, "Length Required", "a request body needs a Content-Length");
        const QByteArray len = rawHeader(block, "content-length");
        bool ok = true;
        const qint64 n = len.isEmpty() ? 0 : len.toLongLong(&ok);
        if (!ok || n < 0)
            return refuse(400, "Bad Request", "invalid Content-Length");
        if (n > m_maxBody) {
            m_drainLeft = std::min(n, kMaxDrainBytes) - (data.size() - pos);
            return refuse(413, "Payload Too Large",
                          QByteArray("request body too large (limit ") + QByteArray::number(m_maxBody) + " bytes)");
        }
        m_bodyLeft = n;
        // curl and others hold a larger body back until told to go on; the HTTP parser never says so.
        if (n > 0 && rawHeader(block, "expect").toLower() == "100-continue")
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
}

void RequestGuard::refuse(int status, const QByteArray& reason, const QByteArray& text)
{
    m_refused = true;
    m_socket->read(m_socket->bytesAvailable());  // the parser never sees the refused request
    const QByteArray body = text + '\n';
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                    + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    if (m_drainLeft <= 0)
        m_socket->disconnectFromHost();
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // Connected before the HTTP server connects its own reader, so the guard looks first.
    new RequestGuard(socket, m_maxHeader, m_maxBody);
    addPendingConnection(socket);
}

}  // namespace zelkor::server
