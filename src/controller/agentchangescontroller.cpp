/*
 * Compares each applied workspace snapshot with the one before it, records the differences as
 * change sets, and presents those attributed to the agent. Operations posted by the client are
 * noted in m_own first, and the history consults them when it records a new snapshot. Agent sets
 * then become linked log lines, fading highlights and ghosts on the canvas, and marks that a
 * selection acknowledges. The newest agent set can also be undone by posting a timeline.restore
 * operation. Log links, overlay and revert all draw on the same recorded sets, so clearing the
 * history empties them together, apart from log lines already written.
 */
#include "controller/agentchangescontroller.h"

#include "controller/changetexts.h"
#include "controller/commandregistry.h"
#include "controller/editingcontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/playheadcontroller.h"
#include "controller/presentationcontroller.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace zelkor {

namespace {

// Gives 20 overlay refreshes a second while something is fading.
constexpr int kFadeFrameMs = 50;

// What a click on a change set's log line shows.
QVariant linkFor(const ChangeSet &set)
{
    // With clips now starting at 8 s and 5 s and another removed from 3 s, ids holds the first
    // two, first ends at 5 and removedAt at 3. A value of -1 means there was no such clip.
    QStringList ids;
    double first = -1;
    double removedAt = -1;  // where the first removed clip was, for a line that names only removals
    for (const ClipChange &c : set.changes) {
        // A change without an after state is a removal, so its before state must be present.
        if (!c.after) {
            const double was = ticksToSeconds(c.before->tlStart);
            if (removedAt < 0 || was < removedAt)
                removedAt = was;
            continue;
        }
        ids.append(c.clipId);
        const double start = ticksToSeconds(c.after->tlStart);
        if (first < 0 || start < first)
            first = start;
    }
    // An empty set gives an invalid QVariant, which onLineActivated reads as an empty map and
    // ignores.
    if (ids.isEmpty() && removedAt < 0)
        return {};
    return QVariantMap{{QStringLiteral("timelineId"), set.timelineId},
                       {QStringLiteral("clipIds"), ids},
                       {QStringLiteral("sec"), first},
                       {QStringLiteral("removedSec"), removedAt}};
}

} // namespace

AgentChangesController::AgentChangesController(WorkspaceSession *session, TimelineCanvas *canvas,
                                               MessageLogController *log, PresentationController *presentation,
                                               PlayheadController *playhead, EditingController *editing,
                                               QObject *parent)
    : QObject(parent), m_session(session), m_canvas(canvas), m_log(log), m_presentation(presentation),
      m_playhead(playhead), m_editing(editing), m_fade(new QTimer(this))
{
    m_fade->setInterval(kFadeFrameMs);
    connect(m_fade, &QTimer::timeout, this, &AgentChangesController::refreshOverlay);
    connect(session, &WorkspaceSession::workspaceApplied, this, &AgentChangesController::onApplied);
    connect(session, &WorkspaceSession::viewChanged, this, &AgentChangesController::refreshOverlay);
    connect(log, &MessageLogController::lineActivated, this, &AgentChangesController::onLineActivated);
    connect(canvas, &TimelineCanvas::selectionChanged, this, &AgentChangesController::onSelectionChanged);
    // Has to be heard before the snapshot that contains the operations, since record() looks at
    // m_own as it stands at that moment.
    connect(editing, &EditingController::operationsPosted, this, &AgentChangesController::onOperationsPosted);
}

void AgentChangesController::setRecording(bool on)
{
    if (m_recording == on)
        return;
    m_recording = on;
    // Sets from before the switch are dropped, but m_last stays, so the next snapshot is compared
    // with the latest one seen.
    m_history.clear();
    refreshOverlay();
}

void AgentChangesController::setClock(std::function<qint64()> nowMs)
{
    m_clock = std::move(nowMs);
}

// Both the time stamped on a set and its age in the overlay come from here, so they stay
// comparable only while the same clock is in use.
qint64 AgentChangesController::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void AgentChangesController::onOperationsPosted(const QList<Operation> &ops)
{
    for (const Operation &op : ops) {
        // A deleted clip is absent from the next snapshot, so its id is handed over with the
        // operation; other types pass an empty list.
        QStringList removed;
        if (op.type == QLatin1String("clip.delete") && op.clipId)
            removed.append(*op.clipId);
        m_own.sent(op.id, removed);
        if (op.type == QLatin1String("timeline.restore") && op.timelineId && op.clips)
            m_own.sentRestore(*op.timelineId, *op.clips);
    }
}

