/*
 * Converts timelines between their stored JSON and the Timeline, Track and Clip structures, and
 * moves clips on them in ticks. Timeline::fromJson repairs unusable values while reading and keeps
 * unknown keys, and toJson puts those keys back. TimelineCache lets a caller skip the parsing when
 * the JSON has not changed. The moving methods find linked clips through raw pointers into the
 * clip lists, so they change positions first and sort the tracks last.
 */
#include "core/timelinedata.h"

#include <QHash>
#include <QSet>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace zelkor::server {

qint64 secondsToTicks(double seconds)
{
    // Converting a double outside the qint64 range is undefined behaviour, so large values stop at
    // this limit, which lies well inside the range of about 9.2e18. Infinities end there too.
    constexpr double kLimit = 4e18;
    const double t = seconds * kTicksPerSecond;
    // A NaN is the one value that differs from itself; it would pass both limit checks and reach
    // the cast.
    if (!(t == t))
        return 0;
    if (t >= kLimit)
        return qint64(kLimit);
    if (t <= -kLimit)
        return -qint64(kLimit);
    // The cast cuts toward zero, so half a tick is added away from zero first: 2.5 gives 3 and
    // -2.5 gives -3.
    return static_cast<qint64>(t >= 0 ? t + 0.5 : t - 0.5);
}

double ticksToSeconds(qint64 ticks)
{
    return ticks / double(kTicksPerSecond);
}

namespace {

// Accepts a number where text is expected and writes it with six significant digits: 42 becomes
// "42", 1234567 becomes "1.23457e+06". The fallback is for other types and missing values; an
// empty string is returned as it is.
QString text(const QJsonValue& v, const QString& fallback = {})
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 6);
    return fallback;
}

// Stored ticks are read into 0 .. kMaxTicks, whatever a file or an older writer left there, so the
// arithmetic of the operations never overflows.
qint64 ticks(const QJsonValue& v)
{
    double d = 0;
    if (v.isDouble())
        d = v.toDouble();
    else if (v.isString())
        d = double(v.toString().toLongLong());
    // Negative numbers, text that is not a whole number and other types all end as 0.
    if (!(d > 0))
        return 0;
    // The comparison comes before the cast so that a huge value is never converted. Fractions are
    // cut off, 10.9 becomes 10.
    return d >= double(kMaxTicks) ? kMaxTicks : static_cast<qint64>(d);
}

// These are the keys clipFromJson reads into fields. A new field needs its key here as well, or
// its value also lands in extra.
const QSet<QString> kClipKeys = {"id", "trackId", "sourceId", "kind", "label", "color",
                               "opId", "linkId", "tlStart", "tlDur", "srcStart", "speed"};

}  // namespace

Clip clipFromJson(const QJsonObject& json, const QString& trackId)
{
    Clip c;
    c.id = text(json.value("id"));
    // The track that holds the clip wins over the stored "trackId", which counts only when the
    // given id is empty.
    c.trackId = trackId.isEmpty() ? text(json.value("trackId")) : trackId;
    c.sourceId = text(json.value("sourceId"));
    c.kind = text(json.value("kind"), QStringLiteral("video"));
    c.label = text(json.value("label"));
    c.color = text(json.value("color"));
    c.opId = text(json.value("opId"));
    c.linkId = text(json.value("linkId"));
    c.tlStart = ticks(json.value("tlStart"));
    c.tlDur = ticks(json.value("tlDur"));
    c.srcStart = ticks(json.value("srcStart"));
    c.speed = json.value("speed").toDouble(1.0);
    // Zero and negative speeds become normal speed, not the minimum; the clamp then handles
    // positive values outside the range.
    if (!(c.speed > 0))
        c.speed = 1.0;
    c.speed = std::clamp(c.speed, kMinSpeed, kMaxSpeed);
    c.source = json;
    // Usually empty: only keys written by someone else are carried along.
    if (json.size() > 0) {
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (!kClipKeys.contains(it.key()))
                c.extra.insert(it.key(), it.value());
        }
    }
    return c;
}

QJsonObject clipToJson(const Clip& c)
{
    // Rebuilding every clip object dominates an edit of a long timeline: start from the object the
    // clip was read from and replace only what changed.
    QJsonObject o = c.source.isEmpty() ? c.extra : c.source;
    // Inserting into a shared QJsonObject copies it, so equal values are skipped. The type is
    // compared too: an id stored as the number 7 was read as "7" and is written back as a string.
    auto setText = [&o](const char* key, const QString& v) {
        const QJsonValue x = o.value(QLatin1String(key));
        if (!x.isString() || x.toString() != v)
            o.insert(QLatin1String(key), v);
    };
    auto setNumber = [&o](const char* key, double v) {
        const QJsonValue x = o.value(QLatin1String(key));
        if (!x.isDouble() || x.toDouble() != v)
            o.insert(QLatin1String(key), v);
    };
    setText("id", c.id);
    setText("trackId", c.trackId);
    setText("sourceId", c.sourceId);
    setText("kind", c.kind);
    setText("label", c.label);
    setText("color", c.color);
    setText("opId", c.opId);
    setText("linkId", c.linkId);
    setNumber("tlStart", double(c.tlStart));
    setNumber("tlDur", double(c.tlDur));
    setNumber("srcStart", double(c.srcStart));
    setNumber("speed", c.speed);
    return o;
}

