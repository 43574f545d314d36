/*
 * Sends what is typed in the two editors. Intents go to the client with the current view appended,
 * notes go as note.add operations through the injected executor. Both paths clear their editor at
 * once and keep the trimmed text in a callback, so a failure can put it back. The message log
 * hears of an intent before the post and again with its outcome, each time by the text without the
 * view suffix.
 */
#include "controller/conversationcontroller.h"

#include "api/apiclient.h"
#include "controller/messagelogcontroller.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTextEdit>

namespace zelkor {

ConversationController::ConversationController(WorkspaceSession *session, TimelineCanvas *canvas,
                                               MessageLogController *log,
                                               const ConversationWidgets &widgets, QObject *parent)
    : QObject(parent), m_session(session), m_canvas(canvas), m_log(log), m_w(widgets)
{
    connect(m_w.sendButton, &QPushButton::clicked, this, &ConversationController::sendMessage);
    connect(m_w.addNoteButton, &QPushButton::clicked, this, &ConversationController::addNote);
    m_w.sendButton->setEnabled(true);
    m_w.addNoteButton->setEnabled(true);
    // Enter (or Ctrl+Enter) sends, Shift+Enter breaks the line.
    m_w.intentEditor->installEventFilter(this);
}

void ConversationController::setClient(ApiClient *client)
{
    m_client = client;
}

// Messages and notes both take their view from here, so they describe timeline, group, playhead
// and clip in the same way.
UiView ConversationController::currentView() const
{
    return UiView{m_session->currentTimelineId(), m_session->currentGroupId(),
                  m_canvas->playheadSeconds(), m_canvas->primaryClipId()};
}

QString ConversationController::uiContext() const
{
    return uiContextText(currentView());
}

void ConversationController::sendMessage()
{
    const QString text = m_w.intentEditor->toPlainText().trimmed();
    // Returns before the editor is touched, so text typed while there is no client stays where it
    // is.
    if (text.isEmpty() || !m_client)
        return;
    QPointer<QTextEdit> editor = m_w.intentEditor;
    // Comes before the post, so the log already knows the text if the stored message arrives ahead
    // of the reply.
    m_log->intentSending(text);
    m_client->postMessage(QStringLiteral("human"), text + uiContext(),
                          [this, editor, text](const QString &error) {
                              if (error.isEmpty()) {
                                  m_log->intentAnswered(text);
                                  return;
                              }
                              m_log->intentFailed(text);
                              // Whatever was typed since the send stays; an empty editor gets
                              // the unsent text back.
                              if (editor && editor->toPlainText().isEmpty())
                                  editor->setPlainText(text);
                              emit logLine(QStringLiteral("error"),
                                           convtexts::kSendFailed.arg(error)
                                               + convtexts::kUnsentText.arg(text));
                          });
    m_w.intentEditor->clear();
    // Moves the keyboard to the canvas, so the next keys act there and not in the emptied editor.
    m_canvas->setFocus(Qt::OtherFocusReason);
}

void ConversationController::addNote()
{
    const QString text = m_w.noteEditor->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    const UiView view = currentView();
    Operation op = newOperation(QStringLiteral("note.add"));
    op.content = text;
    // The selected id may have no clip on the lanes; noteAnchor then drops the clip but keeps the
    // timeline and the frame.
    const bool clipLaidOut = !view.primaryClipId.isEmpty()
                             && findLaneClip(m_canvas->lanes(), view.primaryClipId) != nullptr;
    op.anchor = noteAnchor(view, clipLaidOut);
    m_w.noteEditor->clear();
    QPointer<QTextEdit> editor = m_w.noteEditor;
    // Restores only into an empty editor, so a note begun in the meantime is not overwritten.
    auto restoreOnFailure = [editor, text](bool ok) {
        if (!ok && editor && editor->toPlainText().isEmpty())
            editor->setPlainText(text);
    };
    // With no executor the note cannot go out, so the text cleared above is put back through the
    // same failure path.
    if (!m_executor) {
        restoreOnFailure(false);
        return;
    }
    m_executor(op, convtexts::kNoteLabel, view.timelineId, restoreOnFailure);
}

// The filter is installed on the intent editor alone; in the note editor Enter keeps its usual
// meaning.
bool ConversationController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_w.intentEditor && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter) {
            // Shift is tested first, so Ctrl+Shift+Enter also breaks the line and does not send.
            if (key->modifiers() & Qt::ShiftModifier)
                m_w.intentEditor->textCursor().insertBlock();
            else
                sendMessage();
            // Consumed in both cases, otherwise the editor would insert a line break of its own as
            // well.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zelkor
