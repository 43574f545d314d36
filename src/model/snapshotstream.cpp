#include "model/snapshotstream.h"

#include "model/recordsharing.h"

#include <QHashFunctions>
#include <QRandomGenerator>
#include <QtAlgorithms>

#include <algorithm>
#include <functional>
#include <string>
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

const QString kTimelines = QStringLiteral("timelines");

SnapshotStream::TextDigest digestOf(QByteArrayView text)
{
    static const std::pair<size_t, size_t> seeds{size_t(QRandomGenerator::system()->generate64()),
                                                 size_t(QRandomGenerator::system()->generate64())};
    return {text.size(), qHashBits(text.data(), size_t(text.size()), seeds.first),
            qHashBits(text.data(), size_t(text.size()), seeds.second)};
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A '-' at `dash` after an 'e' or 'E': whether it makes a negative exponent of a number.
bool negativeExponentAt(const char *text, qsizetype n, qsizetype dash)
{
    if (dash < 2 || dash + 1 >= n)
        return false;
    const char mantissa = text[dash - 2];
    return (isDigit(mantissa) || mantissa == '.') && isDigit(text[dash + 1]);
}

bool hasNegativeExponent(QByteArrayView text)
{
    const char *p = text.data();
    const qsizetype n = text.size();
    qsizetype i = 1;
#if defined(__SSE2__) || defined(_M_X64)
    // Sixteen bytes at a time: each '-' right after a letter e of either case.
    const __m128i dash = _mm_set1_epi8('-');
    const __m128i e = _mm_set1_epi8('e');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i - 1));
        uint hits = uint(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(here, dash), _mm_cmpeq_epi8(_mm_or_si128(before, caseBit), e))));
        for (; hits; hits &= hits - 1) {
            if (negativeExponentAt(p, n, i + qCountTrailingZeroBits(hits)))
                return true;
        }
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '-' && (p[i - 1] | 0x20) == 'e' && negativeExponentAt(p, n, i))
            return true;
    }
    return false;
}

// Qt's parser refuses a number that is not zero but rounds to zero, which simdjson reads as 0:
// a part read ahead could then be accepted where the whole text, read by Qt's parser for text
// beyond strict JSON elsewhere, is refused. Such a number needs a negative exponent or a long
// run of zeros; a part that has either (a label such as "1e-3" will do) is left to the whole
// text's reading.
bool mayUnderflow(QByteArrayView text)
{
    static const std::string kZeros(300, '0');
    static const std::boyer_moore_horspool_searcher zeros(kZeros.begin(), kZeros.end());
    return hasNegativeExponent(text) || std::search(text.begin(), text.end(), zeros) != text.end();
}

// The members of the top object whose records a snapshot reads from an object or an array, each
// with how its records are taken from another snapshot. A member missing here is read each time.
using TakeRecords = void (*)(WorkspaceDto &to, const WorkspaceDto &from);

template <auto Field>
void take(WorkspaceDto &to, const WorkspaceDto &from)
{
    to.*Field = from.*Field;
}

const QHash<QString, TakeRecords> &recordMembers()
{
    static const QHash<QString, TakeRecords> members{
        {QStringLiteral("asr"), take<&WorkspaceDto::asr>},
        {QStringLiteral("groupOrder"), take<&WorkspaceDto::groupOrder>},
        {QStringLiteral("groups"), take<&WorkspaceDto::groups>},
        {QStringLiteral("instance"), take<&WorkspaceDto::instance>},
        {QStringLiteral("issues"), take<&WorkspaceDto::issues>},
        {QStringLiteral("media"), take<&WorkspaceDto::media>},
        {QStringLiteral("messages"), take<&WorkspaceDto::messages>},
        {QStringLiteral("notes"), take<&WorkspaceDto::notes>},
        {QStringLiteral("order"), take<&WorkspaceDto::order>},
        {QStringLiteral("selections"), take<&WorkspaceDto::selections>},
        {QStringLiteral("task"), take<&WorkspaceDto::task>},
        {QStringLiteral("tasks"), take<&WorkspaceDto::tasks>},
        {QStringLiteral("ui"), take<&WorkspaceDto::ui>},
    };
    return members;
}

} // namespace

