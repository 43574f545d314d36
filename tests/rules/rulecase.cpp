/*
 * Reads rule rows from JSON files and builds the two things a row is tested with: a backend
 * snapshot from "before" and the layout that "expect" asks for. ruleSnapshot expands the short
 * form in seconds into the full form in ticks, and layoutOfSnapshot reduces a snapshot to the
 * fields that are compared. expectedLayout runs both to learn the earlier state and lays the
 * expectations over it, and compareLayout holds a result against that. Layouts must be sorted by
 * start, then id, before comparison, since clips are matched by position.
 */
#include "rulecase.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Length given to a source that the row's "media" does not list.
constexpr double kDefaultMediaSeconds = 100;

bool startsBefore(const RuleClip &a, const RuleClip &b)
{
    return a.start != b.start ? a.start < b.start : a.id < b.id;
}

// The inverse of ruleTicks, for messages: 300000 ticks read as "2.5".
QString secondsText(qint64 ticks)
{
    return QString::number(double(ticks) / 120000.0, 'g', 10);
}

// Optional fields are written only when they differ from their defaults. A clip "a" at 240000
// ticks, 360000 long, at speed 2 and with nothing else set reads "a@2+3 x2".
QString clipText(const RuleClip &c)
{
    QString t = QStringLiteral("%1@%2+%3").arg(c.id, secondsText(c.start), secondsText(c.dur));
    if (c.srcStart != 0)
        t += QStringLiteral(" src%1").arg(secondsText(c.srcStart));
    if (c.speed != 1.0)
        t += QStringLiteral(" x%1").arg(c.speed);
    if (!c.source.isEmpty())
        t += QStringLiteral(" [%1]").arg(c.source);
    if (!c.linkId.isEmpty())
        t += QStringLiteral(" ~%1").arg(c.linkId);
    return t;
}

QJsonObject clipJson(const QJsonObject &in, const QJsonObject &track)
{
    // The clip's own kind wins, then its track's, then "video".
    const QString kind = in.value("kind").toString(track.value("kind").toString(QStringLiteral("video")));
    const QString id = in.value("id").toString();
    return QJsonObject{{"id", id},
                       {"trackId", track.value("id").toString()},
                       {"sourceId", in.value("source").toString()},
                       {"kind", kind},
                       {"label", in.value("label").toString(id)},
                       {"color", ""},
                       {"linkId", in.value("linkId").toString()},
                       {"tlStart", ruleTicks(in.value("start").toDouble())},
                       {"tlDur", ruleTicks(in.value("dur").toDouble())},
                       {"srcStart", ruleTicks(in.value("srcStart").toDouble())},
                       {"speed", in.value("speed").toDouble(1.0)}};
}

RuleClip ruleClipOf(const QJsonObject &c)
{
    RuleClip r;
    r.id = c.value("id").toString();
    // Ticks are read back as doubles, which hold whole numbers exactly up to 2^53.
    r.start = qint64(c.value("tlStart").toDouble());
    r.dur = qint64(c.value("tlDur").toDouble());
    r.srcStart = qint64(c.value("srcStart").toDouble());
    r.source = c.value("sourceId").toString();
    r.speed = c.value("speed").toDouble(1.0);
    r.linkId = c.value("linkId").toString();
    return r;
}

} // namespace

// Rounds to the nearest tick instead of cutting off, since a decimal fraction of a second can land
// just below a whole tick as a double. 0.04 s gives 4800.
qint64 ruleTicks(double seconds)
{
    return qint64(std::llround(seconds * 120000.0));
}

// error must point to a string; it is written only on failure, and the rows read so far are then
// dropped. A directory that is missing or holds no JSON files gives an empty list and leaves error
// untouched.
QList<RuleCase> loadRuleCases(const QString &dir, QString *error)
{
    QList<RuleCase> out;
    const QStringList files = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile f(QDir(dir).filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(name, f.errorString());
            return {};
        }
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
        // A failed parse leaves a null document, so this catches broken JSON as well as a file
        // whose top level is an object.
        if (!doc.isArray()) {
            *error = QStringLiteral("%1: not an array of rows (%2 at %3)").arg(name, pe.errorString()).arg(pe.offset);
            return {};
        }
        for (const QJsonValue &v : doc.array()) {
            const QJsonObject o = v.toObject();
            RuleCase c{name, o.value("name").toString(), o.value("before").toObject(),
                       o.value("action").toObject(), o.value("expect").toObject()};
            // Empty objects count as missing, and so do values of another type, because toObject
            // turns those into empty objects.
            if (c.name.isEmpty() || c.before.isEmpty() || c.action.isEmpty() || c.expect.isEmpty()) {
                *error = QStringLiteral("%1: a row lacks name, before, action or expect: %2")
                             .arg(name, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
                return {};
            }
            out.append(c);
        }
    }
    return out;
}

