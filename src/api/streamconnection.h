#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QTcpSocket;

namespace zelkor {

// One HTTP/1.1 GET whose body is taken only as fast as its reader reads it. Qt's network reply
// keeps reading a body without a length (an event stream) into memory however far its reader
// lags behind; here the socket's buffer is bounded, so a sender faster than the reader is held
// back by TCP itself and the memory a stream takes stays within a few buffers.
//
// Bodies with a length, chunked bodies and bodies that end with the connection are read;
// redirects are followed to the same scheme, host and port only. Any other status, a malformed
// answer or a broken connection ends it. finished() is emitted exactly once per open().
class StreamConnection : public QObject {
    Q_OBJECT
public:
    // The socket holds at most this much unread; past it the kernel's window closes.
    static constexpr qint64 kSocketBuffer = qint64(1) * 1024 * 1024;
    // Decoded body bytes waiting for read(): the socket is not read further meanwhile.
    static constexpr qsizetype kBodyBuffer = qsizetype(128) * 1024;
    // The status line with the headers, and the line of a chunk's size.
    static constexpr qsizetype kHeadLimit = qsizetype(64) * 1024;
    static constexpr qsizetype kChunkLineLimit = 4096;
    static constexpr int kMaxRedirects = 50;

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit StreamConnection(QObject *parent = nullptr);
    ~StreamConnection() override;

    void open(const QUrl &url, const Headers &headers);
    // Ends the request now; finished() follows at once unless it came already.
    void abort();

    qint64 bytesAvailable() const { return m_body.size(); }
    // Takes up to maxSize bytes of the body; what the socket holds meanwhile is decoded.
    QByteArray read(qint64 maxSize);

    // Empty when the body ended as its answer said it would.
    QString errorString() const { return m_error; }
    int statusCode() const { return m_status; }

signals:
    void readyRead();
    void finished();

private:
    enum class State { Idle, Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Finished };
    enum class Length { Known, Chunked, UntilClose };

    void connectTo(const QUrl &url);
    void dropSocket();
    void onConnected();
    void onSocketReadyRead();
    void onDisconnected();
    // Decodes what the socket holds into the body buffer, up to its bound.
    void decode();
    bool takeLine(QByteArray &line, qsizetype limit);
    bool headComplete();
    void bodyDone();
    void fail(const QString &error);
    void finish();

    QTcpSocket *m_socket = nullptr;
    QUrl m_url;
    Headers m_headers;
    State m_state = State::Idle;
    Length m_length = Length::UntilClose;
    qint64 m_remaining = 0;  // of the body (Known) or of the chunk (ChunkData)
    QByteArray m_line;
    QByteArray m_head;
    QByteArray m_body;
    QString m_error;
    int m_status = 0;
    int m_redirects = 0;
    bool m_decoding = false;
    bool m_draining = false;  // the peer has closed: the socket's last bytes are taken whole
    bool m_finishedSent = false;
};

} // namespace zelkor
