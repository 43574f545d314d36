/*
 * Builds model values from the inside out: clips go into tracks, tracks into timelines, timelines
 * into a workspace. Seconds become ticks on the way in, and describe turns them back for
 * comparison.
 */
#include "editfixture.h"

namespace zelkor::editfx {

ClipDto clip(const QString &id, double start, double dur, const QString &kind, const QString &linkId)
{
    ClipDto c;
    c.id = id;
    c.kind = kind;
    c.sourceId = QStringLiteral("m1");
    c.linkId = linkId;
    c.tlStart = secondsToTicks(start);
    c.tlDur = secondsToTicks(dur);
    return c;
}

TrackDto track(const QString &id, const QString &kind, QList<ClipDto> clips)
{
    TrackDto t;
    t.id = id;
    t.kind = kind;
    // Works on the by-value list, so the caller's clips keep their own trackId.
    for (ClipDto &c : clips)
        c.trackId = id;
    t.clips = std::move(clips);
    return t;
}

TimelineDto timeline(const QString &id, QList<TrackDto> tracks, qint32 revision)
{
    TimelineDto tl;
    tl.id = id;
    tl.name = id;
    tl.revision = revision;
    tl.tracks = std::move(tracks);
    // The duration is the furthest clip end on any track, not a sum: clips at 0+2 and 1+4 give 5
    // seconds.
    for (const TrackDto &t : tl.tracks) {
        for (const ClipDto &c : t.clips)
            tl.duration = std::max(tl.duration, c.tlStart + c.tlDur);
    }
    return tl;
}

WorkspaceDto workspaceWith(QList<TimelineDto> timelines)
{
    WorkspaceDto ws;
    for (const TimelineDto &tl : timelines) {
        ws.timelines.insert(tl.id, tl);
        ws.order.append(tl.id);
    }
    return ws;
}

ClipSpecDto clipAt(const QString &id, double start, double dur)
{
    ClipSpecDto c;
    c.id = id;
    c.trackId = QStringLiteral("v1");
    c.tlStart = secondsToTicks(start);
    c.tlDur = secondsToTicks(dur);
    return c;
}

// A clip "a" at 0 lasting 1.5 reads a@0+1.5.
QString describe(const QList<ClipSpecDto> &clips)
{
    QStringList parts;
    for (const ClipSpecDto &c : clips)
        parts << QStringLiteral("%1@%2+%3").arg(c.id.toString()).arg(ticksToSeconds(c.tlStart)).arg(ticksToSeconds(c.tlDur));
    return parts.join(QLatin1Char(' '));
}

} // namespace zelkor::editfx
