/*
 * Writes the message log straight into a list widget: each line is styled by its author, and
 * conversation messages pass a check of their id first.
 */
#include "app/mainwindow.h"

#include "controller/messagelogrules.h"

#include <QBrush>
#include <QListWidget>

namespace zelkor {

void MainWindow::appendLog(const QString &author, const QString &text)
{
    if (!m_messageLog)
        return;
    auto *item = new QListWidgetItem(logLineText(author, text));
    item->setForeground(QBrush(logStyle(author).color));
    m_messageLog->addItem(item);
    // takeItem hands the item over without destroying it, hence the delete.
    while (m_messageLog->count() > kMaxLogLines)
        delete m_messageLog->takeItem(0);
    m_messageLog->scrollToBottom();
}

void MainWindow::appendMessage(const MessageDto &msg)
{
    // Snapshots repeat the whole conversation; each message is shown once, by its id.
    if (msg.id.isEmpty() || m_seenMessageIds.contains(msg.id))
        return;
    m_seenMessageIds.insert(msg.id);
    appendLog(messageLogAuthor(msg.author), msg.text);
}

} // namespace zelkor
