#include "model/snapshotstream.h"

#include "model/jsontext.h"
#include "model/recordreader.h"

#include <QHashFunctions>
#include <QRandomGenerator>
#include <QtAlgorithms>

#include <bit>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace zelkor {

namespace {

// JSON's white space: what both the strict parser and Qt's skip between tokens.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

SnapshotStream::TextDigest digestOf(QByteArrayView text)
{
    static const std::pair<size_t, size_t> seeds{size_t(QRandomGenerator::system()->generate64()),
                                                 size_t(QRandomGenerator::system()->generate64())};
    return {text.size(), qHashBits(text.data(), size_t(text.size()), seeds.first),
            qHashBits(text.data(), size_t(text.size()), seeds.second)};
}

using Digest = SnapshotStream::TextDigest;

// What the stream does with the records of one keyed collection, whatever their type.
struct CollectionOps {
    bool (*has)(const WorkspaceDto &w, const QString &key);
    void (*take)(WorkspaceDto &to, const QString &key, const WorkspaceDto &from);
    void (*remove)(WorkspaceDto &w, const QString &key);
    void (*clear)(WorkspaceDto &w);
    // Puts the records read ahead where the skeleton filed their stand-ins, with their digests.
    void (*place)(WorkspaceDto &w, WorkspaceDto &ahead, const QHash<QString, Digest> &aheadDigests,
                  QHash<QString, Digest> &digests);
};

template <auto Field>
constexpr CollectionOps collectionOps()
{
    return {
        [](const WorkspaceDto &w, const QString &key) { return (w.*Field).contains(key); },
        [](WorkspaceDto &to, const QString &key, const WorkspaceDto &from) {
            (to.*Field).insert(key, (from.*Field).value(key));
        },
        [](WorkspaceDto &w, const QString &key) { (w.*Field).remove(key); },
        [](WorkspaceDto &w) { (w.*Field).clear(); },
        [](WorkspaceDto &w, WorkspaceDto &ahead, const QHash<QString, Digest> &aheadDigests,
           QHash<QString, Digest> &digests) {
            auto &read = ahead.*Field;
            if (read.isEmpty())
                return;
            auto &map = w.*Field;
            for (auto it = map.begin(); it != map.end(); ++it) {
                const auto found = read.find(it.key());
                if (found == read.end())
                    continue;
                it.value() = std::move(found.value());
                records::adoptKey(it.value(), it.key());
                if (const auto digest = aheadDigests.constFind(it.key()); digest != aheadDigests.cend())
                    digests.insert(it.key(), *digest);
            }
        },
    };
}

// In the order of Collection.
constexpr CollectionOps kCollectionOps[kCollections] = {
    collectionOps<&WorkspaceDto::media>(),      collectionOps<&WorkspaceDto::timelines>(),
    collectionOps<&WorkspaceDto::groups>(),     collectionOps<&WorkspaceDto::notes>(),
    collectionOps<&WorkspaceDto::issues>(),     collectionOps<&WorkspaceDto::selections>(),
    collectionOps<&WorkspaceDto::asr>(),
};

using TakeMember = void (*)(WorkspaceDto &to, const WorkspaceDto &from);

template <auto Field>
void takeMemberFrom(WorkspaceDto &to, const WorkspaceDto &from)
{
    to.*Field = from.*Field;
}

// In the order of Member.
constexpr TakeMember kTakeMember[kMembers] = {
    takeMemberFrom<&WorkspaceDto::order>,    takeMemberFrom<&WorkspaceDto::groupOrder>,
    takeMemberFrom<&WorkspaceDto::messages>, takeMemberFrom<&WorkspaceDto::tasks>,
    takeMemberFrom<&WorkspaceDto::task>,     takeMemberFrom<&WorkspaceDto::instance>,
    takeMemberFrom<&WorkspaceDto::ui>,
};

const char *const kMemberNames[kMembers] = {"order", "groupOrder", "messages", "tasks", "task", "instance", "ui"};
const char *const kCollectionNames[kCollections] = {"media", "timelines", "groups", "notes",
                                                    "issues", "selections", "asr"};

quint32 bit(int member)
{
    return quint32(1) << member;
}

} // namespace

qsizetype SnapshotStream::Digests::recordCount() const
{
    qsizetype n = 0;
    for (const auto &collection : records)
        n += collection.size();
    return n;
}

SnapshotStream::SnapshotStream(const WorkspaceDto *previous, Digests previousDigests)
    : m_previous(previous)
    , m_previousDigests(previous ? std::move(previousDigests) : Digests())
    , m_reader(std::make_unique<PartReader>())
{
}

SnapshotStream::~SnapshotStream() = default;

