/*
 * Works out edit commands as plain functions that return operations, clip copies or a time,
 * without sending anything or keeping state. Splits, cut jumps and the timeline end read the
 * snapshot, while delete, copy and link look clips up in the lanes, as a split does for its
 * primary clip. Clip positions are ticks; operations and jump targets carry seconds.
 */
#include "controller/editcommandrules.h"

#include "controller/edittexts.h"
#include "timeline/canvaslane.h"

#include <QHash>
#include <QSet>

#include <cmath>


namespace zelkor {

namespace {

const QString kAudio = QStringLiteral("audio");
const QString kVideo = QStringLiteral("video");

// The result points into the snapshot, so it is good only while the caller keeps that snapshot
// alive.
const TimelineDto *findTimeline(const WorkspaceDto *ws, const QString &timelineId)
{
    if (!ws || timelineId.isEmpty())
        return nullptr;
    const auto it = ws->timelines.constFind(timelineId);
    return it == ws->timelines.constEnd() ? nullptr : &*it;
}

// A cut at t leaves two pieces: t lies inside the clip, not on one of its edges.
bool cutsInside(qint64 tlStart, qint64 tlDur, qint64 t)
{
    // A clip starting at 100 and lasting 50 is cut by 101 to 149, but not by 100 or 150. Comparing
    // the distance from the start avoids the sum of start and duration, which could overflow.
    return tlStart < t && t - tlStart < tlDur;
}

// Where the backend cuts for a playhead at `sec`: on the timeline's nearest frame.
qint64 cutTick(const TimelineDto &tl, double sec)
{
    constexpr double kMaxFps = 1000;  // beyond it the backend does not snap
    if (!(tl.fps > 0 && tl.fps <= kMaxFps))
        return secondsToTicks(sec);
    // At 25 fps a playhead at 1.03 s is frame 25.75, which rounds to 26, so the cut is tested at
    // 1.04 s.
    return secondsToTicks(std::round(sec * tl.fps) / tl.fps);
}

Operation splitOperation(const QString &timelineId, const QString &clipId, double sec)
{
    Operation op = newOperation(QStringLiteral("clip.split"));
    op.timelineId = timelineId;
    op.clipId = clipId;
    // The playhead's own time goes out unsnapped; cutTick only predicts where the backend will
    // cut.
    op.start = sec;
    op.linked = true;
    return op;
}

} // namespace

std::optional<QList<Operation>> splitOperations(const WorkspaceDto *ws, const QString &timelineId,
                                                const QList<CanvasLane *> &lanes,
                                                const QString &primaryClipId, double sec)
{
    const TimelineDto *tl = findTimeline(ws, timelineId);
    if (!tl)
        return std::nullopt;
    QList<Operation> ops;
    const qint64 t = cutTick(*tl, sec);
    if (!primaryClipId.isEmpty()) {
        const CanvasClip *clip = findLaneClip(lanes, primaryClipId);
        if (clip && cutsInside(clip->tlStart, clip->tlDur, t)) {
            ops.append(splitOperation(timelineId, clip->id.toString(), sec));
            return ops;
        }
    }
    // Nothing selected, or the playhead away from the selected clip: what lies under the playhead.
    QSet<QString> covering;
    // Two passes, because a linked audio clip may come before its partner in track order: the set
    // must be complete before the second pass can tell whether the partner is cut too.
    for (const TrackDto &track : tl->tracks) {
        for (const ClipDto &clip : track.clips) {
            if (cutsInside(clip.tlStart, clip.tlDur, t))
                covering.insert(clip.id.toString());
        }
    }
    for (const TrackDto &track : tl->tracks) {
        for (const ClipDto &clip : track.clips) {
            if (!covering.contains(clip.id.toString()))
                continue;
            // With video from 0 to 10 s and its linked audio from 2 to 6 s, a cut at 4 s gives one
            // operation, for the video. Audio whose partner is not cut gets its own.
            if (clip.kind == kAudio && !clip.linkId.isEmpty() && covering.contains(clip.linkId.toString()))
                continue;
            ops.append(splitOperation(timelineId, clip.id.toString(), sec));
        }
    }
    return ops;
}

QList<Operation> deleteOperations(const QList<CanvasLane *> &lanes,
                                  const QList<QString> &selectedIds, bool ripple)
{
    QList<Operation> ops;
    QSet<QString> handled;
    for (const QString &id : selectedIds) {
        const CanvasClip *clip = findLaneClip(lanes, id);
        if (!clip)
            continue;
        // With A and B linked and both selected, A is handled first and B is then skipped. If A is
        // no longer laid out it does not enter handled, so B still gets its delete.
        if (!clip->linkId.isEmpty() && handled.contains(clip->linkId.toString()))
            continue;
        handled.insert(id);
        Operation op = newOperation(QStringLiteral("clip.delete"));
        op.timelineId = clip->timelineId;
        op.clipId = id;
        if (ripple)
            op.ripple = true;
        ops.append(op);
    }
    return ops;
}

std::optional<QList<ClipSpecDto>> copiedClips(const QList<CanvasLane *> &lanes,
                                              const QString &primaryClipId,
                                              const QList<QString> &selectedIds)
{
    // The primary clip decides whether the copy counts at all, but the list follows the order of
    // the selection, and its first clip is the one a paste measures from.
    if (primaryClipId.isEmpty() || !findLaneClip(lanes, primaryClipId))
        return std::nullopt;
    QList<ClipSpecDto> clips;
    for (const QString &id : selectedIds) {
        if (const CanvasClip *clip = findLaneClip(lanes, id))
            clips.append(ClipSpecDto::fromClip(*clip));
    }
    return clips;
}

QList<Operation> pasteOperations(const QList<ClipSpecDto> &clipboard, const QString &timelineId,
                                 double sec)
{
    QList<Operation> ops;
    if (clipboard.isEmpty() || timelineId.isEmpty())
        return ops;
    // The first clip is the reference, even if another starts earlier: clips copied from 4 s and 7
    // s in that order and pasted at 10 s land at 10 s and 13 s.
    const qint64 base = clipboard.first().tlStart;
    // A copied pair is pasted as a pair: each add names the other, so the backend adds both
    // linked and places them together.
    QHash<QString, int> position;
    // Each clip yields exactly one operation below, so its index in the clipboard is also the
    // index of its add, which is what linkWith holds.
    for (int i = 0; i < clipboard.size(); ++i)
        position.insert(clipboard.at(i).id.toString(), i);
    for (int i = 0; i < clipboard.size(); ++i) {
        const ClipSpecDto &c = clipboard.at(i);
        Operation op = newOperation(QStringLiteral("clip.add"));
        op.timelineId = timelineId;
        op.trackId = c.trackId;
        op.sourceId = c.sourceId;
        op.kind = c.kind;
        op.label = c.label.toString();
        op.color = c.color.toString();
        // Offsets in seconds: a tick difference of far-apart clips could overflow.
        op.start = sec + (ticksToSeconds(c.tlStart) - ticksToSeconds(base));
        op.dur = ticksToSeconds(c.tlDur);
        op.srcStart = ticksToSeconds(c.srcStart);
        op.speed = c.speed;
        op.push = true;
        // Both clips must have been copied and must name each other. A clip whose partner was left
        // out is added without linkWith.
        const auto partner = position.constFind(c.linkId.toString());
        if (!c.linkId.isEmpty() && partner != position.cend() && *partner != i
            && clipboard.at(*partner).linkId == c.id)
            op.linkWith = *partner;
        ops.append(op);
    }
    return ops;
}

std::optional<LinkEdit> linkOperation(const QList<CanvasLane *> &lanes,
                                      const QString &primaryClipId, const QString &timelineId)
{
    if (primaryClipId.isEmpty())
        return std::nullopt;
    const CanvasClip *clip = findLaneClip(lanes, primaryClipId);
    if (!clip)
        return std::nullopt;
    const bool link = clip->linkId.isEmpty();
    Operation op = newOperation(link ? QStringLiteral("clip.link") : QStringLiteral("clip.unlink"));
    op.timelineId = timelineId;
    op.clipId = clip->id.toString();
    return LinkEdit{op, link ? edittext::kLink : edittext::kUnlink};
}

std::optional<double> cutTarget(const WorkspaceDto *ws, const QString &timelineId,
                                double playheadSec, int direction)
{
    constexpr double kSameEdge = 0.000001;
    const TimelineDto *tl = findTimeline(ws, timelineId);
    if (!tl || direction == 0)
        return std::nullopt;
    std::optional<double> best;
    for (const TrackDto &track : tl->tracks) {
        if (track.kind != kVideo)
            continue;
        for (const ClipDto &clip : track.clips) {
            const double start = ticksToSeconds(clip.tlStart);
            // Both edges of a clip count. With video clips at 0 to 4 s and 4 to 9 s and the
            // playhead at 4 s, going back gives 0 and going forward gives 9.
            for (const double e : {start, start + ticksToSeconds(clip.tlDur)}) {
                if (direction < 0 && e < playheadSec - kSameEdge && (!best || e > *best))
                    best = e;
                if (direction > 0 && e > playheadSec + kSameEdge && (!best || e < *best))
                    best = e;
            }
        }
    }
    if (best && *best >= 0)
        return best;
    return std::nullopt;
}

std::optional<double> timelineEnd(const WorkspaceDto *ws, const QString &timelineId)
{
    const TimelineDto *tl = findTimeline(ws, timelineId);
    if (!tl)
        return std::nullopt;
    return ticksToSeconds(tl->duration);
}

} // namespace zelkor