Timeline Timeline::fromJson(const QJsonObject& json)
{
    Timeline tl;
    tl.base = json;
    // The rest stays in base, including the stored "fps". Since toJson does not write the fps
    // field, a rate that is set to 0 below keeps its original value in the JSON.
    tl.base.remove("tracks");
    tl.fps = json.value("fps").toDouble(0);
    // Outside this range frame snapping would only produce nonsense; such a timeline is not snapped.
    if (!(tl.fps > 0 && tl.fps <= kMaxFps))
        tl.fps = 0;
    const QJsonArray tracks = json.value("tracks").toArray();
    for (const QJsonValue& tv : tracks) {
        const QJsonObject to = tv.toObject();
        Track t;
        t.id = text(to.value("id"));
        t.name = text(to.value("name"));
        t.kind = text(to.value("kind"), QStringLiteral("video"));
        t.extra = to;
        t.extra.remove("id");
        t.extra.remove("name");
        t.extra.remove("kind");
        t.extra.remove("clips");
        for (const QJsonValue& cv : to.value("clips").toArray()) {
            if (cv.isObject())
                t.clips.append(clipFromJson(cv.toObject(), t.id));
        }
        tl.tracks.append(t);
    }
    return tl;
}

// An entry counts only if its JSON equals the one passed in, so an outdated entry is passed over.
// A miss parses but does not store; that is left to put.
Timeline TimelineCache::get(const QString& timelineId, const QJsonObject& json) const
{
    const auto it = m_entries.constFind(timelineId);
    if (it != m_entries.constEnd() && it->json == json)
        return it->timeline;
    return Timeline::fromJson(json);
}

// The timeline must correspond to the JSON given with it, because get compares only the JSON. A
// new id in a full cache empties it entirely, while replacing a known id does not.
void TimelineCache::put(const QString& timelineId, const QJsonObject& json, const Timeline& timeline)
{
    if (!m_entries.contains(timelineId) && m_entries.size() >= kMaxEntries)
        m_entries.clear();
    m_entries.insert(timelineId, Entry{json, timeline});
}

QJsonObject Timeline::toJson()
{
    QJsonObject o = base;
    QJsonArray tracksJson;
    for (Track& t : tracks) {
        QJsonObject to = t.extra;
        to.insert("id", t.id);
        to.insert("name", t.name);
        to.insert("kind", t.kind);
        QJsonArray clips;
        for (Clip& c : t.clips) {
            // The written object becomes the clip's source, so the next call compares against the
            // latest state. This is why toJson is not const.
            c.source = clipToJson(c);
            clips.append(c.source);
        }
        to.insert("clips", clips);
        tracksJson.append(to);
    }
    o.insert("tracks", tracksJson);
    return o;
}

int Timeline::trackIndex(const QString& trackId) const
{
    for (int i = 0; i < tracks.size(); ++i) {
        if (tracks[i].id == trackId)
            return i;
    }
    return -1;
}

// The main track is the last video track in the list: for video, video, audio it is index 1. It is
// -1 without a video track.
int Timeline::mainTrackIndex() const
{
    for (int i = tracks.size() - 1; i >= 0; --i) {
        if (tracks[i].kind == QLatin1String("video"))
            return i;
    }
    return -1;
}

std::pair<int, int> Timeline::findClip(const QString& clipId) const
{
    // Clips without an id cannot be looked up; otherwise an empty id would find the first of them.
    if (clipId.isEmpty())
        return {-1, -1};
    for (int t = 0; t < tracks.size(); ++t) {
        const QList<Clip>& clips = tracks[t].clips;
        for (int c = 0; c < clips.size(); ++c) {
            if (clips[c].id == clipId)
                return {t, c};
        }
    }
    return {-1, -1};
}

// The pointer leads into the track's list. After sorting it may refer to another clip, and adding
// or removing clips can invalidate it, so fetch it again.
Clip* Timeline::clip(const QString& clipId)
{
    const auto [t, c] = findClip(clipId);
    return t < 0 ? nullptr : &tracks[t].clips[c];
}

const Clip* Timeline::clip(const QString& clipId) const
{
    const auto [t, c] = findClip(clipId);
    return t < 0 ? nullptr : &tracks[t].clips[c];
}

bool Timeline::hasClipId(const QString& clipId) const
{
    return findClip(clipId).first >= 0;
}

