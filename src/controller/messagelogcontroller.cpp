#include "controller/messagelogcontroller.h"

#include "controller/messagelogdelegate.h"
#include "controller/messagelogmodel.h"
#include "controller/messagelogrules.h"

#include <QListView>

namespace zelkor {

MessageLogController::MessageLogController(QListView *view, QObject *parent)
    : QObject(parent), m_view(view), m_model(new MessageLogModel(kMaxLogLines, this))
{
    // Wrapped lines differ in height and can be taller than the view: per-pixel scrolling, and
    // a relayout whenever the width changes. The scroll bar stays, so that its arrival does not
    // change the width and wrap every line again.
    m_view->setUniformItemSizes(false);
    m_view->setWordWrap(true);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setLayoutMode(QListView::SinglePass);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setItemDelegate(new MessageLogDelegate(m_view));
    m_view->setModel(m_model);
    connect(m_view, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        const QVariant link = index.data(MessageLogModel::LinkRole);
        if (link.isValid())
            emit lineActivated(link);
    });
    // One scroll per batch of lines; it also lays the view out, once.
    connect(m_model, &MessageLogModel::linesAppended, m_view, &QListView::scrollToBottom);
}

void MessageLogController::appendLog(const QString &author, const QString &text)
{
    m_model->append(logLineText(author, text), logStyle(author).color);
}

void MessageLogController::appendLinkedLog(const QString &author, const QString &text, const QVariant &link)
{
    m_model->append(logLineText(author, text), logStyle(author).color, link);
}

void MessageLogController::appendMessage(const MessageDto &msg)
{
    // Snapshots repeat the whole conversation; each message is shown once, by its id.
    if (msg.id.isEmpty() || m_seenMessageIds.contains(msg.id))
        return;
    m_seenMessageIds.insert(msg.id);
    const QString author = messageLogAuthor(msg.author);
    if (author != QLatin1String("human")) {
        appendLog(author, msg.text);
        return;
    }
    // The context is for the agents; the human reads the intent as typed.
    const QString text = withoutUiContext(msg.text);
    if (m_sentIntents.stored(text))
        appendLog(author, text);
}

void MessageLogController::intentSending(const QString &text)
{
    m_sentIntents.sending(text);
}

void MessageLogController::intentAnswered(const QString &text)
{
    if (m_sentIntents.answered(text))
        appendLog(QStringLiteral("human"), text);
}

void MessageLogController::intentFailed(const QString &text)
{
    m_sentIntents.failed(text);
}

void MessageLogController::reset()
{
    m_seenMessageIds.clear();
    m_sentIntents.clear();
    m_model->clear();
}

QStringList MessageLogController::lines() const
{
    return m_model->lines();
}

} // namespace zelkor
