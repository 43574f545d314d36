#include "model/reader.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace zelkor {

namespace {

using L1 = QLatin1StringView;

QString textOf(const QJsonValue &v, const QString &def)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', 6);
    default:
        return def;
    }
}

// Truncates toward zero; numbers outside the signed 64-bit range saturate to its bounds.
qint64 intOf(const QJsonValue &v)
{
    if (v.isDouble()) {
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        const double d = v.toDouble();
        if (d >= kLimit)
            return std::numeric_limits<qint64>::max();
        if (!(d > -kLimit))
            return std::numeric_limits<qint64>::min();
        // Integers the parser kept exact keep all 64 bits; everything else truncates.
        constexpr qint64 kNone = std::numeric_limits<qint64>::min();
        const qint64 exact = v.toInteger(kNone);
        return exact != kNone ? exact : qint64(d);
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    return 0;
}

qint32 int32Of(const QJsonValue &v)
{
    return qint32(quint32(quint64(intOf(v))));
}

double doubleOf(const QJsonValue &v, double def)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        // "nan" and "inf" convert, but no field of the snapshot can hold them meaningfully.
        return ok && std::isfinite(d) ? d : def;
    }
    return def;
}

bool boolOf(const QJsonValue &v)
{
    return v.isBool() && v.toBool();
}

QString str(const QJsonObject &o, L1 key, const QString &def = QString())
{
    return textOf(o.value(key), def);
}

std::optional<RegionDto> optionalRegion(const QJsonObject &o)
{
    const QJsonValue v = o.value(L1("region"));
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject r = v.toObject();
    RegionDto region;
    region.x = doubleOf(r.value(L1("x")), 0);
    region.y = doubleOf(r.value(L1("y")), 0);
    region.w = doubleOf(r.value(L1("w")), 0);
    region.h = doubleOf(r.value(L1("h")), 0);
    return region;
}

AnchorDto readAnchor(const QJsonObject &o)
{
    AnchorDto a;
    a.groupId = str(o, L1("groupId"));
    a.timelineId = str(o, L1("timelineId"));
    a.trackId = str(o, L1("trackId"));
    a.clipId = str(o, L1("clipId"));
    a.selectionId = str(o, L1("selectionId"));
    a.start = intOf(o.value(L1("start")));
    a.end = intOf(o.value(L1("end")));
    a.frameTime = intOf(o.value(L1("frameTime")));
    a.region = optionalRegion(o);
    return a;
}

AnchorDto readAnchorValue(const QJsonValue &v)
{
    return readAnchor(v.isObject() ? v.toObject() : QJsonObject());
}

