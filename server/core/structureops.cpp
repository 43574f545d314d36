/*
 * Looks up an operation by its type string and lets it edit a snapshot held as JSON. An operation
 * reads its fields through OpFields, edits copies of the sub-objects such as "timelines" or
 * "groups" and inserts them back, and that insert is the moment the snapshot changes. The arrays
 * "order" and "groupOrder" list the ids that are keys in "timelines" and "groups", so creating or
 * deleting an entry has to touch both. Recognised text in "asr" is keyed by timeline id and
 * therefore follows a timeline when it is copied or deleted.
 */
#include "core/structureops.h"

#include "core/timelinedata.h"

#include <QJsonArray>
#include <QSet>

namespace zelkor::server {

namespace {

// Applies when a new timeline is given no "fps", or null.
constexpr double kDefaultFps = 25;

// Counts upward from one past the number of entries until a key is free. With tl1 and tl3 present
// it starts at tl3, finds it taken and returns tl4. An id whose entry was removed can be handed
// out again.
QString freshId(const QString& prefix, const QJsonObject& taken)
{
    qsizetype n = taken.size();
    QString id;
    do {
        id = prefix + QString::number(++n);
    } while (taken.contains(id));
    return id;
}

// Drops each entry equal to the value, not just the first, and keeps the order of the rest. An
// entry that is not a string compares as empty text.
QJsonArray withoutValue(const QJsonArray& list, const QString& value)
{
    QJsonArray out;
    for (const QJsonValue& v : list) {
        if (v.toString() != value)
            out.append(v);
    }
    return out;
}

// Places the value behind the first match only. If the anchor is not in the list, the value goes
// to the end, so a new id gets into the order either way.
QJsonArray insertedAfter(const QJsonArray& list, const QString& after, const QString& value)
{
    QJsonArray out;
    bool placed = false;
    for (const QJsonValue& v : list) {
        out.append(v);
        if (!placed && v.toString() == after) {
            out.append(value);
            placed = true;
        }
    }
    if (!placed)
        out.append(value);
    return out;
}

// Shared first check of the operations that act on one timeline. An entry that exists but is not
// an object counts as unknown, so callers can read it with toObject() after this returns true.
bool existingTimeline(const QJsonObject& snapshot, OpFields& f, QString* id)
{
    if (!f.text("timelineId", id, true))
        return false;
    if (!snapshot.value("timelines").toObject().value(*id).isObject())
        return f.fail(QStringLiteral("unknown timeline \"%1\"").arg(*id));
    return true;
}

// Tracks of a new timeline: the given ones, or one video and one audio track.
bool readTracks(OpFields& f, QJsonArray* out)
{
    // An absent field and null both ask for the default pair. An empty array does not: it is
    // refused below.
    const QJsonValue v = f.json().value("tracks");
    QJsonArray given;
    if (v.isUndefined() || v.isNull()) {
        given = QJsonArray{QJsonObject{{"kind", "video"}}, QJsonObject{{"kind", "audio"}}};
    } else if (!v.isArray()) {
        return f.fail(QStringLiteral("field \"tracks\" must be an array"));
    } else {
        given = v.toArray();
    }
    if (given.isEmpty())
        return f.fail(QStringLiteral("a timeline needs at least one track"));
    // The ids the caller chose are gathered before any id is generated, so a generated one cannot
    // take an id that appears later in the list. For a video track without id followed by one with
    // the id "v1", the first becomes "v2" instead of clashing.
    QSet<QString> ids;
    for (const QJsonValue& t : given) {
        if (t.isObject()) {
            const QJsonValue id = t.toObject().value("id");
            if (id.isString() && !id.toString().isEmpty())
                ids.insert(id.toString());
        }
    }
    QSet<QString> used;
    int videos = 0, audios = 0, n = 0;
    for (const QJsonValue& t : given) {
        ++n;
        if (!t.isObject())
            return f.fail(QStringLiteral("track %1 is not an object").arg(n));
        const QJsonObject o = t.toObject();
        // Only a missing kind means video. An explicit null is a value of its own and fails the
        // check that follows.
        const QJsonValue kind = o.value("kind").isUndefined() ? QJsonValue("video") : o.value("kind");
        if (kind != QJsonValue("video") && kind != QJsonValue("audio"))
            return f.fail(QStringLiteral("track %1: \"kind\" must be \"video\" or \"audio\"").arg(n));
        const bool video = kind.toString() == QLatin1String("video");
        // Numbering runs separately for the two kinds and also counts tracks that bring their own
        // id or name: video, audio, video gives 1, 1, 2.
        const int number = video ? ++videos : ++audios;
        const QJsonValue idValue = o.value("id");
        const QJsonValue nameValue = o.value("name");
        if (!idValue.isUndefined() && !(idValue.isString() && !idValue.toString().isEmpty()))
            return f.fail(QStringLiteral("track %1: \"id\" must be a non-empty string").arg(n));
        if (!nameValue.isUndefined() && !nameValue.isString())
            return f.fail(QStringLiteral("track %1: \"name\" must be a string").arg(n));
        QString id = idValue.toString();
        if (id.isEmpty()) {
            // The search starts at the track's own number, so the usual result is v1, a1, v2; it
            // moves on only when that id is given elsewhere or already used.
            int k = number;
            do {
                id = QStringLiteral("%1%2").arg(video ? 'v' : 'a').arg(k++);
            } while (ids.contains(id) || used.contains(id));
        }
        // Generated ids have passed this test in the loop above, so a failure here means the
        // caller gave the same id twice.
        if (used.contains(id))
            return f.fail(QStringLiteral("track id \"%1\" appears twice").arg(id));
        used.insert(id);
        // A name given as an empty string is kept; the default such as "V1" is for a missing name.
        // The number here stays the track's own even if the generated id had to skip ahead.
        const QString name = nameValue.isString() ? nameValue.toString()
                                                  : QStringLiteral("%1%2").arg(video ? 'V' : 'A').arg(number);
        // The track is built from these four keys alone. Clips or other keys in the request are
        // not taken over, so a new timeline starts without clips.
        out->append(QJsonObject{{"id", id}, {"name", name}, {"kind", kind}, {"clips", QJsonArray()}});
    }
    return true;
}

bool timelineCreate(QJsonObject& snapshot, OpFields& f, const QString&, const QString& now, StructureOutcome& out)
{
    QString name;
    QJsonArray tracks;
    double fps = kDefaultFps;
    // The name and tracks are read into locals, so a failure halfway through the tracks leaves a
    // partly filled array that is simply dropped.
    if (!f.text("name", &name, true) || !readTracks(f, &tracks))
        return false;
    if (const QJsonValue v = f.json().value("fps"); !v.isUndefined() && !v.isNull()) {
        // Zero is refused and kMaxFps itself is accepted.
        if (!v.isDouble() || !(v.toDouble() > 0 && v.toDouble() <= kMaxFps))
            return f.fail(QStringLiteral("field \"fps\" must be a number above 0 and at most %1").arg(kMaxFps));
        fps = v.toDouble();
    }
    QJsonObject timelines = snapshot.value("timelines").toObject();
    const QString id = freshId(QStringLiteral("tl"), timelines);
    timelines.insert(id, QJsonObject{{"id", id}, {"name", name}, {"createdAt", now}, {"updatedAt", now},
                                     {"revision", 1}, {"fps", fps}, {"duration", 0}, {"tracks", tracks},
                                     {"meta", QJsonObject()}});
    QJsonArray order = snapshot.value("order").toArray();
    order.append(id);
    snapshot.insert("timelines", timelines);
    snapshot.insert("order", order);
    out.timelineId = id;
    // Here the count is the number of tracks; for a duplicate it is the number of clips.
    out.count = int(tracks.size());
    return true;
}

bool timelineDuplicate(QJsonObject& snapshot, OpFields& f, const QString&, const QString& now, StructureOutcome& out)
{
    QString from, name;
    if (!existingTimeline(snapshot, f, &from) || !f.text("name", &name, false))
        return false;
    // Separates a name sent as empty, which is an error, from one not sent, which gets the default
    // below.
    if (f.has("name") && name.isEmpty())
        return f.fail(QStringLiteral("field \"name\" must not be empty"));
    QJsonObject timelines = snapshot.value("timelines").toObject();
    QJsonObject copy = timelines.value(from).toObject();
    // Names are not compared with those of other timelines, so copying the same source twice
    // without a name gives two copies of the same name.
    if (name.isEmpty())
        name = copy.value("name").toString() + QStringLiteral(" 副本");
    const QString id = freshId(QStringLiteral("tl"), timelines);
    // The source's other meta entries carry over. An existing "duplicateOf" is overwritten, so a
    // copy of a copy names its direct source.
    QJsonObject meta = copy.value("meta").toObject();
    meta.insert("duplicateOf", from);
    copy.insert("id", id);
    copy.insert("name", name);
    copy.insert("createdAt", now);
    copy.insert("updatedAt", now);
    // The copy starts its own revision count, whatever number the source had reached.
    copy.insert("revision", 1);
    copy.insert("meta", meta);
    // Clip ids are unique within a timeline, so the copy keeps them: an agent edits the copy with
    // the ids it already knows.
    for (const QJsonValue& t : copy.value("tracks").toArray())
        for (const QJsonValue& c : t.toObject().value("clips").toArray())
            out.clipIds << c.toObject().value("id").toString();
    timelines.insert(id, copy);
    snapshot.insert("timelines", timelines);
    // The copy is listed directly behind its source: tl1, tl2 becomes tl1, tl3, tl2 when tl1 is
    // copied.
    snapshot.insert("order", insertedAfter(snapshot.value("order").toArray(), from, id));
    // The same sound, so the same recognised text.
    QJsonObject asr = snapshot.value("asr").toObject();
    // The entry repeats its key in "timelineId", so both have to be set to the new id. Without an
    // entry for the source, "asr" is left alone.
    if (asr.value(from).isObject()) {
        QJsonObject entry = asr.value(from).toObject();
        entry.insert("timelineId", id);
        asr.insert(id, entry);
        snapshot.insert("asr", asr);
    }
    out.timelineId = id;
    out.count = int(out.clipIds.size());
    return true;
}

bool timelineRename(QJsonObject& snapshot, OpFields& f, const QString&, const QString& now, StructureOutcome& out)
{
    QString id, name;
    if (!existingTimeline(snapshot, f, &id) || !f.text("name", &name, true))
        return false;
    QJsonObject timelines = snapshot.value("timelines").toObject();
    QJsonObject tl = timelines.value(id).toObject();
    tl.insert("name", name);
    tl.insert("updatedAt", now);
    // A missing or non-integer revision reads as 0, so the first rename makes it 1.
    tl.insert("revision", tl.value("revision").toInt() + 1);
    timelines.insert(id, tl);
    snapshot.insert("timelines", timelines);
    out.timelineId = id;
    out.count = 1;
    return true;
}

// Removes the timeline together with its place in the order, its recognised text, its group
// memberships and the playhead if it stands there. Since freshId can give the id out again, a
// leftover would attach itself to a later timeline.
bool timelineDelete(QJsonObject& snapshot, OpFields& f, const QString&, const QString&, StructureOutcome& out)
{
    QString id;
    if (!existingTimeline(snapshot, f, &id))
        return false;
    QJsonObject timelines = snapshot.value("timelines").toObject();
    timelines.remove(id);
    snapshot.insert("timelines", timelines);
    snapshot.insert("order", withoutValue(snapshot.value("order").toArray(), id));
    if (snapshot.value("asr").toObject().contains(id)) {
        QJsonObject asr = snapshot.value("asr").toObject();
        asr.remove(id);
        snapshot.insert("asr", asr);
    }
    // Groups lose the member; a group left without members goes too.
    QJsonObject groups = snapshot.value("groups").toObject();
    QJsonArray groupOrder = snapshot.value("groupOrder").toArray();
    bool groupsChanged = false;
    // keys() returns a separate list, so entries of groups can be removed or replaced while the
    // loop runs.
    for (const QString& gid : groups.keys()) {
        QJsonObject g = groups.value(gid).toObject();
        QJsonArray members;
        for (const QJsonValue& m : g.value("members").toArray()) {
            if (m.toObject().value("timelineId").toString() != id)
                members.append(m);
        }
        // An equal size means the timeline was not a member. This also leaves a group alone that
        // had no members before.
        if (members.size() == g.value("members").toArray().size())
            continue;
        groupsChanged = true;
        if (members.isEmpty()) {
            groups.remove(gid);
            groupOrder = withoutValue(groupOrder, gid);
        } else {
            g.insert("members", members);
            groups.insert(gid, g);
        }
    }
    if (groupsChanged) {
        snapshot.insert("groups", groups);
        snapshot.insert("groupOrder", groupOrder);
    }
    if (snapshot.value("playheadTimelineId").toString() == id) {
        snapshot.insert("playheadTimelineId", QString());
        snapshot.insert("playhead", 0);
    }
    out.timelineId = id;
    out.count = 1;
    return true;
}

// Members are checked one by one against the timelines present in the snapshot, and the group is
// stored only once the whole list has passed. The first bad member decides the error, numbered
// from 1.
bool groupCreate(QJsonObject& snapshot, OpFields& f, const QString& author, const QString& now, StructureOutcome& out)
{
    QString title, summary, kind = QStringLiteral("turn"), lifetime = QStringLiteral("session"), basedOn;
    if (!f.text("title", &title, true) || !f.text("summary", &summary, false) || !f.text("kind", &kind, false)
        || !f.text("lifetime", &lifetime, false) || !f.text("basedOn", &basedOn, false))
        return false;
    const QJsonObject timelines = snapshot.value("timelines").toObject();
    // An empty "basedOn" is allowed and stored as such; only a name that is given has to exist.
    if (!basedOn.isEmpty() && !timelines.value(basedOn).isObject())
        return f.fail(QStringLiteral("\"basedOn\" names unknown timeline \"%1\"").arg(basedOn));
    const QJsonValue mv = f.json().value("members");
    if (!mv.isArray())
        return f.fail(mv.isUndefined() ? QStringLiteral("missing field \"members\"")
                                       : QStringLiteral("field \"members\" must be an array"));
    if (mv.toArray().isEmpty())
        return f.fail(QStringLiteral("a group needs at least one member"));
    QJsonArray members;
    QSet<QString> seen;
    int n = 0;
    for (const QJsonValue& m : mv.toArray()) {
        ++n;
        const QJsonObject o = m.toObject();
        const QJsonValue tl = o.value("timelineId");
        const QJsonValue label = o.value("label");
        // toObject() on a value that is not an object yields an empty one, so the reads above can
        // come before this check.
        if (!m.isObject() || !tl.isString() || tl.toString().isEmpty())
            return f.fail(QStringLiteral("member %1 needs a \"timelineId\"").arg(n));
        if (!label.isUndefined() && !label.isString())
            return f.fail(QStringLiteral("member %1: \"label\" must be a string").arg(n));
        if (!timelines.value(tl.toString()).isObject())
            return f.fail(QStringLiteral("member %1 names unknown timeline \"%2\"").arg(n).arg(tl.toString()));
        if (seen.contains(tl.toString()))
            return f.fail(QStringLiteral("timeline \"%1\" is a member twice").arg(tl.toString()));
        seen.insert(tl.toString());
        // A missing label is stored as an empty string, and further keys of the member are not
        // kept.
        members.append(QJsonObject{{"timelineId", tl}, {"label", label.toString()}});
    }
    QJsonObject groups = snapshot.value("groups").toObject();
    const QString id = freshId(QStringLiteral("g"), groups);
    groups.insert(id, QJsonObject{{"id", id}, {"kind", kind}, {"title", title}, {"lifetime", lifetime},
                                  {"basedOn", basedOn}, {"createdBy", author}, {"summary", summary},
                                  {"createdAt", now}, {"members", members}});
    QJsonArray groupOrder = snapshot.value("groupOrder").toArray();
    groupOrder.append(id);
    snapshot.insert("groups", groups);
    snapshot.insert("groupOrder", groupOrder);
    out.groupId = id;
    out.count = int(members.size());
    return true;
}

// Removes the group and its place in "groupOrder". The member timelines stay as they are.
bool groupDelete(QJsonObject& snapshot, OpFields& f, const QString&, const QString&, StructureOutcome& out)
{
    QString id;
    if (!f.text("groupId", &id, true))
        return false;
    QJsonObject groups = snapshot.value("groups").toObject();
    if (!groups.value(id).isObject())
        return f.fail(QStringLiteral("unknown group \"%1\"").arg(id));
    groups.remove(id);
    snapshot.insert("groups", groups);
    snapshot.insert("groupOrder", withoutValue(snapshot.value("groupOrder").toArray(), id));
    out.groupId = id;
    out.count = 1;
    return true;
}

// Both lookups below read this list, so adding an operation takes one new entry here. Its order is
// also the order in which structureOperationTypes lists the names.
const QList<std::pair<QString, StructureOp>>& table()
{
    static const QList<std::pair<QString, StructureOp>> ops = {
        {"timeline.create", timelineCreate}, {"timeline.duplicate", timelineDuplicate},
        {"timeline.rename", timelineRename}, {"timeline.delete", timelineDelete},
        {"group.create", groupCreate},       {"group.delete", groupDelete},
    };
    return ops;
}

}  // namespace

// The type has to match exactly, including case. Callers must test for nullptr before calling the
// result.
StructureOp structureOperation(const QString& type)
{
    for (const auto& [name, op] : table()) {
        if (name == type)
            return op;
    }
    return nullptr;
}

const QStringList& structureOperationTypes()
{
    // Built on the first call and kept from then on, so the returned reference stays valid between
    // calls.
    static const QStringList types = [] {
        QStringList t;
        for (const auto& [name, op] : table())
            t << name;
        return t;
    }();
    return types;
}

}  // namespace zelkor::server
