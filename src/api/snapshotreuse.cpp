#include "api/snapshotreuse.h"

#include <QHashFunctions>
#include <QRandomGenerator>

namespace zelkor {

SnapshotReuse::SnapshotReuse()
    : m_seedA(size_t(QRandomGenerator::system()->generate64()))
    , m_seedB(size_t(QRandomGenerator::system()->generate64()))
{
}

namespace {

// Large enough that hashing costs what one pass over the text does.
constexpr qsizetype kDigestBlock = qsizetype(64) * 1024;

} // namespace

void SnapshotReuse::PieceDigest::mix(QByteArrayView block)
{
    m_a = qHashBits(block.data(), size_t(block.size()), m_a);
    m_b = qHashBits(block.data(), size_t(block.size()), m_b);
}

void SnapshotReuse::PieceDigest::add(QByteArrayView bytes)
{
    m_size += bytes.size();
    if (!m_block.isEmpty()) {
        const qsizetype take = std::min(kDigestBlock - m_block.size(), bytes.size());
        m_block.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_block.size() < kDigestBlock)
            return;
        mix(m_block);
        m_block.resize(0);
    }
    while (bytes.size() >= kDigestBlock) {
        mix(bytes.first(kDigestBlock));
        bytes = bytes.sliced(kDigestBlock);
    }
    m_block.append(bytes);
}

SnapshotReuse::Digest SnapshotReuse::PieceDigest::result()
{
    if (!m_block.isEmpty())
        mix(m_block);
    m_block = QByteArray();
    return {m_size, m_a, m_b};
}

SnapshotReuse::Reading::Reading(WorkspacePtr last, SnapshotStream::Digests digests, size_t seedA,
                                size_t seedB)
    : m_last(std::move(last)), m_stream(m_last.get(), std::move(digests)), m_digest(seedA, seedB)
{
}

void SnapshotReuse::Reading::feed(QByteArrayView bytes)
{
    m_digest.add(bytes);
    m_stream.feed(bytes);
}

std::unique_ptr<SnapshotReuse::Reading> SnapshotReuse::begin() const
{
    WorkspacePtr last = m_snapshot.lock();
    SnapshotStream::Digests digests = last ? m_digests : SnapshotStream::Digests();
    return std::unique_ptr<Reading>(new Reading(std::move(last), std::move(digests), m_seedA, m_seedB));
}

WorkspacePtr SnapshotReuse::finish(Reading &reading, QString *error)
{
    const Digest d = reading.m_digest.result();
    const WorkspacePtr last = m_snapshot.lock();
    WorkspacePtr ws;
    if (d == m_last && last) {
        ++m_reused;
        // Qt's containers share their data: the copy costs a few pointers, not the records.
        ws = std::make_shared<const WorkspaceDto>(*last);
    } else {
        ws = reading.m_stream.finish(error);
        // A refused text leaves the last snapshot to share records with.
        if (ws) {
            m_last = d;
            m_snapshot = ws;
            m_digests = reading.m_stream.digests();
        }
    }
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
