/*
 * Turns keyboard edits on the timeline into operations for the caller to send, and finds the
 * marker to jump to. A nudge is all or nothing: it first gathers the selected clips and their
 * linked partners, then checks the shifted position of every one, and builds operations once no
 * check has failed. Nothing here changes the lanes or the workspace.
 */
#include "controller/nudgerules.h"

#include "timeline/canvaslane.h"
#include "model/timelinefps.h"
#include "timeline/editassist.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace zelkor {

NudgeEdit nudgeOperations(const QList<CanvasLane *> &lanes, const QList<QString> &selectedIds,
                          const QString &timelineId, int frames, double fps)
{
    NudgeEdit out;
    QHash<QString, QPair<CanvasClip *, CanvasLane *>> where;
    for (CanvasLane *lane : lanes)
        for (CanvasClip *c : lane->clips)
            where.insert(c->id.toString(), {c, lane});

    QList<QPair<CanvasClip *, CanvasLane *>> movers;
    QSet<QString> moving;  // movers and their partners: they all shift by the same amount
    for (const QString &id : selectedIds) {
        // Unknown ids are skipped, and so are ids already in the moving set. When both halves of a
        // linked pair are selected, the first one listed gets the operation and the second counts
        // as its partner.
        const auto it = where.constFind(id);
        if (it == where.cend() || moving.contains(id))
            continue;
        if (it->second->isMainTrack) {
            out.refusal = nudgetexts::kMainTrack;
            return out;
        }
        movers.append(*it);
        moving.insert(id);
        const QString partner = it->first->linkId.toString();
        if (!partner.isEmpty() && where.contains(partner)) {
            // A partner on the main track stops the nudge too, since it would have to shift along
            // with its clip.
            if (where.value(partner).second->isMainTrack) {
                out.refusal = nudgetexts::kMainTrack;
                return out;
            }
            moving.insert(partner);
        }
    }
    if (movers.isEmpty()) {
        out.refusal = nudgetexts::kNothing;
        return out;
    }

    const double f = fps > 0 ? fps : kDefaultFps;
    // Ten frames to the left at 25 fps give -10 / 25 = -0.4 s.
    const double delta = frames / f;
    for (const QString &id : std::as_const(moving)) {
        const auto [clip, lane] = where.value(id);
        const double start = snapToFrame(clip->start() + delta, f);
        // The small tolerance keeps a rounding error just below 0 from counting as a start before
        // the timeline.
        if (start < -1e-9) {
            out.refusal = nudgetexts::kAtStart;
            return out;
        }
        // Video rows other than the main track refuse overlaps; sound rows may overlap.
        if (lane->kind != kinds::kVideo)
            continue;
        const double end = start + clip->length();
        for (const CanvasClip *other : lane->clips) {
            // Clips that move along keep their distance to this one, so their old positions must
            // not be taken for obstacles.
            if (moving.contains(other->id.toString()))
                continue;
            // Touching is allowed: a clip that now ends at 4.0 s next to one starting at 4.0 s
            // passes, one ending at 4.04 s is refused.
            if (start < other->end() - 1e-9 && end > other->start() + 1e-9) {
                out.refusal = nudgetexts::kOverlap;
                return out;
            }
        }
    }
    // Only movers get an operation; partners took part in the checks above. The start is computed
    // as it was there, so what was checked is what is sent.
    for (const auto &[clip, lane] : std::as_const(movers)) {
        Operation op = newOperation(QStringLiteral("clip.move"));
        op.timelineId = timelineId;
        op.clipId = clip->id.toString();
        op.start = snapToFrame(clip->start() + delta, f);
        out.ops.append(op);
    }
    return out;
}

Operation markerOperation(const QString &timelineId, double playheadSec, double fps)
{
    Operation op = newOperation(QStringLiteral("note.add"));
    // The marker sits on the frame the timecode names: the one the playhead shows.
    const double rate = fps > 0 ? fps : kDefaultFps;
    // Going through a whole frame number puts the time exactly on a frame: frame 50 at 25 fps is
    // 2.0 s. A negative playhead counts as 0. Label and anchor both use this value, so they name
    // the same frame.
    const double at = double(frameAt(std::max(0.0, playheadSec), rate)) / rate;
    op.content = nudgetexts::kMarkerLabel + QLatin1Char(' ') + formatTimecode(at, rate);
    AnchorDto anchor;
    anchor.timelineId = timelineId;
    anchor.frameTime = secondsToTicks(at);
    op.anchor = anchor;
    return op;
}

std::optional<double> markerTarget(const WorkspaceDto *ws, const QString &timelineId, double playheadSec,
                                   int direction)
{
    if (!ws)
        return std::nullopt;
    // Both scans below return the first hit, which is the nearest marker only while these times
    // are in ascending order. A direction of 0 searches forward.
    const QList<double> times = markerTimes(*ws, timelineId);
    if (direction < 0) {
        for (auto it = times.crbegin(); it != times.crend(); ++it)
            if (*it < playheadSec - 1e-6)
                return *it;
    } else {
        for (double t : times)
            if (t > playheadSec + 1e-6)
                return t;
    }
    return std::nullopt;
}

} // namespace zelkor
