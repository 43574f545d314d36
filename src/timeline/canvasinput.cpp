/*
 * Turns points, wheel turns and modifiers into canvas hits, view changes and selection changes.
 * hitTest tells what lies under a point; selectOnPress then either changes the selection at once
 * or leaves a flag in state.drag. selectOnClickRelease acts on that flag when the button comes up
 * without a drag, and needs drag.clipId to name the pressed clip by then. selectedIds keeps the
 * order of selection and selectedSet mirrors it for quick lookups, so the two have to change
 * together.
 */
#include "timeline/canvasinput.h"

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

int positionOf(const CanvasLane &lane, const QString &id)
{
    for (int k = 0; k < lane.clips.size(); ++k) {
        if (lane.clips[k]->id == id)
            return k;
    }
    return -1;
}

} // namespace

CanvasClip *clipAtTime(const CanvasLane &lane, double t)
{
    // A row's clips are painted in list order, so of overlapping clips the last lies on top.
    for (auto it = lane.clips.crbegin(); it != lane.clips.crend(); ++it) {
        // The end is exclusive: of clips at 0–2 s and 2–4 s, t = 2 hits only the second.
        if ((*it)->start() <= t && t < (*it)->end())
            return *it;
    }
    return nullptr;
}

DragMode gestureForPress(double x, double clipX0, double clipX1)
{
    // On a clip from x = 100 to 110, a press at 105 trims the start though the end is as near, and
    // one at 107 trims the end. A clip of 12 px or less has no part that moves it.
    if (x - clipX0 <= kEdgeZonePx)
        return DragMode::TrimStart;
    if (clipX1 - x <= kEdgeZonePx)
        return DragMode::TrimEnd;
    return DragMode::Move;
}

CanvasHit hitTest(const CanvasState &state, QPointF p)
{
    CanvasHit hit;
    const CanvasView &v = state.view;
    hit.time = v.timeAtX(p.x());
    if (!state.hasLanes())
        return hit;
    if (p.y() < kRulerHeight) {
        hit.kind = HitKind::Ruler;
        return hit;
    }
    // Tested before the header, so a header press within 4 px of the playhead's x takes the
    // playhead.
    if (std::abs(p.x() - v.xAtTime(v.playheadSeconds)) <= kPlayheadGrabPx) {
        hit.kind = HitKind::Playhead;
        return hit;
    }
    if (p.x() < kHeaderWidth) {
        hit.kind = HitKind::Header;
        return hit;
    }
    hit.kind = HitKind::Empty;
    hit.laneIndex = laneAt(&state.lanes(), v.scrollY, p.y());
    if (hit.laneIndex < 0)
        return hit;
    const CanvasLane &lane = *state.lanes()[hit.laneIndex];
    if (lane.kind == kCompositeKind) {
        hit.kind = HitKind::GroupRow;
        return hit;
    }
    hit.clip = clipAtTime(lane, hit.time);
    if (!hit.clip)
        return hit;
    hit.kind = HitKind::Clip;
    hit.clipMode = gestureForPress(p.x(), v.xAtTime(hit.clip->start()), v.xAtTime(hit.clip->end()));
    return hit;
}

bool applyWheel(CanvasView &view, double dy, Qt::KeyboardModifiers mods, double x, double width)
{
    if (dy == 0)
        return false;
    if (mods & Qt::AltModifier) {
        view.zoomAt(view.timeAtX(x), dy > 0 ? kWheelZoomFactor : 1 / kWheelZoomFactor);
    } else if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) {
        const double s = dy > 0 ? -1 : 1;
        // With 600 px beside the header at 100 px per second, one turn moves 1 s. Only the sign of
        // dy counts; time stops at 0 but has no upper limit here.
        view.scrollSeconds = std::max(0.0, view.scrollSeconds + s * (width - kHeaderWidth) / view.pixelsPerSecond / 6);
    } else {
        view.scrollY = dy > 0 ? std::max(0.0, view.scrollY - kWheelRowStepPx) : view.scrollY + kWheelRowStepPx;
    }
    return true;
}

double wheelTurn(QPoint angleDelta, Qt::KeyboardModifiers mods)
{
    if (angleDelta.y() == 0 && (mods & Qt::AltModifier))
        return angleDelta.x();
    return angleDelta.y();
}

void setSelection(CanvasState &state, const QList<QString> &ids, const QString &primaryId)
{
    // ids must not refer to state.selectedIds itself, which is emptied here before ids is read.
    state.selectedIds.clear();
    state.selectedSet.clear();
    for (const QString &id : ids) {
        if (!state.selectedSet.contains(id)) {
            state.selectedSet.insert(id);
            state.selectedIds.append(id);
        }
    }
    state.primaryClipId = primaryId;
}

bool selectOnPress(CanvasState &state, const CanvasLane &lane, const CanvasClip &c,
                   Qt::KeyboardModifiers mods)
{
    DragState &d = state.drag;
    d.toggleOffOnRelease = false;
    d.reduceOnRelease = false;
    const bool selected = state.selectedSet.contains(c.id.toString());
    if ((mods & Qt::ControlModifier) && selected) {
        // The clip stays in the selection until the release, so it is still selected if the press
        // becomes a drag.
        d.toggleOffOnRelease = true;
        return false;
    }
    if (mods & Qt::ShiftModifier) {
        // The primary clip anchors the range: with it at position 4, a press at 1 selects 1 to 4.
        // When it lies on another row, a is -1 and only the pressed clip is selected.
        const int a = positionOf(lane, state.primaryClipId);
        const int b = positionOf(lane, c.id.toString());
        QList<QString> ids;
        if (a >= 0 && b >= 0 && a != b) {
            for (int k = std::min(a, b); k <= std::max(a, b); ++k)
                ids.append(lane.clips[k]->id.toString());
        } else {
            ids.append(c.id.toString());
        }
        setSelection(state, ids, c.id.toString());
        return true;
    }
    if (selected) {
        if (state.selectedIds.size() > 1)
            d.reduceOnRelease = true;
        return false;
    }
    // Ctrl adds the clip to the selection; a plain click replaces it.
    QList<QString> ids;
    if (mods & Qt::ControlModifier)
        ids = state.selectedIds;
    ids.append(c.id.toString());
    if (const CanvasClip *partner = linkedPartner(state.lanes(), c)) {
        if (!state.selectedSet.contains(partner->id.toString()))
            ids.append(partner->id.toString());
    }
    setSelection(state, ids, c.id.toString());
    return true;
}

bool selectOnClickRelease(CanvasState &state)
{
    const DragState &d = state.drag;
    if (d.clipId.isEmpty())
        return false;
    if (d.toggleOffOnRelease) {
        state.selectedIds.removeAll(d.clipId);
        state.selectedSet.remove(d.clipId);
        // With A, B, C selected and C primary, toggling C off makes B primary.
        if (state.primaryClipId == d.clipId)
            state.primaryClipId = state.selectedIds.isEmpty() ? QString() : state.selectedIds.constLast();
        return true;
    }
    if (d.reduceOnRelease) {
        setSelection(state, {d.clipId}, d.clipId);
        return true;
    }
    return false;
}

} // namespace zelkor
