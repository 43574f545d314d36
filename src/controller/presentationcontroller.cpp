/*
 * Shows the session's current workspace in the window: canvas, player, lists, task selector,
 * title, inspector and message log. Each applied snapshot runs refreshFromWorkspace, which pushes
 * the data into the canvas and player first and then rebuilds the panels that read from them.
 * Clicks in the lists go the other way: selectTimeline and selectGroup change the session's view
 * first, then the widgets. The inspector text is kept in two parts, a body and a playhead line, so
 * that a moving playhead does not rebuild the body.
 */
#include "controller/presentationcontroller.h"

#include "model/timelinefps.h"
#include "timeline/editassist.h"

#include "controller/commandregistry.h"
#include "controller/listrowdelegate.h"
#include "controller/messagelogcontroller.h"
#include "controller/presentationrules.h"
#include "player/playerpane.h"
#include "session/workspacesession.h"
#include "timeline/canvaslane.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>

namespace zelkor {

namespace {

constexpr int kNoteRowsPerTurn = 40;

// Refills a list from scratch; blocked signals keep selection handlers quiet meanwhile.
void fillList(QListWidget *list, const QList<ListRow> &rows)
{
    const QSignalBlocker blocker(list);
    list->clear();
    for (const ListRow &row : rows) {
        auto *item = new QListWidgetItem(row.text);
        item->setData(Qt::UserRole, row.id);
        // Selection belongs to the list, so the item has to be in it before it can be selected.
        list->addItem(item);
        if (row.selected)
            item->setSelected(true);
    }
}

// Marks the item of `id` as the selected one without running click handlers.
void selectListItem(QListWidget *list, const QString &id)
{
    const QSignalBlocker blocker(list);
    // Only rows whose state changes are touched: each change costs the view a repaint of the row.
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        // An empty id matches no row, which turns the call into a way to deselect everything.
        const bool selected = !id.isEmpty() && item->data(Qt::UserRole).toString() == id;
        if (item->isSelected() != selected)
            item->setSelected(selected);
    }
}

} // namespace

PresentationController::PresentationController(WorkspaceSession *session, MessageLogController *log,
                                               const PresentationWidgets &widgets, QObject *parent)
    : QObject(parent), m_session(session), m_log(log), m_w(widgets)
{
    for (QListWidget *list : {m_w.timelineList, m_w.groupList, m_w.notesList}) {
        if (list)
            list->setItemDelegate(new ListRowDelegate(list));
    }
    // Playhead moves rewrite at most the playhead line; notes and clip details stay as they are.
    if (m_w.canvas)
        connect(m_w.canvas, &TimelineCanvas::playheadChanged, this, [this] { showInspector(false); });
    // A timeline can carry hundreds of notes, each row a text to shape: the list lays them out a
    // batch per event-loop turn, so the first rows show at once and the window stays responsive.
    if (m_w.notesList) {
        m_w.notesList->setLayoutMode(QListView::Batched);
        m_w.notesList->setBatchSize(kNoteRowsPerTurn);
    }
    connect(m_session, &WorkspaceSession::workspaceApplied, this,
            &PresentationController::refreshFromWorkspace);
    // The row carries its id in Qt::UserRole, where fillList put it.
    connect(m_w.timelineList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        selectTimeline(item->data(Qt::UserRole).toString());
    });
    connect(m_w.groupList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        selectGroup(item->data(Qt::UserRole).toString());
    });
}

void PresentationController::registerCommands(CommandRegistry &registry)
{
    TimelineCanvas *canvas = m_w.canvas;
    // The two factors undo each other: 1.25 * 0.8 = 1, so zooming in and then out returns to the
    // same scale.
    registry.add({
        {QStringLiteral("zoomIn"), [canvas] { canvas->zoomBy(1.25); }},
        {QStringLiteral("zoomOut"), [canvas] { canvas->zoomBy(0.8); }},
        {QStringLiteral("resetZoom"), [canvas] { canvas->resetZoom(); }},
        {QStringLiteral("zoomToFit"), [canvas] { canvas->zoomToFit(); }},
    });
}

WorkspacePtr PresentationController::shown() const
{
    // One shared empty workspace stands in while the session has none, so callers can dereference
    // the result without a check.
    static const WorkspacePtr empty = std::make_shared<const WorkspaceDto>();
    const WorkspacePtr ws = m_session->current();
    return ws ? ws : empty;
}