int SnapshotStream::membersUnchanged() const
{
    return std::popcount(m_membersTaken);
}

void SnapshotStream::feed(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    qsizetype keepFrom = 0;  // bytes from here on are not yet kept or captured
    while (i < n && m_state != State::Kept)
        step(data, n, i, keepFrom);
    captureBuffer().append(data + keepFrom, n - keepFrom);
    m_size += n;
}

// The top object and its collections' objects are followed token by token; anything else in
// them is skipped as a whole value. Bytes that break that layout leave the rest to be kept as it
// comes: such text is no JSON, and the skeleton's reader refuses it.
void SnapshotStream::step(const char *data, qsizetype n, qsizetype &i, qsizetype &keepFrom)
{
    const char c = data[i];
    switch (m_state) {
    case State::Start:
        if (m_bom < jsontext::kUtf8Bom.size() && m_size + i == m_bom && c == jsontext::kUtf8Bom[m_bom]) {
            ++m_bom;
            ++i;
        } else if (m_bom > 0 && m_bom < jsontext::kUtf8Bom.size()) {
            breakOff();
        } else if (isSpace(c)) {
            ++i;
        } else if (c == '{') {
            m_level = 1;
            m_state = State::Open;
            ++i;
        } else {
            breakOff();
        }
        return;
    case State::Open:
    case State::Next:
        if (isSpace(c)) {
            ++i;
        } else if (c == '"') {
            m_name = "\"";
            m_escaped = false;
            m_state = State::Name;
            ++i;
        } else if (c == '}' && m_state == State::Open) {
            ++i;
            closeObject();
        } else {
            breakOff();
        }
        return;
    case State::Name: {
        const qsizetype end = stringEnd(data, n, i);
        m_name.append(data + i, (end < 0 ? n : end) - i);
        i = end < 0 ? n : end;
        if (end >= 0)
            m_state = State::Colon;
        return;
    }
    case State::Colon:
        if (isSpace(c)) {
            ++i;
        } else if (c == ':') {
            m_state = State::Value;
            ++i;
        } else {
            breakOff();
        }
        return;
    case State::Value:
        if (isSpace(c))
            ++i;
        else
            i += startValue(c, data, i, keepFrom);
        return;
    case State::SkipString: {
        const qsizetype end = stringEnd(data, n, i);
        i = end < 0 ? n : end;
        if (end >= 0)
            m_state = State::AfterValue;
        return;
    }
    case State::SkipScalar:
        for (; i < n; ++i) {
            const char b = data[i];
            if (b == ',' || b == '}' || b == ']' || isSpace(b)) {
                m_state = State::AfterValue;
                return;
            }
        }
        return;
    case State::SkipBrackets:
    case State::Capture: {
        const qsizetype end = m_walk.scan(data, n, i, m_size);
        if (end < 0) {
            i = n;
            return;
        }
        i = end;
        if (m_state == State::Capture) {
            m_part.append(data + keepFrom, end - keepFrom);
            keepFrom = end;
            if (m_level == 2)
                takeRecord();
            else
                takeMember();
        }
        m_state = State::AfterValue;
        return;
    }
    case State::AfterValue:
        if (isSpace(c)) {
            ++i;
        } else if (c == ',') {
            m_state = State::Next;
            ++i;
        } else if (c == '}') {
            ++i;
            closeObject();
        } else {
            breakOff();
        }
        return;
    case State::Kept:
        i = n;
        return;
    }
}

