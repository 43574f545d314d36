#pragma once

#include "model/reader.h"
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
// held anywhere. Texts are compared by a 128-bit digest seeded per process.
class SnapshotReuse {
public:
    SnapshotReuse();

    WorkspacePtr read(QByteArrayView json, JsonPadding padding, QString *error = nullptr);
    // Text handed over, let go of once parsed (see readWorkspaceJson).
    WorkspacePtr read(QByteArray &&json, QString *error = nullptr);

    // How many reads were spared so far.
    int reused() const { return m_reused; }

private:
    struct Digest {
        qsizetype size = -1;
        size_t a = 0;
        size_t b = 0;
        friend bool operator==(const Digest &, const Digest &) = default;
    };
    Digest digest(QByteArrayView json) const;
    // A repeat of the last text shares its snapshot; other text is read by readText against it.
    template <typename Read>
    WorkspacePtr readAgainstLast(QByteArrayView json, Read &&readText);

    size_t m_seedA;
    size_t m_seedB;
    Digest m_last;
    std::weak_ptr<const WorkspaceDto> m_snapshot;
    int m_reused = 0;
};

} // namespace zelkor
