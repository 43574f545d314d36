// Feeds the same bytes to the stream parser whole and in pseudo-random pieces, and checks
// both against a plain line-by-line reading that matches the fields on decoded text.
#include "api/eventstreamparser.h"
#include "model/reader.h"

#include <QJsonDocument>
#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace zelkor;

namespace {

struct Summary {
    bool workspace = false;
    QString type, text, author, id;
    QJsonObject data;
    bool hasData = false;
    WorkspacePtr snapshot;

    bool operator==(const Summary &o) const
    {
        return workspace == o.workspace && type == o.type && text == o.text && author == o.author
                && id == o.id && data == o.data && hasData == o.hasData
                && bool(snapshot) == bool(o.snapshot) && (!snapshot || *snapshot == *o.snapshot);
    }
};

// The whole snapshot, record by record: a snapshot's line is read as it arrives.
Summary fromWorkspace(const WorkspacePtr &ws)
{
    Summary s;
    s.workspace = true;
    s.snapshot = ws;
    return s;
}

QList<Summary> drain(EventStreamParser &parser)
{
    QList<Summary> out;
    StreamEvent ev;
    while (parser.takeEvent(ev)) {
        if (ev.kind == StreamEvent::Kind::Workspace) {
            out << fromWorkspace(ev.workspace);
        } else {
            Summary s;
            s.type = ev.agent.type;
            s.text = ev.agent.text;
            s.author = ev.agent.author;
            s.id = ev.agent.id;
            s.data = ev.agent.data;
            s.hasData = ev.agent.hasData;
            out << s;
        }
    }
    return out;
}

// The bytes of a data field as the client hands them to a JSON parser: those after "data:",
// less the white space that trimming the decoded text removes (white space is always whole,
// valid UTF-8, so it is cut off the bytes exactly).
QByteArray dataBytes(const QByteArray &raw, const QString &line)
{
    const qsizetype prefix = (raw.startsWith("\xEF\xBB\xBF") ? 3 : 0) + 5;
    const QString tail = line.mid(5);
    qsizetype lead = 0;
    while (lead < tail.size() && tail.at(lead).isSpace())
        ++lead;
    qsizetype trail = 0;
    while (trail < tail.size() - lead && tail.at(tail.size() - 1 - trail).isSpace())
        ++trail;
    const qsizetype leadBytes = tail.left(lead).toUtf8().size();
    const qsizetype trailBytes = tail.right(trail).toUtf8().size();
    return raw.mid(prefix + leadBytes, raw.size() - prefix - leadBytes - trailBytes);
}

// Qt's parser reads the bytes themselves, where a backslash before any byte reads as that
// byte in Latin-1; only bytes it refuses as UTF-8 make it read the decoded text instead.
QJsonDocument parseJson(const QByteArray &bytes, const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::IllegalUTF8String)
        return QJsonDocument::fromJson(text.toUtf8());
    return doc;
}

// The straightforward reading: every line decoded to text, fields matched on the text, the
// data's bytes given to the JSON readers. Snapshots go through the snapshot reader, which has a
// differential target of its own.
QList<Summary> reference(const QByteArray &input)
{
    QList<Summary> out;
    QString pending;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lf = input.indexOf('\n', at);
        if (lf < 0)
            break;
        QByteArray raw = input.mid(at, lf - at);
        at = lf + 1;
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("event:"))) {
            pending = line.mid(6).trimmed();
            continue;
        }
        if (!line.startsWith(QLatin1String("data:")) || pending.isEmpty())
            continue;
        const QString name = std::exchange(pending, QString());
        const QString data = line.mid(5).trimmed();
        const QByteArray bytes = dataBytes(raw, line);
        if (name == QLatin1String("workspace")) {
            if (const WorkspacePtr ws = readWorkspaceJson(bytes))
                out << fromWorkspace(ws);
            continue;
        }
        const QJsonDocument doc = parseJson(bytes, data);
        if (name == QLatin1String("message")) {
            if (doc.isObject()) {
                const MessageDto m = readMessage(doc.object());
                Summary s;
                s.type = name;
                s.text = m.text;
                s.author = m.author;
                s.id = m.id;
                out << s;
            }
        } else {
            Summary s;
            s.type = name;
            s.text = data;
            s.hasData = doc.isObject();
            s.data = doc.object();
            out << s;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(bytes), qsizetype(size));

    EventStreamParser whole;
    whole.feed(input);
    const QList<Summary> expected = drain(whole);

    EventStreamParser pieces;
    QList<Summary> split;
    uint32_t state = 2166136261u;
    for (const char c : input)
        state = (state ^ uchar(c)) * 16777619u;
    qsizetype at = 0;
    while (at < input.size()) {
        state = state * 1664525u + 1013904223u;
        // Mostly tiny pieces, so cuts land inside CRLF pairs and UTF-8 sequences.
        const qsizetype len = (state >> 28) < 12 ? (state >> 24) % 4 + 1 : (state >> 16) % 512 + 1;
        pieces.feed(QByteArrayView(input).sliced(at, std::min(len, input.size() - at)));
        split << drain(pieces);
        at += len;
    }
    if (!(split == expected))
        std::abort();
    if (!(reference(input) == expected))
        std::abort();
    return 0;
}
