#pragma once

#include "model/snapshotstream.h"
#include "model/workspace.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace zelkor {

// Reads the snapshots of one client, each against the last one read. The backend sends a whole
// snapshot on every new event stream and after every change, mostly equal to the one before:
// each part whose text is the same as in the last snapshot is taken from it unread (see
// SnapshotStream), so two snapshots in memory cost little more than one. Nothing is taken from
// a snapshot no longer held anywhere.
class SnapshotReuse {
public:
    // One snapshot read while its text arrives: fed, then handed to finish.
    class Reading {
    public:
        void feed(QByteArrayView bytes) { m_stream.feed(bytes); }
        qint64 size() const { return m_stream.size(); }

    private:
        friend class SnapshotReuse;
        Reading(WorkspacePtr last, SnapshotStream::Digests digests);

        WorkspacePtr m_last;  // read against, so held until the text is read
        SnapshotStream m_stream;
    };

    std::unique_ptr<Reading> begin() const;
    // Reads the text fed; the reading is spent.
    WorkspacePtr finish(Reading &reading, QString *error = nullptr);
    // A whole text at once.
    WorkspacePtr read(QByteArrayView json, QString *error = nullptr);

private:
    std::weak_ptr<const WorkspaceDto> m_snapshot;
    SnapshotStream::Digests m_digests;  // of the texts m_snapshot's records came from
};

} // namespace zelkor
