/*
 * Turns the canvas's lanes, selection and playhead into operations through the rule functions,
 * then hands them to EditingController with a label and the current timeline id. registerCommands
 * puts the handlers into the registry by id; they capture this, so the controller has to outlive
 * their use. Copied clips stay in m_clipboard until another copy yields a result, and saving goes
 * straight to the client instead of through editing.
 */
#include "controller/commandcontroller.h"

#include "api/apiclient.h"
#include "controller/commandregistry.h"
#include "controller/editcommandrules.h"
#include "controller/editingcontroller.h"
#include "controller/edittexts.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

namespace zelkor {

using edittext::kAuthorError;
using edittext::kAuthorSystem;

CommandController::CommandController(WorkspaceSession *session, TimelineCanvas *canvas,
                                     EditingController *editing, QObject *parent)
    : QObject(parent), m_session(session), m_canvas(canvas), m_editing(editing)
{
}

void CommandController::setClient(ApiClient *client)
{
    m_client = client;
}

void CommandController::registerCommands(CommandRegistry &registry)
{
    // Rows without a predicate stay enabled even with nothing selected; their handlers return
    // early instead. Paste and save read m_clipboard and m_client, so watching buttons follow a
    // change of either at the next refresh().
    registry.add({
        {QStringLiteral("split"), [this] { splitAtPlayhead(); }},
        {QStringLiteral("copy"), [this] { copyClips(false); }},
        {QStringLiteral("cut"), [this] { copyClips(true); }},
        {QStringLiteral("paste"), [this] { pasteClips(); }, [this] { return !m_clipboard.isEmpty(); }},
        {QStringLiteral("delete"), [this] { deleteClips(false); }},
        {QStringLiteral("rippleDelete"), [this] { deleteClips(true); }},
        {QStringLiteral("toggleLink"), [this] { toggleLink(); }},
        {QStringLiteral("save"), [this] { saveNow(); }, [this] { return !m_client.isNull(); }},
    });
}

void CommandController::splitAtPlayhead()
{
    const QString timelineId = m_session->currentTimelineId();
    const auto ops = splitOperations(m_session->current().get(), timelineId, m_canvas->lanes(),
                                     m_canvas->primaryClipId(), m_canvas->playheadSeconds());
    // No value ends the command silently, while an empty list means there was no clip to split and
    // gets a log line.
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
    const auto copied = copiedClips(m_canvas->lanes(), m_canvas->primaryClipId(), m_canvas->selectedIds());
    if (!copied)
        return;
    // Assigned past the early return, so a copy without a result keeps the earlier clipboard and a
    // cut then deletes nothing.
    m_clipboard = *copied;
    emit logLine(kAuthorSystem, edittext::kCopied.arg(m_clipboard.size()));
    if (cut)
        deleteClips(false);
}

void CommandController::deleteClips(bool ripple)
{
    const QList<Operation> ops = deleteOperations(m_canvas->lanes(), m_canvas->selectedIds(), ripple);
    if (ops.isEmpty())
        return;
    m_editing->execOps(ops, edittext::kDelete, m_session->currentTimelineId());
    // Has to come after deleteOperations, which reads the selection.
    m_canvas->clearSelection();
}

void CommandController::pasteClips()
{
    const QString timelineId = m_session->currentTimelineId();
    const QList<Operation> ops = pasteOperations(m_clipboard, timelineId, m_canvas->playheadSeconds());
    if (!ops.isEmpty())
        m_editing->execOps(ops, edittext::kPaste, timelineId);
}

void CommandController::toggleLink()
{
    const QString timelineId = m_session->currentTimelineId();
    if (const auto edit = linkOperation(m_canvas->lanes(), m_canvas->primaryClipId(), timelineId))
        m_editing->execOp(edit->op, edit->label, timelineId);
}

void CommandController::saveNow()
{
    if (!m_client)
        return;
    // The reply may arrive after this controller is gone; the guarded pointer is null then and the
    // callback ends before emitting.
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
