/*
 * Applies client operations to a workspace snapshot, singly or as a batch, and reports one result
 * for each. applyOperation() picks the handler by type: notes are added here, structure operations
 * work on the snapshot directly, and clip operations edit a parsed copy of one timeline that is
 * written back only after every check has passed. applyOperations() runs a list in order, so later
 * operations see the effect of earlier ones, and turns links given by position into real clip ids.
 * A refused operation does not stop the batch; only those that succeeded are collected for the
 * journal.
 */
#include "core/opsengine.h"

#include "core/clipops.h"
#include "core/opfields.h"
#include "core/structureops.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <functional>

namespace zelkor::server {

// The note and group ids appear only when set; the other fields are always present, with an empty
// error on success.
QJsonObject OpResult::toJson() const
{
    QJsonObject o{{"opId", opId}, {"ok", ok}, {"error", error}, {"timelineId", timelineId},
                  {"clipIds", QJsonArray::fromStringList(clipIds)}, {"count", count}};
    if (!noteId.isEmpty())
        o.insert("noteId", noteId);
    if (!groupId.isEmpty())
        o.insert("groupId", groupId);
    return o;
}

namespace {

using ClipOp = std::function<bool(Timeline&, OpFields&, const QJsonObject& media, ClipOpOutcome&)>;

// Gives all clip operations one signature, so that applyOperation() can call whichever it finds;
// only trim and add look at the media records. The names here are also what operationTypes()
// reports, so a new entry becomes both callable and listed.
const QList<std::pair<QString, ClipOp>>& clipOps()
{
    static const QList<std::pair<QString, ClipOp>> ops = {
        {"clip.move", [](Timeline& t, OpFields& f, const QJsonObject&, ClipOpOutcome& o) { return clipMove(t, f, o); }},
        {"clip.trim", [](Timeline& t, OpFields& f, const QJsonObject& m, ClipOpOutcome& o) { return clipTrim(t, f, m, o); }},
        {"clip.split", [](Timeline& t, OpFields& f, const QJsonObject&, ClipOpOutcome& o) { return clipSplit(t, f, o); }},
        {"clip.delete", [](Timeline& t, OpFields& f, const QJsonObject&, ClipOpOutcome& o) { return clipDelete(t, f, o); }},
        {"clip.link", [](Timeline& t, OpFields& f, const QJsonObject&, ClipOpOutcome& o) { return clipLink(t, f, o); }},
        {"clip.unlink", [](Timeline& t, OpFields& f, const QJsonObject&, ClipOpOutcome& o) { return clipUnlink(t, f, o); }},
        {"clip.add", [](Timeline& t, OpFields& f, const QJsonObject& m, ClipOpOutcome& o) { return clipAdd(t, f, m, o); }},
        {"timeline.restore", [](Timeline& t, OpFields& f, const QJsonObject&, ClipOpOutcome& o) { return timelineRestore(t, f, o); }},
    };
    return ops;
}

// Starts at the number of notes plus one and counts up to a free id. With n1 and n3 present, n3 is
// tried first and is taken, so the result is n4. The id is unique among the notes present now, and
// the number of a removed note can come back.
QString nextNoteId(const QJsonObject& notes)
{
    int n = notes.size();
    QString id;
    do {
        id = QStringLiteral("n%1").arg(++n);
    } while (notes.contains(id));
    return id;
}

// Operations carry seconds; the stored note carries ticks like every snapshot record.
bool anchorFromOp(const QJsonValue& v, QJsonObject* out, OpFields& f)
{
    // A missing or null anchor is accepted and leaves `out` as it was, which for the callers here
    // means an empty object.
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isObject())
        return f.fail(QStringLiteral("an anchor must be an object"));
    QJsonObject a;
    const QJsonObject in = v.toObject();
    // Only the keys listed here and below are carried over; unknown ones are dropped without an
    // error.
    for (const char* key : {"groupId", "timelineId", "trackId", "clipId", "selectionId"}) {
        const QJsonValue x = in.value(QLatin1String(key));
        if (x.isUndefined())
            continue;
        if (!x.isString())
            return f.fail(QStringLiteral("anchor field \"%1\" must be a string").arg(QLatin1String(key)));
        a.insert(QLatin1String(key), x);
    }
    for (const char* key : {"start", "end", "frameTime"}) {
        const QJsonValue x = in.value(QLatin1String(key));
        if (x.isUndefined())
            continue;
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // refused as well.
        if (!x.isDouble() || !(x.toDouble() >= 0 && x.toDouble() <= kMaxSeconds))
            return f.fail(QStringLiteral("anchor field \"%1\" must be a number in 0 .. %2 seconds")
                              .arg(QLatin1String(key)).arg(kMaxSeconds, 0, 'g', 10));
        a.insert(QLatin1String(key), secondsToTicks(x.toDouble()));
    }
    // Unlike the fields above, a region that is not an object is skipped rather than refused, and
    // a missing or non-numeric coordinate becomes 0.
    const QJsonValue region = in.value("region");
    if (region.isObject()) {
        QJsonObject r;
        for (const char* key : {"x", "y", "w", "h"})
            r.insert(QLatin1String(key), region.toObject().value(QLatin1String(key)).toDouble());
        a.insert("region", r);
    }
    *out = a;
    return true;
}

// Takes `r` by value with the opId already filled in and returns it completed. The snapshot is
// written only after content, kind and all anchors have been accepted, so a refusal leaves it
// unchanged.
OpResult noteAdd(QJsonObject& snapshot, OpFields& f, OpResult r, const QString& author, const QString& now)
{
    QString content, kind = QStringLiteral("note");
    QJsonObject anchor;
    if (!f.text("content", &content, true) || !f.text("kind", &kind, false)
        || !anchorFromOp(f.json().value("anchor"), &anchor, f)) {
        r.error = f.error;
        return r;
    }
    QJsonArray anchors;
    const QJsonValue av = f.json().value("anchors");
    if (!av.isUndefined() && !av.isNull() && !av.isArray()) {
        r.error = QStringLiteral("field \"anchors\" must be an array");
        return r;
    }
    // A null element passes anchorFromOp() and is stored as an empty anchor, so positions in the
    // list stay as sent.
    for (const QJsonValue& a : av.toArray()) {
        QJsonObject one;
        if (!anchorFromOp(a, &one, f)) {
            r.error = f.error;
            return r;
        }
        anchors.append(one);
    }
    QJsonObject notes = snapshot.value("notes").toObject();
    const QString id = nextNoteId(notes);
    const QJsonObject history{{"rev", 1}, {"action", "add"}, {"content", content}, {"status", "open"},
                              {"author", author}, {"at", now}, {"summary", ""}, {"anchors", anchors}};
    notes.insert(id, QJsonObject{{"id", id}, {"kind", kind}, {"content", content}, {"author", author},
                                 {"status", "open"}, {"createdAt", now}, {"updatedAt", now}, {"rev", 1},
                                 {"anchor", anchor}, {"anchors", anchors}, {"history", QJsonArray{history}}});
    snapshot.insert("notes", notes);
    r.ok = true;
    r.noteId = id;
    r.count = 1;
    // Empty when the single anchor names no timeline; the entries of "anchors" are not consulted.
    r.timelineId = anchor.value("timelineId").toString();
    return r;
}

constexpr const char* kLinkWith = "linkWith";

bool isClipAdd(const QJsonValue& op)
{
    return op.toObject().value("type").toString() == QLatin1String("clip.add");
}

// The position "linkWith" names, or -1 when the operation has none; `error` says what is wrong with it.
int linkPosition(const QJsonObject& op, qsizetype self, const QJsonArray& ops, QString* error)
{
    const QJsonValue v = op.value(QLatin1String(kLinkWith));
    if (v.isUndefined() || v.isNull())
        return -1;
    // The range is tested on the double, before the conversion to int, so a huge number cannot
    // overflow. In a request of three, operation 1 may name 0 or 2; 1 (itself), 3, -1 and 0.5 are
    // refused.
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != std::floor(d) || d < 0 || d >= double(ops.size()) || qsizetype(d) == self) {
        *error = QStringLiteral("field \"linkWith\" must be the position (from 0) of another operation of this request");
        return -1;
    }
    const int i = int(d);
    if (!isClipAdd(ops.at(i))) {
        *error = QStringLiteral("\"linkWith\" names operation %1, which is not a clip.add").arg(i);
        return -1;
    }
    if (ops.at(i).toObject().value("timelineId") != op.value("timelineId")) {
        *error = QStringLiteral("\"linkWith\" names operation %1, which adds to another timeline").arg(i);
        return -1;
    }
    return i;
}

}  // namespace

