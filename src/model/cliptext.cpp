#include "model/cliptext.h"

#include <QAtomicInt>
#include <QDebug>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zelkor {

namespace {

// A block is a count of references followed by its texts. Each text is two 16-bit units, then
// its characters: its distance in bytes from the block's first text byte, then its form and
// length. The form's top bit says one byte a character; a length of kLong says the text is alone
// in its block, with its real length in the eight bytes before the two units. Every text starts
// on a 16-bit unit, so UTF-16 characters are aligned.
struct BlockHeader {
    QBasicAtomicInt ref;
};
constexpr qsizetype kUnit = 2;
constexpr qsizetype kHeaderBytes = qsizetype(sizeof(BlockHeader));
static_assert(kHeaderBytes % kUnit == 0);
constexpr qsizetype kPrefixBytes = 2 * kUnit;
constexpr quint16 kOneByte = 0x8000;
constexpr quint16 kLengthMask = 0x7fff;
constexpr quint16 kLong = 0x7fff;
constexpr qsizetype kShortMax = kLong - 1;
constexpr qsizetype kLongPrefixBytes = qsizetype(sizeof(qint64)) + kPrefixBytes;
constexpr qsizetype kMaxOffset = 0xffff;

// An arena's block holds about this many records' texts: the allocator's overhead spread over
// them, and little left unused at the end of a track.
constexpr qsizetype kArenaRecords = 16;
constexpr qsizetype kArenaMinBytes = 256;

quint16 prefixAt(const char *data, int index) noexcept
{
    quint16 v;
    std::memcpy(&v, data - kPrefixBytes + index * kUnit, sizeof v);
    return v;
}

void setPrefix(char *data, qsizetype offset, quint16 form) noexcept
{
    const quint16 words[2] = {quint16(offset), form};
    std::memcpy(data - kPrefixBytes, words, sizeof words);
}

BlockHeader *headerOf(const char *data) noexcept
{
    return reinterpret_cast<BlockHeader *>(const_cast<char *>(data - prefixAt(data, 0)) - kHeaderBytes);
}

char *firstByte(BlockHeader *header) noexcept
{
    return reinterpret_cast<char *>(header) + kHeaderBytes;
}

// A block with one reference, for `bytes` of texts.
BlockHeader *allocateBlock(qsizetype bytes)
{
    auto *header = static_cast<BlockHeader *>(::malloc(size_t(kHeaderBytes + bytes)));
    Q_CHECK_PTR(header);
    header->ref.storeRelaxed(1);
    return header;
}

void release(BlockHeader *header) noexcept
{
    if (!header->ref.deref())
        ::free(header);
}

qsizetype roundToUnit(qsizetype bytes)
{
    return (bytes + kUnit - 1) / kUnit * kUnit;
}

} // namespace

// One text to place: ASCII bytes, or Qt's characters.
struct ClipText::Piece {
    std::string_view ascii;
    QStringView text;
    bool isAscii = false;

    qsizetype size() const { return isAscii ? qsizetype(ascii.size()) : text.size(); }
    bool oneByte() const
    {
        if (isAscii)
            return true;
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
    }
    // The bytes it takes in a block, its prefix included.
    qsizetype bytes(bool oneByteForm) const { return kPrefixBytes + roundToUnit(size() * (oneByteForm ? 1 : kUnit)); }
    void copy(char *to, bool oneByteForm) const
    {
        if (isAscii) {
            std::memcpy(to, ascii.data(), ascii.size());
        } else if (oneByteForm) {
            for (const QChar c : text)
                *to++ = char(uchar(c.unicode()));
        } else {
            std::memcpy(to, text.utf16(), size_t(text.size()) * kUnit);
        }
    }
};

