/*
 * Holds log lines in two lists: rows the views already know and a queue that append fills. The
 * first append after a flush posts the next flush to the event loop; flush then drops the oldest
 * rows, inserts the queue as one block and emits linesAppended. lines and colorAt read both lists
 * together, so callers see a line before the views do.
 */
#include "controller/messagelogmodel.h"

#include <QBrush>

namespace zelkor {

MessageLogModel::MessageLogModel(int maxLines, QObject *parent)
    : QAbstractListModel(parent), m_maxLines(qMax(1, maxLines))
{
}

int MessageLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MessageLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Line &line = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return line.text;
    case Qt::ForegroundRole:
        return QBrush(line.color);
    case SerialRole:
        return line.serial;
    case LinkRole:
        return line.link;
    default:
        return QVariant();
    }
}

void MessageLogModel::append(const QString &text, const QColor &color, const QVariant &link)
{
    // Serials keep counting through drops and clear, so a number is not reused for another line.
    m_pending.append(Line{text, color, m_nextSerial++, link});
    // Lines queued beyond the bound would be dropped by this very flush.
    if (m_pending.size() > m_maxLines)
        m_pending.removeFirst();
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &MessageLogModel::flush, Qt::QueuedConnection);
    }
}

void MessageLogModel::flush()
{
    // Reset before the early return, or an empty flush would stop later appends from posting one.
    m_flushPosted = false;
    if (m_pending.isEmpty())
        return;
    // With a bound of 300, 298 rows and 5 queued lines, 298 + 5 - 300 = 3 old rows go.
    const qsizetype drop = qMin(m_rows.size(), m_rows.size() + m_pending.size() - m_maxLines);
    if (drop > 0) {
        beginRemoveRows(QModelIndex(), 0, int(drop) - 1);
        m_rows.remove(0, drop);
        endRemoveRows();
    }
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(m_pending.size()) - 1);
    m_rows.append(m_pending);
    // Emptied before the views and linesAppended are notified, so a slot that calls lines sees no
    // line twice.
    m_pending.clear();
    endInsertRows();
    emit linesAppended();
}

void MessageLogModel::clear()
{
    // A flush already posted still runs and finds the queue empty, unless new lines came in
    // between.
    m_pending.clear();
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QList<MessageLogModel::Line> MessageLogModel::logicalLines() const
{
    // Trims from the front as flush does, so the result matches the rows after it.
    QList<Line> all = m_rows + m_pending;
    if (all.size() > m_maxLines)
        all.remove(0, all.size() - m_maxLines);
    return all;
}

QStringList MessageLogModel::lines() const
{
    QStringList texts;
    for (const Line &line : logicalLines())
        texts.append(line.text);
    return texts;
}

QColor MessageLogModel::colorAt(int i) const
{
    const QList<Line> all = logicalLines();
    return i >= 0 && i < all.size() ? all.at(i).color : QColor();
}

} // namespace zelkor
