#include "timeline/clipdrag.h"

#include "timeline/canvasstyle.h"
#include "timeline/canvasview.h"
#include "timeline/dragrules.h"

#include <algorithm>

namespace zelkor {

namespace {

// Trim limits compare against neighbours' ends that went through tick rounding.
constexpr double kEdgeSlack = 1e-9;

// The longest whole number of frames that is not longer than len.
double framesWithin(double len, double fps)
{
    const double snapped = snapToFrame(len, fps);
    return snapped > len + kEdgeSlack ? snapped - 1 / fps : snapped;
}

template <typename T>
void recordOnce(QHash<ClipText, T> &map, const ClipText &key, const T &value)
{
    if (!map.contains(key))
        map.insert(key, value);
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
    DragState &d = m_state.drag;
    d.mode = mode;
    d.pressPos = pos;
    d.clipId = clip.id;
    d.moved = false;
    d.targetTrackId.clear();
    d.refusedTrackId.clear();
    d.noGapTrackId.clear();
    d.origStart = clip.start();
    d.origDur = clip.length();
    d.origSrcStart = ticksToSeconds(clip.srcStart);
    d.origTrackId = clip.trackId;

    m_facts.clear();
    m_byId.clear();
    m_byIdBuilt = false;
    const QList<CanvasLane *> &lanes = m_state.lanes();
    m_clip = findLaneClip(lanes, clip.id);
    m_lane = findClipLane(lanes, clip.id);

    m_maps.mainLaneStarts.clear();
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
        // Its facts were taken before the press starts existed.
        m_facts.remove(&main);
    }
}

void ClipDrag::moveStep(QPointF pos)
{
    if (!m_clip || !m_lane)
        return;
    DragState &d = m_state.drag;
    CanvasClip &c = *m_clip;
    CanvasLane &r = *m_lane;
    const QList<CanvasLane *> &lanes = m_state.lanes();
    const CanvasView &v = m_state.view;

    d.refusedTrackId.clear();
    d.noGapTrackId.clear();
    const int i = laneAt(&lanes, v.scrollY, pos.y());
    if (i < 0 || lanes[i]->kind == kCompositeKind || lanes[i]->trackId == r.trackId) {
        d.targetTrackId.clear();
    } else if (canDropOnLane(c.kind, lanes[i]->kind)) {
        d.targetTrackId = lanes[i]->trackId;
    } else {
        d.targetTrackId = kInvalidTrackId;
        d.refusedTrackId = lanes[i]->trackId;
    }
    d.proposedStart = std::max(0.0, v.timeAtX(pos.x()) - (v.timeAtX(d.pressPos.x()) - d.origStart));
    d.movingForward = d.proposedStart >= d.origStart;
    applyMove(c, r, d.proposedStart);
}

void ClipDrag::applyMove(CanvasClip &c, CanvasLane &r, double a)
{
    DragState &d = m_state.drag;
    const bool cross = !d.targetTrackId.isEmpty() && d.targetTrackId != d.origTrackId
        && d.targetTrackId != kInvalidTrackId;
    const double f = fps();
    recordStart(c);
    if (!cross)
        undoCross(c);
    if (r.kind == kinds::kAudio) {
        CanvasClip *p = partnerOf(c);
        CanvasLane *pr = p ? findClipLane(m_state.lanes(), p->id) : nullptr;
        if (p && pr && pr->isMainTrack && !cross) {
            recordStart(*p);
            placeMagnetic(*pr, *p, a);
            c.tlStart = p->tlStart;
            return;
        }
        c.tlStart = secondsToTicks(snapToFrame(a, f));
        if (cross) {
            recordTrack(c);
            c.trackId = d.targetTrackId;
        }
        return;
    }
    if (!r.isMainTrack || cross) {
        if (r.kind == kinds::kVideo) {
            CanvasLane *searched = &r;
            if (cross) {
                if (CanvasLane *target = laneById(d.targetTrackId))
                    searched = target;
            }
            a = findGapStart(*searched, c, a, d.movingForward);
            if (a < 0) {
                d.noGapTrackId = searched->trackId;
                return;
            }
        }
        if (cross) {
            recordTrack(c);
            c.trackId = d.targetTrackId;
        }
        c.tlStart = secondsToTicks(snapToFrame(a, f));
        if (cross && c.kind == kinds::kVideo) {
            if (CanvasClip *p = partnerOf(c)) {
                recordStart(*p);
                recordTrack(*p);
                p->trackId = audioTrackFor(d.targetTrackId, p->trackId);
                p->tlStart = c.tlStart;
            }
        }
        return;
    }
    placeMagnetic(r, c, a);
}

void ClipDrag::undoCross(CanvasClip &c)
{
    if (m_maps.origTrackIds.isEmpty())
        return;
    if (const auto it = m_maps.origTrackIds.constFind(c.id); it != m_maps.origTrackIds.cend())
        c.trackId = *it;
    CanvasClip *p = partnerOf(c);
    if (!p)
        return;
    if (const auto it = m_maps.origTrackIds.constFind(p->id); it != m_maps.origTrackIds.cend()) {
        p->trackId = *it;
        p->tlStart = m_maps.origStarts.value(p->id, p->tlStart);
    }
}

void ClipDrag::placeMagnetic(CanvasLane &lane, CanvasClip &clip, double x)
{
    LaneFacts &facts = factsFor(lane);
    const int n = int(lane.clips.size());
    std::vector<std::pair<double, int>> others;
    others.reserve(size_t(n));
    for (int k = 0; k < n; ++k) {
        const CanvasClip *p = lane.clips[k];
        if (p == &clip)
            continue;
        const qint64 pressed = facts.keysFromPress ? facts.pressStarts[size_t(k)] : kNoKey;
        others.emplace_back(ticksToSeconds(pressed != kNoKey ? pressed : p->tlStart), k);
    }
    // Equal keys keep the row's order, so the packing never depends on the sort.
    const auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
    if (!std::is_sorted(others.cbegin(), others.cend(), byKey))
        std::stable_sort(others.begin(), others.end(), byKey);

    const double mid = x + clip.length() / 2;
    size_t index = 0;
    while (index < others.size()
           && others[index].first + lane.clips[others[index].second]->length() / 2 < mid)
        ++index;

    std::vector<int> order;
    order.reserve(others.size() + 1);
    for (size_t k = 0; k < index; ++k)
        order.push_back(others[k].second);
    order.push_back(-1);
    for (size_t k = index; k < others.size(); ++k)
        order.push_back(others[k].second);
    packInOrder(lane, facts, &clip, order);
}

void ClipDrag::repackMainLane(CanvasLane &lane)
{
    LaneFacts &facts = factsFor(lane);
    std::vector<int> order(size_t(lane.clips.size()));
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = int(k);
    packInOrder(lane, facts, nullptr, order);
}

void ClipDrag::packInOrder(CanvasLane &lane, LaneFacts &facts, CanvasClip *clip,
                           const std::vector<int> &order)
{
    const double f = fps();
    double cursor = 0;
    for (int idx : order) {
        CanvasClip &p = idx < 0 ? *clip : *lane.clips[idx];
        CanvasClip *q = idx < 0 ? partnerOf(p) : facts.partners[size_t(idx)];
        // After one whole pass every clip of the row and every partner is recorded.
        if (idx < 0 || !facts.recorded) {
            recordStart(p);
            if (q)
                recordStart(*q);
        }
        p.tlStart = secondsToTicks(snapToFrame(cursor, f));
        cursor += p.length();
        if (q)
            q->tlStart = p.tlStart;
    }
    facts.recorded = true;
}

void ClipDrag::trimStep(QPointF pos)
{
    if (!m_clip || !m_lane)
        return;
    DragState &d = m_state.drag;
    CanvasClip &c = *m_clip;
    CanvasLane &r = *m_lane;
    if (!m_maps.origStarts.contains(c.id)) {
        m_maps.origStarts.insert(c.id, c.tlStart);
        m_maps.origDurs.insert(c.id, c.tlDur);
        m_maps.origSrcStarts.insert(c.id, c.srcStart);
    }
    const double f = fps();
    double srcLen = kUnknownSourceLength;
    if (const WorkspaceDto *ws = m_state.ws.get()) {
        const auto it = ws->media.constFind(c.sourceId);
        if (it != ws->media.cend())
            srcLen = ticksToSeconds(it->duration);
    }
    const double spd = std::max(c.speed, 0.1);
    const double minLen = 1 / std::max(f, 1.0);
    const double t = m_state.view.timeAtX(pos.x());
    const bool boundedRow = !r.isMainTrack && r.kind == kinds::kVideo;

    if (d.mode == DragMode::TrimStart) {
        double v = snapToFrame(std::max(t, 0.0), f);
        if (boundedRow) {
            double prevEnd = 0;
            for (const CanvasClip *o : r.clips) {
                if (o->id != c.id && o->end() <= d.origStart + kEdgeSlack)
                    prevEnd = std::max(prevEnd, o->end());
            }
            if (v < prevEnd)
                v = snapToFrame(prevEnd, f);
        }
        double delta = v - d.origStart;
        if (delta * spd + d.origSrcStart < 0)
            delta = -d.origSrcStart / spd;
        if (d.origDur - delta < minLen)
            delta = d.origDur - minLen;
        const double s = snapToFrame(d.origStart + delta, f);
        c.tlStart = secondsToTicks(s);
        c.tlDur = secondsToTicks(d.origDur - delta);
        c.srcStart = secondsToTicks(delta * spd + d.origSrcStart);
        d.newStart = s;
    } else if (d.mode == DragMode::TrimEnd) {
        // The backend snaps the length asked for, then holds it within the source: the limit
        // itself need not be a whole number of frames.
        double len = snapToFrame(t, f) - c.start();
        if (boundedRow) {
            double nextStart = kOpenGapEnd;
            for (const CanvasClip *o : r.clips) {
                if (o->id != c.id && o->start() >= d.origStart + d.origDur - kEdgeSlack)
                    nextStart = std::min(nextStart, o->start());
            }
            len = std::min(len, framesWithin(nextStart - c.start(), f));
        }
        const qint64 maxDur = qint64(double(secondsToTicks(srcLen) - secondsToTicks(d.origSrcStart)) / spd);
        const qint64 dur = std::min(secondsToTicks(snapToFrame(len, f)), maxDur);
        c.tlDur = std::max(dur, secondsToTicks(minLen));
        c.srcStart = secondsToTicks(d.origSrcStart);
        d.newDur = ticksToSeconds(c.tlDur);
        d.newSrcStart = ticksToSeconds(c.srcStart);
    }
    if (r.isMainTrack)
        repackMainLane(r);
}

void ClipDrag::revertDrag()
{
    for (auto it = m_maps.origStarts.cbegin(); it != m_maps.origStarts.cend(); ++it) {
        if (CanvasClip *c = clipById(it.key()))
            c->tlStart = it.value();
    }
    for (auto it = m_maps.origDurs.cbegin(); it != m_maps.origDurs.cend(); ++it) {
        if (CanvasClip *c = clipById(it.key()))
            c->tlDur = it.value();
    }
    for (auto it = m_maps.origSrcStarts.cbegin(); it != m_maps.origSrcStarts.cend(); ++it) {
        if (CanvasClip *c = clipById(it.key()))
            c->srcStart = it.value();
    }
    for (auto it = m_maps.origTrackIds.cbegin(); it != m_maps.origTrackIds.cend(); ++it) {
        if (CanvasClip *c = clipById(it.key()))
            c->trackId = it.value();
    }
}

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
        op.start = d.proposedStart;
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
    op.clipId = c->id;
    return {op};
}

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

