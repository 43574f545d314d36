/*
 * Reads each snapshot against the one before: begin() pins the last one with its digests, and
 * finish() records the new pair for the next reading.
 */
#include "api/snapshotreuse.h"

namespace zelkor {

SnapshotReuse::Reading::Reading(WorkspacePtr last, SnapshotStream::Digests digests)
    : m_last(std::move(last)), m_stream(m_last.get(), std::move(digests))
{
}

std::unique_ptr<SnapshotReuse::Reading> SnapshotReuse::begin() const
{
    // Digests go along only while their snapshot is still alive; otherwise the reading starts from
    // none.
    WorkspacePtr last = m_snapshot.lock();
    SnapshotStream::Digests digests = last ? m_digests : SnapshotStream::Digests();
    return std::unique_ptr<Reading>(new Reading(std::move(last), std::move(digests)));
}

WorkspacePtr SnapshotReuse::finish(Reading &reading, QString *error)
{
    WorkspacePtr ws = reading.m_stream.finish(error);
    // A refused text leaves the last snapshot to take parts from.
    if (ws) {
        m_snapshot = ws;
        m_digests = reading.m_stream.digests();
    }
    // A spent Reading may live on, so it lets go of the older snapshot here.
    reading.m_last.reset();
    return ws;
}

WorkspacePtr SnapshotReuse::read(QByteArrayView json, QString *error)
{
    std::unique_ptr<Reading> reading = begin();
    reading->feed(json);
    return finish(*reading, error);
}

} // namespace zelkor
