#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace zelkor::server {

// Sits in front of the HTTP parser on each connection and follows request framing, so that an
// oversized header or body is refused before it is buffered (the parser itself has no limit).
class RequestGuard : public QObject {
    Q_OBJECT
public:
    RequestGuard(QTcpSocket* socket, qint64 maxHeader, qint64 maxBody);

private:
    void onReadyRead();
    void refuse(int status, const QByteArray& reason, const QByteArray& text);

    QTcpSocket* m_socket;
    qint64 m_maxHeader;
    qint64 m_maxBody;
    QByteArray m_header;
    qint64 m_bodyLeft = 0;
    bool m_refused = false;
    qint64 m_drainLeft = 0;
};

class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(qint64 maxHeader, qint64 maxBody, QObject* parent = nullptr)
        : QTcpServer(parent), m_maxHeader(maxHeader), m_maxBody(maxBody) {}

protected:
    void incomingConnection(qintptr handle) override;

private:
    qint64 m_maxHeader;
    qint64 m_maxBody;
};

}  // namespace zelkor::server
