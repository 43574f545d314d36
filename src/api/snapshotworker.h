#pragma once

#include "api/eventstreamparser.h"
#include "api/snapshotreuse.h"
#include "model/workspace.h"

#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace zelkor {

class StreamConnection;

// How long a first snapshot may take in all: a grace period, then a floor on the rate, so that a
// reply that trickles forever still ends while a large one that keeps coming is read whole.
struct SnapshotPace {
    int graceMs = 30000;
    qint64 floorBytesPerSecond = qint64(1) << 20;

    // The time allowed once `bytes` have arrived: the grace plus a second per floor's worth.
    qint64 allowedMs(qint64 bytes) const;
};

// The snapshot traffic of one client, on a thread of its own: the first snapshot's request and
// the event stream are received, split, decoded and read here, so a snapshot of tens of
// megabytes never holds up the window. Results go out as signals in the order the bytes
// arrived (a message sent after a snapshot is never delivered before it); every snapshot comes
// out wrapped by releasedOffThread. Methods run on the worker's thread; call them through
// QMetaObject::invokeMethod.
class SnapshotWorker : public QObject {
    Q_OBJECT
public:
    // A fetched snapshot's reply buffers at most this much while the worker is busy, so that the
    // reply limit, not the socket, decides how much memory it may take.
    static constexpr qint64 kFetchReadBuffer = qint64(1) * 1024 * 1024;

    explicit SnapshotWorker(QObject *parent = nullptr);
    ~SnapshotWorker() override;

    // One GET of a whole snapshot. The reply is cut past replyLimit bytes; stallLimitMs
    // without any byte arriving (headers included) ends it as a failure.
    // Past pace.allowedMs() of what has arrived it ends as a failure too.
    void fetch(quint64 ticket, const QNetworkRequest &request, qsizetype replyLimit, int stallLimitMs,
               SnapshotPace pace = SnapshotPace());
    // Opens the stream; the previous one, if any, must have ended (streamEnded).
    void openStream(const QNetworkRequest &request, qsizetype lineLimit);
    void setLineLimit(qsizetype bytes);

signals:
    void fetched(quint64 ticket, zelkor::WorkspacePtr ws, QString error);
    // Everything one read of the stream completed, in stream order.
    void streamEvents(QList<zelkor::StreamEvent> events);
    // The stream is over, whatever the cause; its buffer and pending name are gone.
    void streamEnded();

private:
    QNetworkAccessManager *network();
    void onStreamReadyRead();
    void onStreamFinished();

    QNetworkAccessManager *m_net = nullptr;
    StreamConnection *m_stream = nullptr;
    EventStreamParser m_parser;
    SnapshotReuse m_snapshots;  // fetched and streamed alike
};

} // namespace zelkor

Q_DECLARE_METATYPE(zelkor::StreamEvent)
