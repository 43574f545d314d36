/*
 * Brings the backend's stream into the main window. Snapshots are not applied on arrival: the
 * newest one is kept and a single-shot timer applies it, waiting longer while a drag is running.
 * Other events are first turned into an EventAction, which onEvent then carries out on the log,
 * canvas, player and progress row. selectTimeline and selectGroup switch the view between a
 * timeline and a group, each clearing the other's id.
 */
#include "app/mainwindow.h"

#include "api/agentevent.h"
#include "controller/eventrules.h"
#include "player/playerpane.h"
#include "timeline/canvaslane.h"
#include "timeline/timelinecanvas.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTimer>

namespace zelkor {

namespace {

// With the timer at this interval, snapshots arriving at 0, 20 and 40 ms cause one apply at about
// 50 ms, using the third.
constexpr int kApplyDelayMs = 50;
constexpr int kDragRecheckMs = 80;

// Marks the item of `id` as the selected one without running click handlers.
void selectListItem(QListWidget *list, const QString &id)
{
    // Signals of the list stay blocked until the function returns.
    const QSignalBlocker blocker(list);
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        // Rows that do not match are deselected explicitly. The empty-id test matters because an
        // item without a stored id also reads as an empty string and would otherwise match.
        item->setSelected(!id.isEmpty() && item->data(Qt::UserRole).toString() == id);
    }
}

} // namespace

void MainWindow::onWorkspaceStreamed(WorkspacePtr ws)
{
    if (!ws)
        return;
    m_pendingWorkspace = *ws;
    if (!m_applyTimer) {
        m_applyTimer = new QTimer(this);
        m_applyTimer->setSingleShot(true);
        m_applyTimer->setInterval(kApplyDelayMs);
        connect(m_applyTimer, &QTimer::timeout, this, &MainWindow::applyPendingWorkspace);
    }
    // Only the first snapshot of a burst starts the timer; later ones just replace the pending one.
    if (!m_applyTimer->isActive())
        m_applyTimer->start();
}

void MainWindow::applyPendingWorkspace()
{
    if (!m_pendingWorkspace)
        return;
    // Replacing the lanes under a running drag would pull the clips from under the pointer.
    if (m_canvas->isDragging()) {
        // The pending snapshot is kept, so nothing is lost by waiting, and one that arrives during
        // the drag simply takes its place.
        m_applyTimer->start(kDragRecheckMs);
        return;
    }
    refreshFromWorkspace();
}

void MainWindow::onEvent(const AgentEventDto &ev)
{
    const EventAction action = eventAction(ev.type, ev.text, ev.author, ev.id, ev.data, ev.hasData);
    switch (action.kind) {
    case EventAction::Kind::Ignore:
        return;
    case EventAction::Kind::Message:
        appendMessage(action.message);
        return;
    case EventAction::Kind::Playhead:
        // The switch comes before the seek, so the position is applied to the timeline the event
        // names and not to the one shown before.
        if (action.timelineId != m_currentTimelineId)
            selectTimeline(action.timelineId);
        // Not reported back: the backend is where the position came from.
        m_canvas->setPlayhead(action.seconds, true);
        m_player->seekTo(action.seconds);
        return;
    case EventAction::Kind::Progress:
        showProgress(action.progressVisible, action.progressText);
        // The maximum goes first because QProgressBar ignores a value outside its range: going
        // from a maximum of 5 to value 12 of 20, the reverse order would drop the 12.
        if (action.barMaximum)
            m_progressBar->setMaximum(*action.barMaximum);
        if (action.barValue)
            m_progressBar->setValue(*action.barValue);
        if (!action.logAuthor.isEmpty())
            appendLog(action.logAuthor, action.logText);
        return;
    }
}

void MainWindow::showProgress(bool visible, const QString &text)
{
    m_progressRow->setVisible(visible);
    if (!text.isEmpty())
        m_progressLabel->setText(text);
    // Emptied on hiding, so a later job whose events set no bar value does not open with the old
    // fill.
    if (!visible)
        m_progressBar->setValue(0);
}

void MainWindow::selectTimeline(const QString &timelineId)
{
    // At most one of the two ids is non-empty, and it tells which kind of view is open. The old
    // selection is dropped before the view changes; a primary selection is ensured only once the
    // new lanes are attached, and the inspector is refreshed after that.
    m_currentTimelineId = timelineId;
    m_currentGroupId.clear();
    m_canvas->clearSelection();
    m_canvas->setView(timelineId, QString());
    m_player->setTimeline(timelineId);
    rebuildLayout();
    m_canvas->attachLanes(&m_lanes);
    m_canvas->ensurePrimarySelection();
    refreshInspector();
    selectListItem(m_timelineList, m_currentTimelineId);
    // An empty id matches no row, so this clears the highlight in the group list.
    selectListItem(m_groupList, QString());
    m_canvas->setFocus(Qt::OtherFocusReason);
}

void MainWindow::selectGroup(const QString &groupId)
{
    // Mirrors selectTimeline with the roles swapped, except that the player is not given a new
    // timeline.
    m_currentGroupId = groupId;
    m_currentTimelineId.clear();
    m_canvas->clearSelection();
    m_canvas->setView(QString(), groupId);
    rebuildLayout();
    m_canvas->attachLanes(&m_lanes);
    m_canvas->ensurePrimarySelection();
    refreshInspector();
    selectListItem(m_timelineList, QString());
    selectListItem(m_groupList, m_currentGroupId);
    m_canvas->setFocus(Qt::OtherFocusReason);
}

} // namespace zelkor
