#include "timelinefixture.h"

namespace zelkor::testfx {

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

} // namespace zelkor::testfx
