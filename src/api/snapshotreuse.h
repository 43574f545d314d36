#pragma once

#include "model/reader.h"
#include "model/workspace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace zelkor {

// Reads snapshot text, and spares reading it again when it is byte for byte the text read
// last: the backend sends the snapshot the client has just fetched again on every new event
// stream, and reading tens of megabytes holds a second copy of the records (and the parser's
// document) next to the first. A repeat gives a new snapshot equal to the one read before,
// sharing its records, as long as that one is still held somewhere; otherwise it is read.
// Texts are compared by a 128-bit digest with a seed of this process's own.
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
    WorkspacePtr repeat(const Digest &d);
    WorkspacePtr remember(const Digest &d, WorkspacePtr ws);

    size_t m_seedA;
    size_t m_seedB;
    Digest m_last;
    std::weak_ptr<const WorkspaceDto> m_snapshot;
    int m_reused = 0;
};

} // namespace zelkor
