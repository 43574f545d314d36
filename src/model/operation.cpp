/*
 * Turns edits into JSON for sending and reads the results of them back. newOperation starts an
 * Operation with a fresh id and a type, optional fields are then filled in by whoever asked for
 * it, and operationToJson writes the ones that are set, giving nested anchors, regions, members
 * and clips to helpers of their own. readOpResult goes the other way, taking each value through
 * the reader's json... getters. The only state kept between calls is the counter behind the
 * operation ids.
 */
#include "model/operation.h"
#include "model/reader.h"

#include <QDateTime>
#include <QJsonArray>

#include <atomic>

namespace zelkor {

namespace {

using L1 = QLatin1StringView;

// Atomic because operations may be made on several threads; the first one made gets number 1.
std::atomic<quint64> g_operationCounter{0};

void putText(QJsonObject &o, L1 key, const std::optional<QString> &v)
{
    if (v)
        o.insert(key, *v);
}

// The test is on the optional, not on the number, so a set 0 is still written.
void putNumber(QJsonObject &o, L1 key, const std::optional<double> &v)
{
    if (v)
        o.insert(key, *v);
}

void putBool(QJsonObject &o, L1 key, const std::optional<bool> &v)
{
    if (v)
        o.insert(key, *v);
}

// A set but empty list is written as [], which differs from leaving the key out.
void putStrings(QJsonObject &o, L1 key, const std::optional<QList<QString>> &v)
{
    if (!v)
        return;
    QJsonArray array;
    for (const QString &s : *v)
        array.append(s);
    o.insert(key, array);
}

// The label is plain text here, not an optional, so an empty one counts as unset and is left out.
QJsonObject memberToJson(const GroupMemberDto &m)
{
    QJsonObject o;
    o.insert(L1("timelineId"), m.timelineId);
    if (!m.label.isEmpty())
        o.insert(L1("label"), m.label);
    return o;
}

// Unlike an Operation, a clip is written in full, empty texts included. Its times go out as the
// whole numbers they are held in, without the conversion to seconds that anchorToJson makes.
QJsonObject clipSpecToJson(const ClipSpecDto &c)
{
    QJsonObject o;
    o.insert(L1("id"), c.id.toString());
    o.insert(L1("trackId"), c.trackId);
    o.insert(L1("sourceId"), c.sourceId);
    o.insert(L1("kind"), c.kind);
    o.insert(L1("label"), c.label.toString());
    o.insert(L1("color"), c.color.toString());
    o.insert(L1("linkId"), c.linkId.toString());
    o.insert(L1("tlStart"), c.tlStart);
    o.insert(L1("tlDur"), c.tlDur);
    o.insert(L1("srcStart"), c.srcStart);
    o.insert(L1("speed"), c.speed);
    return o;
}

} // namespace

// Copies field by field: a field added to ClipSpecDto needs a line here and one in clipSpecToJson,
// or a restored clip goes out without it.
ClipSpecDto ClipSpecDto::fromClip(const ClipDto &clip)
{
    ClipSpecDto s;
    s.id = clip.id;
    s.trackId = clip.trackId;
    s.sourceId = clip.sourceId;
    s.kind = clip.kind;
    s.label = clip.label;
    s.color = clip.color;
    s.linkId = clip.linkId;
    s.tlStart = clip.tlStart;
    s.tlDur = clip.tlDur;
    s.srcStart = clip.srcStart;
    s.speed = clip.speed;
    return s;
}

Operation newOperation(const QString &type)
{
    Operation op;
    // The time part wraps after about 27.8 hours, so it cannot make an id unique by itself; the
    // counter keeps ids apart within the process. At 1700000123456 ms the third operation gets
    // "op123456-3".
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() % 100000000;
    // The increment returns the new value in the same atomic step, so two threads cannot get the
    // same number.
    const quint64 n = ++g_operationCounter;
    op.id = QStringLiteral("op%1-%2").arg(ms).arg(n);
    op.type = type;
    return op;
}

QJsonObject regionToJson(const RegionDto &r)
{
    QJsonObject o;
    o.insert(L1("x"), r.x);
    o.insert(L1("y"), r.y);
    o.insert(L1("w"), r.w);
    o.insert(L1("h"), r.h);
    return o;
}

// Except for the region, an anchor has no optionals: empty ids and times of 0 or less stand for
// unset and are left out. An anchor from 0 to 5 seconds is thus written with "end": 5 and no
// "start".
QJsonObject anchorToJson(const AnchorDto &a)
{
    QJsonObject o;
    const auto putId = [&o](L1 key, const QString &v) {
        if (!v.isEmpty())
            o.insert(key, v);
    };
    const auto putTime = [&o](L1 key, qint64 ticks) {
        if (ticks > 0)
            o.insert(key, ticksToSeconds(ticks));
    };
    putId(L1("groupId"), a.groupId);
    putId(L1("timelineId"), a.timelineId);
    putId(L1("trackId"), a.trackId);
    putId(L1("clipId"), a.clipId);
    putId(L1("selectionId"), a.selectionId);
    putTime(L1("start"), a.start);
    putTime(L1("end"), a.end);
    putTime(L1("frameTime"), a.frameTime);
    if (a.region)
        o.insert(L1("region"), regionToJson(*a.region));
    return o;
}

// The order of the calls does not show in the result, as QJsonObject keeps its keys sorted.
QJsonObject operationToJson(const Operation &op)
{
    QJsonObject o;
    o.insert(L1("id"), op.id);
    o.insert(L1("type"), op.type);
    putText(o, L1("author"), op.author);
    putText(o, L1("timelineId"), op.timelineId);
    putText(o, L1("filter"), op.filter);
    putText(o, L1("groupId"), op.groupId);
    putText(o, L1("trackId"), op.trackId);
    putText(o, L1("clipId"), op.clipId);
    putText(o, L1("noteId"), op.noteId);
    putText(o, L1("selectionId"), op.selectionId);
    putText(o, L1("issueId"), op.issueId);
    putText(o, L1("name"), op.name);
    putText(o, L1("kind"), op.kind);
    putText(o, L1("label"), op.label);
    putText(o, L1("color"), op.color);
    putText(o, L1("dir"), op.dir);
    putStrings(o, L1("timelineIds"), op.timelineIds);
    putStrings(o, L1("paths"), op.paths);
    putBool(o, L1("all"), op.all);
    putBool(o, L1("ripple"), op.ripple);
    putBool(o, L1("push"), op.push);
    putBool(o, L1("linked"), op.linked);
    putText(o, L1("sourceId"), op.sourceId);
    putText(o, L1("linkTo"), op.linkTo);
    // Position 0 is a valid partner, so presence is asked of the optional and not of the number.
    if (op.linkWith)
        o.insert(L1("linkWith"), *op.linkWith);
    // These times are already in seconds, unlike those of an anchor, which are kept in ticks.
    putNumber(o, L1("start"), op.start);
    putNumber(o, L1("dur"), op.dur);
    putNumber(o, L1("srcStart"), op.srcStart);
    putNumber(o, L1("speed"), op.speed);
    if (op.anchor)
        o.insert(L1("anchor"), anchorToJson(*op.anchor));
    if (op.anchors) {
        QJsonArray array;
        for (const AnchorDto &a : *op.anchors)
            array.append(anchorToJson(a));
        o.insert(L1("anchors"), array);
    }
    if (op.region)
        o.insert(L1("region"), regionToJson(*op.region));
    putText(o, L1("content"), op.content);
    putText(o, L1("description"), op.description);
    putText(o, L1("severity"), op.severity);
    putText(o, L1("category"), op.category);
    putText(o, L1("status"), op.status);
    putText(o, L1("title"), op.title);
    putText(o, L1("summary"), op.summary);
    putText(o, L1("basedOn"), op.basedOn);
    putText(o, L1("lifetime"), op.lifetime);
    putText(o, L1("lang"), op.lang);
    if (op.members) {
        QJsonArray array;
        for (const GroupMemberDto &m : *op.members)
            array.append(memberToJson(m));
        o.insert(L1("members"), array);
    }
    if (op.clips) {
        QJsonArray array;
        for (const ClipSpecDto &c : *op.clips)
            array.append(clipSpecToJson(c));
        o.insert(L1("clips"), array);
    }
    return o;
}

// A result without a boolean "ok" counts as failed, and a missing "count" reads as 0.
OpResultDto readOpResult(const QJsonObject &obj)
{
    OpResultDto r;
    r.opId = jsonString(obj, L1("opId"));
    r.error = jsonString(obj, L1("error"));
    r.timelineId = jsonString(obj, L1("timelineId"));
    r.groupId = jsonString(obj, L1("groupId"));
    r.ok = jsonBool(obj, L1("ok"), false);
    r.count = jsonInt32(obj, L1("count"));
    const QJsonArray ids = jsonArray(obj, L1("clipIds"));
    r.clipIds.reserve(ids.size());
    // Entries that are not strings are skipped, so positions may shift: ["a", 3, "b"] gives "a"
    // and "b".
    for (const QJsonValueConstRef v : ids) {
        if (v.isString())
            r.clipIds.append(v.toString());
    }
    return r;
}

} // namespace zelkor