QJsonObject ruleSnapshot(const QJsonObject &before)
{
    const QJsonObject mediaSeconds = before.value("media").toObject();
    QJsonObject media;
    QJsonArray tracks;
    qint64 end = 0;
    for (const QJsonValue &tv : before.value("tracks").toArray()) {
        const QJsonObject track = tv.toObject();
        QJsonArray clips;
        for (const QJsonValue &cv : track.value("clips").toArray()) {
            const QJsonObject c = clipJson(cv.toObject(), track);
            clips.append(c);
            // The latest clip end becomes the timeline's duration: clips ending at 5 s and 8 s
            // give 960000 ticks, and no clips give 0.
            end = std::max(end, qint64(c.value("tlStart").toDouble() + c.value("tlDur").toDouble()));
            const QString source = c.value("sourceId").toString();
            // Media entries come from the sources the clips use, one for each; a source that the
            // row lists but no clip uses is left out.
            if (!source.isEmpty() && !media.contains(source)) {
                media.insert(source, QJsonObject{{"id", source},
                                                 {"path", QStringLiteral("/nonexistent/%1.mp4").arg(source)},
                                                 {"name", source},
                                                 {"duration", ruleTicks(mediaSeconds.value(source).toDouble(kDefaultMediaSeconds))},
                                                 {"fps", 25}, {"width", 1920}, {"height", 1080}, {"hasAudio", true}});
            }
        }
        tracks.append(QJsonObject{{"id", track.value("id")},
                                  {"name", track.value("name").toString(track.value("id").toString())},
                                  {"kind", track.value("kind").toString(QStringLiteral("video"))},
                                  {"clips", clips}});
    }
    const QJsonObject tl{{"id", "tl"}, {"name", "rules"}, {"revision", 1},
                         {"fps", before.value("fps").toDouble(25)}, {"duration", end}, {"tracks", tracks}};
    return QJsonObject{{"name", "rules"},
                       {"media", media},
                       {"timelines", QJsonObject{{"tl", tl}}},
                       {"order", QJsonArray{"tl"}},
                       {"notes", QJsonObject()},
                       {"messages", QJsonArray()}};
}

RuleLayout layoutOfSnapshot(const QJsonObject &snapshot)
{
    RuleLayout out;
    const QJsonObject tl = snapshot.value("timelines").toObject().value("tl").toObject();
    for (const QJsonValue &tv : tl.value("tracks").toArray()) {
        const QJsonObject track = tv.toObject();
        // Indexing creates the entry, so a track without clips still appears in the layout.
        QList<RuleClip> &clips = out[track.value("id").toString()];
        for (const QJsonValue &cv : track.value("clips").toArray())
            clips.append(ruleClipOf(cv.toObject()));
        std::stable_sort(clips.begin(), clips.end(), startsBefore);
    }
    return out;
}

