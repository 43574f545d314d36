#pragma once

#include "api/agentevent.h"
#include "api/snapshotreuse.h"
#include "model/reader.h"
#include "model/workspace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>

namespace zelkor {

// One dispatched event: a snapshot or an agent event.
struct StreamEvent {
    enum class Kind { Workspace, Agent };
    Kind kind = Kind::Agent;
    WorkspacePtr workspace;  // Kind::Workspace, never null
    AgentEventDto agent;     // Kind::Agent
};

// Splits the event stream into lines and turns "event:"/"data:" pairs into events.
// Fed with bytes as they arrive; each byte is scanned once, so a large snapshot arriving
// in many small reads costs time linear in its size. Events are pulled one at a time so
// that the caller can stop between them.
class EventStreamParser {
public:
    // Well above the largest snapshot a user has; past it the stream is given up.
    static constexpr qsizetype kDefaultLineLimit = qsizetype(256) * 1024 * 1024;

    explicit EventStreamParser(qsizetype lineLimit = kDefaultLineLimit);

    // Snapshots are read against the last one `snapshots` read (shared with the first fetch);
    // by default against this parser's own. It must outlive the parser.
    void setSnapshots(SnapshotReuse *snapshots) { m_snapshots = snapshots ? snapshots : &m_ownSnapshots; }

    // Appends bytes and splits every complete line. Returns false when the bytes held
    // without a line feed pass the limit: they and the pending name are dropped, events
    // from the complete lines before them stay to be taken.
    bool feed(QByteArrayView bytes);
    // Takes the next dispatched event, in stream order.
    bool takeEvent(StreamEvent &out);
    // Drops buffered bytes, the pending event name and undelivered events.
    void reset();

    // Bytes of the line still waiting for its line feed. A snapshot's line is read as it arrives
    // and not held, but its bytes count here and against the limit all the same.
    qsizetype bufferedBytes() const { return m_buffer.size() - m_consumed + m_snapshotLine; }
    QString pendingName() const { return m_pendingName; }
    qsizetype lineLimit() const { return m_lineLimit; }
    void setLineLimit(qsizetype bytes) { m_lineLimit = bytes; }

private:
    void handleLine(QByteArrayView line);
    void dispatch(const QString &name, QByteArrayView data);
    // A snapshot's data line, arriving: begun once the line is known to be one, then fed.
    void beginSnapshotLine();
    void feedSnapshotLine(QByteArrayView bytes);
    void endSnapshotLine();
    void dropSnapshotLine();

    QByteArray m_buffer;
    qsizetype m_consumed = 0;  // bytes of m_buffer already split off
    qsizetype m_scanned = 0;   // bytes of m_buffer known to hold no line feed
    QString m_pendingName;
    QList<StreamEvent> m_events;
    qsizetype m_nextEvent = 0;
    qsizetype m_lineLimit;
    SnapshotReuse m_ownSnapshots;
    SnapshotReuse *m_snapshots = &m_ownSnapshots;
    std::unique_ptr<SnapshotReuse::Reading> m_reading;  // the snapshot line being read
    qsizetype m_snapshotLine = 0;   // its bytes so far
    bool m_snapshotStarted = false; // its data's first token has arrived
    QByteArray m_snapshotHeld;      // white space it may start or end with, not yet fed
};

} // namespace zelkor
