#include "api/snapshotreuse.h"

#include <QHashFunctions>
#include <QRandomGenerator>

namespace zelkor {

SnapshotReuse::SnapshotReuse()
    : m_seedA(size_t(QRandomGenerator::system()->generate64()))
    , m_seedB(size_t(QRandomGenerator::system()->generate64()))
{
}

SnapshotReuse::Digest SnapshotReuse::digest(QByteArrayView json) const
{
    return {json.size(), qHashBits(json.data(), size_t(json.size()), m_seedA),
            qHashBits(json.data(), size_t(json.size()), m_seedB)};
}

template <typename Read>
WorkspacePtr SnapshotReuse::readAgainstLast(QByteArrayView json, Read &&readText)
{
    const Digest d = digest(json);
    const WorkspacePtr last = m_snapshot.lock();
    if (d == m_last && last) {
        ++m_reused;
        // Qt's containers share their data: the copy costs a few pointers, not the records.
        return std::make_shared<const WorkspaceDto>(*last);
    }
    WorkspacePtr ws = readText(last.get());
    // A refused text leaves the last snapshot to share records with.
    if (ws) {
        m_last = d;
        m_snapshot = ws;
    }
    return ws;
}

WorkspacePtr SnapshotReuse::read(QByteArrayView json, JsonPadding padding, QString *error)
{
    return readAgainstLast(json, [&](const WorkspaceDto *last) {
        return readWorkspaceJson(json, error, padding, last);
    });
}

WorkspacePtr SnapshotReuse::read(QByteArray &&json, QString *error)
{
    return readAgainstLast(json, [&](const WorkspaceDto *last) {
        return readWorkspaceJson(std::move(json), error, last);
    });
}

} // namespace zelkor
