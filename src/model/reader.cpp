#include "model/reader.h"
#include "model/valuerules.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cmath>

namespace zelkor {

namespace {

using namespace rules;

// Each reader lists its keys sorted (byte order, as parsed objects keep them) and names the
// positions in an enum of the same order.

RegionDto readRegion(const QCborMap &m)
{
    static const KeyTable keys{"h", "w", "x", "y"};
    enum { H, W, X, Y };
    RegionDto r;
    forEachField(m, keys, [&r](int key, QCborValueConstRef v) {
        switch (key) {
        case H: r.h = real(v, 0); break;
        case W: r.w = real(v, 0); break;
        case X: r.x = real(v, 0); break;
        case Y: r.y = real(v, 0); break;
        }
    });
    return r;
}

// Present only when the value is an object.
std::optional<RegionDto> optionalRegion(QCborValueConstRef v)
{
    if (!v.isMap())
        return std::nullopt;
    return readRegion(v.toMap());
}

AnchorDto readAnchor(const QCborMap &m)
{
    static const KeyTable keys{"clipId", "end", "frameTime", "groupId", "region",
                               "selectionId", "start", "timelineId", "trackId"};
    enum { ClipId, End, FrameTime, GroupId, Region, SelectionId, Start, TimelineId, TrackId };
    AnchorDto a;
    forEachField(m, keys, [&a](int key, QCborValueConstRef v) {
        switch (key) {
        case ClipId: a.clipId = text(v); break;
        case End: a.end = int64(v); break;
        case FrameTime: a.frameTime = int64(v); break;
        case GroupId: a.groupId = text(v); break;
        case Region: a.region = optionalRegion(v); break;
        case SelectionId: a.selectionId = text(v); break;
        case Start: a.start = int64(v); break;
        case TimelineId: a.timelineId = text(v); break;
        case TrackId: a.trackId = text(v); break;
        }
    });
    return a;
}

// Every object element is read and appended in array order; other elements are skipped.
template <typename T, typename Reader>
QList<T> readList(QCborValueConstRef v, Reader read)
{
    QList<T> list;
    if (!v.isArray())
        return list;
    const QCborArray array = v.toArray();
    list.reserve(array.size());
    for (const QCborValueConstRef element : array) {
        if (element.isMap())
            list.append(read(element.toMap()));
    }
    return list;
}

QList<QString> readStringList(QCborValueConstRef v)
{
    QList<QString> list;
    if (!v.isArray())
        return list;
    const QCborArray array = v.toArray();
    list.reserve(array.size());
    for (const QCborValueConstRef element : array) {
        if (element.isString())
            list.append(element.toString());
    }
    return list;
}

// A record filed under a member name takes that name as its id when it carried none.
template <typename T>
void adoptKey(T &record, const QString &key)
{
    if (record.id.isEmpty())
        record.id = key;
}

// Speech text is keyed by timeline, whatever the entry itself says.
void adoptKey(AsrDto &record, const QString &key)
{
    record.timelineId = key;
}

// Records are filed under the member name, not under their own id.
template <typename T, typename Reader>
QMap<QString, T> readKeyed(QCborValueConstRef v, Reader read)
{
    QMap<QString, T> map;
    if (!v.isMap())
        return map;
    const QCborMap obj = v.toMap();
    for (auto it = obj.constBegin(), end = obj.constEnd(); it != end; ++it) {
        const QCborValueConstRef value = it.value();
        if (!value.isMap())
            continue;
        const QString key = it.key().toString();
        T record = read(value.toMap());
        adoptKey(record, key);
        // Members arrive in key order, so the end is almost always the right place.
        map.insert(map.cend(), key, std::move(record));
    }
    return map;
}

template <typename T, typename Reader>
std::optional<T> readOptional(QCborValueConstRef v, Reader read)
{
    if (!v.isMap())
        return std::nullopt;
    return read(v.toMap());
}

MediaDto readMedia(const QCborMap &m)
{
    static const KeyTable keys{"codec", "duration", "fps", "hasAudio", "height", "id", "indexError",
                               "indexState", "name", "path", "proxyError", "proxyState", "width"};
    enum { Codec, Duration, Fps, HasAudio, Height, Id, IndexError, IndexState, Name, Path,
           ProxyError, ProxyState, Width };
    MediaDto d;
    forEachField(m, keys, [&d](int key, QCborValueConstRef v) {
        switch (key) {
        case Codec: d.codec = text(v); break;
        case Duration: d.duration = int64(v); break;
        case Fps: d.fps = real(v, 0); break;
        case HasAudio: d.hasAudio = flag(v); break;
        case Height: d.height = int32(v); break;
        case Id: d.id = text(v); break;
        case IndexError: d.indexError = text(v); break;
        case IndexState: d.indexState = text(v, d.indexState); break;
        case Name: d.name = text(v); break;
        case Path: d.path = text(v); break;
        case ProxyError: d.proxyError = text(v); break;
        case ProxyState: d.proxyState = text(v); break;
        case Width: d.width = int32(v); break;
        }
    });
    return d;
}

// Clips of one track share their kind and their track.
struct ClipTexts {
    RepeatedText kind;
    RepeatedText trackId;
};

ClipDto readClip(const QCborMap &m, ClipTexts &repeated)
{
    static const KeyTable keys{"color", "id", "kind", "label", "linkId", "opId", "sourceId",
                               "speed", "srcStart", "tlDur", "tlStart", "trackId"};
    enum { Color, Id, Kind, Label, LinkId, OpId, SourceId, Speed, SrcStart, TlDur, TlStart, TrackId };
    ClipDto c;
    forEachField(m, keys, [&c, &repeated](int key, QCborValueConstRef v) {
        switch (key) {
        case Color: c.color = text(v); break;
        case Id: c.id = text(v); break;
        case Kind: c.kind = repeated.kind.text(v, c.kind); break;
        case Label: c.label = text(v); break;
        case LinkId: c.linkId = text(v); break;
        case OpId: c.opId = text(v); break;
        case SourceId: c.sourceId = text(v); break;
        case Speed: c.speed = real(v, 1.0); break;
        case SrcStart: c.srcStart = int64(v); break;
        case TlDur: c.tlDur = int64(v); break;
        case TlStart: c.tlStart = int64(v); break;
        case TrackId: c.trackId = repeated.trackId.text(v); break;
        }
    });
    // A non-positive or non-finite speed would stall or reverse every time mapping.
    if (!(c.speed > 0) || !std::isfinite(c.speed))
        c.speed = 1.0;
    return c;
}

TrackDto readTrack(const QCborMap &m)
{
    static const KeyTable keys{"clips", "id", "kind", "name"};
    enum { Clips, Id, Kind, Name };
    TrackDto t;
    forEachField(m, keys, [&t](int key, QCborValueConstRef v) {
        switch (key) {
        case Clips: {
            ClipTexts repeated;
            t.clips = readList<ClipDto>(v, [&repeated](const QCborMap &c) { return readClip(c, repeated); });
            break;
        }
        case Id: t.id = text(v); break;
        case Kind: t.kind = text(v, t.kind); break;
        case Name: t.name = text(v); break;
        }
    });
    return t;
}

// Text members only: meta values are not converted from numbers.
QMap<QString, QString> readMeta(QCborValueConstRef v)
{
    QMap<QString, QString> meta;
    const QCborMap m = map(v);
    for (auto it = m.constBegin(), end = m.constEnd(); it != end; ++it) {
        if (it.value().isString())
            meta.insert(meta.cend(), it.key().toString(), it.value().toString());
    }
    return meta;
}

TimelineDto readTimeline(const QCborMap &m)
{
    static const KeyTable keys{"createdAt", "duration", "fps", "id", "meta", "name", "revision",
                               "tracks", "updatedAt"};
    enum { CreatedAt, Duration, Fps, Id, Meta, Name, Revision, Tracks, UpdatedAt };
    TimelineDto t;
    forEachField(m, keys, [&t](int key, QCborValueConstRef v) {
        switch (key) {
        case CreatedAt: t.createdAt = text(v); break;
        case Duration: t.duration = int64(v); break;
        case Fps: t.fps = real(v, 0); break;
        case Id: t.id = text(v); break;
        case Meta: t.meta = readMeta(v); break;
        case Name: t.name = text(v); break;
        case Revision: t.revision = int32(v); break;
        case Tracks: t.tracks = readList<TrackDto>(v, readTrack); break;
        case UpdatedAt: t.updatedAt = text(v); break;
        }
    });
    return t;
}

GroupMemberDto readMember(const QCborMap &m)
{
    static const KeyTable keys{"label", "timelineId"};
    enum { Label, TimelineId };
    GroupMemberDto g;
    forEachField(m, keys, [&g](int key, QCborValueConstRef v) {
        switch (key) {
        case Label: g.label = text(v); break;
        case TimelineId: g.timelineId = text(v); break;
        }
    });
    return g;
}

GroupDto readGroup(const QCborMap &m)
{
    static const KeyTable keys{"basedOn", "createdAt", "createdBy", "id", "kind", "lifetime",
                               "members", "summary", "title"};
    enum { BasedOn, CreatedAt, CreatedBy, Id, Kind, Lifetime, Members, Summary, Title };
    GroupDto g;
    forEachField(m, keys, [&g](int key, QCborValueConstRef v) {
        switch (key) {
        case BasedOn: g.basedOn = text(v); break;
        case CreatedAt: g.createdAt = text(v); break;
        case CreatedBy: g.createdBy = text(v); break;
        case Id: g.id = text(v); break;
        case Kind: g.kind = text(v); break;
        case Lifetime: g.lifetime = text(v); break;
        case Members: g.members = readList<GroupMemberDto>(v, readMember); break;
        case Summary: g.summary = text(v); break;
        case Title: g.title = text(v); break;
        }
    });
    return g;
}

NoteHistoryDto readNoteHistory(const QCborMap &m)
{
    static const KeyTable keys{"action", "anchors", "at", "author", "content", "rev", "status",
                               "summary"};
    enum { Action, Anchors, At, Author, Content, Rev, Status, Summary };
    NoteHistoryDto h;
    forEachField(m, keys, [&h](int key, QCborValueConstRef v) {
        switch (key) {
        case Action: h.action = text(v); break;
        case Anchors: h.anchors = readList<AnchorDto>(v, readAnchor); break;
        case At: h.at = text(v); break;
        case Author: h.author = text(v); break;
        case Content: h.content = text(v); break;
        case Rev: h.rev = int32(v); break;
        case Status: h.status = text(v); break;
        case Summary: h.summary = text(v); break;
        }
    });
    return h;
}

NoteDto readNote(const QCborMap &m)
{
    static const KeyTable keys{"anchor", "anchors", "author", "content", "createdAt", "history",
                               "id", "kind", "rev", "status", "updatedAt"};
    enum { Anchor, Anchors, Author, Content, CreatedAt, History, Id, Kind, Rev, Status, UpdatedAt };
    NoteDto n;
    forEachField(m, keys, [&n](int key, QCborValueConstRef v) {
        switch (key) {
        case Anchor: n.anchor = readAnchor(map(v)); break;
        case Anchors: n.anchors = readList<AnchorDto>(v, readAnchor); break;
        case Author: n.author = text(v); break;
        case Content: n.content = text(v); break;
        case CreatedAt: n.createdAt = text(v); break;
        case History: n.history = readList<NoteHistoryDto>(v, readNoteHistory); break;
        case Id: n.id = text(v); break;
        case Kind: n.kind = text(v); break;
        case Rev: n.rev = int32(v); break;
        case Status: n.status = text(v); break;
        case UpdatedAt: n.updatedAt = text(v); break;
        }
    });
    return n;
}

IssueDto readIssue(const QCborMap &m)
{
    static const KeyTable keys{"anchor", "category", "createdAt", "description", "id", "severity",
                               "status", "suspectOpId"};
    enum { Anchor, Category, CreatedAt, Description, Id, Severity, Status, SuspectOpId };
    IssueDto i;
    forEachField(m, keys, [&i](int key, QCborValueConstRef v) {
        switch (key) {
        case Anchor: i.anchor = readAnchor(map(v)); break;
        case Category: i.category = text(v); break;
        case CreatedAt: i.createdAt = text(v); break;
        case Description: i.description = text(v); break;
        case Id: i.id = text(v); break;
        case Severity: i.severity = text(v); break;
        case Status: i.status = text(v); break;
        case SuspectOpId: i.suspectOpId = text(v); break;
        }
    });
    return i;
}

SelectionDto readSelection(const QCborMap &m)
{
    static const KeyTable keys{"createdAt", "cropPath", "frameTime", "id", "kind", "label",
                               "region", "timelineId"};
    enum { CreatedAt, CropPath, FrameTime, Id, Kind, Label, Region, TimelineId };
    SelectionDto s;
    forEachField(m, keys, [&s](int key, QCborValueConstRef v) {
        switch (key) {
        case CreatedAt: s.createdAt = text(v); break;
        case CropPath: s.cropPath = text(v); break;
        case FrameTime: s.frameTime = int64(v); break;
        case Id: s.id = text(v); break;
        case Kind: s.kind = text(v); break;
        case Label: s.label = text(v); break;
        case Region: s.region = optionalRegion(v); break;
        case TimelineId: s.timelineId = text(v); break;
        }
    });
    return s;
}

AsrDto readAsr(const QCborMap &m)
{
    static const KeyTable keys{"done", "text", "timelineId"};
    enum { Done, Text, TimelineId };
    AsrDto a;
    forEachField(m, keys, [&a](int key, QCborValueConstRef v) {
        switch (key) {
        case Done: a.done = flag(v); break;
        case Text: a.text = text(v); break;
        case TimelineId: a.timelineId = text(v); break;
        }
    });
    return a;
}

MessageDto readMessageMap(const QCborMap &m)
{
    static const KeyTable keys{"author", "createdAt", "id", "text"};
    enum { Author, CreatedAt, Id, Text };
    MessageDto msg;
    forEachField(m, keys, [&msg](int key, QCborValueConstRef v) {
        switch (key) {
        case Author: msg.author = text(v); break;
        case CreatedAt: msg.createdAt = text(v); break;
        case Id: msg.id = text(v); break;
        case Text: msg.text = text(v); break;
        }
    });
    return msg;
}

TaskDto readTask(const QCborMap &m)
{
    static const KeyTable keys{"createdAt", "description", "id", "name", "note", "status"};
    enum { CreatedAt, Description, Id, Name, Note, Status };
    TaskDto t;
    forEachField(m, keys, [&t](int key, QCborValueConstRef v) {
        switch (key) {
        case CreatedAt: t.createdAt = text(v); break;
        case Description: t.description = text(v); break;
        case Id: t.id = text(v); break;
        case Name: t.name = text(v); break;
        case Note: t.note = text(v); break;
        case Status: t.status = text(v); break;
        }
    });
    return t;
}

InstanceDto readInstance(const QCborMap &m)
{
    static const KeyTable keys{"activeTask", "addr", "id", "pid", "startedAt", "ver", "wsRoot"};
    enum { ActiveTask, Addr, Id, Pid, StartedAt, Ver, WsRoot };
    InstanceDto i;
    forEachField(m, keys, [&i](int key, QCborValueConstRef v) {
        switch (key) {
        case ActiveTask: i.activeTask = text(v); break;
        case Addr: i.addr = text(v); break;
        case Id: i.id = text(v); break;
        case Pid: i.pid = int64(v); break;
        case StartedAt: i.startedAt = text(v); break;
        case Ver: i.ver = text(v); break;
        case WsRoot: i.wsRoot = text(v); break;
        }
    });
    i.valid = !i.id.isEmpty();
    return i;
}

UiDto readUi(const QCborMap &m)
{
    static const KeyTable keys{"headless", "online"};
    enum { Headless, Online };
    UiDto u;
    forEachField(m, keys, [&u](int key, QCborValueConstRef v) {
        switch (key) {
        case Headless: u.headless = flag(v); break;
        case Online: u.online = flag(v); break;
        }
    });
    return u;
}

// Qt keeps a parsed JSON object in a CBOR container; this view shares it without copying.
QCborMap view(const QJsonObject &obj)
{
    return QCborMap::fromJsonObject(obj);
}

} // namespace

QString jsonString(const QJsonObject &obj, QLatin1StringView key, const QString &def)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? def : text(it.value(), def);
}