void AgentChangesController::onApplied(const WorkspacePtr &ws)
{
    // The baseline moves on even when nothing is recorded. If A and B arrive with recording off
    // and C with it on, only B to C is compared, and the very first snapshot has nothing to be
    // compared with.
    const WorkspacePtr before = std::exchange(m_last, ws);
    if (!m_recording || !before || !ws || before == ws)
        return;
    const QList<ChangeSet> sets = m_history.record(*before, *ws, m_own, now());
    for (const ChangeSet &set : sets) {
        if (set.author != ChangeAuthor::Agent)
            continue;
        const auto tl = ws->timelines.constFind(set.timelineId);
        const QString name = tl == ws->timelines.cend() ? set.timelineId : tl->name;
        m_log->appendLinkedLog(changetexts::kAgentAuthor, describeChangeSet(set, name), linkFor(set));
    }
    // The inspector was filled from this snapshot before its changes were recorded: its line
    // about the selected clip's last change must name the change just made.
    const QString primary = m_canvas->primaryClipId();
    if (!primary.isEmpty()
        && std::any_of(sets.cbegin(), sets.cend(), [&](const ChangeSet &set) {
               // Sets by any author count here, unlike in the log loop above, but only those on
               // the timeline in view.
               return set.timelineId == m_session->currentTimelineId()
                   && std::any_of(set.changes.cbegin(), set.changes.cend(),
                                  [&](const ClipChange &c) { return c.clipId == primary; });
           }))
        m_presentation->refreshInspector();
    refreshOverlay();
}

// Rebuilds the whole overlay from the history on each call and also runs the fade timer: it starts
// when something is fading and stops on the first refresh that finds nothing left.
void AgentChangesController::refreshOverlay()
{
    const QString timelineId = m_session->currentTimelineId();
    ChangeOverlay o;
    o.timelineId = timelineId;
    o.nowMs = now();
    if (!timelineId.isEmpty()) {
        for (const ChangeSet &set : m_history.sets(timelineId)) {
            if (set.author != ChangeAuthor::Agent || o.nowMs - set.atMs >= kChangeFadeMs)
                continue;
            for (const ClipChange &c : set.changes) {
                // A clip that still exists is highlighted by id; a removed one has no lane clip to
                // colour, so a ghost keeps its former track, start and duration.
                if (c.after)
                    o.changedAtMs.insert(c.clipId, set.atMs);
                else if (c.before)
                    o.ghosts.append(ChangeGhost{c.before->trackId, c.before->tlStart, c.before->tlDur,
                                                set.atMs});
            }
        }
        // Taken without the age test above, so marks can outlast the fade.
        o.marked = m_history.agentMarked(timelineId);
    }
    // Read before the move below, after which o no longer has dependable contents.
    const bool fading = o.isFading();
    m_canvas->setChangeOverlay(std::move(o));
    // Starting a running QTimer restarts its interval, so it is left alone when already active.
    if (fading && !m_fade->isActive())
        m_fade->start();
    else if (!fading)
        m_fade->stop();
}

void AgentChangesController::onSelectionChanged()
{
    const QString timelineId = m_session->currentTimelineId();
    const QList<QString> selected = m_canvas->selectedIds();
    if (timelineId.isEmpty() || selected.isEmpty())
        return;
    const QSet<QString> &marked = m_history.agentMarked(timelineId);
    bool any = false;
    for (const QString &id : selected)
        any = any || marked.contains(id);
    if (!any)
        return;
    // One marked clip is enough to acknowledge the whole selection; without one, the history and
    // overlay stay untouched.
    m_history.acknowledge(timelineId, selected);
    refreshOverlay();
}

