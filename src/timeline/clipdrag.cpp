/*
 * Previews a clip drag or trim by writing into the lanes' own clips, then describes the gesture as
 * one operation. beginDrag looks up the clip, its linked partner and their lanes; each moveStep or
 * trimStep first restores the press values and then lays out the result afresh, so steps don't
 * build on each other. A value is recorded before its first change, which is what restore and
 * revertDrag rely on. The cached pointers and records belong to one gesture and are dropped
 * together by forgetGesture.
 */
#include "timeline/clipdrag.h"

#include "timeline/canvasstyle.h"
#include "timeline/canvasview.h"
#include "timeline/dragrules.h"

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

// Trim limits compare against neighbours' ends that went through tick rounding.
constexpr double kEdgeSlack = 1e-9;

// The longest whole number of frames that is not longer than len.
double framesWithin(double len, double fps)
{
    // If snapping lifts 0.07 s to 0.08 s at 25 fps, one frame comes off and 0.04 s is left. The
    // slack keeps a rounding error from costing a whole frame.
    const double snapped = snapToFrame(len, fps);
    return snapped > len + kEdgeSlack ? snapped - 1 / fps : snapped;
}

// The earliest frame boundary not before t.
double frameNotBefore(double t, double fps)
{
    const double snapped = snapToFrame(t, fps);
    return snapped < t - kEdgeSlack ? snapped + 1 / fps : snapped;
}

// Rows for which this holds need a gap search on a move and neighbour limits on a trim; the main
// track is packed instead.
bool refusesOverlaps(const CanvasLane &lane)
{
    return lane.kind == kinds::kVideo && !lane.isMainTrack;
}

template <typename T>
bool recordOnce(QHash<ClipText, T> &map, const ClipText &key, const T &value)
{
    // The first value wins. Later writes in the gesture would otherwise replace the press value
    // with a previewed one. The result tells the caller whether to add to its restore list.
    if (map.contains(key))
        return false;
    map.insert(key, value);
    return true;
}

} // namespace

void DragMaps::clear()
{
    mainLaneStarts.clear();
    origStarts.clear();
    origDurs.clear();
    origSrcStarts.clear();
    origTrackIds.clear();
}

bool DragMaps::isEmpty() const
{
    return mainLaneStarts.isEmpty() && origStarts.isEmpty() && origDurs.isEmpty()
        && origSrcStarts.isEmpty() && origTrackIds.isEmpty();
}

ClipDrag::ClipDrag(CanvasState &state)
    : m_state(state)
{
}

void ClipDrag::beginDrag(DragMode mode, QPointF pos, const CanvasClip &clip, int laneIndex)
{
    // The selection rules have set the release flags of the gesture record already.
    forgetGesture();
    // The fields are set one by one, since assigning a fresh DragState would wipe those flags.
    DragState &d = m_state.drag;
    d.mode = mode;
    d.pressPos = pos;
    d.clipId = clip.id.toString();
    d.moved = false;
    d.targetTrackId.clear();
    d.refusedTrackId.clear();
    d.noGapTrackId.clear();
    d.origStart = clip.start();
    d.origDur = clip.length();
    d.origSrcStart = ticksToSeconds(clip.srcStart);
    d.origTrackId = clip.trackId;
    d.dropStart = d.origStart;

    const QList<CanvasLane *> &lanes = m_state.lanes();
    // Looked up by id so that the steps edit the clip held by the lanes. If it isn't there, m_clip
    // stays null and both steps do nothing.
    m_clip = findLaneClip(lanes, clip.id.toString());
    m_lane = findClipLane(lanes, clip.id.toString());
    for (CanvasLane *lane : lanes) {
        if (lane->isMainTrack) {
            m_main = lane;
            break;
        }
    }
    m_partner = m_clip ? partnerOf(*m_clip) : nullptr;
    for (CanvasLane *lane : lanes) {
        if (m_partner && lane->clips.contains(m_partner)) {
            m_partnerLane = lane;
            break;
        }
    }

    // The starts on the main track are noted only when the press was on that track, and before a
    // step can repack it. Partners are included because packing moves them too.
    if (laneIndex >= 0 && laneIndex < lanes.size() && lanes[laneIndex]->isMainTrack) {
        const CanvasLane &main = *lanes[laneIndex];
        LaneFacts &facts = factsFor(main);
        m_maps.mainLaneStarts.reserve(main.clips.size() * 2);
        for (int k = 0; k < main.clips.size(); ++k) {
            const CanvasClip *p = main.clips[k];
            m_maps.mainLaneStarts.insert(p->id, p->tlStart);
            if (const CanvasClip *q = facts.partners[size_t(k)])
                m_maps.mainLaneStarts.insert(q->id, q->tlStart);
        }
    }
}

