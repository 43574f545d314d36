#pragma once

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

#include <memory>

class QAbstractItemView;
class QTextLayout;

namespace zelkor {

// Draws a log line wrapped to the width of the view, whole, in its colour.
//
// Wrapping a line means shaping its text, the dearest step of showing the log, so a line is
// wrapped only once it can be seen: the lines at the bottom (where the view stands after new
// lines) and whatever scrolling brings into view. Every other line gets a height estimated from
// its characters until then. Heights are kept per line and width, so laying the log out again
// after new lines costs lookups only.
class MessageLogDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMarginX = 4;
    static constexpr int kMarginY = 2;

    explicit MessageLogDelegate(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Lays the text out to the width and returns its height.
    static qreal layoutText(QTextLayout &layout, int width);
    // The text as laid out: its line breaks as the line separators a layout breaks at.
    static QString shownText(QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Height {
        int width = -1;
        int height = 0;
        bool measured = false;
    };
    // What an estimate needs of the font, measured once per font.
    struct FontScale {
        qreal narrowAdvance = 0;
        qreal wideAdvance = 0;
        qreal narrowLine = 0;
        qreal wideLine = 0;
    };

    int textWidth() const;
    void useFont(const QFont &font) const;
    int measuredHeight(quint64 serial, const QString &text, int width) const;
    // The text laid out at the width, kept for the paint that usually follows the measuring.
    std::shared_ptr<QTextLayout> wrapped(quint64 serial, const QString &text, int width) const;
    int estimatedHeight(const QString &text, int width) const;
    // Wraps the lines from the newest up until they fill the view's height.
    void measureBottomRows(const QAbstractItemModel *model, int width) const;
    // Wraps the rows in view that only have an estimate; returns whether a height changed.
    bool measureShownRows();
    // Lays the view out again when rows in view got their true heights.
    void settleShownRows();

    QAbstractItemView *m_view;
    mutable QHash<quint64, Height> m_heights;
    struct Wrapped {
        int width = -1;
        std::shared_ptr<QTextLayout> layout;
    };
    mutable QHash<quint64, Wrapped> m_wrapped;
    mutable qsizetype m_wrappedChars = 0;
    mutable QFont m_font;
    mutable bool m_hasFont = false;
    mutable FontScale m_scale;
    // The newest line, width and height for which the bottom rows are measured.
    mutable quint64 m_bottomSerial = 0;
    mutable int m_bottomWidth = -1;
    mutable int m_bottomHeight = -1;
    bool m_settling = false;
    bool m_settlePosted = false;
};

} // namespace zelkor