// A text too long to share a block: alone in one, its length in front.
char *ClipText::placeAlone(const Piece &piece)
{
    const bool oneByte = piece.oneByte();
    const qsizetype size = piece.size();
    const qsizetype prefix = size <= kShortMax ? kPrefixBytes : kLongPrefixBytes;
    BlockHeader *header = allocateBlock(prefix + roundToUnit(size * (oneByte ? 1 : kUnit)));
    char *data = firstByte(header) + prefix;
    const quint16 form = oneByte ? kOneByte : 0;
    if (size <= kShortMax) {
        setPrefix(data, prefix, quint16(form | quint16(size)));
    } else {
        const qint64 length = size;
        std::memcpy(firstByte(header), &length, sizeof length);
        setPrefix(data, prefix, quint16(form | kLong));
    }
    piece.copy(data, oneByte);
    return data;
}

ClipText::ClipText(QStringView text)
{
    if (text.isEmpty())
        return;
    Piece piece;
    piece.text = text;
    m_data = placeAlone(piece);
}

ClipText &ClipText::operator=(const ClipText &other) noexcept
{
    if (m_data != other.m_data) {
        other.ref();
        deref();
        m_data = other.m_data;
    }
    return *this;
}

ClipText &ClipText::operator=(ClipText &&other) noexcept
{
    if (this != &other) {
        deref();
        m_data = other.m_data;
        other.m_data = nullptr;
    }
    return *this;
}

void ClipText::fillAscii(ClipText *const *to, const std::string_view *texts, int count, ClipTextArena *arena)
{
    constexpr int kChunk = 16;
    for (int from = 0; from < count; from += kChunk) {
        Piece pieces[kChunk];
        const int n = std::min(kChunk, count - from);
        for (int i = 0; i < n; ++i) {
            pieces[i].ascii = texts[from + i];
            pieces[i].isAscii = true;
        }
        fillPieces(to + from, pieces, n, arena);
    }
}

void ClipText::fill(ClipText *const *to, const QStringView *texts, int count, ClipTextArena *arena)
{
    constexpr int kChunk = 16;
    for (int from = 0; from < count; from += kChunk) {
        Piece pieces[kChunk];
        const int n = std::min(kChunk, count - from);
        for (int i = 0; i < n; ++i)
            pieces[i].text = texts[from + i];
        fillPieces(to + from, pieces, n, arena);
    }
}

// At most 16 pieces: the ones short enough share one block, the others take one each.
void ClipText::fillPieces(ClipText *const *to, const Piece *pieces, int count, ClipTextArena *arena)
{
    bool shared[16] = {};
    bool oneByte[16] = {};
    qsizetype bytes = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype size = pieces[i].size();
        if (size == 0 || size > kShortMax)
            continue;
        oneByte[i] = pieces[i].oneByte();
        const qsizetype need = pieces[i].bytes(oneByte[i]);
        if (bytes + need <= kMaxOffset) {
            shared[i] = true;
            bytes += need;
        }
    }
    BlockHeader *header = nullptr;
    qsizetype offset = 0;
    bool referenced = false;  // whether the block's first reference is taken
    if (bytes > 0 && arena) {
        offset = arena->reserve(bytes);
        header = static_cast<BlockHeader *>(arena->m_block);
        referenced = true;  // the arena holds it
    } else if (bytes > 0) {
        header = allocateBlock(bytes);
    }
    for (int i = 0; i < count; ++i) {
        ClipText &target = *to[i];
        target.deref();
        target.m_data = nullptr;
        if (pieces[i].size() == 0)
            continue;
        if (!shared[i]) {
            target.m_data = placeAlone(pieces[i]);
            continue;
        }
        if (referenced)
            header->ref.ref();
        referenced = true;
        char *data = firstByte(header) + offset + kPrefixBytes;
        setPrefix(data, offset + kPrefixBytes, quint16((oneByte[i] ? kOneByte : 0) | quint16(pieces[i].size())));
        pieces[i].copy(data, oneByte[i]);
        target.m_data = data;
        offset += pieces[i].bytes(oneByte[i]);
    }
}

ClipTextArena::~ClipTextArena()
{
    release();
}

