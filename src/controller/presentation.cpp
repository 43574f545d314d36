/*
 * Brings the window in line with the current workspace snapshot. refreshFromWorkspace takes over a
 * pending snapshot, rebuilds the lanes, hands both to the canvas and then refreshes the panels and
 * the playhead. The smaller refresh methods can also run without a workspace: they fall back on an
 * empty one and so clear what they show. Canvas and player are given addresses of members, so
 * m_workspace and m_lanes are refilled in place.
 */
#include "app/mainwindow.h"

#include "controller/presentationrules.h"
#include "player/playerpane.h"
#include "timeline/canvaslane.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>

namespace zelkor {

namespace {

// Refills a list from scratch; blocked signals keep selection handlers quiet meanwhile.
void fillList(QListWidget *list, const QList<ListRow> &rows)
{
    const QSignalBlocker blocker(list);
    list->clear();
    for (const ListRow &row : rows) {
        auto *item = new QListWidgetItem(row.text);
        item->setData(Qt::UserRole, row.id);
        list->addItem(item);
        // Selection belongs to the list, so setSelected has an effect only once the item has been
        // added.
        if (row.selected)
            item->setSelected(true);
    }
}

const WorkspaceDto &emptyWorkspace()
{
    // Being static, it can be returned by reference, and callers can choose between it and the
    // real workspace without copying either.
    static const WorkspaceDto empty;
    return empty;
}

} // namespace

QString MainWindow::formatTicks(qint64 ticks)
{
    return ticksText(ticks);
}

void MainWindow::refreshFromWorkspace()
{
    if (m_pendingWorkspace) {
        // Assigning into the optional keeps the address the canvas and the player hold.
        m_workspace = std::move(*m_pendingWorkspace);
        m_pendingWorkspace.reset();
    }
    if (!m_workspace)
        return;
    const WorkspaceDto &ws = *m_workspace;

    // Lanes come first because the canvas is given them just below. The selection is settled
    // before refreshInspector, which reads the primary clip from the canvas.
    rebuildLayout();
    m_canvas->setWorkspace(&ws);
    m_canvas->attachLanes(&m_lanes);
    m_canvas->setView(m_currentTimelineId, m_currentGroupId);
    m_canvas->ensurePrimarySelection();
    m_player->setWorkspace(&ws);

    refreshTitle();
    refreshLists();
    refreshTaskSelector();
    // The whole conversation is passed on each refresh; appendMessage skips ids it has already
    // seen.
    for (const MessageDto &msg : ws.messages)
        appendMessage(msg);
    refreshInspector();

    const double playhead = ticksToSeconds(ws.playhead);
    m_canvas->setPlayhead(playhead, false);
    // The timeline is set before the seek, so that the position applies to the new one.
    m_player->setTimeline(m_currentTimelineId);
    m_player->seekTo(playhead);
}

void MainWindow::rebuildLayout()
{
    // Done before the check, so lanes of an earlier snapshot are cleared even when no workspace is
    // left.
    clearCanvasLanes(m_lanes);
    if (!m_workspace)
        return;
    m_lanes = buildCanvasLanes(*m_workspace, m_currentTimelineId, m_currentGroupId);
    countClipAnnotations(*m_workspace, m_lanes);
}

void MainWindow::refreshLists()
{
    const WorkspaceDto &ws = m_workspace ? *m_workspace : emptyWorkspace();
    fillList(m_timelineList, timelineRows(ws, m_currentTimelineId));
    fillList(m_groupList, groupRows(ws, m_currentGroupId));
}

void MainWindow::refreshTaskSelector()
{
    const WorkspaceDto &ws = m_workspace ? *m_workspace : emptyWorkspace();
    // Clearing and refilling a combo box emits index changes; the flag is up for all of them,
    // including the final setCurrentIndex.
    m_refillingTasks = true;
    m_taskSelector->clear();
    for (const TaskDto &task : ws.tasks)
        m_taskSelector->addItem(task.name, task.id);
    const int active = activeTaskIndex(ws);
    if (active >= 0)
        m_taskSelector->setCurrentIndex(active);
    m_refillingTasks = false;
}

void MainWindow::refreshTitle()
{
    const WorkspaceDto &ws = m_workspace ? *m_workspace : emptyWorkspace();
    setWindowTitle(windowTitleText(ws));
    // Without a status text the label keeps what it showed before.
    if (const std::optional<QString> status = statusLabelText(ws))
        m_statusLabel->setText(*status);
}

void MainWindow::refreshInspector()
{
    const WorkspaceDto &ws = m_workspace ? *m_workspace : emptyWorkspace();
    std::optional<InspectedClip> inspected;
    std::optional<QString> clipId;
    const QString primary = m_canvas->primaryClipId();
    if (!primary.isEmpty()) {
        // The primary clip may not be among the current lanes. Both optionals then stay empty,
        // just as with no selection, and the texts are built without a clip.
        if (const CanvasClip *clip = findLaneClip(m_lanes, primary)) {
            inspected = InspectedClip{clip->id,    clip->kind,     clip->label, clip->tlStart,
                                      clip->tlDur, clip->srcStart, clip->speed};
            clipId = clip->id;
        }
    }
    m_inspector->setText(inspectorText(ws, inspected, m_currentTimelineId));

    m_notesList->clear();
    m_notesList->addItems(noteLines(ws, m_currentTimelineId, clipId));

    m_asrText->setText(asrPanelText(ws, m_currentTimelineId));
}

} // namespace zelkor