SnapshotStream::SnapshotStream(const WorkspaceDto *previous, Digests previousDigests)
    : m_previous(previous)
    , m_previousDigests(previous ? std::move(previousDigests) : Digests())
    , m_timelines(std::make_unique<TimelineReader>(previous))
{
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

// A timeline being captured gathers in a buffer of its own; everything else, a member of the top
// object being followed included, goes on into the kept text.
QByteArray &SnapshotStream::captureBuffer()
{
    return m_state == State::Capture && m_level == 2 ? m_part : m_kept;
}

// The top object and its "timelines" object are followed token by token; anything else in them
// is skipped as a whole value. Bytes that break that layout leave the rest to be kept as it
// comes: such text is no JSON, and the whole text's reader refuses it.
void SnapshotStream::step(const char *data, qsizetype n, qsizetype &i, qsizetype &keepFrom)
{
    const char c = data[i];
    switch (m_state) {
    case State::Start:
        if (isSpace(c)) {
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
            captureBuffer().append(data + keepFrom, end - keepFrom);
            keepFrom = end;
            if (m_level == 2)
                takeTimeline();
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
    const std::optional<QString> name = readJsonString(m_name, m_level == 1);
    if (!name) {
        breakOff();
        return 0;
    }
    if (m_level == 1) {
        // A later "timelines" member replaces an earlier one whole.
        if (*name == kTimelines) {
            m_ahead.clear();
            if (first == '{') {
                m_level = 2;
                m_state = State::Open;
                return 1;
            }
        }
        // A later member of the same name replaces this one's records, whatever they were.
        m_member = *name;
        m_unchangedMembers.remove(m_member);
        m_digests.members.remove(m_member);
        // Its text goes on into the kept text, from here.
        if ((first == '{' || first == '[') && recordMembers().contains(m_member)) {
            m_kept.append(data + keepFrom, i - keepFrom);
            keepFrom = i;
            m_memberStart = m_kept.size();
            m_walk = BracketWalk();
            m_state = State::Capture;
            return 0;
        }
    } else {
        m_member = *name;
        if (first == '{') {
            m_kept.append(data + keepFrom, i - keepFrom);
            keepFrom = i;
            m_walk = BracketWalk();
            m_state = State::Capture;
            return 0;
        }
        // A later member of the same name replaces one read ahead.
        m_ahead.remove(m_member);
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

// The "timelines" object ends as a member value of the top object; after the top object's end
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

void SnapshotStream::takeTimeline()
{
    // Most snapshots differ from the last in a timeline or two, or not at all (a stream's first
    // snapshot repeats the one fetched): hashing a text costs a fraction of reading it.
    const TextDigest digest = digestOf(m_part);
    const auto known = m_previousDigests.timelines.constFind(m_member);
    if (known != m_previousDigests.timelines.cend() && *known == digest) {
        const auto record = m_previous->timelines.constFind(m_member);
        if (record != m_previous->timelines.cend()) {
            m_ahead.insert(m_member, Ahead{*record, digest});
            ++m_readAhead;
            ++m_unchanged;
            m_kept.append("{}");
            m_part.resize(0);
            return;
        }
    }
    // Room for the parser to read past the end, so the text is parsed where it lies.
    m_part.reserve(m_part.size() + kJsonReadPadding);
    TimelineDto timeline;
    if (m_timelines && !mayUnderflow(m_part)
        && m_timelines->read(m_part, paddingWithin(m_part, m_part), timeline)) {
        m_ahead.insert(m_member, Ahead{std::move(timeline), digest});
        ++m_readAhead;
        m_kept.append("{}");
    } else {
        m_ahead.remove(m_member);
        m_kept.append(m_part);
    }
    m_part.resize(0);  // the next timeline reuses the memory
}

// A member holding records: when its text is the same as in the previous snapshot, the records
// are taken from there, and the kept text holds an empty value of the same kind in its place.
void SnapshotStream::takeMember()
{
    const QByteArrayView text = QByteArrayView(m_kept).sliced(m_memberStart);
    if (mayUnderflow(text))
        return;
    const TextDigest digest = digestOf(text);
    const auto known = m_previousDigests.members.constFind(m_member);
    if (known != m_previousDigests.members.cend() && *known == digest) {
        const char *const empty = text.front() == '{' ? "{}" : "[]";
        m_kept.truncate(m_memberStart);
        m_kept.append(empty);
        m_unchangedMembers.insert(m_member);
    }
    m_digests.members.insert(m_member, digest);
}

WorkspacePtr SnapshotStream::finish(QString *error)
{
    if (m_state == State::Capture && m_level == 2)
        m_kept.append(m_part);  // a timeline cut off: the text decides, as it came
    m_part = QByteArray();
    m_timelines.reset();  // its parser's buffers
    m_previousDigests = Digests();
    WorkspacePtr ws = readWorkspaceJson(std::move(m_kept), error, m_previous);
    m_kept = QByteArray();
    // Text that breaks the layout of a JSON object is refused whole, and the records read or
    // taken ahead of the break are then never needed. Should a reader ever accept such text,
    // their text is gone: refused rather than read wrong.
    if (ws && m_brokenOff && (m_readAhead > 0 || !m_unchangedMembers.isEmpty())) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return {};
    }
    if (!ws || (m_ahead.isEmpty() && m_unchangedMembers.isEmpty()))
        return ws;
    WorkspaceDto w = *ws;
    ws.reset();
    // An unchanged member's records were read from its empty stand-in, and nothing later
    // replaced them.
    for (const QString &name : std::as_const(m_unchangedMembers))
        recordMembers().value(name)(w, *m_previous);
    // The kept text read each timeline read ahead as an empty object under its name, exactly
    // where the whole text would have read it: the member names it kept are the ones that count.
    for (auto it = w.timelines.begin(); it != w.timelines.end(); ++it) {
        const auto ahead = m_ahead.find(it.key());
        if (ahead == m_ahead.end())
            continue;
        TimelineDto timeline = std::move(ahead->timeline);
        if (timeline.id.isEmpty())
            timeline.id = it.key();
        it.value() = std::move(timeline);
        m_digests.timelines.insert(it.key(), ahead->digest);
    }
    m_ahead.clear();
    if (m_previous)
        records::RecordSharing::share(w.timelines, m_previous->timelines);
    return std::make_shared<const WorkspaceDto>(std::move(w));
}

} // namespace zelkor