// Previews a move for one pointer position: picks the target row, works out the wanted start,
// snaps it and hands it to applyMove.
void ClipDrag::moveStep(QPointF pos)
{
    if (!m_clip || !m_lane)
        return;
    restore();
    DragState &d = m_state.drag;
    CanvasClip &c = *m_clip;
    CanvasLane &r = *m_lane;
    const QList<CanvasLane *> &lanes = m_state.lanes();
    const CanvasView &v = m_state.view;

    d.refusedTrackId.clear();
    d.noGapTrackId.clear();
    const int i = laneAt(&lanes, v.scrollY, pos.y());
    // An empty target means the clip stays on its own row. Empty space and composite rows count as
    // that too, not as a refusal.
    if (i < 0 || lanes[i]->kind == kCompositeKind || lanes[i]->trackId == r.trackId) {
        d.targetTrackId.clear();
    } else if (canDropOnLane(c.kind, lanes[i]->kind)) {
        d.targetTrackId = lanes[i]->trackId;
    } else {
        // The marker id makes applyMove preview the clip on its own row, while refusedTrackId
        // keeps the row for the message in refusal().
        d.targetTrackId = kInvalidTrackId;
        d.refusedTrackId = lanes[i]->trackId;
    }
    // Keeps the grabbed point under the pointer: pressed at x 250 and now at 350 with 100 px/s, a
    // clip from 2 s is proposed at 3 s. Scroll cancels out, as both x values are read with the
    // same view.
    d.proposedStart = std::max(0.0, v.timeAtX(pos.x()) - (v.timeAtX(d.pressPos.x()) - d.origStart));
    d.pointerPos = pos;
    d.snapGuide.reset();
    // The main track places its clips by their order alone: there is no edge to snap.
    const bool packed = r.isMainTrack && d.targetTrackId.isEmpty();
    if (m_state.snapping && !packed) {
        const Snapped s = snapMove(snapTargets(), d.proposedStart, d.origDur, v.pixelsPerSecond);
        // A snap can pull the start below zero, so the limit is applied again.
        d.proposedStart = std::max(0.0, s.value);
        d.snapGuide = s.guide;
    }
    d.movingForward = d.proposedStart >= d.origStart;
    applyMove(c, r, d.proposedStart);
}

