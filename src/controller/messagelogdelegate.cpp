#include "controller/messagelogdelegate.h"

#include "controller/messagelogmodel.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <cmath>

namespace zelkor {

namespace {

// An invalid index gives 0, which no line carries, as the model counts from 1.
quint64 serialOf(const QModelIndex &index)
{
    return index.data(MessageLogModel::SerialRole).toULongLong();
}

// Laid-out lines kept for painting, in characters: a screenful of lines and one of the longest.
constexpr qsizetype kMaxWrappedChars = 40000;

// Characters that take a full em: CJK ideographs, kana, hangul, full-width forms.
bool isWide(char16_t c)
{
    // The test sees single UTF-16 units. Surrogates fall between the ranges, so a character
    // outside the BMP counts as narrow.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6);
}

} // namespace

MessageLogDelegate::MessageLogDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view), m_view(view)
{
    // Rows that scrolling brings into view are wrapped before the view paints them.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (measureShownRows())
            settleShownRows();
    });
    // Paint events of a scroll area go to its viewport, so the filter sits there and not on the
    // view.
    m_view->viewport()->installEventFilter(this);
}

QString MessageLogDelegate::shownText(QString text)
{
    // A text layout breaks lines only at line separators; a message's own line breaks stay.
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Stacks the lines from y = 0 down, so the height returned is also the bottom of the last line.
// Margins are left to the callers.
qreal MessageLogDelegate::layoutText(QTextLayout &layout, int width)
{
    QTextOption option;
    // A long word or a run of CJK text without spaces still breaks, so nothing runs off the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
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

// A viewport of 300 pixels leaves 292 for text. The result is at least 1, so it can never equal
// the -1 that marks a width as unset.
int MessageLogDelegate::textWidth() const
{
    return qMax(1, m_view->viewport()->width() - 2 * kMarginX);
}

// Heights and layouts hold for one font only, so a change of font drops them all and measures the
// scale for estimates anew. With the same font this returns at once, which lets sizeHint and paint
// call it for each row.
void MessageLogDelegate::useFont(const QFont &font) const
{
    if (m_hasFont && font == m_font)
        return;
    m_heights.clear();
    m_wrapped.clear();
    m_wrappedChars = 0;
    m_font = font;
    m_hasFont = true;
    // No text width is -1, so the next measureBottomRows cannot take its early return.
    m_bottomWidth = -1;
    const QFontMetricsF metrics(font);
    m_scale.narrowAdvance = qMax<qreal>(1, metrics.averageCharWidth());
    // Measured through the font's fallback, as the log's CJK text is.
    m_scale.wideAdvance = qMax<qreal>(1, metrics.horizontalAdvance(QStringLiteral("中")));
    QTextLayout narrow(QStringLiteral("Ag"), font);
    m_scale.narrowLine = layoutText(narrow, 1000);
    // CJK glyphs may come from a fallback font with taller lines, so lines that hold them get a
    // height of their own.
    QTextLayout wide(QStringLiteral("中Ag"), font);
    m_scale.wideLine = layoutText(wide, 1000);
}

std::shared_ptr<QTextLayout> MessageLogDelegate::wrapped(quint64 serial, const QString &text, int width) const
{
    const auto found = m_wrapped.constFind(serial);
    if (found != m_wrapped.constEnd() && found->width == width)
        return found->layout;
    auto layout = std::make_shared<QTextLayout>(shownText(text), m_font);
    layoutText(*layout, width);
    if (found != m_wrapped.constEnd()) {
        m_wrappedChars -= found->layout->text().size();
        m_wrapped.erase(found);
    }
    if (m_wrappedChars + text.size() > kMaxWrappedChars) {
        m_wrapped.clear();
        m_wrappedChars = 0;
    }
    if (text.size() <= kMaxWrappedChars) {
        m_wrapped.insert(serial, {width, layout});
        m_wrappedChars += text.size();
    }
    return layout;
}

int MessageLogDelegate::measuredHeight(quint64 serial, const QString &text, int width) const
{
    const std::shared_ptr<QTextLayout> layout = wrapped(serial, text, width);
    const QRectF bounds = layout->lineCount() > 0 ? layout->lineAt(layout->lineCount() - 1).rect() : QRectF();
    // Three lines of 15.5 pixels end at 46.5, which rounds up to 47 and gives a row of 51 with
    // both margins.
    return int(std::ceil(bounds.bottom())) + 2 * kMarginY;
}

int MessageLogDelegate::estimatedHeight(const QString &text, int width) const
{
    qreal advance = 0;
    qreal lines = 0;
    bool wide = false;
    // Each line of the text wraps on its own.
    const auto endLine = [&] {
        lines += qMax<qreal>(1, std::ceil(advance / qMax(1, width)));
        advance = 0;
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            endLine();
        } else if (isWide(c.unicode())) {
            advance += m_scale.wideAdvance;
            wide = true;
        } else if (!c.isLowSurrogate()) {
            advance += m_scale.narrowAdvance;
        }
    }
    endLine();
    return int(std::ceil(lines * (wide ? m_scale.wideLine : m_scale.narrowLine))) + 2 * kMarginY;
}

void MessageLogDelegate::measureBottomRows(const QAbstractItemModel *model, int width) const
{
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    const quint64 newest = serialOf(model->index(rows - 1, 0));
    const int viewHeight = m_view->viewport()->height();
    // sizeHint comes here for every row it is asked about; the walk is repeated only when the
    // newest line, the width or the view's height differs from last time.
    if (newest == m_bottomSerial && width == m_bottomWidth && viewHeight == m_bottomHeight)
        return;
    m_bottomSerial = newest;
    m_bottomWidth = width;
    m_bottomHeight = viewHeight;
    int filled = 0;
    for (int row = rows - 1; row >= 0 && filled < viewHeight; --row) {
        const QModelIndex index = model->index(row, 0);
        const quint64 serial = serialOf(index);
        // The reference stays valid through measuredHeight, which changes m_wrapped but never
        // m_heights.
        Height &cached = m_heights[serial];
        if (!cached.measured || cached.width != width)
            cached = {width, measuredHeight(serial, index.data(Qt::DisplayRole).toString(), width), true};
        filled += cached.height;
    }
}

QSize MessageLogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = textWidth();
    useFont(option.font);
    // Also when only the height of the view changed: the bottom rows fill it.
    measureBottomRows(index.model(), width);
    const quint64 serial = serialOf(index);
    auto found = m_heights.constFind(serial);
    // A height kept for another width is useless here, even a measured one, and is overwritten by
    // an estimate.
    if (found == m_heights.constEnd() || found->width != width) {
        const int estimate = estimatedHeight(index.data(Qt::DisplayRole).toString(), width);
        found = m_heights.insert(serial, {width, estimate, false});
    }
    // Copied now because the removal below can invalidate the iterator.
    const int height = found->height;
    // Lines that left the log leave their heights behind; drop them now and then.
    if (m_heights.size() > 4 * qMax(1, index.model()->rowCount())) {
        const quint64 oldest = serialOf(index.model()->index(0, 0));
        // Serials only grow and the model drops lines from the front, so anything below row 0's
        // serial is gone. With 300 rows this runs once more than 1200 heights are kept.
        m_heights.removeIf([oldest](const auto &entry) { return entry.key() < oldest; });
    }
    return QSize(width + 2 * kMarginX, height);
}

