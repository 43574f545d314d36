/*
 * Translates between project JSON and the flat segments that audio and render work need. On import
 * it builds a media record and a first timeline; later, audioSegments and buildRenderPlan read
 * timelines back. Both go through trackClips, which filters one track's clips, converts ticks to
 * seconds and sorts by start; videoLayer then trims overlaps for pictures. The functions keep no
 * state, and asset records come from the caller's lookup function.
 */
#include "media/timelineplan.h"

#include <QFileInfo>
#include <QJsonArray>
#include <algorithm>

namespace zelkor {

// Accepts a number or a text holding one, so "25" reads as 25. Null, booleans and text such as
// "abc" give the fallback.
double jsonNumber(const QJsonValue& v, double fallback)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        if (ok)
            return d;
    }
    return fallback;
}

// The probe's seconds are stored as whole ticks held in a double, which stays exact up to 2^53.
QJsonObject importedMedia(const QString& id, const QString& path, const ProbeInfo& probe)
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("path"), path},
        {QStringLiteral("name"), QFileInfo(path).fileName()},
        {QStringLiteral("duration"), double(secondsToTicks(probe.durationSec))},
        {QStringLiteral("fps"), probe.fps},
        {QStringLiteral("width"), probe.width},
        {QStringLiteral("height"), probe.height},
        {QStringLiteral("hasAudio"), probe.hasAudio},
        {QStringLiteral("codec"), probe.codec},
        {QStringLiteral("indexState"), QStringLiteral("none")},
    };
}

QJsonObject importedTimeline(const QJsonObject& media, const IdMaker& newId, const QString& now)
{
    const QString assetId = media.value(QLatin1String("id")).toString();
    const double duration = jsonNumber(media.value(QLatin1String("duration")));
    const bool hasAudio = media.value(QLatin1String("hasAudio")).toBool();
    // Ids are made before the clips because each clip of the pair names the other in "linkId".
    // Without audio the video clip's link stays empty.
    const QString videoTrack = newId(QStringLiteral("trk"));
    const QString audioTrack = newId(QStringLiteral("trk"));
    const QString videoClip = newId(QStringLiteral("clip"));
    const QString audioClip = hasAudio ? newId(QStringLiteral("clip")) : QString();
    // Drops just the last suffix: "day.one.mp4" becomes "day.one".
    const QString label = QFileInfo(media.value(QLatin1String("path")).toString()).completeBaseName();

    auto clip = [&](const QString& id, const QString& track, const QString& kind, const QString& link) {
        return QJsonObject{{QStringLiteral("id"), id},         {QStringLiteral("trackId"), track},
                           {QStringLiteral("sourceId"), assetId}, {QStringLiteral("kind"), kind},
                           {QStringLiteral("label"), label},   {QStringLiteral("linkId"), link},
                           {QStringLiteral("tlStart"), 0},     {QStringLiteral("tlDur"), duration},
                           {QStringLiteral("srcStart"), 0},    {QStringLiteral("speed"), 1.0}};
    };
    QJsonArray videoClips{clip(videoClip, videoTrack, QStringLiteral("video"), audioClip)};
    // For a silent file the A1 track is still created, with no clips in it.
    QJsonArray audioClips;
    if (hasAudio)
        audioClips.append(clip(audioClip, audioTrack, QStringLiteral("audio"), videoClip));

    return QJsonObject{
        {QStringLiteral("id"), newId(QStringLiteral("tl"))},
        {QStringLiteral("name"), label},
        {QStringLiteral("createdAt"), now},
        {QStringLiteral("updatedAt"), now},
        {QStringLiteral("revision"), 1},
        {QStringLiteral("fps"), media.value(QLatin1String("fps"))},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("tracks"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), videoTrack},
                                {QStringLiteral("name"), QStringLiteral("V1")},
                                {QStringLiteral("kind"), QStringLiteral("video")},
                                {QStringLiteral("clips"), videoClips}},
                    QJsonObject{{QStringLiteral("id"), audioTrack},
                                {QStringLiteral("name"), QStringLiteral("A1")},
                                {QStringLiteral("kind"), QStringLiteral("audio")},
                                {QStringLiteral("clips"), audioClips}}}},
        {QStringLiteral("meta"), QJsonObject{{QStringLiteral("source"), assetId}}},
    };
}