// The backend's placement of a moved clip and its linked partner, laid out in the preview. The
// clips are at their press values here.
void ClipDrag::applyMove(CanvasClip &c, CanvasLane &r, double a)
{
    DragState &d = m_state.drag;
    // True only for a change to another, allowed row. An unknown id leaves target at the clip's
    // own row, where setTrack changes nothing.
    const bool cross = !d.targetTrackId.isEmpty() && d.targetTrackId != d.origTrackId
        && d.targetTrackId != kInvalidTrackId;
    CanvasLane *target = &r;
    if (cross) {
        if (CanvasLane *t = laneById(d.targetTrackId))
            target = t;
    }
    const double f = fps();
    CanvasClip *p = m_partner;
    CanvasLane *pr = m_partnerLane;
    const qint64 at = snapTicks(secondsToTicks(a), f);
    d.dropStart = ticksToSeconds(at);
    // Must come before the branches below, which write c.tlStart directly.
    recordStart(c);

    if (p && pr && pr == m_main && target != m_main) {
        // The picture sits on the magnetic track: it takes the place, the sound lines up with it.
        placeMagnetic(*pr, *p, d.dropStart);
        // The partner's slot after packing decides the start, while dropStart keeps the asked time
        // for the operation.
        c.tlStart = p->tlStart;
        if (cross)
            setTrack(c, target->trackId);
        return;
    }
    QString partnerTrack = p ? p->trackId : QString();
    CanvasLane *partnerTarget = pr;
    if (p && pr && cross && target->kind == kinds::kVideo && pr->kind == kinds::kAudio) {
        // A sound partner follows the picture to the audio track that goes with the target;
        // without a lane for that track, the old one stays in use for the overlap check.
        partnerTrack = audioTrackFor(target->trackId, partnerTrack);
        if (CanvasLane *l = laneById(partnerTrack))
            partnerTarget = l;
    }
    if (target == m_main) {
        // The partner keeps its offset to the moved clip (none for a pair cut together).
        const qint64 offset = p ? p->tlStart - c.tlStart : 0;
        if (cross)
            setTrack(c, target->trackId);
        if (p && partnerTrack != p->trackId) {
            recordStart(*p);
            setTrack(*p, partnerTrack);
        }
        placeMagnetic(*target, c, d.dropStart);
        if (p)
            p->tlStart = std::max<qint64>(0, c.tlStart + offset);
        return;
    }

    // A picture row other than the main track refuses overlaps: the clip, or its partner where
    // that is the one on such a row, takes the nearest gap, and the other keeps in sync.
    qint64 start = at;
    if (refusesOverlaps(*target)) {
        // A negative result means no gap. The step then ends before a start or track is written,
        // so the clips stay at their press places.
        const double g = findGapStart(*target, c, a, d.movingForward);
        start = g < 0 ? -1 : frameInGap(*target, c, g, f);
        if (start < 0) {
            d.noGapTrackId = target->trackId;
            return;
        }
    } else if (p && partnerTarget && refusesOverlaps(*partnerTarget)) {
        // The partner is asked to shift as far as the clip, and the gap it finds is turned back
        // into a start for the clip. Clip 100, partner 120, wanted 200: the partner asks for 220,
        // gets 250, and the clip starts at 230.
        const qint64 asked = p->tlStart + (at - c.tlStart);
        const double g = findGapStart(*partnerTarget, *p, ticksToSeconds(asked), d.movingForward);
        const qint64 t = g < 0 ? -1 : frameInGap(*partnerTarget, *p, g, f);
        start = t < 0 ? -1 : c.tlStart + (t - p->tlStart);
        if (start < 0) {
            d.noGapTrackId = partnerTarget->trackId;
            return;
        }
    }
    // Taken before c.tlStart is overwritten; the partner moves by the same distance and so keeps
    // its offset, unless it is stopped at 0.
    const qint64 shift = start - c.tlStart;
    if (cross)
        setTrack(c, target->trackId);
    c.tlStart = start;
    d.dropStart = ticksToSeconds(start);
    // Closes the hole the clip leaves on the main track. The clip is left out, as it still sits in
    // that lane's list during the preview.
    if (&r == m_main && cross)
        repackMainLane(r, &c);
    if (p) {
        recordStart(*p);
        setTrack(*p, partnerTrack);
        p->tlStart = std::max<qint64>(0, p->tlStart + shift);
    }
}