qsizetype SnapshotStream::startValue(char first, const char *data, qsizetype i, qsizetype &keepFrom)
{
    const std::optional<QString> name = jsontext::readJsonString(m_name, m_level == 1);
    if (!name) {
        breakOff();
        return 0;
    }
    m_member = *name;
    if (m_level == 1) {
        static const QHash<QString, Part> parts = [] {
            QHash<QString, Part> table;
            for (int c = 0; c < kCollections; ++c)
                table.insert(QLatin1StringView(kCollectionNames[c]), Part{c, -1});
            for (int k = 0; k < kMembers; ++k)
                table.insert(QLatin1StringView(kMemberNames[k]), Part{-1, k});
            return table;
        }();
        m_top = parts.value(m_member);
        // A later member of the same name replaces this one's records, whatever they were.
        if (m_top.collection >= 0) {
            kCollectionOps[m_top.collection].clear(m_ahead);
            m_aheadDigests.records[size_t(m_top.collection)].clear();
            if (first == '{') {
                m_level = 2;
                m_state = State::Open;
                return 1;
            }
        } else if (m_top.member >= 0) {
            m_membersAhead &= ~bit(m_top.member);
            m_membersTaken &= ~bit(m_top.member);
            m_aheadDigests.members.remove(m_member);
            if (first == '{' || first == '[') {
                capture(data, i, keepFrom);
                return 0;
            }
        }
    } else {
        const int c = m_top.collection;
        // Two records whose names differ only in a leading byte order mark: which counts is Qt's
        // parser's to say (see jsontext.h), so from then on that name is left to it whole. The
        // one without the mark counts when it sorts last, as it does for names below U+FEFF.
        if (jsontext::startsWithRawBom(m_name) && m_keptNames[size_t(c)].insert(m_member).second
            && (m_member.isEmpty() || m_member.front().unicode() < 0xfeff)) {
            kCollectionOps[c].remove(m_ahead, m_member);
            m_aheadDigests.records[size_t(c)].remove(m_member);
        }
        if (first == '{') {
            capture(data, i, keepFrom);
            return 0;
        }
        // A later member of the same name replaces one read ahead.
        kCollectionOps[c].remove(m_ahead, m_member);
        m_aheadDigests.records[size_t(c)].remove(m_member);
    }
    if (first == '"') {
        m_escaped = false;
        m_state = State::SkipString;
        return 1;  // the opening quote
    }
    if (first == '{' || first == '[') {
        m_walk = BracketWalk();
        m_state = State::SkipBrackets;
    } else {
        m_state = State::SkipScalar;
    }
    return 0;
}

// A part's text gathers in a buffer of its own from data[i] on.
void SnapshotStream::capture(const char *data, qsizetype i, qsizetype &keepFrom)
{
    m_kept.append(data + keepFrom, i - keepFrom);
    keepFrom = i;
    m_walk = BracketWalk();
    m_state = State::Capture;
}

// A collection's object ends as a member value of the top object; after the top object's end
// the rest is only kept.
void SnapshotStream::closeObject()
{
    m_state = m_level == 2 ? State::AfterValue : State::Kept;
    m_level = 1;
}

// Inside a string: the index just past its closing quote, or -1 when it goes on past n.
qsizetype SnapshotStream::stringEnd(const char *data, qsizetype n, qsizetype from)
{
    for (qsizetype i = from; i < n; ++i) {
        if (m_escaped)
            m_escaped = false;
        else if (data[i] == '\\')
            m_escaped = true;
        else if (data[i] == '"')
            return i + 1;
    }
    return -1;
}

void SnapshotStream::breakOff()
{
    m_state = State::Kept;
    m_brokenOff = true;
}

// Room for the parser to read past the part's end, so the text is parsed where it lies.
bool SnapshotStream::padPart()
{
    if (m_part.capacity() - m_part.size() < jsontext::kPadding)
        m_part.reserve(m_part.size() + jsontext::kPadding);
    return m_part.capacity() - m_part.size() >= jsontext::kPadding;
}

bool SnapshotStream::readPart(Collection collection)
{
    const bool padded = padPart();  // before the text is looked at: it may move
    return m_reader->readRecord(collection, m_part, padded, m_member, m_ahead) && noteUtf8();
}

bool SnapshotStream::readPart(Member member)
{
    const bool padded = padPart();
    return m_reader->readMember(member, m_part, padded, m_ahead) && noteUtf8();
}

// A part with invalid UTF-8 changes how the whole text reads (see readKeptText), so it is never
// taken unread from the snapshot before: that would forget it had some.
bool SnapshotStream::noteUtf8()
{
    m_partReplaced = m_reader->replacedInvalidUtf8();
    m_replacedUtf8 = m_replacedUtf8 || m_partReplaced;
    return true;
}

// Most snapshots differ from the last in a record or two, or not at all (a stream's first
// snapshot repeats the one fetched): hashing a text costs a fraction of reading it.
void SnapshotStream::takeRecord()
{
    const int c = m_top.collection;
    const CollectionOps &ops = kCollectionOps[c];
    const TextDigest digest = digestOf(m_part);
    const auto known = m_previousDigests.records[size_t(c)].constFind(m_member);
    const bool unchanged = known != m_previousDigests.records[size_t(c)].cend() && *known == digest
        && ops.has(*m_previous, m_member) && m_keptNames[size_t(c)].count(m_member) == 0;
    if (unchanged)
        ops.take(m_ahead, m_member, *m_previous);
    m_partReplaced = false;
    const bool toQt = m_keptNames[size_t(c)].count(m_member) > 0 || jsontext::leftToQtParser(m_part);
    if (!toQt && (unchanged || readPart(Collection(c)))) {
        if (m_partReplaced)
            m_aheadDigests.records[size_t(c)].remove(m_member);
        else
            m_aheadDigests.records[size_t(c)].insert(m_member, digest);
        ++m_readAhead;
        m_unchanged += unchanged ? 1 : 0;
        m_kept.append("{}");
    } else {
        ops.remove(m_ahead, m_member);
        m_aheadDigests.records[size_t(c)].remove(m_member);
        m_kept.append(m_part);
    }
    m_part.resize(0);  // the next part reuses the memory
}