void PresentationController::refreshFromWorkspace()
{
    // Asks the session directly instead of using shown: without a snapshot the widgets keep what
    // they have, rather than being refilled from an empty workspace.
    const WorkspacePtr ws = m_session->current();
    if (!ws)
        return;
    const QString timelineId = m_session->currentTimelineId();
    const QString groupId = m_session->currentGroupId();
    m_w.canvas->setWorkspace(ws);
    // The view changes without a relayout only on a task switch, which shows nothing.
    if (m_w.canvas->timelineId() != timelineId || m_w.canvas->groupId() != groupId)
        m_w.canvas->setView(timelineId, groupId);
    // Has to come before refreshInspector, which describes the canvas's primary clip.
    m_w.canvas->ensurePrimarySelection();
    m_w.player->setWorkspace(ws);
    refreshTitle();
    refreshLists();
    refreshTaskSelector();
    // The whole message list is handed over with every snapshot; nothing here records which
    // messages the log was given before.
    for (const MessageDto &msg : ws->messages)
        m_log->appendMessage(msg);
    refreshInspector();
    // The snapshot holds the playhead last reported, from before playback began: while the
    // timeline plays on, the playback has the newer one.
    if (m_w.player->isPlaying() && m_w.player->timelineId() == timelineId)
        return;
    // The snapshot stores the playhead in ticks, while canvas and player work in seconds. The
    // player gets its timeline before the seek, so that the seek applies to the timeline shown.
    const double playhead = ticksToSeconds(ws->playhead);
    m_w.canvas->setPlayhead(playhead, false);
    m_w.player->setTimeline(timelineId);
    m_w.player->seekTo(playhead);
}

void PresentationController::showInspector(bool force)
{
    const QString timelineId = m_session->currentTimelineId();
    const WorkspacePtr ws = shown();
    const QString line = timelineId.isEmpty() || !ws || !ws->timelines.contains(timelineId)
        ? QString()
        : texts::kPlayheadLine.arg(formatTimecode(m_w.canvas->playheadSeconds(), timelineFps(ws.get(), timelineId)));
    // The playhead can move without changing the timecode, as between two positions within one
    // frame; the label is then left alone. Callers that changed the body pass force, because an
    // equal line says nothing about the body.
    if (line == m_playheadLine && !force)
        return;
    m_playheadLine = line;
    // The body is kept without the playhead line, so each call joins the two afresh and old lines
    // do not pile up.
    m_w.inspector->setText(line.isEmpty() ? m_inspectorBody : m_inspectorBody + QLatin1Char('\n') + line);
}

void PresentationController::setInspectorExtra(
    std::function<QString(const QString &timelineId, const QString &clipId)> extra)
{
    // Takes effect at the next refreshInspector; text already shown is not rebuilt here.
    m_inspectorExtra = std::move(extra);
}

void PresentationController::refreshLists()
{
    const WorkspacePtr ws = shown();
    // Both lists are refilled even if just one view is current; the rows themselves say which of
    // them is selected.
    fillList(m_w.timelineList, timelineRows(*ws, m_session->currentTimelineId()));
    fillList(m_w.groupList, groupRows(*ws, m_session->currentGroupId()));
}

void PresentationController::refreshTaskSelector()
{
    const WorkspacePtr ws = shown();
    // Every applied snapshot comes here; refilling an unchanged selector repaints it each time
    // (and fills Qt's pixmap cache with its pictures) for nothing.
    const int active = activeTaskIndex(*ws);
    QComboBox *box = m_w.taskSelector;
    // A combo box filled from empty makes its first item current. So with three tasks and none
    // active the expected index is 0, with task 2 active it is 2, and with no tasks it is -1.
    bool same = box->count() == ws->tasks.size()
        && box->currentIndex() == (active >= 0 ? active : (ws->tasks.isEmpty() ? -1 : 0));
    // Runs only while the counts agree, so each index is valid in both, and stops at the first
    // difference. The id is compared as well as the name, since two tasks may share a name.
    for (int i = 0; same && i < ws->tasks.size(); ++i)
        same = box->itemText(i) == ws->tasks.at(i).name && box->itemData(i).toString() == ws->tasks.at(i).id;
    if (same)
        return;
    // Clearing and filling the box changes its current index and emits signals for it; while the
    // flag is set, such a change can be told from a choice made by the user.
    m_refillingTasks = true;
    m_w.taskSelector->clear();
    for (const TaskDto &task : ws->tasks)
        m_w.taskSelector->addItem(task.name, task.id);
    // With no active task the first item, made current by filling the box, stays so.
    if (active >= 0)
        m_w.taskSelector->setCurrentIndex(active);
    m_refillingTasks = false;
}

