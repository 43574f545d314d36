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

WorkspacePtr SnapshotReuse::repeat(const Digest &d, const WorkspacePtr &last)
{
    if (!(d == m_last) || !last)
        return {};
    ++m_reused;
    // Qt's containers share their data: the copy costs a few pointers, not the records.
    return std::make_shared<const WorkspaceDto>(*last);
}

WorkspacePtr SnapshotReuse::remember(const Digest &d, WorkspacePtr ws)
{
    // A refused text leaves the last snapshot to share records with.
    if (!ws)
        return ws;
    m_last = d;
    m_snapshot = ws;
    return ws;
}

WorkspacePtr SnapshotReuse::read(QByteArrayView json, JsonPadding padding, QString *error)
{
    const Digest d = digest(json);
    const WorkspacePtr last = m_snapshot.lock();
    if (WorkspacePtr ws = repeat(d, last))
        return ws;
    return remember(d, readWorkspaceJson(json, error, padding, last.get()));
}

WorkspacePtr SnapshotReuse::read(QByteArray &&json, QString *error)
{
    const Digest d = digest(json);
    const WorkspacePtr last = m_snapshot.lock();
    if (WorkspacePtr ws = repeat(d, last))
        return ws;
    return remember(d, readWorkspaceJson(std::move(json), error, last.get()));
}

} // namespace zelkor
