#include "controller/messagelogcontroller.h"

#include "controller/messagelogrules.h"

#include <QBrush>
#include <QListWidget>

namespace zelkor {

MessageLogController::MessageLogController(QListWidget *log, QObject *parent)
    : QObject(parent), m_log(log)
{
}

void MessageLogController::appendLog(const QString &author, const QString &text)
{
    auto *item = new QListWidgetItem(logLineText(author, text));
    item->setForeground(QBrush(logStyle(author).color));
    m_log->addItem(item);
    while (m_log->count() > kMaxLogLines)
        delete m_log->takeItem(0);
    m_log->scrollToBottom();
}

void MessageLogController::appendMessage(const MessageDto &msg)
{
    // Snapshots repeat the whole conversation; each message is shown once, by its id.
    if (msg.id.isEmpty() || m_seenMessageIds.contains(msg.id))
        return;
    m_seenMessageIds.insert(msg.id);
    appendLog(messageLogAuthor(msg.author), msg.text);
}

void MessageLogController::reset()
{
    m_seenMessageIds.clear();
    m_log->clear();
}

} // namespace zelkor
