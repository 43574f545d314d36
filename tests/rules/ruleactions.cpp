/*
 * Plays one rule row's action through the client's own editing code and collects what the client
 * predicts and which operations go to the backend. A handler is looked up by the action's kind and
 * run on a workspace; completedOps then fills in what its operations lack. Moves and trims go
 * through a Gesture, which presses a clip, steps the pointer and reads the result off the canvas
 * lanes. The other handlers call the client's rule functions or take the operations from the row.
 */
#include "ruleactions.h"

#include "controller/editcommandrules.h"
#include "controller/edittexts.h"
#include "model/operation.h"
#include "timeline/canvasview.h"
#include "timeline/clipdrag.h"
#include "timeline/linkrules.h"

#include <QHash>

#include <algorithm>

using namespace zelkor;

namespace {

// Wide enough that every clip of a row is many pixels long and rounding of pixels to times
// stays far below a frame.
constexpr double kPixelsPerSecond = 1000;

// Clips are filed under their own trackId and sorted by start, then id, as layoutOfSnapshot does,
// because compareLayout pairs clips by index.
RuleLayout layoutOfLanes(const QList<CanvasLane *> &lanes)
{
    RuleLayout out;
    // Gives a track without clips an entry too, so that compareLayout can report it when it is
    // unexpected.
    for (const CanvasLane *lane : lanes)
        out[lane->trackId];
    for (const CanvasLane *lane : lanes) {
        for (const CanvasClip *c : lane->clips) {
            RuleClip r;
            r.id = c->id.toString();
            r.start = c->tlStart;
            r.dur = c->tlDur;
            r.srcStart = c->srcStart;
            r.source = c->sourceId;
            r.speed = c->speed;
            r.linkId = c->linkId.toString();
            out[c->trackId].append(r);
        }
    }
    for (QList<RuleClip> &clips : out) {
        std::stable_sort(clips.begin(), clips.end(), [](const RuleClip &a, const RuleClip &b) {
            return a.start != b.start ? a.start < b.start : a.id < b.id;
        });
    }
    return out;
}

// The rows of the timeline as the canvas lays them out, and one gesture over them.
struct Gesture {
    // Must stay declared before drag: members are initialised in declaration order, and drag is
    // constructed from state.
    CanvasState state;
    ClipDrag drag{state};