qsizetype ClipTextArena::reserve(qsizetype bytes)
{
    if (!m_block || m_capacity - m_used < bytes) {
        release();
        // bytes never exceeds kMaxOffset, so the block always has room for it.
        m_capacity = std::clamp(bytes * kArenaRecords, kArenaMinBytes, kMaxOffset);
        m_block = allocateBlock(m_capacity);
    }
    const qsizetype offset = m_used;
    m_used += bytes;
    return offset;
}

void ClipTextArena::release()
{
    if (!m_block)
        return;
    zelkor::release(static_cast<BlockHeader *>(m_block));
    m_block = nullptr;
    m_used = m_capacity = 0;
}

QString ClipText::toString() const
{
    return view().toString();
}

QAnyStringView ClipText::view() const noexcept
{
    if (!m_data)
        return QAnyStringView();
    if (prefixAt(m_data, 1) & kOneByte)
        return QLatin1StringView(m_data, size());
    return QStringView(reinterpret_cast<const char16_t *>(m_data), size());
}

qsizetype ClipText::size() const noexcept
{
    if (!m_data)
        return 0;
    const quint16 length = prefixAt(m_data, 1) & kLengthMask;
    if (length != kLong)
        return length;
    qint64 longLength = 0;
    std::memcpy(&longLength, m_data - kLongPrefixBytes, sizeof longLength);
    return qsizetype(longLength);
}

void ClipText::ref() const noexcept
{
    if (m_data)
        headerOf(m_data)->ref.ref();
}

void ClipText::deref() noexcept
{
    if (m_data)
        release(headerOf(m_data));
}

int ClipTextBatch::slotFor(ClipText &to)
{
    for (int i = 0; i < m_count; ++i)
        if (m_to[i] == &to)
            return i;
    if (m_count == kMax)
        return -1;
    m_to[m_count] = &to;
    return m_count++;
}

bool ClipTextBatch::setAscii(ClipText &to, std::string_view bytes)
{
    const int i = slotFor(to);
    if (i < 0)
        return false;
    m_ascii[i] = bytes;
    m_texts[i] = QString();
    m_isAscii[i] = true;
    return true;
}

bool ClipTextBatch::set(ClipText &to, QString text)
{
    const int i = slotFor(to);
    if (i < 0)
        return false;
    m_texts[i] = std::move(text);
    m_isAscii[i] = false;
    return true;
}

void ClipTextBatch::drop(ClipText &to)
{
    for (int i = 0; i < m_count; ++i) {
        if (m_to[i] != &to)
            continue;
        --m_count;
        m_to[i] = m_to[m_count];
        m_ascii[i] = m_ascii[m_count];
        m_texts[i] = std::move(m_texts[m_count]);
        m_isAscii[i] = m_isAscii[m_count];
        m_texts[m_count] = QString();
        return;
    }
}

void ClipTextBatch::finish(ClipTextArena *arena)
{
    if (m_count == 0)
        return;
    ClipText::Piece pieces[kMax];
    for (int i = 0; i < m_count; ++i) {
        pieces[i].isAscii = m_isAscii[i];
        pieces[i].ascii = m_ascii[i];
        pieces[i].text = m_texts[i];
    }
    ClipText::fillPieces(m_to, pieces, m_count, arena);
    for (int i = 0; i < m_count; ++i)
        m_texts[i] = QString();
    m_count = 0;
}

size_t qHash(const ClipText &text, size_t seed) noexcept
{
    // Character by character, so that a text hashes alike in either form.
    size_t h = 1469598103934665603ull;
    text.view().visit([&h](auto chars) {
        for (const auto c : chars) {
            h ^= size_t(QChar(c).unicode());
            h *= 1099511628211ull;
        }
    });
    return ::qHash(h, seed);
}

QDebug operator<<(QDebug debug, const ClipText &text)
{
    return debug << text.toString();
}

} // namespace zelkor
