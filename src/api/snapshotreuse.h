#pragma once

#include "model/snapshotstream.h"
#include "model/workspace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace zelkor {

// Reads the snapshots of one client, each against the last one read. The backend sends a whole
// snapshot on every new event stream and after every change, mostly equal to the one before:
// text byte for byte the same as the last gives a new snapshot sharing all of that one's
// records, unread; other text is read, sharing the records equal to that one's. Either way two
// snapshots in memory cost little more than one. Nothing is shared with a snapshot no longer
// held anywhere. Texts are compared by a 128-bit digest seeded per process. A text is read as it
// arrives, so a repeat is known only at its end; on the way each timeline, and each member of
// the top object holding records, whose text is the same as in the last snapshot is recognised
// and not read again (see SnapshotStream).
class SnapshotReuse {
    using Digest = SnapshotStream::TextDigest;
    // The digest of text arriving in pieces, the same however it is cut: the text is taken in
    // blocks of a fixed size, each hashed with the last block's hash as its seed.
    class PieceDigest {
    public:
        PieceDigest(size_t seedA, size_t seedB) : m_a(seedA), m_b(seedB) {}
        void add(QByteArrayView bytes);
        Digest result();

    private:
        void mix(QByteArrayView block);

        QByteArray m_block;  // the start of a block cut by a piece's end
        qint64 m_size = 0;
        size_t m_a;
        size_t m_b;
    };

public:
    // One snapshot read while its text arrives (see SnapshotStream): fed, then handed to finish.
    class Reading {
    public:
        void feed(QByteArrayView bytes);
        qint64 size() const { return m_stream.size(); }

    private:
        friend class SnapshotReuse;
        Reading(WorkspacePtr last, SnapshotStream::Digests digests, size_t seedA, size_t seedB);

        WorkspacePtr m_last;  // read against, so held until the text is read
        SnapshotStream m_stream;
        PieceDigest m_digest;
    };

    SnapshotReuse();

    std::unique_ptr<Reading> begin() const;
    // Reads the text fed; the reading is spent.
    WorkspacePtr finish(Reading &reading, QString *error = nullptr);
    // A whole text at once.
    WorkspacePtr read(QByteArrayView json, QString *error = nullptr);

    // How many reads were spared so far.
    int reused() const { return m_reused; }

private:
    size_t m_seedA;
    size_t m_seedB;
    Digest m_last;
    std::weak_ptr<const WorkspaceDto> m_snapshot;
    SnapshotStream::Digests m_digests;  // of the texts m_snapshot's records came from
    int m_reused = 0;
};

} // namespace zelkor
