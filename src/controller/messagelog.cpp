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
    while (m_messageLog->count() > kMaxLogLines)
        delete m_messageLog->takeItem(0);
    m_messageLog->scrollToBottom();
}

} // namespace zelkor
