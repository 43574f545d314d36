#pragma once

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

namespace zelkor {

// Draws text rows as the style does, but measures each text once: the side lists are refilled
// from every snapshot, and measuring a row means shaping its text, which the view asks for again
// on every paint of the row.
class ListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    mutable QHash<QString, QSize> m_sizes;
    mutable QFont m_font;
    mutable const QStyle *m_style = nullptr;
};

} // namespace zelkor
