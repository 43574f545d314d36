#include "api/snapshotworker.h"

#include "api/snapshotrelease.h"
#include "api/streamconnection.h"
#include "model/reader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelkor {

namespace {

const QString kWorkspaceParseError = QStringLiteral("工作区快照解析失败: %1");
const QString kHttpError = QStringLiteral("HTTP %1: %2");
const QString kCanceled = QStringLiteral("Operation canceled");
const QString kStalledError = QStringLiteral("%1 秒内没有收到数据");
// Below the allocator's threshold for mappings of their own, so each piece reuses the last's memory.
constexpr qint64 kStreamPiece = qint64(128) * 1024;

// Reading a snapshot frees megabytes here and there in this thread's heap, which the allocator
// would keep for good: they go back to the system once the snapshot has been handed on.
void giveBackFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

SnapshotWorker::SnapshotWorker(QObject *parent) : QObject(parent)
{
    m_parser.setSnapshots(&m_snapshots);
}

SnapshotWorker::~SnapshotWorker() = default;

QNetworkAccessManager *SnapshotWorker::network()
{
    // Created on first use, so that it belongs to the worker's thread.
    if (!m_net)
        m_net = new QNetworkAccessManager(this);
    return m_net;
}

void SnapshotWorker::fetch(quint64 ticket, const QNetworkRequest &request, qsizetype replyLimit,
                           int stallLimitMs)
{
    QNetworkReply *reply = network()->get(request);
    // The network stops reading once the reply holds this much: the body is read here as it
    // arrives, and a reader slower than the network must not leave the body piling up unread.
    reply->setReadBufferSize(std::min<qint64>(replyLimit + 1, kFetchReadBuffer));
    auto *stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(stallLimitMs);
    auto stalled = std::make_shared<bool>(false);
    connect(stall, &QTimer::timeout, reply, [reply, stalled] {
        *stalled = true;
        reply->abort();
    });
    // The body is read as it arrives, a piece at a time: it is never held whole.
    std::shared_ptr<SnapshotReuse::Reading> reading = m_snapshots.begin();
    const auto take = [reply, reading, replyLimit] {
        while (reply->bytesAvailable() > 0) {
            if (reading->size() + reply->bytesAvailable() > replyLimit) {
                reply->abort();
                return false;
            }
            const QByteArray piece = reply->read(kStreamPiece);
            if (piece.isEmpty())
                break;
            reading->feed(piece);
        }
        return true;
    };
    connect(reply, &QNetworkReply::metaDataChanged, stall, [stall] { stall->start(); });
    connect(reply, &QNetworkReply::readyRead, reply, [stall, take] {
        stall->start();
        take();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, stall, ticket, stalled, stallLimitMs, reading, take] {
        stall->stop();
        WorkspacePtr ws;
        QString error;
        if (*stalled) {
            error = kStalledError.arg(QString::number(stallLimitMs / 1000.0));
        } else if (reply->error() != QNetworkReply::NoError) {
            error = kHttpError.arg(int(reply->error())).arg(reply->errorString());
        } else if (!take()) {
            error = kHttpError.arg(int(QNetworkReply::OperationCanceledError)).arg(kCanceled);
        } else {
            QString why;
            ws = releasedOffThread(m_snapshots.finish(*reading, &why));
            if (!ws)
                error = kWorkspaceParseError.arg(why);
        }
        reply->deleteLater();
        emit fetched(ticket, std::move(ws), error);
        giveBackFreedMemory();
    });
    stall->start();
}

void SnapshotWorker::openStream(const QNetworkRequest &request, qsizetype lineLimit)
{
    if (m_stream)
        return;
    m_parser.reset();
    m_parser.setLineLimit(lineLimit);
    // Not a network reply: that would read an endless body ahead of the parser without limit.
    StreamConnection::Headers headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    m_stream = new StreamConnection(this);
    connect(m_stream, &StreamConnection::readyRead, this, &SnapshotWorker::onStreamReadyRead);
    connect(m_stream, &StreamConnection::finished, this, &SnapshotWorker::onStreamFinished);
    m_stream->open(request.url(), headers);
}

void SnapshotWorker::setLineLimit(qsizetype bytes)
{
    m_parser.setLineLimit(bytes);
}

void SnapshotWorker::onStreamReadyRead()
{
    if (!m_stream)
        return;
    // Taken a piece at a time: a snapshot's line is read as it arrives, so no more than a piece
    // of it is held here.
    bool withinLimit = true;
    while (withinLimit && m_stream->bytesAvailable() > 0) {
        const QByteArray piece = m_stream->read(kStreamPiece);
        if (piece.isEmpty())
            break;
        withinLimit = m_parser.feed(piece);
    }
    QList<StreamEvent> events;
    StreamEvent ev;
    bool snapshotRead = false;
    while (m_parser.takeEvent(ev)) {
        if (ev.kind == StreamEvent::Kind::Workspace) {
            ev.workspace = releasedOffThread(std::move(ev.workspace));
            snapshotRead = true;
        }
        events.append(std::move(ev));
        ev = StreamEvent();
    }
    if (!events.isEmpty())
        emit streamEvents(events);
    if (snapshotRead)
        giveBackFreedMemory();
    // A line this long is no snapshot we can use: end the stream and take the usual reconnect.
    if (!withinLimit)
        m_stream->abort();
}

void SnapshotWorker::onStreamFinished()
{
    if (!m_stream)
        return;
    m_stream->deleteLater();
    m_stream = nullptr;
    m_parser.reset();
    emit streamEnded();
}

} // namespace zelkor