BatchOutcome applyOperations(QJsonObject& snapshot, const QJsonArray& operations, const QString& author,
                             const QString& now, TimelineCache* cache)
{
    BatchOutcome b;
    b.results.reserve(operations.size());
    // Which earlier "clip.add" names each position, found in one pass.
    QHash<qsizetype, qsizetype> namedBy;
    // Notes only names that point forward; a backward one is resolved by linkPosition() when its
    // own turn comes. If operation 0 has "linkWith": 2, namedBy[2] is 0. When two earlier
    // operations name the same position, the first one counts.
    for (qsizetype i = 0; i < operations.size(); ++i) {
        const QJsonValue v = operations.at(i).toObject().value(QLatin1String(kLinkWith));
        if (v.isDouble() && isClipAdd(operations.at(i)) && v.toDouble() > double(i) && v.toDouble() < double(operations.size())
            && v.toDouble() == std::floor(v.toDouble()) && !namedBy.contains(qsizetype(v.toDouble())))
            namedBy.insert(qsizetype(v.toDouble()), i);
    }
    for (qsizetype j = 0; j < operations.size(); ++j) {
        QJsonValue opValue = operations.at(j);
        if (isClipAdd(opValue)) {
            QJsonObject op = opValue.toObject();
            QString error;
            int partner = linkPosition(op, j, operations, &error);
            // The pair may be named from either side; the link is made when the later one is added.
            if (partner < 0 && error.isEmpty() && namedBy.contains(j))
                partner = int(namedBy.value(j));
            // A partner further on has no clip yet, so this operation is added unlinked and the
            // later one makes the link. If 0 names 2, nothing happens at 0, and at 2 the partner
            // is 0, whose first clip id becomes "linkTo".
            if (error.isEmpty() && partner >= 0 && partner < j) {
                // Every turn of the loop appends exactly one result, refusals included; that keeps
                // result positions equal to operation positions, which this lookup relies on.
                const OpResult& other = b.results.at(partner);
                if (op.contains("linkTo"))
                    error = QStringLiteral("a clip.add links either by \"linkWith\" or by \"linkTo\"");
                else if (!other.ok || other.clipIds.isEmpty())
                    error = QStringLiteral("the other clip of the pair (operation %1) was not added").arg(partner);
                else
                    op.insert("linkTo", other.clipIds.first());
            }
            if (!error.isEmpty()) {
                OpResult r;
                r.opId = op.value("id").toString();
                r.error = error;
                b.results.append(r);
                continue;
            }
            // Positions mean nothing in the journaled list, where refused operations are left out.
            // What is applied and journaled therefore carries only the concrete clip id in
            // "linkTo".
            op.remove(QLatin1String(kLinkWith));
            opValue = op;
        }
        b.results.append(applyOperation(snapshot, opValue, author, now, cache));
        if (b.results.last().ok)
            b.journaled.append(opValue);
    }
    return b;
}