// Every object element is read and appended in array order; other elements are skipped.
template <typename T, typename Reader>
QList<T> readList(const QJsonValue &v, Reader read)
{
    QList<T> list;
    if (!v.isArray())
        return list;
    const QJsonArray array = v.toArray();
    list.reserve(array.size());
    for (const QJsonValueConstRef element : array) {
        if (element.isObject())
            list.append(read(element.toObject()));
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
QMap<QString, T> readKeyed(const QJsonValue &v, Reader read)
{
    QMap<QString, T> map;
    if (!v.isObject())
        return map;
    const QJsonObject obj = v.toObject();
    for (auto it = obj.constBegin(), end = obj.constEnd(); it != end; ++it) {
        const QJsonValue value = it.value();
        if (!value.isObject())
            continue;
        const QString key = it.key();
        T record = read(value.toObject());
        adoptKey(record, key);
        // Members arrive in key order, so the end is almost always the right place.
        map.insert(map.cend(), key, std::move(record));
    }
    return map;
}

QList<QString> readStringList(const QJsonValue &v)
{
    QList<QString> list;
    if (!v.isArray())
        return list;
    const QJsonArray array = v.toArray();
    list.reserve(array.size());
    for (const QJsonValueConstRef element : array) {
        if (element.isString())
            list.append(element.toString());
    }
    return list;
}

MediaDto readMedia(const QJsonObject &o)
{
    MediaDto m;
    m.id = str(o, L1("id"));
    m.path = str(o, L1("path"));
    m.name = str(o, L1("name"));
    m.duration = intOf(o.value(L1("duration")));
    m.fps = doubleOf(o.value(L1("fps")), 0);
    m.width = int32Of(o.value(L1("width")));
    m.height = int32Of(o.value(L1("height")));
    m.hasAudio = boolOf(o.value(L1("hasAudio")));
    m.codec = str(o, L1("codec"));
    m.indexState = str(o, L1("indexState"), m.indexState);
    m.indexError = str(o, L1("indexError"));
    m.proxyState = str(o, L1("proxyState"));
    m.proxyError = str(o, L1("proxyError"));
    return m;
}

ClipDto readClip(const QJsonObject &o)
{
    ClipDto c;
    c.id = str(o, L1("id"));
    c.trackId = str(o, L1("trackId"));
    c.sourceId = str(o, L1("sourceId"));
    c.kind = str(o, L1("kind"), c.kind);
    c.label = str(o, L1("label"));
    c.color = str(o, L1("color"));
    c.opId = str(o, L1("opId"));
    c.linkId = str(o, L1("linkId"));
    c.tlStart = intOf(o.value(L1("tlStart")));
    c.tlDur = intOf(o.value(L1("tlDur")));
    c.srcStart = intOf(o.value(L1("srcStart")));
    const double speed = doubleOf(o.value(L1("speed")), 1.0);
    // A non-positive or non-finite speed would stall or reverse every time mapping.
    c.speed = speed > 0 && std::isfinite(speed) ? speed : 1.0;
    return c;
}

TrackDto readTrack(const QJsonObject &o)
{
    TrackDto t;
    t.id = str(o, L1("id"));
    t.name = str(o, L1("name"));
    t.kind = str(o, L1("kind"), t.kind);
    t.clips = readList<ClipDto>(o.value(L1("clips")), readClip);
    return t;
}

TimelineDto readTimeline(const QJsonObject &o)
{
    TimelineDto t;
    t.id = str(o, L1("id"));
    t.name = str(o, L1("name"));
    t.createdAt = str(o, L1("createdAt"));
    t.updatedAt = str(o, L1("updatedAt"));
    t.revision = int32Of(o.value(L1("revision")));
    t.fps = doubleOf(o.value(L1("fps")), 0);
    t.duration = intOf(o.value(L1("duration")));
    t.tracks = readList<TrackDto>(o.value(L1("tracks")), readTrack);
    const QJsonValue meta = o.value(L1("meta"));
    if (meta.isObject()) {
        const QJsonObject m = meta.toObject();
        for (auto it = m.constBegin(), end = m.constEnd(); it != end; ++it) {
            if (it.value().isString())
                t.meta.insert(it.key(), it.value().toString());
        }
    }
    return t;
}

GroupMemberDto readMember(const QJsonObject &o)
{
    GroupMemberDto m;
    m.timelineId = str(o, L1("timelineId"));
    m.label = str(o, L1("label"));
    return m;
}

GroupDto readGroup(const QJsonObject &o)
{
    GroupDto g;
    g.id = str(o, L1("id"));
    g.kind = str(o, L1("kind"));
    g.title = str(o, L1("title"));
    g.lifetime = str(o, L1("lifetime"));
    g.basedOn = str(o, L1("basedOn"));
    g.createdBy = str(o, L1("createdBy"));
    g.summary = str(o, L1("summary"));
    g.createdAt = str(o, L1("createdAt"));
    g.members = readList<GroupMemberDto>(o.value(L1("members")), readMember);
    return g;
}

NoteHistoryDto readNoteHistory(const QJsonObject &o)
{
    NoteHistoryDto h;
    h.rev = int32Of(o.value(L1("rev")));
    h.action = str(o, L1("action"));
    h.content = str(o, L1("content"));
    h.status = str(o, L1("status"));
    h.author = str(o, L1("author"));
    h.at = str(o, L1("at"));
    h.summary = str(o, L1("summary"));
    h.anchors = readList<AnchorDto>(o.value(L1("anchors")), readAnchor);
    return h;
}

NoteDto readNote(const QJsonObject &o)
{
    NoteDto n;
    n.id = str(o, L1("id"));
    n.kind = str(o, L1("kind"));
    n.content = str(o, L1("content"));
    n.author = str(o, L1("author"));
    n.status = str(o, L1("status"));
    n.createdAt = str(o, L1("createdAt"));
    n.updatedAt = str(o, L1("updatedAt"));
    n.rev = int32Of(o.value(L1("rev")));
    n.anchor = readAnchorValue(o.value(L1("anchor")));
    n.anchors = readList<AnchorDto>(o.value(L1("anchors")), readAnchor);
    n.history = readList<NoteHistoryDto>(o.value(L1("history")), readNoteHistory);
    return n;
}

IssueDto readIssue(const QJsonObject &o)
{
    IssueDto i;
    i.id = str(o, L1("id"));
    i.severity = str(o, L1("severity"));
    i.category = str(o, L1("category"));
    i.description = str(o, L1("description"));
    i.suspectOpId = str(o, L1("suspectOpId"));
    i.status = str(o, L1("status"));
    i.createdAt = str(o, L1("createdAt"));
    i.anchor = readAnchorValue(o.value(L1("anchor")));
    return i;
}

SelectionDto readSelection(const QJsonObject &o)
{
    SelectionDto s;
    s.id = str(o, L1("id"));
    s.kind = str(o, L1("kind"));
    s.timelineId = str(o, L1("timelineId"));
    s.cropPath = str(o, L1("cropPath"));
    s.label = str(o, L1("label"));
    s.createdAt = str(o, L1("createdAt"));
    s.frameTime = intOf(o.value(L1("frameTime")));
    s.region = optionalRegion(o);
    return s;
}

AsrDto readAsr(const QJsonObject &o)
{
    AsrDto a;
    a.timelineId = str(o, L1("timelineId"));
    a.text = str(o, L1("text"));
    a.done = boolOf(o.value(L1("done")));
    return a;
}

TaskDto readTask(const QJsonObject &o)
{
    TaskDto t;
    t.id = str(o, L1("id"));
    t.name = str(o, L1("name"));
    t.description = str(o, L1("description"));
    t.status = str(o, L1("status"));
    t.createdAt = str(o, L1("createdAt"));
    t.note = str(o, L1("note"));
    return t;
}

InstanceDto readInstance(const QJsonObject &o)
{
    InstanceDto i;
    i.id = str(o, L1("id"));
    i.addr = str(o, L1("addr"));
    i.wsRoot = str(o, L1("wsRoot"));
    i.activeTask = str(o, L1("activeTask"));
    i.startedAt = str(o, L1("startedAt"));
    i.ver = str(o, L1("ver"));
    i.pid = intOf(o.value(L1("pid")));
    i.valid = !i.id.isEmpty();
    return i;
}

UiDto readUi(const QJsonObject &o)
{
    UiDto u;
    u.online = boolOf(o.value(L1("online")));
    u.headless = boolOf(o.value(L1("headless")));
    return u;
}

template <typename T, typename Reader>
std::optional<T> readOptional(const QJsonValue &v, Reader read)
{
    if (!v.isObject())
        return std::nullopt;
    return read(v.toObject());
}

} // namespace

QString jsonString(const QJsonObject &obj, QLatin1StringView key, const QString &def)
{
    return textOf(obj.value(key), def);
}

double jsonDouble(const QJsonObject &obj, QLatin1StringView key, double def)
{
    return doubleOf(obj.value(key), def);
}

bool jsonBool(const QJsonObject &obj, QLatin1StringView key, bool def)
{
    const QJsonValue v = obj.value(key);
    return v.isBool() ? v.toBool() : def;
}

QJsonArray jsonArray(const QJsonObject &obj, QLatin1StringView key)
{
    const QJsonValue v = obj.value(key);
    return v.isArray() ? v.toArray() : QJsonArray();
}

qint64 jsonInt64(const QJsonObject &obj, QLatin1StringView key)
{
    return intOf(obj.value(key));
}

qint32 jsonInt32(const QJsonObject &obj, QLatin1StringView key)
{
    return int32Of(obj.value(key));
}

MessageDto readMessage(const QJsonObject &o)
{
    MessageDto m;
    m.id = str(o, L1("id"));
    m.author = str(o, L1("author"));
    m.text = str(o, L1("text"));
    m.createdAt = str(o, L1("createdAt"));
    return m;
}

WorkspaceDto readWorkspace(const QJsonObject &o)
{
    WorkspaceDto w;
    w.name = str(o, L1("name"));
    w.media = readKeyed<MediaDto>(o.value(L1("media")), readMedia);
    w.timelines = readKeyed<TimelineDto>(o.value(L1("timelines")), readTimeline);
    w.order = readStringList(o.value(L1("order")));
    w.groups = readKeyed<GroupDto>(o.value(L1("groups")), readGroup);
    w.groupOrder = readStringList(o.value(L1("groupOrder")));
    w.notes = readKeyed<NoteDto>(o.value(L1("notes")), readNote);
    w.issues = readKeyed<IssueDto>(o.value(L1("issues")), readIssue);
    w.selections = readKeyed<SelectionDto>(o.value(L1("selections")), readSelection);
    w.asr = readKeyed<AsrDto>(o.value(L1("asr")), readAsr);
    w.messages = readList<MessageDto>(o.value(L1("messages")), readMessage);
    w.task = readOptional<TaskDto>(o.value(L1("task")), readTask);
    w.tasks = readList<TaskDto>(o.value(L1("tasks")), readTask);
    w.playheadTimelineId = str(o, L1("playheadTimelineId"));
    w.playhead = intOf(o.value(L1("playhead")));
    w.instance = readOptional<InstanceDto>(o.value(L1("instance")), readInstance);
    w.ui = readOptional<UiDto>(o.value(L1("ui")), readUi);
    return w;
}

} // namespace zelkor
