#include "model/cliptext.h"

#include "model/kinds.h"

#include <QArrayData>
#include <QDebug>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zelkor {

namespace {

// UTF-16 blocks are QString's own, so that their text converts by sharing; their capacity is
// counted in UTF-16 units. Every text starts on a unit.
using Block = QTypedArrayData<char16_t>;
constexpr qsizetype kUnit = qsizetype(sizeof(char16_t));

// The two units before a text: its distance in bytes from the block's first unit, then its
// form and length. A length of kLong says the text is alone in its block, with its real length
// in the eight bytes before the prefix.
constexpr qsizetype kPrefixBytes = 2 * kUnit;
constexpr quint16 kAscii = 0x8000;
constexpr quint16 kLengthMask = 0x7fff;
constexpr quint16 kLong = 0x7fff;
constexpr qsizetype kShortMax = kLong - 1;
constexpr qsizetype kLongPrefixBytes = qsizetype(sizeof(qint64)) + kPrefixBytes;
constexpr qsizetype kMaxOffset = 0xffff;

// Where a block's units start, seen from its header (QTypedArrayData's own layout).
constexpr qsizetype kHeaderBytes =
    (qsizetype(sizeof(QArrayData)) + qsizetype(alignof(Block::AlignmentDummy)) - 1)
    & ~(qsizetype(alignof(Block::AlignmentDummy)) - 1);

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

// The first unit of the block a text is in.
char *blockStart(const char *data) noexcept
{
    return const_cast<char *>(data - prefixAt(data, 0));
}

Block *headerOf(const char *data) noexcept
{
    return reinterpret_cast<Block *>(blockStart(data) - kHeaderBytes);
}

// ASCII texts never become a QString's data, so their blocks need no more header than a count
// of references.
struct AsciiBlock {
    QBasicAtomicInt ref;
};
constexpr qsizetype kAsciiHeaderBytes = qsizetype(sizeof(AsciiBlock));
static_assert(kAsciiHeaderBytes % kUnit == 0);

AsciiBlock *asciiHeaderOf(const char *data) noexcept
{
    return reinterpret_cast<AsciiBlock *>(blockStart(data) - kAsciiHeaderBytes);
}

bool isAscii(const char *data) noexcept
{
    return prefixAt(data, 1) & kAscii;
}

// A block with one reference, for `bytes` of texts.
AsciiBlock *allocateAscii(qsizetype bytes)
{
    auto *header = static_cast<AsciiBlock *>(::malloc(size_t(kAsciiHeaderBytes + bytes)));
    Q_CHECK_PTR(header);
    header->ref.storeRelaxed(1);
    return header;
}

// An arena's block holds about this many records' texts: the allocator's overhead spread over
// them, and little left unused at the end of a track.
constexpr qsizetype kArenaRecords = 16;
constexpr qsizetype kArenaMinBytes = 256;

// A UTF-16 block of at least `bytes`, with the one reference its text takes.
std::pair<Block *, char *> allocateBlock(qsizetype bytes)
{
    auto [header, first] = Block::allocate((bytes + kUnit - 1) / kUnit);
    Q_CHECK_PTR(header);
    Q_ASSERT(reinterpret_cast<char *>(first) - reinterpret_cast<char *>(header) == kHeaderBytes);
    return {header, reinterpret_cast<char *>(first)};
}

// The bytes an ASCII text takes in a block, its prefix included; texts start on a unit.
qsizetype asciiBytes(qsizetype size)
{
    return kPrefixBytes + (size + kUnit - 1) / kUnit * kUnit;
}

// The two kinds of text a block is filled from: bytes the reader knows to be ASCII, and texts
// of Qt's own that are ASCII or not.
bool isAsciiText(std::string_view) { return true; }
bool isAsciiText(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}
void copyAscii(char *to, std::string_view text) { std::memcpy(to, text.data(), text.size()); }
void copyAscii(char *to, QStringView text)
{
    for (const QChar c : text)
        *to++ = char(c.unicode());
}
QString toQString(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }
QString toQString(QStringView text) { return text.toString(); }

template <typename Text>
char *placeAscii(char *first, qsizetype offset, Text text)
{
    char *data = first + offset + kPrefixBytes;
    setPrefix(data, offset + kPrefixBytes, quint16(kAscii | quint16(text.size())));
    copyAscii(data, text);
    return data;
}

// A UTF-16 text alone in its block, terminated as QString's data always is.
char *placeUtf16(const char16_t *text, qsizetype size)
{
    const qsizetype prefix = size <= kShortMax ? kPrefixBytes : kLongPrefixBytes;
    auto [header, first] = allocateBlock(prefix + (size + 1) * kUnit);
    char *data = first + prefix;
    if (size <= kShortMax) {
        setPrefix(data, prefix, quint16(size));
    } else {
        const qint64 length = size;
        std::memcpy(first, &length, sizeof length);
        setPrefix(data, prefix, kLong);
    }
    std::memcpy(data, text, size * kUnit);
    const char16_t terminator = u'\0';
    std::memcpy(data + size * kUnit, &terminator, kUnit);
    return data;
}

} // namespace