void PresentationController::refreshTitle()
{
    const WorkspacePtr ws = shown();
    m_w.window->setWindowTitle(windowTitleText(*ws));
    // Without a text for the status, the label keeps the one it has.
    if (const std::optional<QString> status = statusLabelText(*ws))
        m_w.statusLabel->setText(*status);
}

void PresentationController::refreshInspector()
{
    const WorkspacePtr ws = shown();
    const QString timelineId = m_session->currentTimelineId();
    std::optional<InspectedClip> inspected;
    std::optional<QString> clipId;
    const QString primary = m_w.canvas->primaryClipId();
    if (!primary.isEmpty()) {
        // The primary id may name a clip that the canvas's lanes do not hold; inspected and clipId
        // then both stay empty, and the text is made without a clip.
        if (const CanvasClip *clip = findLaneClip(m_w.canvas->lanes(), primary)) {
            inspected = InspectedClip{clip->id.toString(),    clip->kind,     clip->label.toString(), clip->tlStart,
                                      clip->tlDur, clip->srcStart, clip->speed};
            clipId = clip->id.toString();
        }
    }
    QString text = inspectorText(*ws, inspected, timelineId);
    // The extra text is asked for only when a clip was found, and an empty answer adds no blank
    // line.
    if (clipId && m_inspectorExtra) {
        const QString extra = m_inspectorExtra(timelineId, *clipId);
        if (!extra.isEmpty())
            text += QLatin1Char('\n') + extra;
    }
    m_inspectorBody = text;
    // Forced, because the body may have changed while the playhead line stayed the same.
    showInspector(true);
    m_w.notesList->clear();
    // Gets the same clipId as the inspector text, so both describe one selection.
    m_w.notesList->addItems(noteLines(*ws, timelineId, clipId));
    m_w.asrText->setText(asrPanelText(*ws, timelineId));
}

void PresentationController::selectTimeline(const QString &timelineId)
{
    // The session goes first: refreshInspector below reads the current timeline from it, not from
    // the argument.
    m_session->setTimelineView(timelineId);
    // Cleared before the view changes, so that no clip of the old view stays selected in the new
    // one.
    m_w.canvas->clearSelection();
    m_w.canvas->setView(timelineId, QString());
    m_w.player->setTimeline(timelineId);
    // A new timeline leaves the player without media; show the frame under the playhead at once.
    m_w.player->seekTo(m_w.canvas->playheadSeconds());
    // Gives the new view its primary clip before the inspector describes it.
    m_w.canvas->ensurePrimarySelection();
    refreshInspector();
    selectListItem(m_w.timelineList, timelineId);
    // Timeline and group are alternatives, so choosing one removes the mark from the other list.
    selectListItem(m_w.groupList, QString());
    m_w.canvas->setFocus(Qt::OtherFocusReason);
}

void PresentationController::selectGroup(const QString &groupId)
{
    // Follows the order of selectTimeline, but leaves the player alone: it keeps its timeline and
    // position while a group is shown.
    m_session->setGroupView(groupId);
    m_w.canvas->clearSelection();
    m_w.canvas->setView(QString(), groupId);
    m_w.canvas->ensurePrimarySelection();
    refreshInspector();
    selectListItem(m_w.timelineList, QString());
    selectListItem(m_w.groupList, groupId);
    // Takes the keyboard focus from the clicked list, so that the next key press goes to the
    // canvas.
    m_w.canvas->setFocus(Qt::OtherFocusReason);
}

void PresentationController::showInitialView()
{
    const WorkspacePtr ws = m_session->current();
    // Does nothing once the session has a current timeline, so a later call does not replace that
    // choice; a workspace without timelines is left as it is.
    if (ws && m_session->currentTimelineId().isEmpty() && !ws->order.isEmpty())
        selectTimeline(ws->order.first());
}

} // namespace zelkor
