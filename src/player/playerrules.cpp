/*
 * Works out what a timeline shows at a position and which media to open for it, from the arguments
 * alone. resolveAt() turns a position into a PlayerResolve, which the time conversions,
 * chooseSource(), sameClip() and continuesInto() then take as input. Clips are looked up and
 * compared in whole ticks, while callers pass and receive seconds. A missing workspace or timeline
 * gives an empty or zero answer.
 */
#include "player/playerrules.h"

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {
const QString kProxyDone = QStringLiteral("done");
} // namespace

PlayerResolve resolveAt(const WorkspaceDto *ws, const QString &timelineId, double sec)
{
    PlayerResolve r;
    if (!ws || timelineId.isEmpty())
        return r;
    const auto tl = ws->timelines.constFind(timelineId);
    if (tl == ws->timelines.constEnd())
        return r;
    const qint64 t = secondsToTicks(sec);
    for (const TrackDto &track : tl->tracks) {
        if (track.kind != kinds::kVideo)
            continue;
        for (const ClipDto &clip : track.clips) {
            if (clip.kind != kinds::kVideo && clip.kind != kinds::kMock)
                continue;
            // A clip at tick 100 lasting 50 covers 100 to 149; tick 150 already belongs to
            // whatever follows. Where clips overlap, the earlier track in the list wins, then the
            // earlier clip.
            if (clip.tlStart <= t && t < clip.tlStart + clip.tlDur) {
                r.clipId = clip.id.toString();
                r.sourceId = clip.sourceId;
                r.tlStart = clip.tlStart;
                r.tlDur = clip.tlDur;
                r.srcStart = clip.srcStart;
                // Keeps speed positive, since timelineSecondsAt() divides by it.
                r.speed = clip.speed > 0 ? clip.speed : 1.0;
                // A clip whose asset is unknown is still found, with an empty codec;
                // chooseSource() then answers Nothing.
                const auto media = ws->media.constFind(clip.sourceId);
                if (media != ws->media.constEnd())
                    r.codec = media->codec;
                r.found = true;
                return r;
            }
        }
    }
    return r;
}

// With a clip starting at 10 s, speed 2 and a source start of 3 s, timeline second 12 is media
// second (12 - 10) * 2 + 3 = 7. Nothing is clamped to the clip's range.
double mediaSecondsAt(const PlayerResolve &r, double sec)
{
    return (sec - ticksToSeconds(r.tlStart)) * r.speed + ticksToSeconds(r.srcStart);
}

double timelineSecondsAt(const PlayerResolve &r, double mediaSec)
{
    // speed is positive for every resolved clip; guard the default-constructed one too
    const double speed = r.speed > 0 ? r.speed : 1.0;
    return (mediaSec - ticksToSeconds(r.srcStart)) / speed + ticksToSeconds(r.tlStart);
}

double clipEndSeconds(const PlayerResolve &r)
{
    return ticksToSeconds(r.tlStart + r.tlDur);
}

bool reachedClipEnd(const PlayerResolve &r, double sec)
{
    return secondsToTicks(sec) >= r.tlStart + r.tlDur;
}

// The order of the tests matters. Once the media has failed, earlierErrors holds its own errors,
// so failed must be asked before the list is read as the replaced media's. Take a proxy that has
// not failed, with "decode" as the earlier error: another "decode" is OfTheReplacedMedia even
// after loading, while "io" is WaitForProgress before loading and Failure after it.
LoadError judgeLoadError(bool failed, bool proxy, bool loaded, const QStringList &earlierErrors,
                         const QString &error)
{
    if (failed)
        return LoadError::OneMoreOfItsOwn;
    if (proxy && earlierErrors.contains(error))
        return LoadError::OfTheReplacedMedia;
    // The media player can still deliver a failed media's last errors as if they were those of the
    // media opened after it; that media has failed only if it shows no progress for a while.
    if (!earlierErrors.isEmpty() && !loaded)
        return LoadError::WaitForProgress;
    return LoadError::Failure;
}

double steppedPlayhead(double playheadSec, int frames, double fps)
{
    return std::max(0.0, playheadSec + frames / std::max(1.0, fps));
}

bool proxyReady(const WorkspaceDto *ws, const QString &assetId)
{
    if (!ws)
        return false;
    const auto media = ws->media.constFind(assetId);
    return media != ws->media.constEnd() && media->proxyState == kProxyDone;
}

