/*
 * Turns key presses into editor commands and carries them out. keyFilter looks the key up and
 * hands the command to perform, which calls the player, canvas or playhead directly or runs one of
 * the editing methods. Those build operations from the session's workspace and the canvas's lanes,
 * selection and playhead, then pass them to the editing controller instead of changing the
 * timeline here. The clipboard is the state shared between commands: copying fills it and pasting
 * reads it.
 */
#include "controller/commandcontroller.h"

#include "api/apiclient.h"
#include "controller/editcommandrules.h"
#include "controller/editingcontroller.h"
#include "controller/edittexts.h"
#include "controller/playheadcontroller.h"
#include "player/playerpane.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QKeyEvent>

namespace zelkor {

using edittext::kAuthorError;
using edittext::kAuthorSystem;

CommandController::CommandController(WorkspaceSession *session, TimelineCanvas *canvas,
                                     PlayerPane *player, PlayheadController *playhead,
                                     EditingController *editing, QObject *parent)
    : QObject(parent), m_session(session), m_canvas(canvas), m_player(player),
      m_playhead(playhead), m_editing(editing)
{
}

// Of the commands here only saving uses the client directly; while it is null, saveNow does
// nothing.
void CommandController::setClient(ApiClient *client)
{
    m_client = client;
}

// True means the key belongs to a command, not that the command had any effect: a split with no
// clip under the playhead still claims its key.
bool CommandController::keyFilter(QKeyEvent *event)
{
    const std::optional<EditorCommand> command = m_keys.commandFor(event->key(), event->modifiers());
    if (!command)
        return false;
    perform(*command);
    return true;
}

void CommandController::perform(EditorCommand command)
{
    using C = EditorCommand;
    switch (command) {
    case C::TogglePlay: m_player->togglePlay(); break;
    // The two zoom factors are reciprocals (1.25 × 0.8 = 1), so one step out cancels one step in.
    case C::ZoomIn: m_canvas->zoomBy(1.25); break;
    case C::ZoomOut: m_canvas->zoomBy(0.8); break;
    case C::ResetZoom: m_canvas->resetZoom(); break;
    case C::ZoomToFit: m_canvas->zoomToFit(); break;
    case C::Split: splitAtPlayhead(); break;
    case C::Copy: copyClips(false); break;
    case C::Cut: copyClips(true); break;
    case C::Paste: pasteClips(); break;
    case C::Save: saveNow(); break;
    case C::ToggleLink: toggleLink(); break;
    case C::Undo: m_editing->undo(); break;
    case C::Redo: m_editing->redo(); break;
    case C::Delete: deleteClips(false); break;
    case C::RippleDelete: deleteClips(true); break;
    case C::SeekStart: m_playhead->seekAll(0); break;
    case C::SeekEnd:
        // With no end to report, the playhead stays where it is.
        if (const auto end = timelineEnd(m_session->current().get(), m_session->currentTimelineId()))
            m_playhead->seekAll(*end);
        break;
    case C::StepBack: m_player->step(-1); break;
    case C::StepBackLong: m_player->step(-10); break;
    case C::StepForward: m_player->step(1); break;
    case C::StepForwardLong: m_player->step(10); break;
    case C::PageBack: m_player->step(-30); break;
    case C::PageForward: m_player->step(30); break;
    case C::PreviousCut: jumpToCut(-1); break;
    case C::NextCut: jumpToCut(1); break;
    }
}

void CommandController::splitAtPlayhead()
{
    const QString timelineId = m_session->currentTimelineId();
    // There are three outcomes: no value ends the command silently, an empty list logs that no
    // clip lies under the playhead, and a filled list is executed.
    const auto ops = splitOperations(m_session->current().get(), timelineId, m_canvas->lanes(),
                                     m_canvas->primaryClipId(), m_canvas->playheadSeconds());
    if (!ops)
        return;
    if (ops->isEmpty()) {
        emit logLine(kAuthorSystem, edittext::kNoClipUnderPlayhead);
        return;
    }
    m_editing->execOps(*ops, edittext::kSplit, timelineId);
}

void CommandController::copyClips(bool cut)
{
    // When there is nothing to copy, the earlier clipboard contents stay available for pasting.
    const auto copied = copiedClips(m_canvas->lanes(), m_canvas->primaryClipId(), m_canvas->selectedIds());
    if (!copied)
        return;
    m_clipboard = *copied;
    emit logLine(kAuthorSystem, edittext::kCopied.arg(m_clipboard.size()));
    // Deleting must come last, because it clears the selection that copiedClips reads.
    if (cut)
        deleteClips(false);
}

void CommandController::deleteClips(bool ripple)
{
    const QList<Operation> ops = deleteOperations(m_canvas->lanes(), m_canvas->selectedIds(), ripple);
    if (ops.isEmpty())
        return;
    m_editing->execOps(ops, edittext::kDelete, m_session->currentTimelineId());
    // The operations already hold what they need, so the selection can go; later commands then do
    // not start from the ids just deleted.
    m_canvas->clearSelection();
}

void CommandController::pasteClips()
{
    // Read once, so the operations are built for the same timeline they are executed on. It is the
    // current timeline, which need not be the one the clips were copied from.
    const QString timelineId = m_session->currentTimelineId();
    // The clipboard is left as it is, so the same clips can be pasted again at another playhead
    // position.
    const QList<Operation> ops = pasteOperations(m_clipboard, timelineId, m_canvas->playheadSeconds());
    if (!ops.isEmpty())
        m_editing->execOps(ops, edittext::kPaste, timelineId);
}

void CommandController::toggleLink()
{
    const QString timelineId = m_session->currentTimelineId();
    // The label comes with the operation from linkOperation, unlike the fixed labels of split,
    // delete and paste.
    if (const auto edit = linkOperation(m_canvas->lanes(), m_canvas->primaryClipId(), timelineId))
        m_editing->execOp(edit->op, edit->label, timelineId);
}

void CommandController::jumpToCut(int direction)
{
    // A direction of -1 looks for the previous cut and 1 for the next; without a target the
    // playhead does not move.
    const auto target = cutTarget(m_session->current().get(), m_session->currentTimelineId(),
                                  m_canvas->playheadSeconds(), direction);
    if (target)
        m_playhead->seekAll(*target);
}

void CommandController::saveNow()
{
    if (!m_client)
        return;
    // The reply may arrive after this controller is destroyed. The QPointer is null by then and
    // the callback returns, where a captured this would dangle.
    QPointer<CommandController> self(this);
    m_client->postSave([self](const QString &error) {
        if (!self)
            return;
        if (error.isEmpty())
            emit self->logLine(kAuthorSystem, edittext::kSaved);
        else
            emit self->logLine(kAuthorError, edittext::kSaveFailed.arg(error));
    });
}

} // namespace zelkor