ExpectedLayout expectedLayout(const QJsonObject &before, const QJsonObject &expect)
{
    const RuleLayout was = layoutOfSnapshot(ruleSnapshot(before));
    // Covers all tracks, so that a clip expected on another track than before still finds its old
    // fields.
    QHash<QString, RuleClip> byId;
    for (const QList<RuleClip> &clips : was) {
        for (const RuleClip &c : clips)
            byId.insert(c.id, c);
    }
    ExpectedLayout out;
    // Walks the tracks of "before", so a key in expect that is none of them adds nothing to the
    // result.
    for (auto it = was.cbegin(); it != was.cend(); ++it) {
        QList<ExpectedClip> &clips = out[it.key()];
        if (expect.contains(it.key())) {
            for (const QJsonValue &cv : expect.value(it.key()).toArray()) {
                const QJsonObject o = cv.toObject();
                ExpectedClip e;
                e.clip.id = o.value("id").toString();
                e.anyId = e.clip.id == QLatin1String("*");
                const auto old = byId.constFind(e.clip.id);
                const bool known = old != byId.cend();
                // Starts from the whole old clip, which the row's fields then overwrite. If "a"
                // lasted 4 s and the row gives only a start of 6, "a" is expected at 720000 ticks
                // for 480000, with its old source, speed and link still compared.
                if (known)
                    e.clip = *old;
                e.clip.start = ruleTicks(o.value("start").toDouble());
                // Start and dur have no flag to skip them: a new id written without a dur is
                // expected to last 0 ticks.
                if (o.contains("dur"))
                    e.clip.dur = ruleTicks(o.value("dur").toDouble());
                e.hasSrcStart = known || o.contains("srcStart");
                if (o.contains("srcStart"))
                    e.clip.srcStart = ruleTicks(o.value("srcStart").toDouble());
                e.hasSource = known || o.contains("source");
                if (o.contains("source"))
                    e.clip.source = o.value("source").toString();
                e.hasSpeed = known || o.contains("speed");
                if (o.contains("speed"))
                    e.clip.speed = o.value("speed").toDouble();
                e.hasLinkId = known || o.contains("linkId");
                if (o.contains("linkId"))
                    e.clip.linkId = o.value("linkId").toString();
                clips.append(e);
            }
        } else {
            // A track the row does not name must come out unchanged, so its ids and all optional
            // fields are compared.
            for (const RuleClip &c : *it)
                clips.append(ExpectedClip{c, false, true, true, true, true});
        }
        // Lets a row list its clips in any order.
        std::stable_sort(clips.begin(), clips.end(),
                         [](const ExpectedClip &a, const ExpectedClip &b) { return startsBefore(a.clip, b.clip); });
    }
    return out;
}

QString compareLayout(const RuleLayout &got, const ExpectedLayout &want)
{
    QStringList diffs;
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        // value() gives an empty list for a track missing from got, so such a track matches when
        // no clips are expected on it.
        const QList<RuleClip> clips = got.value(it.key());
        bool same = clips.size() == it->size();
        for (int i = 0; same && i < clips.size(); ++i) {
            const ExpectedClip &e = (*it)[i];
            const RuleClip &c = clips[i];
            // Times are whole ticks and speeds must be equal exactly; there is no tolerance.
            same = (e.anyId || c.id == e.clip.id) && c.start == e.clip.start && c.dur == e.clip.dur
                && (!e.hasSrcStart || c.srcStart == e.clip.srcStart) && (!e.hasSource || c.source == e.clip.source)
                && (!e.hasSpeed || c.speed == e.clip.speed) && (!e.hasLinkId || c.linkId == e.clip.linkId);
        }
        if (same)
            continue;
        QStringList wantText;
        for (const ExpectedClip &e : *it)
            wantText << clipText(e.clip);
        QStringList gotText;
        for (const RuleClip &c : clips)
            gotText << clipText(c);
        diffs << QStringLiteral("track %1: got {%2}, want {%3}")
                     .arg(it.key(), gotText.join(QStringLiteral(", ")), wantText.join(QStringLiteral(", ")));
    }
    // The loop above sees only wanted tracks. This one reports the remaining ones, even when they
    // hold no clips.
    for (auto it = got.cbegin(); it != got.cend(); ++it) {
        if (!want.contains(it.key()))
            diffs << QStringLiteral("unexpected track %1").arg(it.key());
    }
    return diffs.join(QStringLiteral("; "));
}

// Tracks come in the key order of QMap, and an empty one keeps its name: "V1=a@0+4 b@4+2; V2=" is
// two clips on V1 and none on V2.
QString layoutText(const RuleLayout &layout)
{
    QStringList parts;
    for (auto it = layout.cbegin(); it != layout.cend(); ++it) {
        QStringList clips;
        for (const RuleClip &c : *it)
            clips << clipText(c);
        parts << it.key() + QStringLiteral("=") + clips.join(QLatin1Char(' '));
    }
    return parts.join(QStringLiteral("; "));
}
