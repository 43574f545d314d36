#include "controller/listrowdelegate.h"

#include <QStyle>
#include <QWidget>

namespace zelkor {

namespace {

// More texts than the lists ever hold at once; past it the sizes are measured afresh.
constexpr qsizetype kMaxKeptSizes = 4096;

} // namespace

QSize ListRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Icons and check boxes change a row's size; such rows are measured every time.
    if (index.data(Qt::DecorationRole).isValid() || index.data(Qt::CheckStateRole).isValid())
        return QStyledItemDelegate::sizeHint(option, index);
    const QStyle *style = option.widget ? option.widget->style() : nullptr;
    if (option.font != m_font || style != m_style || m_sizes.size() > kMaxKeptSizes) {
        m_sizes.clear();
        m_font = option.font;
        m_style = style;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    const auto found = m_sizes.constFind(text);
    if (found != m_sizes.constEnd())
        return *found;
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    m_sizes.insert(text, size);
    return size;
}

} // namespace zelkor