ClipText::ClipText(const QString &text)
{
    if (!text.isEmpty())
        m_data = placeUtf16(reinterpret_cast<const char16_t *>(text.utf16()), text.size());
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
    fill(to, texts, count, arena);
}

void ClipText::fill(ClipText *const *to, const QStringView *texts, int count, ClipTextArena *arena)
{
    fill<QStringView>(to, texts, count, arena);
}

template <typename Text>
void ClipText::fill(ClipText *const *to, const Text *texts, int count, ClipTextArena *arena)
{
    // Texts too long to share a block, and any beyond ASCII, are kept as UTF-16 in one of their own.
    constexpr int kMaxShared = 16;
    bool shared[kMaxShared] = {};
    qsizetype bytes = 0;
    for (int i = 0; i < count && i < kMaxShared; ++i) {
        const qsizetype size = qsizetype(texts[i].size());
        if (size > 0 && size <= kShortMax && bytes + asciiBytes(size) <= kMaxOffset && isAsciiText(texts[i])) {
            shared[i] = true;
            bytes += asciiBytes(size);
        }
    }
    AsciiBlock *header = nullptr;
    char *first = nullptr;
    qsizetype offset = 0;
    bool placed = false;
    if (bytes > 0 && arena) {
        offset = arena->reserve(bytes);
        header = static_cast<AsciiBlock *>(arena->m_block);
        first = arena->m_first;
        placed = true;  // the arena holds the block's first reference
    } else if (bytes > 0) {
        header = allocateAscii(bytes);
        first = reinterpret_cast<char *>(header) + kAsciiHeaderBytes;
    }
    for (int i = 0; i < count; ++i) {
        ClipText &target = *to[i];
        target.deref();
        target.m_data = nullptr;
        if (texts[i].empty())
            continue;
        if (i >= kMaxShared || !shared[i]) {
            target = ClipText(toQString(texts[i]));
            continue;
        }
        // The allocation came with one reference; every further text takes its own.
        if (placed)
            header->ref.ref();
        placed = true;
        target.m_data = placeAscii(first, offset, texts[i]);
        offset += asciiBytes(qsizetype(texts[i].size()));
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
        m_block = allocateAscii(m_capacity);
        m_first = static_cast<char *>(m_block) + kAsciiHeaderBytes;
    }
    const qsizetype offset = m_used;
    m_used += bytes;
    return offset;
}

void ClipTextArena::release()
{
    if (!m_block)
        return;
    auto *header = static_cast<AsciiBlock *>(m_block);
    if (!header->ref.deref())
        ::free(header);
    m_block = nullptr;
    m_first = nullptr;
    m_used = m_capacity = 0;
}

QString ClipText::toString() const
{
    if (!m_data)
        return QString();
    const quint16 form = prefixAt(m_data, 1);
    if (form & kAscii)
        return QString::fromLatin1(m_data, form & kLengthMask);
    Block *header = headerOf(m_data);
    header->ref();
    return QString(QStringPrivate(header, reinterpret_cast<char16_t *>(m_data), size()));
}

QAnyStringView ClipText::view() const noexcept
{
    if (!m_data)
        return QAnyStringView();
    const quint16 form = prefixAt(m_data, 1);
    if (form & kAscii)
        return QLatin1StringView(m_data, form & kLengthMask);
    return QStringView(reinterpret_cast<const char16_t *>(m_data), size());
}

qsizetype ClipText::size() const noexcept
{
    if (!m_data)
        return 0;
    const quint16 form = prefixAt(m_data, 1);
    if ((form & kLengthMask) != kLong)
        return form & kLengthMask;
    qint64 length = 0;
    std::memcpy(&length, m_data - kLongPrefixBytes, sizeof length);
    return qsizetype(length);
}

void ClipText::ref() const noexcept
{
    if (!m_data)
        return;
    if (isAscii(m_data))
        asciiHeaderOf(m_data)->ref.ref();
    else
        headerOf(m_data)->ref();
}

void ClipText::deref() noexcept
{
    if (!m_data)
        return;
    if (isAscii(m_data)) {
        AsciiBlock *header = asciiHeaderOf(m_data);
        if (!header->ref.deref())
            ::free(header);
        return;
    }
    Block *header = headerOf(m_data);
    if (!header->deref())
        Block::deallocate(header);
}

size_t qHash(const ClipText &text, size_t seed) noexcept
{
    // Character by character, so that an ASCII text hashes as its UTF-16 copy does.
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

const ClipText &kinds::videoClipText()
{
    static const ClipText text(kVideo);
    return text;
}

} // namespace zelkor