namespace {

struct PlacedClip {
    QString assetId;
    Segment seg;
};

// Returns the usable clips sorted by start. Clips with no positive duration or with a negative
// start are dropped. With `needAudio`, clips without a known asset or without sound go too;
// without it they stay, so that videoLayer can report a missing asset.
QList<PlacedClip> trackClips(const QJsonObject& track, const MediaLookup& lookup, bool needAudio)
{
    QList<PlacedClip> out;
    for (const QJsonValue& v : track.value(QLatin1String("clips")).toArray()) {
        const QJsonObject c = v.toObject();
        const QString assetId = c.value(QLatin1String("sourceId")).toString();
        const QJsonObject m = assetId.isEmpty() ? QJsonObject() : lookup(assetId);
        PlacedClip p;
        p.assetId = assetId;
        p.seg.path = m.value(QLatin1String("path")).toString();
        p.seg.hasAudio = m.value(QLatin1String("hasAudio")).toBool();
        p.seg.tlStart = ticksToSeconds(qint64(jsonNumber(c.value(QLatin1String("tlStart")))));
        p.seg.tlDur = ticksToSeconds(qint64(jsonNumber(c.value(QLatin1String("tlDur")))));
        p.seg.srcStart = ticksToSeconds(qint64(jsonNumber(c.value(QLatin1String("srcStart")))));
        const double speed = jsonNumber(c.value(QLatin1String("speed")), 1.0);
        // A zero or negative speed is read as normal speed, since later steps multiply by it.
        p.seg.speed = speed > 0 ? speed : 1.0;
        if (p.seg.tlDur <= 0 || p.seg.tlStart < 0 || p.seg.srcStart < 0)
            continue;
        if (needAudio && (m.isEmpty() || !p.seg.hasAudio))
            continue;
        out.append(p);
    }
    // Stable, so clips with the same start keep their order from the project; videoLayer relies on
    // order to decide which one shows.
    std::stable_sort(out.begin(), out.end(),
                     [](const PlacedClip& a, const PlacedClip& b) { return a.seg.tlStart < b.seg.tlStart; });
    return out;
}

bool isAudioTrack(const QJsonObject& track)
{
    return track.value(QLatin1String("kind")).toString() == QLatin1String("audio");
}

}  // namespace

// Overlapping clips are kept whole, unlike pictures. `assetIds` may be null; otherwise new ids are
// added to what it already holds, without duplicates.
QList<Segment> audioSegments(const QJsonObject& timeline, const MediaLookup& lookup, QStringList* assetIds)
{
    QList<Segment> out;
    for (const QJsonValue& t : timeline.value(QLatin1String("tracks")).toArray()) {
        if (!isAudioTrack(t.toObject()))
            continue;
        for (const PlacedClip& p : trackClips(t.toObject(), lookup, true)) {
            out.append(p.seg);
            if (assetIds && !assetIds->contains(p.assetId))
                assetIds->append(p.assetId);
        }
    }
    return out;
}