SourceChoice chooseSource(const WorkspaceDto *ws, const PlayerResolve &r,
                          const QSet<QString> &failedCodecs)
{
    SourceChoice choice;
    if (!ws || r.sourceId.isEmpty())
        return choice;
    const auto media = ws->media.constFind(r.sourceId);
    if (media == ws->media.constEnd())
        return choice;
    // An empty codec never asks for the proxy, so such a clip stays with its own file.
    const bool needsProxy = !r.codec.isEmpty() && failedCodecs.contains(r.codec);
    if (needsProxy) {
        choice.kind = media->proxyState == kProxyDone ? SourceChoice::Proxy
                                                      : SourceChoice::ProxyMissing;
        return choice;
    }
    choice.kind = SourceChoice::NativeFile;
    choice.path = media->path;
    return choice;
}

double playbackEnd(const WorkspaceDto *ws, const QString &timelineId)
{
    if (!ws || timelineId.isEmpty())
        return 0;
    const auto tl = ws->timelines.constFind(timelineId);
    if (tl == ws->timelines.constEnd())
        return 0;
    // A negative duration counts as 0. Clips of every kind on every track extend the end, so it
    // can lie beyond the last picture.
    qint64 end = std::max<qint64>(0, tl->duration);
    for (const TrackDto &track : tl->tracks)
        for (const ClipDto &clip : track.clips)
            end = std::max(end, clip.tlStart + clip.tlDur);
    return ticksToSeconds(end);
}

namespace {
// Must accept the same tracks and clips as resolveAt(), or nextBoundary() would stop at edges that
// mean nothing to it or miss some that do.
bool shown(const TrackDto &track, const ClipDto &clip)
{
    return track.kind == kinds::kVideo && (clip.kind == kinds::kVideo || clip.kind == kinds::kMock);
}
} // namespace

// Edges at the position itself are skipped. With clips over ticks 0 to 100 and 100 to 250, tick
// 100 gives 250 forward and 0 backward. Where clips overlap, an edge may leave the clip found
// unchanged, so callers need to resolve again there, as prepareNext() does.
std::optional<double> nextBoundary(const WorkspaceDto *ws, const QString &timelineId, double sec,
                                   int direction)
{
    if (!ws || timelineId.isEmpty())
        return std::nullopt;
    const auto tl = ws->timelines.constFind(timelineId);
    if (tl == ws->timelines.constEnd())
        return std::nullopt;
    // In ticks, the unit resolveAt looks clips up by, so the boundary is where its answer changes.
    const qint64 t = secondsToTicks(sec);
    std::optional<qint64> best;
    const auto consider = [&](qint64 edge) {
        if (direction > 0 ? edge > t : edge < t) {
            if (!best || (direction > 0 ? edge < *best : edge > *best))
                best = edge;
        }
    };
    for (const TrackDto &track : tl->tracks) {
        for (const ClipDto &clip : track.clips) {
            if (!shown(track, clip))
                continue;
            consider(clip.tlStart);
            consider(clip.tlStart + clip.tlDur);
        }
    }
    if (!best)
        return std::nullopt;
    return ticksToSeconds(*best);
}

// Two gaps compare equal, as both carry the default fields. The codec is left out, so a change in
// it alone does not make a new clip.
bool sameClip(const PlayerResolve &a, const PlayerResolve &b)
{
    return a.found == b.found && a.clipId == b.clipId && a.sourceId == b.sourceId
        && a.tlStart == b.tlStart && a.tlDur == b.tlDur && a.srcStart == b.srcStart
        && a.speed == b.speed;
}

bool continuesInto(const PlayerResolve &a, const PlayerResolve &b, double fps)
{
    if (!a.found || !b.found || a.sourceId != b.sourceId || a.speed != b.speed
        || a.tlStart + a.tlDur != b.tlStart)
        return false;
    // Half a timeline frame, scaled by speed into media time. At 25 fps and speed 2 the limit is
    // 0.02 * 2 = 0.04 s: if a ends at media second 9, b may start at 9.03 but not at 9.05.
    const double halfFrame = 0.5 / std::max(1.0, fps);
    return std::abs(mediaSecondsAt(a, clipEndSeconds(a)) - mediaSecondsAt(b, clipEndSeconds(a)))
        < halfFrame * a.speed;
}

} // namespace zelkor