const QStringList& operationTypes()
{
    static const QStringList types = [] {
        QStringList t;
        for (const auto& [name, op] : clipOps())
            t << name;
        t << QStringLiteral("note.add");
        t << structureOperationTypes();
        return t;
    }();
    return types;
}

// On any refusal the result has `ok` false and a reason, and a clip operation or note has left the
// snapshot as it was.
OpResult applyOperation(QJsonObject& snapshot, const QJsonValue& opValue, const QString& author, const QString& now,
                        TimelineCache* cache)
{
    OpResult r;
    if (!opValue.isObject()) {
        r.error = QStringLiteral("an operation must be a JSON object");
        return r;
    }
    const QJsonObject op = opValue.toObject();
    OpFields f(op);
    QString type;
    // Read before the type, so that a refusal over the type can still carry the operation's id.
    f.text("id", &r.opId, false);
    if (!f.text("type", &type, true)) {
        r.error = f.error;
        return r;
    }
    if (type == QLatin1String("note.add"))
        return noteAdd(snapshot, f, r, author, now);
    if (const StructureOp structure = structureOperation(type)) {
        // Checked whole before anything changes, so a refusal needs no copy of the snapshot.
        StructureOutcome outcome;
        if (!structure(snapshot, f, author, now, outcome)) {
            r.error = f.error;
            return r;
        }
        r.ok = true;
        r.timelineId = outcome.timelineId;
        r.groupId = outcome.groupId;
        r.clipIds = outcome.clipIds;
        r.count = outcome.count;
        return r;
    }

    const auto it = std::find_if(clipOps().begin(), clipOps().end(),
                                 [&](const auto& entry) { return entry.first == type; });
    if (it == clipOps().end()) {
        r.error = QStringLiteral("unknown operation type \"%1\"").arg(type);
        return r;
    }
    if (!f.text("timelineId", &r.timelineId, true)) {
        r.error = f.error;
        return r;
    }
    QJsonObject timelines = snapshot.value("timelines").toObject();
    if (!timelines.value(r.timelineId).isObject()) {
        r.error = QStringLiteral("unknown timeline \"%1\"").arg(r.timelineId);
        return r;
    }
    const QJsonObject stored = timelines.value(r.timelineId).toObject();
    // The edit runs on this local copy. A handler that fails halfway needs no undo, since neither
    // snapshot nor cache has seen the copy.
    Timeline tl = cache ? cache->get(r.timelineId, stored) : Timeline::fromJson(stored);
    ClipOpOutcome outcome;
    if (!it->second(tl, f, snapshot.value("media").toObject(), outcome)) {
        r.error = f.error;
        return r;
    }
    // Single values are bounded on the way in; this bounds what many edits can add up to (pushes,
    // packing), so that sums of ticks stay far from overflowing. An edit that does not lengthen
    // such a timeline stays possible.
    const qint64 duration = tl.duration();
    // With a limit of L ticks, a timeline stored at L + 100 may be edited to end at L + 100 or
    // earlier, but not at L + 101. A stored timeline without a duration counts as 0, so the limit
    // then applies in full.
    if (duration > kMaxTimelineTicks && double(duration) > stored.value("duration").toDouble()) {
        r.error = QStringLiteral("the timeline would end past %1 seconds").arg(double(kMaxTimelineTicks / kTicksPerSecond), 0, 'g', 10);
        return r;
    }
    // A timeline without a revision counts as 0 and becomes 1. These three fields must be set
    // before toJson(), so that snapshot and cache both get them.
    tl.base.insert("revision", tl.base.value("revision").toInt() + 1);
    tl.base.insert("updatedAt", now);
    tl.base.insert("duration", duration);
    const QJsonObject written = tl.toJson();
    timelines.insert(r.timelineId, written);
    // The cache receives the very JSON that goes into the snapshot together with its parsed form;
    // change one after this point and the two no longer belong together.
    if (cache)
        cache->put(r.timelineId, written, tl);
    snapshot.insert("timelines", timelines);
    r.ok = true;
    r.clipIds = outcome.clipIds;
    r.count = outcome.count;
    return r;
}

}  // namespace zelkor::server