// A member holding records other than a collection: its stand-in in the skeleton is a 0.
void SnapshotStream::takeMember()
{
    const int k = m_top.member;
    const TextDigest digest = digestOf(m_part);
    const auto known = m_previousDigests.members.constFind(m_member);
    const bool unchanged = known != m_previousDigests.members.cend() && *known == digest;
    if (unchanged)
        kTakeMember[k](m_ahead, *m_previous);
    m_partReplaced = false;
    if (unchanged || (!jsontext::leftToQtParser(m_part) && readPart(Member(k)))) {
        m_membersAhead |= bit(k);
        if (unchanged)
            m_membersTaken |= bit(k);
        if (m_partReplaced)
            m_aheadDigests.members.remove(m_member);
        else
            m_aheadDigests.members.insert(m_member, digest);
        m_kept.append("0");
    } else {
        m_kept.append(m_part);
    }
    m_part.resize(0);
}

WorkspacePtr SnapshotStream::finish(QString *error)
{
    if (m_state == State::Capture)
        m_kept.append(m_part);  // a part cut off: the text decides, as it came
    m_part = QByteArray();
    m_reader.reset();  // its parser's buffers
    m_previousDigests = Digests();
    if (m_kept.capacity() - m_kept.size() < jsontext::kPadding)
        m_kept.reserve(m_kept.size() + jsontext::kPadding);
    std::optional<WorkspaceDto> w = readKeptText(std::move(m_kept), m_replacedUtf8, error);
    m_kept = QByteArray();
    // Text that breaks the layout of a JSON object is refused whole, and the records read or
    // taken ahead of the break are then never needed. Should a reader ever accept such text,
    // their text is gone: refused rather than read wrong.
    if (w && m_brokenOff && (m_readAhead > 0 || m_membersAhead != 0)) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return {};
    }
    if (!w)
        return {};
    // The skeleton read each record read ahead as an empty object under its name, exactly where
    // the whole text would have read it: the member names it kept are the ones that count.
    for (int c = 0; c < kCollections; ++c)
        kCollectionOps[c].place(*w, m_ahead, m_aheadDigests.records[size_t(c)], m_digests.records[size_t(c)]);
    // An unchanged member's stand-in read as nothing, and nothing later replaced it.
    for (int k = 0; k < kMembers; ++k) {
        if (!(m_membersAhead & bit(k)))
            continue;
        kTakeMember[k](*w, m_ahead);
        const QString name = QLatin1StringView(kMemberNames[k]);
        if (const auto digest = m_aheadDigests.members.constFind(name); digest != m_aheadDigests.members.cend())
            m_digests.members.insert(name, *digest);
    }
    m_ahead = WorkspaceDto();
    m_aheadDigests = Digests();
    return std::make_shared<const WorkspaceDto>(std::move(*w));
}

bool BracketWalk::step(char c, qint64 at)
{
    if (at == m_escaped)
        return false;
    if (m_inString) {
        if (c == '\\')
            m_escaped = at + 1;
        else if (c == '"')
            m_inString = false;
        return false;
    }
    if (c == '"')
        m_inString = true;
    else if (c == '{' || c == '[')
        ++m_depth;
    else if (c == '}' || c == ']')
        return --m_depth == 0;
    return false;
}

// Only quotes, backslashes and brackets matter, and they are rare: sixteen bytes are looked at
// at once where the instructions exist.
qsizetype BracketWalk::scan(const char *data, qsizetype n, qsizetype from, qint64 offset)
{
    qsizetype i = from;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i openBrace = _mm_set1_epi8('{');
    const __m128i closeBrace = _mm_set1_epi8('}');
    const __m128i openBracket = _mm_set1_epi8('[');
    const __m128i closeBracket = _mm_set1_epi8(']');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, openBrace), _mm_cmpeq_epi8(v, closeBrace))),
            _mm_or_si128(_mm_cmpeq_epi8(v, openBracket), _mm_cmpeq_epi8(v, closeBracket)));
        for (auto bits = unsigned(_mm_movemask_epi8(hits)); bits; bits &= bits - 1) {
            const qsizetype at = i + std::countr_zero(bits);
            if (step(data[at], offset + at))
                return at + 1;
        }
    }
#endif
    for (; i < n; ++i) {
        if (step(data[i], offset + i))
            return i + 1;
    }
    return -1;
}

} // namespace zelkor
