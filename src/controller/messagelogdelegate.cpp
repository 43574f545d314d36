#include "controller/messagelogdelegate.h"

#include "controller/messagelogmodel.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace zelkor {

MessageLogDelegate::MessageLogDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view), m_view(view)
{
}

QString MessageLogDelegate::shownText(const QString &text)
{
    if (text.size() <= kMaxShownChars)
        return text;
    return text.left(kMaxShownChars)
        + QStringLiteral("…（共 %1 字，只显示前 %2 字）").arg(text.size()).arg(kMaxShownChars);
}

qreal MessageLogDelegate::layoutText(QTextLayout &layout, int width)
{
    QTextOption option;
    // A long word or a run of CJK text without spaces still breaks, so nothing runs off the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int MessageLogDelegate::textWidth() const
{
    return qMax(1, m_view->viewport()->width() - 2 * kMarginX);
}

QSize MessageLogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = textWidth();
    if (option.font != m_heightsFont) {
        m_heights.clear();
        m_heightsFont = option.font;
    }
    const quint64 serial = index.data(MessageLogModel::SerialRole).toULongLong();
    Height &cached = m_heights[serial];
    if (cached.width != width) {
        QTextLayout layout(shownText(index.data(Qt::DisplayRole).toString()), option.font);
        cached.width = width;
        cached.height = int(std::ceil(layoutText(layout, width))) + 2 * kMarginY;
    }
    // Lines that left the log leave their heights behind; drop them now and then.
    if (m_heights.size() > 4 * qMax(1, index.model()->rowCount())) {
        const quint64 oldest = index.model()->index(0, 0).data(MessageLogModel::SerialRole).toULongLong();
        const int height = cached.height;
        m_heights.removeIf([oldest](const auto &entry) { return entry.key() < oldest; });
        return QSize(width + 2 * kMarginX, height);
    }
    return QSize(width + 2 * kMarginX, cached.height);
}

void MessageLogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QTextLayout layout(shownText(index.data(Qt::DisplayRole).toString()), option.font);
    layoutText(layout, textWidth());
    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
    layout.draw(painter, QPointF(option.rect.left() + kMarginX, option.rect.top() + kMarginY));
    painter->restore();
}

} // namespace zelkor