void ClipDrag::resetDrag()
{
    m_state.drag = DragState();
    m_maps.clear();
    m_facts.clear();
    m_byId.clear();
    m_byIdBuilt = false;
    m_clip = nullptr;
    m_lane = nullptr;
}

QString ClipDrag::audioTrackFor(const QString &targetTrackId, const QString &fallback) const
{
    return zelkor::audioTrackFor(m_state.ws.get(), m_state.view.timelineId, targetTrackId, fallback);
}

void ClipDrag::recordStart(const CanvasClip &c)
{
    recordOnce(m_maps.origStarts, c.id, c.tlStart);
}

void ClipDrag::recordTrack(const CanvasClip &c)
{
    recordOnce(m_maps.origTrackIds, c.id, c.trackId);
}

ClipDrag::LaneFacts &ClipDrag::factsFor(const CanvasLane &lane)
{
    auto it = m_facts.find(&lane);
    if (it != m_facts.end() && it->partners.size() == size_t(lane.clips.size()))
        return *it;
    LaneFacts facts;
    const size_t n = size_t(lane.clips.size());
    facts.partners.resize(n, nullptr);
    for (size_t k = 0; k < n; ++k)
        facts.partners[k] = partnerOf(*lane.clips[qsizetype(k)]);
    if (!m_maps.mainLaneStarts.isEmpty()) {
        facts.keysFromPress = true;
        facts.pressStarts.resize(n, kNoKey);
        for (size_t k = 0; k < n; ++k)
            facts.pressStarts[k] = m_maps.mainLaneStarts.value(lane.clips[qsizetype(k)]->id, kNoKey);
    }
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