// Finds the clip's place among the others on the packed track and repacks the row with it there.
// The clip may come from another row, so it need not be in lane.clips.
void ClipDrag::placeMagnetic(CanvasLane &lane, CanvasClip &clip, double x)
{
    LaneFacts &facts = factsFor(lane);
    const int n = int(lane.clips.size());
    // Keyed by the starts the backend sees: the ones of the snapshot, which every step starts from.
    std::vector<std::pair<qint64, int>> others;
    others.reserve(size_t(n));
    for (int k = 0; k < n; ++k) {
        const CanvasClip *p = lane.clips[k];
        if (p != &clip)
            others.emplace_back(p->tlStart, k);
    }
    // Equal keys keep the row's order, so the packing never depends on the sort.
    const auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
    if (!std::is_sorted(others.cbegin(), others.cend(), byKey))
        std::stable_sort(others.begin(), others.end(), byKey);

    // Compared in ticks, as the backend compares them.
    const double mid = double(secondsToTicks(x)) + double(clip.tlDur) / 2;
    size_t index = 0;
    while (index < others.size()
           && double(others[index].first) + double(lane.clips[others[index].second]->tlDur) / 2 < mid)
        ++index;

    std::vector<int> order;
    order.reserve(others.size() + 1);
    for (size_t k = 0; k < index; ++k)
        order.push_back(others[k].second);
    // -1 stands for the moved clip, which may have no index in this lane.
    order.push_back(-1);
    for (size_t k = index; k < others.size(); ++k)
        order.push_back(others[k].second);
    packInOrder(lane, facts, &clip, order);
}

// Packs the row in its list order, leaving out one clip if given. With no -1 in the order,
// packInOrder never uses the null clip.
void ClipDrag::repackMainLane(CanvasLane &lane, const CanvasClip *without)
{
    LaneFacts &facts = factsFor(lane);
    std::vector<int> order;
    order.reserve(size_t(lane.clips.size()));
    for (int k = 0; k < lane.clips.size(); ++k) {
        if (lane.clips[k] != without)
            order.push_back(k);
    }
    packInOrder(lane, facts, nullptr, order);
}

void ClipDrag::packInOrder(CanvasLane &lane, LaneFacts &facts, CanvasClip *clip,
                           const std::vector<int> &order)
{
    // End to end in ticks, as the backend packs: lengths that are no whole number of frames
    // move the clips after them off the frame grid there too.
    qint64 cursor = 0;
    // Lengths 50, 30 and 20 give starts 0, 50 and 80. The order has to name each clip that should
    // move; the others keep their start.
    for (int idx : order) {
        CanvasClip &p = idx < 0 ? *clip : *lane.clips[idx];
        CanvasClip *q = idx < 0 ? partnerOf(p) : facts.partners[size_t(idx)];
        // After one whole pass every clip of the row and every partner is recorded.
        if (idx < 0 || !facts.recorded) {
            recordStart(p);
            if (q)
                recordStart(*q);
        }
        p.tlStart = cursor;
        cursor += p.tlDur;
        // A partner takes the same start, which drops any offset between the two; applyMove puts
        // the moved pair's offset back afterwards.
        if (q)
            q->tlStart = p.tlStart;
    }
    facts.recorded = true;
}