void AgentChangesController::onLineActivated(const QVariant &link)
{
    const QVariantMap m = link.toMap();
    const QString timelineId = m.value(QStringLiteral("timelineId")).toString();
    const WorkspacePtr ws = m_session->current();
    if (timelineId.isEmpty() || !ws || !ws->timelines.contains(timelineId))
        return;
    // The timeline is switched first because the clip lookup below searches the lanes the canvas
    // is showing.
    if (m_session->currentTimelineId() != timelineId)
        m_presentation->selectTimeline(timelineId);
    // Clips deleted since the line was written drop out. If a line names a and b and only b
    // remains, b is selected and the playhead goes to where b starts now, even if it has moved.
    QList<QString> present;
    for (const QString &id : m.value(QStringLiteral("clipIds")).toStringList())
        if (findLaneClip(m_canvas->lanes(), id))
            present.append(id);
    if (!present.isEmpty()) {
        m_canvas->selectClips(present, present.first());
        m_playhead->seekAll(findLaneClip(m_canvas->lanes(), present.first())->start());
    } else if (const double was = m.value(QStringLiteral("removedSec"), -1).toDouble(); was >= 0) {
        m_playhead->seekAll(was);  // nothing named is left: show where it was
    }
}

QString AgentChangesController::lastChangeLine(const QString &timelineId, const QString &clipId) const
{
    const ChangeHistory::LastChange last = m_history.lastChange(timelineId, clipId);
    return last.change ? describeLastChange(*last.set, *last.change) : QString();
}

bool AgentChangesController::revertNewestAgentChange()
{
    const QString timelineId = m_session->currentTimelineId();
    // The plan is worked out against this snapshot's timeline, and its clips are what the restore
    // operation sends.
    const WorkspacePtr ws = m_session->newest();
    const ChangeSet *set = timelineId.isEmpty() ? nullptr : m_history.newestAgentSet(timelineId);
    if (!ws || !set || !ws->timelines.contains(timelineId)) {
        emit logLine(QStringLiteral("system"), agenttexts::kNothingToRevert);
        return false;
    }
    // Copied out because the callback further down runs with the serial alone and must not depend
    // on the pointer into the history.
    const quint64 serial = set->serial;
    const std::optional<AgentRevert> plan = m_history.revert(ws->timelines.value(timelineId), serial);
    if (!plan) {
        // Nothing of this set can be taken back any more, so it is marked as done and the next
        // attempt can move on to an earlier one.
        m_history.markReverted(serial);
        emit logLine(QStringLiteral("system"), agenttexts::kAllChangedSince);
        return false;
    }
    Operation op = newOperation(QStringLiteral("timeline.restore"));
    op.timelineId = timelineId;
    QList<ClipSpecDto> clips;
    clips.reserve(plan->clips.size());
    for (const ClipDto &c : plan->clips)
        clips.append(ClipSpecDto::fromClip(c));
    op.clips = clips;
    const QString summary = describeChanges(plan->reverted);
    QStringList alone;
    for (const ClipChange &c : plan->leftAlone) {
        // A clip that the set removed has no after state, so its name comes from before.
        const ClipDto &clip = c.after ? *c.after : *c.before;
        const QString name = clip.label.isEmpty() ? c.clipId : clip.label.toString();
        if (!alone.contains(name))  // a picture and its sound: one line
            alone.append(name);
    }
    // Marked at once, so that a quick second Ctrl+Alt+Z takes the set before this one.
    m_history.markReverted(serial);
    m_editing->execOps({op}, agenttexts::kRevertLabel, timelineId, [this, serial, summary, alone](bool applied) {
        if (!applied) {
            // The restore was not applied, so the mark is withdrawn and the set can be reverted
            // again.
            m_history.markReverted(serial, false);
            return;
        }
        emit logLine(QStringLiteral("system"), agenttexts::kReverted.arg(summary));
        for (const QString &name : alone)
            emit logLine(QStringLiteral("system"), agenttexts::kLeftAlone.arg(name));
    });
    // True means the restore was handed to the editing controller, not that it was applied; the
    // outcome reaches the user through logLine.
    return true;
}

void AgentChangesController::registerCommands(CommandRegistry &registry)
{
    registry.add({QStringLiteral("revertAgentChange"), [this] { revertNewestAgentChange(); }});
}

void AgentChangesController::reset()
{
    m_history.clear();
    m_own.clear();
    // Without a baseline the next snapshot is only remembered, so a newly opened workspace is not
    // reported as a mass of changes against the old one.
    m_last.reset();
    refreshOverlay();
}

} // namespace zelkor