bool MessageLogDelegate::measureShownRows()
{
    const QAbstractItemModel *model = m_view->model();
    if (m_settling || !m_hasFont || !model || model->rowCount() == 0)
        return false;
    const int width = textWidth();
    const int viewHeight = m_view->viewport()->height();
    // With no row at that point, the walk starts from row 0.
    const QModelIndex top = m_view->indexAt(QPoint(kMarginX, 0));
    bool changed = false;
    for (int row = top.isValid() ? top.row() : 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (m_view->visualRect(index).top() >= viewHeight)
            break;
        const quint64 serial = serialOf(index);
        Height &cached = m_heights[serial];
        if (cached.measured && cached.width == width)
            continue;
        const int height = measuredHeight(serial, index.data(Qt::DisplayRole).toString(), width);
        // An estimate that proves exact does not count as a change, so it causes no new layout.
        changed = changed || cached.width != width || cached.height != height;
        cached = {width, height, true};
    }
    return changed;
}

void MessageLogDelegate::settleShownRows()
{
    if (m_settling)
        return;
    // Rows in view keep their place (the scroll offset stays); a view at the newest line stays
    // there. Laying out again may bring further estimated rows into view, hence the passes.
    int pass = 0;
    do {
        QScrollBar *bar = m_view->verticalScrollBar();
        // Read before the layout, which can move the maximum.
        const bool atBottom = bar->value() >= bar->maximum();
        // While this is set measureShownRows returns false, so scroll bar changes made in here do
        // not start another round. It must be cleared again before the loop condition, which would
        // otherwise end the loop after one pass.
        m_settling = true;
        m_view->doItemsLayout();
        if (atBottom)
            bar->setValue(bar->maximum());
        m_settling = false;
    } while (++pass < 8 && measureShownRows());
}

bool MessageLogDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // A resize or a new font can show estimated rows without a scroll; they are wrapped now and
    // the view laid out again right after this paint.
    if (watched != m_view->viewport())
        return QStyledItemDelegate::eventFilter(watched, event);
    // Rows are measured on every paint, but only one relayout is queued at a time; it picks up
    // whatever heights are known when it runs. Laying out directly here would change the view in
    // the middle of its paint.
    if (event->type() == QEvent::Paint && measureShownRows() && !m_settlePosted) {
        m_settlePosted = true;
        QMetaObject::invokeMethod(this, [this] {
            m_settlePosted = false;
            settleShownRows();
        }, Qt::QueuedConnection);
    }
    return false;
}

void MessageLogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    useFont(option.font);
    const std::shared_ptr<QTextLayout> layout =
        wrapped(serialOf(index), index.data(Qt::DisplayRole).toString(), textWidth());
    painter->save();
    // A row may still have an estimated height smaller than its text; the clip keeps it from
    // drawing over the next row.
    painter->setClipRect(option.rect);
    painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
    layout->draw(painter, QPointF(option.rect.left() + kMarginX, option.rect.top() + kMarginY));
    painter->restore();
}

} // namespace zelkor