// Previews a trim of the clip and its partner. The neighbours limit the value that is asked for,
// then sources and the one-frame minimum limit the change in ticks applied to both.
void ClipDrag::trimStep(QPointF pos)
{
    if (!m_clip || !m_lane)
        return;
    restore();
    DragState &d = m_state.drag;
    CanvasClip &c = *m_clip;
    // A linked partner is trimmed with the clip, as the backend trims it: both bound the edit.
    struct Member {
        CanvasClip *clip;
        CanvasLane *lane;
    };
    std::vector<Member> members{{&c, m_lane}};
    if (m_partner && m_partnerLane)
        members.push_back({m_partner, m_partnerLane});
    // Both clips are recorded before limits are applied, so the next step can bring back start,
    // length and in-point alike.
    for (const Member &m : members)
        recordTrim(*m.clip);

    const double f = fps();
    const qint64 minLen = frameTicks(f);
    double t = m_state.view.timeAtX(pos.x());
    d.pointerPos = pos;
    d.snapGuide.reset();
    if (m_state.snapping) {
        const Snapped s = snapEdge(snapTargets(), t, m_state.view.pixelsPerSecond);
        t = s.value;
        d.snapGuide = s.guide;
    }
    const auto sourceLength = [this](const CanvasClip &x) -> qint64 {
        if (const WorkspaceDto *ws = m_state.ws.get()) {
            const auto it = ws->media.constFind(x.sourceId);
            if (it != ws->media.cend())
                return it->duration;
        }
        return secondsToTicks(kUnknownSourceLength);
    };

    if (d.mode == DragMode::TrimStart) {
        double v = snapToFrame(std::max(t, 0.0), f);
        // Not left of the previous clip's end on a row that refuses overlaps.
        for (const Member &m : members) {
            if (!refusesOverlaps(*m.lane))
                continue;
            qint64 prevEnd = 0;
            for (const CanvasClip *o : m.lane->clips) {
                if (o != m.clip && o->tlStart + o->tlDur <= m.clip->tlStart)
                    prevEnd = std::max(prevEnd, o->tlStart + o->tlDur);
            }
            // The limit is turned from the member's position into the clip's. With the clip at
            // 100, the partner at 120 and a neighbour ending at 90, the clip may start at 70 at
            // the earliest. Rounding up to a frame keeps the overlap out.
            v = std::max(v, frameNotBefore(ticksToSeconds(c.tlStart + prevEnd - m.clip->tlStart), f));
        }
        // What the backend makes of the start it is sent: the in-points stay within the
        // sources, the starts at or after 0, and every clip keeps a frame.
        const qint64 asked = snapTicks(secondsToTicks(v), f);
        qint64 delta = asked - c.tlStart;
        for (const Member &m : members) {
            const CanvasClip &x = *m.clip;
            // Timeline ticks count times speed in the source. At speed 2 with an in-point of 100,
            // a delta of -80 would need 160, so it is cut to -50.
            if (x.srcStart + std::llround(double(delta) * x.speed) < 0)
                delta = -qint64(std::floor(double(x.srcStart) / x.speed));
            delta = std::max(delta, -x.tlStart);
        }
        // Applied last, so the one-frame minimum wins over the other limits.
        for (const Member &m : members)
            delta = std::min(delta, m.clip->tlDur - minLen);
        for (const Member &m : members) {
            CanvasClip &x = *m.clip;
            // Start and length change by opposite amounts, which keeps the end in place; the
            // in-point moves by delta times speed to keep the picture at a given time the same.
            x.tlStart += delta;
            x.tlDur -= delta;
            x.srcStart = std::max<qint64>(0, x.srcStart + std::llround(double(delta) * x.speed));
        }
        d.newStart = ticksToSeconds(asked);
    } else if (d.mode == DragMode::TrimEnd) {
        double len = snapToFrame(t, f) - c.start();
        // Not past the next clip's start on a row that refuses overlaps.
        for (const Member &m : members) {
            if (!refusesOverlaps(*m.lane))
                continue;
            const qint64 end = m.clip->tlStart + m.clip->tlDur;
            qint64 nextStart = secondsToTicks(kOpenGapEnd);
            for (const CanvasClip *o : m.lane->clips) {
                if (o != m.clip && o->tlStart >= end)
                    nextStart = std::min(nextStart, o->tlStart);
            }
            // The longest length is the clip's own plus the free room behind the member. A clip of
            // 100 with 40 free ticks can reach 140, rounded down to whole frames.
            len = std::min(len, framesWithin(ticksToSeconds(c.tlDur + nextStart - end), f));
        }
        len = std::max(len, ticksToSeconds(minLen));
        // What the backend makes of the length it is sent: within every source, a frame at least.
        const qint64 asked = snapTicks(secondsToTicks(len), f);
        qint64 grow = asked - c.tlDur;
        for (const Member &m : members) {
            const CanvasClip &x = *m.clip;
            // What is left of the source, divided by speed, caps the length. A source of 1000 with
            // in-point 200 at speed 2 allows 400, so a clip of 300 can grow by 100.
            grow = std::min<qint64>(grow, qint64(double(sourceLength(x) - x.srcStart) / x.speed) - x.tlDur);
        }
        for (const Member &m : members)
            grow = std::max(grow, minLen - m.clip->tlDur);
        for (const Member &m : members)
            m.clip->tlDur += grow;
        // The operation gets the asked length, while the preview shows the limited one.
        d.newDur = ticksToSeconds(asked);
        d.newSrcStart = ticksToSeconds(c.srcStart);
    }
    // A changed length shifts the clips after it on the main track, and a trimmed start is pulled
    // back into the packed row. This also holds when just the partner lies there.
    if (m_main && (m_lane == m_main || m_partnerLane == m_main))
        repackMainLane(*m_main);
}

