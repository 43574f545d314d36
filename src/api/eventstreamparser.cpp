#include "api/eventstreamparser.h"

#include "model/reader.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace zelkor {

namespace {

constexpr QByteArrayView kEventField("event:");
constexpr QByteArrayView kDataField("data:");
constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");
// Line buffer memory kept between events: enough for any event but a snapshot. A snapshot's
// buffer is given back after its line, so an idle client does not hold one snapshot's bytes.
constexpr qsizetype kKeptCapacity = qsizetype(1) * 1024 * 1024;
// A line longer than this gets a buffer of the whole bound at once. Growing by doubling copies
// the buffer each time, holding old and new together: for a line near the bound, twice the
// bound. Reserved pages cost nothing until bytes arrive in them.
constexpr qsizetype kDoublingGrowthEnd = qsizetype(32) * 1024 * 1024;

// Decodes bytes that follow an ASCII prefix within a line: a byte order mark here is
// text, not a header to skip, so the result equals decoding the whole line and cutting.
QString decodeTail(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool isAsciiSpace(uchar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

qsizetype utf8SequenceLength(uchar lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// True when the bytes are exactly one valid UTF-8 sequence of a white-space character.
bool isEncodedSpace(QByteArrayView seq)
{
    const QString s = decodeTail(seq);
    return s.size() == 1 && s.at(0).isSpace();
}

// Trims white space as QString::trimmed would after decoding, without decoding the middle: a
// snapshot's data line is parsed straight from its bytes.
QByteArrayView trimUtf8Front(QByteArrayView v)
{
    while (!v.isEmpty()) {
        const uchar c = uchar(v.front());
        if (c < 0x80) {
            if (!isAsciiSpace(c))
                break;
            v = v.sliced(1);
            continue;
        }
        const qsizetype len = utf8SequenceLength(c);
        if (len == 0 || v.size() < len || !isEncodedSpace(v.first(len)))
            break;
        v = v.sliced(len);
    }
    return v;
}

QByteArrayView trimUtf8Back(QByteArrayView v)
{
    while (!v.isEmpty()) {
        const uchar c = uchar(v.back());
        if (c < 0x80) {
            if (!isAsciiSpace(c))
                break;
            v.chop(1);
            continue;
        }
        qsizetype start = v.size() - 1;
        while (start > 0 && v.size() - start < 4 && (uchar(v[start]) & 0xC0) == 0x80)
            --start;
        const QByteArrayView seq = v.sliced(start);
        if (utf8SequenceLength(uchar(seq.front())) != seq.size() || !isEncodedSpace(seq))
            break;
        v.chop(seq.size());
    }
    return v;
}

QByteArrayView trimUtf8(QByteArrayView v)
{
    return trimUtf8Back(trimUtf8Front(v));
}

// A byte that may be, or be part of, white space at a line's end.
bool mayBeTrailingSpace(uchar c)
{
    return c >= 0x80 || isAsciiSpace(c);
}

// Parses the UTF-8 text of data. Valid UTF-8 is parsed in place; otherwise the text is
// decoded first, so invalid bytes read as U+FFFD like everywhere else on the stream.
QJsonDocument parseData(QByteArrayView data)
{
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromRawData(data.data(), data.size()), &error);
    if (error.error == QJsonParseError::IllegalUTF8String)
        doc = QJsonDocument::fromJson(decodeTail(data).toUtf8());
    return doc;
}

} // namespace

EventStreamParser::EventStreamParser(qsizetype lineLimit) : m_lineLimit(lineLimit) {}

bool EventStreamParser::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return true;
    if (m_reading) {
        const void *lf = std::memchr(bytes.data(), '\n', size_t(bytes.size()));
        if (!lf) {
            if (m_snapshotLine + bytes.size() > m_lineLimit) {
                dropSnapshotLine();
                return false;
            }
            feedSnapshotLine(bytes);
            return true;
        }
        const qsizetype at = static_cast<const char *>(lf) - bytes.data();
        feedSnapshotLine(bytes.first(at));
        endSnapshotLine();
        bytes = bytes.sliced(at + 1);
        if (bytes.isEmpty())
            return true;
    }
    const qsizetype held = bufferedBytes();
    if (held + bytes.size() > m_lineLimit && !std::memchr(bytes.data(), '\n', size_t(bytes.size()))) {
        // No line feed in sight: these bytes would only be dropped with the rest.
        m_buffer.clear();
        m_consumed = 0;
        m_scanned = 0;
        m_pendingName.clear();
        return false;
    }
    if (held + bytes.size() > kDoublingGrowthEnd && m_buffer.capacity() < m_lineLimit) {
        QByteArray grown;
        grown.reserve(std::max(m_lineLimit, held + bytes.size()));
        grown.append(QByteArrayView(m_buffer).sliced(m_consumed));
        m_scanned = std::max(m_scanned - m_consumed, qsizetype(0));
        m_consumed = 0;
        m_buffer = std::move(grown);
    }
    m_buffer.append(bytes);
    for (;;) {
        const char *base = m_buffer.constData();
        const qsizetype from = std::max(m_scanned, m_consumed);
        const void *lf = std::memchr(base + from, '\n', size_t(m_buffer.size() - from));
        if (!lf) {
            m_scanned = m_buffer.size();
            break;
        }
        const qsizetype at = static_cast<const char *>(lf) - base;
        const QByteArrayView line(base + m_consumed, at - m_consumed);
        m_consumed = at + 1;
        m_scanned = m_consumed;
        handleLine(line);
    }
    beginSnapshotLine();
    if (bufferedBytes() > m_lineLimit) {
        dropSnapshotLine();
        m_buffer.clear();
        m_consumed = 0;
        m_scanned = 0;
        m_pendingName.clear();
        return false;
    }
    // Drop what was split off once it outweighs the rest: each byte moves at most a
    // bounded number of times, which keeps feeding linear.
    if (m_consumed > 0 && m_consumed >= m_buffer.size() - m_consumed) {
        if (m_consumed < m_buffer.size())
            m_buffer.remove(0, m_consumed);
        else if (m_buffer.capacity() <= kKeptCapacity)
            m_buffer.resize(0);  // the next event reuses the memory, already paged in
        else
            m_buffer.clear();
        m_scanned -= m_consumed;
        m_consumed = 0;
    }
    return true;
}

bool EventStreamParser::takeEvent(StreamEvent &out)
{
    if (m_nextEvent >= m_events.size())
        return false;
    out = std::move(m_events[m_nextEvent++]);
    if (m_nextEvent == m_events.size()) {
        m_events.clear();
        m_nextEvent = 0;
    }
    return true;
}

void EventStreamParser::reset()
{
    dropSnapshotLine();
    m_buffer.clear();
    m_consumed = 0;
    m_scanned = 0;
    m_pendingName.clear();
    m_events.clear();
    m_nextEvent = 0;
}

void EventStreamParser::handleLine(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    // A line decodes as UTF-8 text, and decoding skips one leading byte order mark.
    if (line.startsWith(kUtf8Bom))
        line = line.sliced(kUtf8Bom.size());
    if (line.startsWith(kEventField)) {
        m_pendingName = decodeTail(line.sliced(kEventField.size())).trimmed();
    } else if (line.startsWith(kDataField) && !m_pendingName.isEmpty()) {
        const QString name = std::exchange(m_pendingName, QString());
        dispatch(name, trimUtf8(line.sliced(kDataField.size())));
    }
}

void EventStreamParser::beginSnapshotLine()
{
    if (m_reading || m_pendingName != QLatin1String("workspace"))
        return;
    QByteArrayView line = QByteArrayView(m_buffer).sliced(m_consumed);
    if (line.startsWith(kUtf8Bom))
        line = line.sliced(kUtf8Bom.size());
    else if (kUtf8Bom.startsWith(line))
        return;  // a byte order mark may still be arriving
    if (!line.startsWith(kDataField))
        return;  // another field, or "data:" still arriving: the line is split as any other
    m_pendingName.clear();
    m_reading = m_snapshots->begin();
    // The field's name and a byte order mark before it count; feeding counts the rest.
    m_snapshotLine = m_buffer.size() - m_consumed - (line.size() - kDataField.size());
    feedSnapshotLine(line.sliced(kDataField.size()));
    m_buffer.resize(m_consumed);
    m_scanned = m_consumed;
}

// The data is fed as it arrives but for white space at its ends, which is the line's, not the
// snapshot's: the bytes that may be such white space wait until a byte that cannot arrives.
void EventStreamParser::feedSnapshotLine(QByteArrayView bytes)
{
    m_snapshotLine += bytes.size();
    if (!m_snapshotStarted) {
        qsizetype token = 0;
        while (token < bytes.size() && mayBeTrailingSpace(uchar(bytes[token])))
            ++token;
        m_snapshotHeld.append(bytes.first(token));
        if (token == bytes.size())
            return;
        m_snapshotStarted = true;
        m_reading->feed(trimUtf8Front(m_snapshotHeld));
        m_snapshotHeld.resize(0);
        bytes = bytes.sliced(token);
    }
    qsizetype end = bytes.size();
    while (end > 0 && mayBeTrailingSpace(uchar(bytes[end - 1])))
        --end;
    if (end > 0) {
        if (!m_snapshotHeld.isEmpty()) {
            m_reading->feed(m_snapshotHeld);
            m_snapshotHeld.resize(0);
        }
        m_reading->feed(bytes.first(end));
    }
    m_snapshotHeld.append(bytes.sliced(end));
}

void EventStreamParser::endSnapshotLine()
{
    QByteArrayView held = m_snapshotHeld;
    if (held.endsWith('\r'))
        held.chop(1);
    m_reading->feed(m_snapshotStarted ? trimUtf8Back(held) : trimUtf8(held));
    WorkspacePtr ws = m_snapshots->finish(*m_reading);
    dropSnapshotLine();
    if (!ws)
        return;
    StreamEvent ev;
    ev.kind = StreamEvent::Kind::Workspace;
    ev.workspace = std::move(ws);
    m_events.append(std::move(ev));
}

void EventStreamParser::dropSnapshotLine()
{
    m_reading.reset();
    m_snapshotLine = 0;
    m_snapshotStarted = false;
    m_snapshotHeld = QByteArray();
}

void EventStreamParser::dispatch(const QString &name, QByteArrayView data)
{
    StreamEvent ev;
    if (name == QLatin1String("workspace")) {
        WorkspacePtr ws = m_snapshots->read(data);
        if (!ws)
            return;
        ev.kind = StreamEvent::Kind::Workspace;
        ev.workspace = std::move(ws);
    } else if (name == QLatin1String("message")) {
        const QJsonDocument doc = parseData(data);
        if (!doc.isObject())
            return;
        const MessageDto msg = readMessage(doc.object());
        ev.agent.type = name;
        ev.agent.text = msg.text;
        ev.agent.author = msg.author;
        ev.agent.id = msg.id;
    } else {
        const QJsonDocument doc = parseData(data);
        ev.agent.type = name;
        ev.agent.text = decodeTail(data);
        ev.agent.hasData = doc.isObject();
        ev.agent.data = doc.object();
    }
    m_events.append(std::move(ev));
}

} // namespace zelkor