double jsonDouble(const QJsonObject &obj, QLatin1StringView key, double def)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? def : real(it.value(), def);
}

bool jsonBool(const QJsonObject &obj, QLatin1StringView key, bool def)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() || !it.value().isBool() ? def : it.value().isTrue();
}

QJsonArray jsonArray(const QJsonObject &obj, QLatin1StringView key)
{
    const QJsonValue v = obj.value(key);
    return v.isArray() ? v.toArray() : QJsonArray();
}

qint64 jsonInt64(const QJsonObject &obj, QLatin1StringView key)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? 0 : int64(it.value());
}

qint32 jsonInt32(const QJsonObject &obj, QLatin1StringView key)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? 0 : int32(it.value());
}

MessageDto readMessage(const QJsonObject &obj)
{
    return readMessageMap(view(obj));
}

WorkspaceDto readWorkspace(const QJsonObject &obj)
{
    static const KeyTable keys{"asr", "groupOrder", "groups", "instance", "issues", "media",
                               "messages", "name", "notes", "order", "playhead",
                               "playheadTimelineId", "selections", "task", "tasks", "timelines",
                               "ui"};
    enum { Asr, GroupOrder, Groups, Instance, Issues, Media, Messages, Name, Notes, Order,
           Playhead, PlayheadTimelineId, Selections, Task, Tasks, Timelines, Ui };
    WorkspaceDto w;
    forEachField(view(obj), keys, [&w](int key, QCborValueConstRef v) {
        switch (key) {
        case Asr: w.asr = readKeyed<AsrDto>(v, readAsr); break;
        case GroupOrder: w.groupOrder = readStringList(v); break;
        case Groups: w.groups = readKeyed<GroupDto>(v, readGroup); break;
        case Instance: w.instance = readOptional<InstanceDto>(v, readInstance); break;
        case Issues: w.issues = readKeyed<IssueDto>(v, readIssue); break;
        case Media: w.media = readKeyed<MediaDto>(v, readMedia); break;
        case Messages: w.messages = readList<MessageDto>(v, readMessageMap); break;
        case Name: w.name = text(v); break;
        case Notes: w.notes = readKeyed<NoteDto>(v, readNote); break;
        case Order: w.order = readStringList(v); break;
        case Playhead: w.playhead = int64(v); break;
        case PlayheadTimelineId: w.playheadTimelineId = text(v); break;
        case Selections: w.selections = readKeyed<SelectionDto>(v, readSelection); break;
        case Task: w.task = readOptional<TaskDto>(v, readTask); break;
        case Tasks: w.tasks = readList<TaskDto>(v, readTask); break;
        case Timelines: w.timelines = readKeyed<TimelineDto>(v, readTimeline); break;
        case Ui: w.ui = readOptional<UiDto>(v, readUi); break;
        }
    });
    return w;
}

WorkspacePtr readWorkspaceJson(QByteArrayView json, QString *error)
{
    QJsonParseError parse;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()), &parse);
    if (parse.error == QJsonParseError::IllegalUTF8String) {
        // A byte order mark inside the text is text, not a header to skip.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless
                                                             | QStringConverter::Flag::ConvertInitialBom);
        const QString text = decoder(json);
        doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
    }
    if (parse.error != QJsonParseError::NoError) {
        if (error)
            *error = parse.errorString();
        return {};
    }
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return {};
    }
    return std::make_shared<const WorkspaceDto>(readWorkspace(doc.object()));
}

} // namespace zelkor
