#pragma once

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QTextLayout;

namespace zelkor {

// Draws a log line wrapped to the width of the view, whole, in its colour. Wrapped heights are
// kept per line and width, so laying out the log again after new lines costs lookups only.
class MessageLogDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Lines longer than this are shown cut, with a note of their length.
    static constexpr int kMaxShownChars = 20000;
    static constexpr int kMarginX = 4;
    static constexpr int kMarginY = 2;

    explicit MessageLogDelegate(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The text as drawn: cut to kMaxShownChars with a note of the full length.
    static QString shownText(const QString &text);
    // Lays the text out to the width and returns its height.
    static qreal layoutText(QTextLayout &layout, int width);

private:
    int textWidth() const;

    struct Height {
        int width = -1;
        int height = 0;
    };
    QAbstractItemView *m_view;
    mutable QHash<quint64, Height> m_heights;
    mutable QFont m_heightsFont;
};

} // namespace zelkor