void ClipDrag::revertDrag()
{
    restore();
}

// Builds one operation, for the dragged clip alone; the partner's change is not sent. The list is
// empty when the clip or workspace is gone or the mode is no move or trim.
QList<Operation> ClipDrag::emitDragOps() const
{
    const DragState &d = m_state.drag;
    const CanvasClip *c = findLaneClip(m_state.lanes(), d.clipId);
    if (!c || !m_state.ws)
        return {};
    Operation op;
    switch (d.mode) {
    case DragMode::Move:
        op = newOperation(QStringLiteral("clip.move"));
        op.start = d.dropStart;
        // The track is sent only when it changes to a real one.
        if (!d.targetTrackId.isEmpty() && d.targetTrackId != d.origTrackId && d.targetTrackId != kInvalidTrackId)
            op.trackId = d.targetTrackId;
        break;
    case DragMode::TrimStart:
        op = newOperation(QStringLiteral("clip.trim"));
        op.start = d.newStart;
        break;
    case DragMode::TrimEnd:
        op = newOperation(QStringLiteral("clip.trim"));
        op.dur = d.newDur;
        op.srcStart = d.newSrcStart;
        break;
    default:
        return {};
    }
    op.timelineId = c->timelineId;
    op.clipId = c->id.toString();
    return {op};
}

// Gives the text for a move that can't land, or an empty string. A refused row is reported before
// a missing gap.
QString ClipDrag::refusal() const
{
    const DragState &d = m_state.drag;
    if (d.mode != DragMode::Move)
        return {};
    if (d.targetTrackId == kInvalidTrackId) {
        for (const CanvasLane *lane : m_state.lanes()) {
            if (lane->trackId == d.refusedTrackId)
                return canvastext::refusedDrop.arg(lane->trackName.isEmpty() ? lane->trackId : lane->trackName);
        }
        return canvastext::refusedDrop.arg(d.refusedTrackId);
    }
    if (!d.noGapTrackId.isEmpty())
        return canvastext::noGap;
    return {};
}

const SnapTargets &ClipDrag::snapTargets()
{
    // Built on first use and kept for the gesture. The steps call this after restore(), so the
    // edges are those at the press. The dragged pair is left out, or it would snap to itself.
    if (!m_snapBuilt) {
        QSet<QString> moving;
        if (m_clip)
            moving.insert(m_clip->id.toString());
        if (m_partner)
            moving.insert(m_partner->id.toString());
        // The playhead stands for the frame it shows, which starts at or before it.
        const double f = fps();
        const double playhead = m_state.view.playheadSeconds;
        m_snapTargets = SnapTargets(m_state.lanes(), moving, f > 0 ? double(frameAt(playhead, f)) / f : playhead);
        m_snapBuilt = true;
    }
    return m_snapTargets;
}

// Forgets the press values without writing them back, so a cancelled drag needs revertDrag first.
void ClipDrag::resetDrag()
{
    m_state.drag = DragState();
    forgetGesture();
}

// Maps and saved lists must be cleared together: a key left in a map would make recordOnce return
// false, and the next gesture would not save that clip's value.
void ClipDrag::forgetGesture()
{
    m_snapTargets = SnapTargets();
    m_snapBuilt = false;
    m_maps.clear();
    m_facts.clear();
    m_byId.clear();
    m_byIdBuilt = false;
    m_clip = nullptr;
    m_lane = nullptr;
    m_partner = nullptr;
    m_partnerLane = nullptr;
    m_main = nullptr;
    m_savedStarts.clear();
    m_savedDurs.clear();
    m_savedSrcStarts.clear();
    m_savedTracks.clear();
}