namespace {

// A track without a "kind" counts as video. A track of some other kind is neither video nor audio,
// and the render plan leaves it out.
bool isVideoTrack(const QJsonObject& track)
{
    return track.value(QLatin1String("kind")).toString(QStringLiteral("video")) == QLatin1String("video");
}

// One track's pictures in time order; overlaps on one track cannot both show, so a later clip
// loses its covered head.
QString videoLayer(const QJsonObject& track, const MediaLookup& lookup, QList<Segment>* out, QJsonObject* firstMedia)
{
    double cursor = 0;
    for (PlacedClip p : trackClips(track, lookup, false)) {
        const QJsonObject m = lookup(p.assetId);
        if (m.isEmpty() || p.seg.path.isEmpty())
            return QStringLiteral("片段的素材不存在：%1").arg(p.assetId);
        // Say the cursor is at 5 and a clip starts at 3, lasts 4, has source start 10 and speed 2.
        // The cut is 2 s, so the source start moves by 2 × 2 to 14, and the clip runs from 5 to 7.
        if (p.seg.tlStart < cursor) {
            const double cut = cursor - p.seg.tlStart;
            // Fully covered, so it is dropped and the cursor stays where it was.
            if (cut >= p.seg.tlDur)
                continue;
            p.seg.srcStart += cut * p.seg.speed;
            p.seg.tlDur -= cut;
            p.seg.tlStart = cursor;
        }
        // Keeps the first asset that really shows. The overlay tracks share one variable, so the
        // lowest of them with a clip decides.
        if (firstMedia->isEmpty())
            *firstMedia = m;
        out->append(p.seg);
        cursor = p.seg.tlStart + p.seg.tlDur;
    }
    return {};
}

}  // namespace

QString buildRenderPlan(const QJsonObject& timeline, const MediaLookup& lookup, RenderPlan* out)
{
    // Filled locally and copied to `out` at the very end, so a refusal leaves the caller's plan
    // untouched.
    RenderPlan plan;
    const QJsonArray tracks = timeline.value(QLatin1String("tracks")).toArray();
    // Earlier video tracks lie over later ones; the last one, the main track, is at the bottom.
    QList<int> videoTracks;
    for (int i = 0; i < tracks.size(); ++i) {
        const QJsonObject track = tracks.at(i).toObject();
        if (isAudioTrack(track)) {
            for (const PlacedClip& p : trackClips(track, lookup, true))
                plan.audio.append(p.seg);
        } else if (isVideoTrack(track)) {
            // Prepending reverses the order: video tracks 0, 1, 2 become 2, 1, 0. Track 2 is then
            // the main layer, and overlays are appended from the bottom up.
            videoTracks.prepend(i);
        }
    }
    QJsonObject mainMedia, upperMedia;
    for (int k = 0; k < videoTracks.size(); ++k) {
        const QJsonObject track = tracks.at(videoTracks.at(k)).toObject();
        // The last video track is the main layer even when it is empty; the tracks above it still
        // go to the overlays.
        const QString error = k == 0 ? videoLayer(track, lookup, &plan.video, &mainMedia)
                                     : videoLayer(track, lookup, &plan.overlays, &upperMedia);
        if (!error.isEmpty())
            return error;
    }
    // The plan lasts until the latest end in any list, so sound that runs past the last picture is
    // not cut off. Kept segments have a positive length, so zero here means there are none.
    double end = 0;
    for (const QList<Segment>* list : {&plan.video, &plan.overlays, &plan.audio})
        for (const Segment& s : *list)
            end = std::max(end, s.tlStart + s.tlDur);
    if (end <= 0)
        return QStringLiteral("时间线没有可渲染的片段");
    // Counted after dropping unusable and covered clips; exactly 200 still pass.
    if (plan.video.size() + plan.overlays.size() + plan.audio.size() > 200)
        return QStringLiteral("时间线片段过多（超过 200 段），无法一次渲染");
    // The main track's first asset sets size and frame rate, or an overlay's if the main track
    // shows nothing. A positive rate on the timeline overrides the asset's.
    const QJsonObject& sizeFrom = mainMedia.isEmpty() ? upperMedia : mainMedia;
    plan.width = sizeFrom.value(QLatin1String("width")).toInt();
    plan.height = sizeFrom.value(QLatin1String("height")).toInt();
    plan.fps = jsonNumber(sizeFrom.value(QLatin1String("fps")));
    const double tlFps = jsonNumber(timeline.value(QLatin1String("fps")));
    if (tlFps > 0)
        plan.fps = tlFps;
    // Applies to a plan with sound alone, and also when just one side is missing: both are
    // replaced, so the two values fit each other.
    if (plan.width <= 0 || plan.height <= 0) {
        plan.width = 1280;
        plan.height = 720;
    }
    plan.durationSec = end;
    *out = plan;
    return {};
}

}  // namespace zelkor
