#include "app/mainwindow.h"

#include "controller/messagelogrules.h"

#include <QListWidget>

namespace zelkor {

void MainWindow::appendLog(const QString &author, const QString &text)
{
    if (!m_messageLog)
        return;
    const LogStyle style = logStyle(author);
    auto *item = new QListWidgetItem(QStringLiteral("[%1] %2").arg(style.label, text));
    item->setForeground(QBrush(style.color));
    m_messageLog->addItem(item);
    while (m_messageLog->count() > kMaxLogLines)
        delete m_messageLog->takeItem(0);
    m_messageLog->scrollToBottom();
}

void MainWindow::appendMessage(const MessageDto &msg)
{
    if (msg.id.isEmpty() || m_seenMessageIds.contains(msg.id))
        return;
    m_seenMessageIds.insert(msg.id);
    appendLog(messageLogAuthor(msg.author), msg.text);
}

} // namespace zelkor