QString ClipDrag::audioTrackFor(const QString &targetTrackId, const QString &fallback) const
{
    return zelkor::audioTrackFor(m_state.ws.get(), m_state.view.timelineId, targetTrackId, fallback);
}

// To be called before tlStart is written; a later call would record the previewed start.
void ClipDrag::recordStart(CanvasClip &c)
{
    if (recordOnce(m_maps.origStarts, c.id, c.tlStart))
        m_savedStarts.push_back({&c, c.tlStart});
}

void ClipDrag::recordTrim(CanvasClip &c)
{
    recordStart(c);
    if (recordOnce(m_maps.origDurs, c.id, c.tlDur))
        m_savedDurs.push_back({&c, c.tlDur});
    if (recordOnce(m_maps.origSrcStarts, c.id, c.srcStart))
        m_savedSrcStarts.push_back({&c, c.srcStart});
}

void ClipDrag::setTrack(CanvasClip &c, const QString &trackId)
{
    if (c.trackId == trackId)
        return;
    // Saves the old track id before it is replaced, and just for the first change in a gesture.
    if (recordOnce(m_maps.origTrackIds, c.id, c.trackId))
        m_savedTracks.push_back({&c, c.trackId});
    c.trackId = trackId;
}

// The saved lists are kept, since every later step starts from the same values.
void ClipDrag::restore()
{
    for (const auto &[clip, v] : m_savedStarts)
        clip->tlStart = v;
    for (const auto &[clip, v] : m_savedDurs)
        clip->tlDur = v;
    for (const auto &[clip, v] : m_savedSrcStarts)
        clip->srcStart = v;
    for (const auto &[clip, v] : m_savedTracks)
        clip->trackId = v;
}

ClipDrag::LaneFacts &ClipDrag::factsFor(const CanvasLane &lane)
{
    auto it = m_facts.find(&lane);
    // partners runs parallel to lane.clips, so a different clip count makes the entry useless. A
    // new entry starts with its recorded flag unset, and recordOnce ignores clips that are already
    // saved.
    if (it != m_facts.end() && it->partners.size() == size_t(lane.clips.size()))
        return *it;
    LaneFacts facts;
    const size_t n = size_t(lane.clips.size());
    facts.partners.resize(n, nullptr);
    for (size_t k = 0; k < n; ++k)
        facts.partners[k] = partnerOf(*lane.clips[qsizetype(k)]);
    return *m_facts.insert(&lane, std::move(facts));
}

CanvasClip *ClipDrag::partnerOf(const CanvasClip &c)
{
    if (c.linkId.isEmpty())
        return nullptr;
    CanvasClip *p = clipById(c.linkId);
    // A clip linked to its own id has as partner the next clip of that id, if any.
    if (p == &c)
        return linkedPartner(m_state.lanes(), c);
    return p;
}

CanvasClip *ClipDrag::clipById(const ClipText &id)
{
    // The index is built once per gesture. Where several clips share an id, the first in lane
    // order is kept.
    if (!m_byIdBuilt) {
        m_byIdBuilt = true;
        for (CanvasLane *lane : m_state.lanes()) {
            for (CanvasClip *clip : lane->clips) {
                if (!m_byId.contains(clip->id))
                    m_byId.insert(clip->id, clip);
            }
        }
    }
    return m_byId.value(id, nullptr);
}

CanvasLane *ClipDrag::laneById(const QString &trackId) const
{
    for (CanvasLane *lane : m_state.lanes()) {
        if (lane->trackId == trackId)
            return lane;
    }
    return nullptr;
}

double ClipDrag::fps() const
{
    return m_state.view.timelineFps(m_state.ws.get());
}

} // namespace zelkor