QString Timeline::newClipId() const
{
    // Ids only need to be unique within the timeline; a short counter keeps them readable.
    qint64 n = 0;
    for (const Track& t : tracks)
        n += t.clips.size();
    // Starts one past the number of clips on all tracks: with c1, c2 and c4 it tries c4, then
    // returns c5.
    QString id;
    do {
        id = QStringLiteral("c%1").arg(++n);
    } while (hasClipId(id));
    return id;
}

qint64 Timeline::frameTicks() const
{
    if (!(fps > 0))
        return 1;
    // A frame lasts at least one tick, so stepping by this value always advances.
    return std::max<qint64>(1, secondsToTicks(1.0 / fps));
}

qint64 Timeline::snap(qint64 t) const
{
    if (!(fps > 0))
        return t;
    // The position is computed from the frame number, not from multiples of frameTicks(), so the
    // rounding of a single frame does not add up along the timeline.
    const double frames = std::round(t * fps / kTicksPerSecond);
    return secondsToTicks(frames / fps);
}

qint64 Timeline::duration() const
{
    qint64 d = 0;
    for (const Track& t : tracks) {
        for (const Clip& c : t.clips)
            d = std::max(d, c.end());
    }
    return d;
}

void Timeline::sortTrack(int trackIndex)
{
    QList<Clip>& clips = tracks[trackIndex].clips;
    // Stable, so clips with the same start keep their order.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip& a, const Clip& b) { return a.tlStart < b.tlStart; });
}

// Closes the gaps on the main track in list order, starting at 0. Two pictures at 20 and 200
// lasting 100 and 50 move to 0 and 100; a sound at 210 linked to the second moves by -100 to 110.
void Timeline::packMainTrack()
{
    const int m = mainTrackIndex();
    if (m < 0)
        return;
    QHash<QString, Clip*> partners;
    for (int t = 0; t < tracks.size(); ++t) {
        if (t == m)
            continue;
        // A picture's link is followed even when its sound does not point back (a file written by
        // someone else), so no sound is left behind by the packing.
        for (Clip& c : tracks[t].clips)
            partners.insert(c.id, &c);
    }
    // Each partner moves by as much as its picture does, so an offset between them survives.
    qint64 cursor = 0;
    for (Clip& c : tracks[m].clips) {
        const qint64 delta = cursor - c.tlStart;
        c.tlStart = cursor;
        cursor += c.tlDur;
        if (Clip* p = c.linkId.isEmpty() ? nullptr : partners.value(c.linkId))
            p->tlStart = std::max<qint64>(0, p->tlStart + delta);
    }
    // Sorting has to wait until here, since partners points into these lists. The main track is in
    // order already, because its starts were just assigned in sequence.
    for (int t = 0; t < tracks.size(); ++t) {
        if (t != m)
            sortTrack(t);
    }
}

QStringList Timeline::shiftFrom(int trackIndex, qint64 from, qint64 delta, const QSet<QString>& skip, bool linkedToo)
{
    QStringList moved;
    const int m = mainTrackIndex();
    // Clips on the main track are not shifted here; packMainTrack sets their positions.
    if (trackIndex == m)
        return moved;
    // One look-up table for the whole shift: a long timeline is walked once, not once per clip.
    QHash<QString, Clip*> byId;
    for (Track& t : tracks)
        for (Clip& c : t.clips)
            byId.insert(c.id, &c);
    const QString mainId = m >= 0 ? tracks[m].id : QString();
    // The targets are collected before anything moves, so the test against from sees the original
    // positions.
    QList<std::pair<Clip*, Clip*>> targets;  // clip, partner
    for (Clip& o : tracks[trackIndex].clips) {
        if (o.tlStart < from || skip.contains(o.id))
            continue;
        Clip* partner = o.linkId.isEmpty() ? nullptr : byId.value(o.linkId);
        // A sound whose picture is on the main track stays with that picture.
        if (partner && partner->trackId == mainId)
            continue;
        // Without linkedToo, a clip with an existing partner stays put. A link to an id that is
        // not found counts as no link, and the clip moves.
        if (partner && !linkedToo)
            continue;
        targets.append(std::make_pair(&o, partner));
    }
    // Starting with skip keeps a skipped partner in place even when its clip moves. It also stops
    // a pair on the same track from moving twice: with a delta of 50, both go from 100 to 150, not
    // 200.
    QSet<QString> done = skip;
    for (const auto& [clip, partner] : targets) {
        for (Clip* c : {clip, partner}) {
            if (!c || done.contains(c->id))
                continue;
            // Positions stop at 0: a start of 30 with a delta of -50 becomes 0.
            c->tlStart = std::max<qint64>(0, c->tlStart + delta);
            done.insert(c->id);
            moved << c->id;
        }
    }
    // Partners may lie on other tracks, so each track is sorted, and only now that the pointers in
    // targets are no longer needed.
    for (int t = 0; t < tracks.size(); ++t)
        sortTrack(t);
    return moved;
}

}  // namespace zelkor::server
