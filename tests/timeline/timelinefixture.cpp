/*
 * Builds small snapshots from times in seconds and flattens laid-out rows into one string to
 * compare. Clips nest into tracks and tracks into timelines by value, so a test can write a whole
 * workspace as one expression. The ready-made workspace is put together the same way, from cases
 * that are awkward to lay out.
 */
#include "timelinefixture.h"

#include <QStringList>

namespace zelkor::testfx {

// Leaves trackId unset; track() fills it in once the clip is put on a track.
ClipDto clip(const QString &id, double start, double dur, const QString &kind)
{
    ClipDto c;
    c.id = id;
    c.kind = kind;
    c.tlStart = secondsToTicks(start);
    c.tlDur = secondsToTicks(dur);
    return c;
}

TrackDto track(const QString &id, const QString &kind, QList<ClipDto> clips)
{
    TrackDto t;
    t.id = id;
    t.name = id.toUpper();
    t.kind = kind;
    // The list is this function's own copy, so stamping the owner on each clip leaves the caller's
    // list as it was.
    for (ClipDto &c : clips)
        c.trackId = id;
    t.clips = std::move(clips);
    return t;
}

TimelineDto timeline(const QString &id, const QString &name, QList<TrackDto> tracks, double fps,
                     double duration)
{
    TimelineDto t;
    t.id = id;
    t.name = name;
    t.fps = fps;
    t.duration = secondsToTicks(duration);
    t.tracks = std::move(tracks);
    return t;
}

AnchorDto clipAnchor(const QString &clipId, const QString &timelineId)
{
    AnchorDto a;
    a.clipId = clipId;
    a.timelineId = timelineId;
    return a;
}

namespace {

QString ids(const QList<CanvasClip *> &clips)
{
    QStringList out;
    for (const CanvasClip *c : clips)
        out << c->id.toString();
    return out.join(QLatin1Char(','));
}

} // namespace

QString describe(const QList<CanvasLane *> &lanes)
{
    QStringList rows;
    for (const CanvasLane *l : lanes) {
        // Each arg() call fills the lowest-numbered markers still left, so the calls must stay in
        // the order of the fields.
        rows << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                    .arg(l->trackId, l->kind)
                    .arg(l->height)
                    .arg(l->isMainTrack ? 1 : 0)
                    .arg(l->timelineName, l->trackName, ids(l->clips), ids(l->markers));
    }
    return rows.join(QLatin1Char(';'));
}

WorkspaceDto layoutWorkspace()
{
    WorkspaceDto ws;
    // Keyed by the timeline's own id: adding a second one with the same id would replace the
    // first.
    auto add = [&ws](const TimelineDto &t) { ws.timelines.insert(t.id, t); };
    add(timeline("tva", "Cut", {track("v1", "video", {clip("c1", 0, 1), clip("c0", 5, 1)}),
                                track("v2", "video", {clip("c2", 0, 2)}),
                                track("a1", "audio", {clip("c3", 0, 2, "audio")})}));
    add(timeline("mix", "Mix", {track("s0", "subtitle"),
                                track("s1", "subtitle", {clip("st", 0, 1, "subtitle")}),
                                track("a1", "audio"),
                                track("m1", "marker", {clip("mk", 1, 0.5, "marker")})}));
    add(timeline("aud", "Audio", {track("a1", "audio", {clip("x", 0, 1, "audio")})}));
    // Here b and a start together at 5 s, x is listed after them but starts earlier, and m0 is a
    // marker clip on a video track.
    add(timeline("grp", "Alt", {track("v1", "video", {clip("b", 5, 1), clip("a", 5, 1), clip("x", 1, 1),
                                                      clip("m0", 3, 1, "marker")}),
                                track("a1", "audio", {clip("au", 0, 1, "audio"), clip("mA", 2, 1, "marker")}),
                                track("s1", "subtitle", {clip("st", 0, 1, "subtitle")})}));
    GroupDto g1;
    g1.id = "g1";
    // No timeline is called "gone". The empty name of grp stands beside the given name of tva, so
    // both forms are covered.
    g1.members = {{"grp", ""}, {"gone", "Lost"}, {"tva", "Take 1"}};
    ws.groups.insert(g1.id, g1);
    GroupDto g2;
    g2.id = "g2";
    g2.members = {{"gone", ""}, {"gone2", "x"}};
    ws.groups.insert(g2.id, g2);
    return ws;
}

} // namespace zelkor::testfx
