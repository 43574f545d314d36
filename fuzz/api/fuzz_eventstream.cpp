// Feeds the same bytes to the stream parser whole and in pseudo-random pieces, and checks
// both against a plain line-by-line reading that decodes every line to text first.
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
    QString type, text, author, id, name;
    QJsonObject data;
    bool hasData = false;
    qsizetype counts[4] = {0, 0, 0, 0};

    bool operator==(const Summary &o) const
    {
        return workspace == o.workspace && type == o.type && text == o.text && author == o.author
                && id == o.id && name == o.name && data == o.data && hasData == o.hasData
                && std::equal(counts, counts + 4, o.counts);
    }
};

Summary fromWorkspace(const WorkspaceDto &ws)
{
    Summary s;
    s.workspace = true;
    s.name = ws.name;
    s.counts[0] = ws.media.size();
    s.counts[1] = ws.timelines.size();
    s.counts[2] = ws.notes.size();
    s.counts[3] = ws.messages.size();
    return s;
}

QList<Summary> drain(EventStreamParser &parser)
{
    QList<Summary> out;
    StreamEvent ev;
    while (parser.takeEvent(ev)) {
        if (ev.kind == StreamEvent::Kind::Workspace) {
            out << fromWorkspace(*ev.workspace);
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

// The straightforward reading: every line decoded to text, fields matched on the text.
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
        const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8());
        if (name == QLatin1String("workspace")) {
            if (doc.isObject())
                out << fromWorkspace(readWorkspace(doc.object()));
        } else if (name == QLatin1String("message")) {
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
