#include "api/snapshotworker.h"

#include "api/snapshotrelease.h"
#include "api/streamconnection.h"
#include "model/reader.h"

#include <QNetworkAccessManager>
#include <QElapsedTimer>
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
const QString kTooSlowError = QStringLiteral("%1 秒只收到 %2 KB，读取过慢");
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

qint64 SnapshotPace::allowedMs(qint64 bytes) const
{
    const qint64 floor = std::max<qint64>(floorBytesPerSecond, 1);
    return qint64(std::max(graceMs, 0)) + bytes / floor * 1000 + bytes % floor * 1000 / floor;
}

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
                           int stallLimitMs, SnapshotPace pace)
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
    // The overall bound: looked at again whenever the time allowed for what has arrived is up.
    auto *paceTimer = new QTimer(reply);
    paceTimer->setSingleShot(true);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto tooSlow = std::make_shared<bool>(false);
    const auto checkPace = [reply, paceTimer, started, tooSlow, reading, pace] {
        const qint64 left = pace.allowedMs(reading->size()) - started->elapsed();
        if (left > 0) {
            paceTimer->start(int(std::min<qint64>(left, 1 << 30)));
            return;
        }
        *tooSlow = true;
        reply->abort();
    };
    connect(paceTimer, &QTimer::timeout, reply, checkPace);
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
            [this, reply, stall, paceTimer, ticket, stalled, tooSlow, started, stallLimitMs, reading, take] {
        stall->stop();
        paceTimer->stop();
        WorkspacePtr ws;
        QString error;
        if (*tooSlow) {
            error = kTooSlowError.arg(QString::number(started->elapsed() / 1000.0, 'f', 1),
                                      QString::number(reading->size() / 1024));
        } else if (*stalled) {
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
    checkPace();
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