    explicit Gesture(const WorkspacePtr &ws)
    {
        state.ws = ws;
        state.view.timelineId = QStringLiteral("tl");
        state.view.pixelsPerSecond = kPixelsPerSecond;
        state.layout = buildCanvasLanes(*ws, state.view.timelineId, QString());
    }
    // Gives -1 for an unknown track, which pointAt turns into a point far down the canvas.
    int row(const QString &trackId) const
    {
        for (int i = 0; i < state.lanes().size(); ++i) {
            if (state.lanes()[i]->trackId == trackId)
                return i;
        }
        return -1;
    }
    QPointF pointAt(double sec, int lane) const
    {
        const double y = lane < 0 ? 1e6 : laneTop(state.lanes(), lane) + state.lanes()[lane]->height / 2;
        return QPointF(state.view.xAtTime(sec), y);
    }
    // Presses at the clip's start, so a move step proposes exactly the time under the pointer.
    bool press(DragMode mode, const QString &clipId)
    {
        const CanvasClip *c = findLaneClip(state.lanes(), clipId);
        const CanvasLane *lane = findClipLane(state.lanes(), clipId);
        if (!c || !lane)
            return false;
        const int i = row(lane->trackId);
        drag.beginDrag(mode, pointAt(c->start(), i), *c, i);
        state.drag.moved = true;
        return true;
    }
    // Call it after the last step. A refused drag hands the backend the intent alone and leaves
    // the predicted layout empty; otherwise the drag's own operations go out and the lanes, as the
    // drag has left them, become the prediction.
    ClientSide finish(const QJsonObject &intent)
    {
        ClientSide out;
        out.predicts = true;
        const QString refusal = drag.refusal();
        if (!refusal.isEmpty()) {
            out.prediction.refused = refusal;
            out.ops.append(intent);
            return out;
        }
        for (const Operation &op : drag.emitDragOps())
            out.ops.append(operationToJson(op));
        out.prediction.layout = layoutOfLanes(state.lanes());
        return out;
    }
};

// Replays the drag as pointer steps: the waypoints of "path" in order, then the final "to" and
// "track". A clip that is not on the canvas gives a result with no prediction and no operations.
ClientSide moveGesture(const WorkspacePtr &ws, const QJsonObject &action)
{
    Gesture g(ws);
    const QString clipId = action.value("clip").toString();
    if (!g.press(DragMode::Move, clipId))
        return {};
    // Copied before the first step, so a step without a track means the row the clip was pressed
    // on, even after an earlier waypoint has led elsewhere.
    const QString ownTrack = findLaneClip(g.state.lanes(), clipId)->trackId;
    QJsonArray path = action.value("path").toArray();
    // When the action names no track the value is undefined, QJsonObject stores no such key, and
    // the step falls back to ownTrack.
    path.append(QJsonObject{{"to", action.value("to")}, {"track", action.value("track")}});
    for (const QJsonValue &v : path) {
        const QJsonObject step = v.toObject();
        g.drag.moveStep(g.pointAt(step.value("to").toDouble(), g.row(step.value("track").toString(ownTrack))));
    }
    QJsonObject intent{{"type", "clip.move"}, {"clipId", clipId}, {"start", action.value("to")}};
    if (action.contains("track"))
        intent.insert("trackId", action.value("track"));
    return g.finish(intent);
}

ClientSide trimGesture(const WorkspacePtr &ws, const QJsonObject &action)
{
    Gesture g(ws);
    const QString clipId = action.value("clip").toString();
    // Any other edge, or none, trims the end.
    const bool start = action.value("edge").toString() == QLatin1String("start");
    if (!g.press(start ? DragMode::TrimStart : DragMode::TrimEnd, clipId))
        return {};
    const CanvasClip *c = findLaneClip(g.state.lanes(), clipId);
    const double to = action.value("to").toDouble();
    // Built before trimStep, so that it rests on the clip as it was pressed. Trimming the end of a
    // clip that starts at 2 s to 5 s gives a dur of 3 with the srcStart it already had.
    const QJsonObject intent = start
        ? QJsonObject{{"type", "clip.trim"}, {"clipId", clipId}, {"start", to}}
        : QJsonObject{{"type", "clip.trim"}, {"clipId", clipId}, {"dur", to - c->start()},
                      {"srcStart", ticksToSeconds(c->srcStart)}};
    g.drag.trimStep(g.pointAt(to, g.row(findClipLane(g.state.lanes(), clipId)->trackId)));
    return g.finish(intent);
}

// Ctrl+Shift+S on an unlinked clip, and the dashed outline that promises it.
ClientSide linkIntent(const WorkspacePtr &ws, const QJsonObject &action)
{
    ClientSide out;
    const QString clipId = action.value("clip").toString();
    // Queued before the clip is looked up, so the backend gets the request for an unknown clip
    // too; predicts then stays false.
    out.ops.append(QJsonObject{{"type", "clip.link"}, {"clipId", clipId}});
    const CanvasLayout lanes = buildCanvasLanes(*ws, QStringLiteral("tl"), QString());
    CanvasClip *clip = findLaneClip(lanes.lanes(), clipId);
    if (!clip)
        return out;
    const TimelineDto &tl = ws->timelines[QStringLiteral("tl")];
    const ClipDto *partner = linkCandidate(tl, *clip);
    LinkHintIndex hints;
    // Both rules must agree on whether a partner exists. This branch runs only when they differ,
    // so the outline's answer is the opposite of linkCandidate's and can be worded from partner.
    if (hints.hasHint(ws.get(), *clip) != (partner != nullptr))
        out.disagreements << QStringLiteral("the outline says %1, linking finds %2")
                                 .arg(partner ? QStringLiteral("no partner") : QStringLiteral("a partner"),
                                      partner ? partner->id.toString() : QStringLiteral("none"));
    out.predicts = true;
    if (!partner) {
        out.prediction.refused = QStringLiteral("no partner");
        return out;
    }
    const QString partnerId = partner->id.toString();
    out.prediction.layout = layoutOfLanes(lanes.lanes());
    // A link is held on both clips, so each receives the other's id. The walk covers all tracks,
    // as the two may lie on different ones.
    for (QList<RuleClip> &clips : out.prediction.layout) {
        for (RuleClip &c : clips) {
            if (c.id == clipId)
                c.linkId = partnerId;
            else if (c.id == partnerId)
                c.linkId = clipId;
        }
    }
    return out;
}

// S with the playhead at "playhead" and "selected" as the primary clip (none when left out).
ClientSide splitCommand(const WorkspacePtr &ws, const QJsonObject &action)
{
    const CanvasLayout lanes = buildCanvasLanes(*ws, QStringLiteral("tl"), QString());
    const double sec = action.value("playhead").toDouble();
    const QString selected = action.value("selected").toString();
    const auto ops = splitOperations(ws.get(), QStringLiteral("tl"), lanes.lanes(), selected, sec);
    ClientSide out;
    // With something to split, predicts stays false and only the operations are handed on. No
    // value and an empty list both count as nothing to split.
    if (ops && !ops->isEmpty()) {
        for (const Operation &op : *ops)
            out.ops.append(operationToJson(op));
        return out;
    }
    // The window says there is nothing to split; an agent splitting the clip would be refused.
    out.predicts = true;
    out.prediction.refused = edittext::kNoClipUnderPlayhead;
    // The row can name the agent's clip under "clip"; without it the selected one is used.
    out.ops.append(QJsonObject{{"type", "clip.split"}, {"clipId", action.value("clip").toString(selected)},
                               {"start", sec}, {"linked", true}});
    return out;
}

// Ctrl+C of the clips "copy" (in selection order, the first the primary), Ctrl+V at "playhead".
ClientSide pasteCommand(const WorkspacePtr &ws, const QJsonObject &action)
{
    const CanvasLayout lanes = buildCanvasLanes(*ws, QStringLiteral("tl"), QString());
    QList<QString> selected;
    for (const QJsonValue &v : action.value("copy").toArray())
        selected.append(v.toString());
    const auto clipboard = copiedClips(lanes.lanes(), selected.value(0), selected);
    ClientSide out;
    if (!clipboard)
        return out;
    for (const Operation &op : pasteOperations(*clipboard, QStringLiteral("tl"), action.value("playhead").toDouble()))
        out.ops.append(operationToJson(op));
    return out;
}

ClientSide postedOps(const WorkspacePtr &, const QJsonObject &action)
{
    ClientSide out;
    out.ops = action.value("ops").toArray();
    return out;
}

// The clips of tracks written as a row's "before" writes them, as one "timeline.restore".
ClientSide restoreOp(const WorkspacePtr &, const QJsonObject &action)
{
    // ruleSnapshot turns the row's seconds into ticks and fills in trackId and the defaults, so
    // the clips have the shape they have in a snapshot.
    const QJsonObject snapshot = ruleSnapshot(QJsonObject{{"tracks", action.value("tracks")}});
    QJsonArray clips;
    const QJsonObject tl = snapshot.value("timelines").toObject().value("tl").toObject();
    for (const QJsonValue &t : tl.value("tracks").toArray()) {
        for (const QJsonValue &c : t.toObject().value("clips").toArray())
            clips.append(c);
    }
    ClientSide out;
    out.ops.append(QJsonObject{{"type", "timeline.restore"}, {"clips", clips}});
    return out;
}

const QHash<QString, ActionHandler> &handlers()
{
    static const QHash<QString, ActionHandler> table = {
        {QStringLiteral("move"), moveGesture},
        {QStringLiteral("trim"), trimGesture},
        {QStringLiteral("link"), linkIntent},
        {QStringLiteral("ops"), postedOps},
        {QStringLiteral("restore"), restoreOp},
        {QStringLiteral("split"), splitCommand},
        {QStringLiteral("paste"), pasteCommand},
    };
    return table;
}

} // namespace

// The pointer refers into a table that is built on first use and not changed afterwards, so it
// stays valid between calls. An unknown kind gives nullptr.
const ActionHandler *actionHandler(const QString &kind)
{
    const auto it = handlers().constFind(kind);
    return it == handlers().cend() ? nullptr : &*it;
}

QStringList actionKinds()
{
    // QHash returns its keys in no fixed order; sorting makes the list the same on each run.
    QStringList kinds = handlers().keys();
    kinds.sort();
    return kinds;
}

QJsonArray completedOps(const QJsonArray &ops)
{
    QJsonArray out;
    int n = 0;
    for (const QJsonValue &v : ops) {
        QJsonObject op = v.toObject();
        // Counts operations that bring their own id as well, so the number is the position in the
        // list: a second operation without an id becomes rule-op-2 even if the first had one.
        ++n;
        if (!op.contains("timelineId"))
            op.insert("timelineId", "tl");
        if (!op.contains("id"))
            op.insert("id", QStringLiteral("rule-op-%1").arg(n));
        out.append(op);
    }
    return out;
}
