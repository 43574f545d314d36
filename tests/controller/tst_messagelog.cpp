/*
 * Checks the message log as a user would see it, with a MessageLogController writing into a real
 * list view. Appended lines wait in the model's queue and enter the view when the event loop
 * turns, so a test appends, calls settle() and then reads rows, rectangles or pixels. Row heights
 * are compared with a separate QTextLayout that MessageLogDelegate::layoutText wraps at the same
 * width, and hasInk() looks for drawn text in the rendered viewport. The cases cover the line
 * limit, colours, batching, wrapping, line breaks, cut texts and rows scrolled into view.
 */
#include "controller/messagelogcontroller.h"
#include "controller/messagelogdelegate.h"
#include "controller/messagelogmodel.h"
#include "controller/messagelogrules.h"

#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextLayout>
#include <QtTest>

using namespace zelkor;

namespace {

// A list view that counts how often it lays its items out.
class CountingView : public QListView {
public:
    // The batching test sets this back to 0 before a burst, so it then holds the layouts caused by
    // that burst alone.
    int layouts = 0;
    void doItemsLayout() override
    {
        ++layouts;
        QListView::doItemsLayout();
    }
};

// The view is declared before the controller because the controller takes its address, and it is
// destroyed after the controller for the same reason.
struct Rig {
    CountingView view;
    MessageLogController log{&view};

    explicit Rig(int width = 320, int height = 240)
    {
        view.resize(width, height);
        view.show();
    }
    MessageLogModel *model() const { return log.model(); }
    // Lets the event loop turn until the queued lines are in the view.
    bool settle()
    {
        // Polls the queue while events are processed. The result is false if lines are still
        // queued after 5 seconds, so callers wrap it in QVERIFY.
        return QTest::qWaitFor([this] { return model()->queuedCount() == 0; }, 5000);
    }
    // The rectangle is in viewport coordinates and changes with scrolling, so take it again after
    // a scroll or resize.
    QRect rowRect(int row) const { return view.visualRect(model()->index(row, 0)); }
    QImage render()
    {
        // The image has the size of the viewport, so a rowRect() can be used in it without
        // conversion. The white fill is the background that hasInk() measures against.
        QImage image(view.viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        view.viewport()->render(&image);
        return image;
    }
};

// Both ends are included: numbered(2, 301) gives 300 lines. If first is greater than last, the
// list is empty.
QStringList numbered(int first, int last)
{
    QStringList lines;
    for (int i = first; i <= last; ++i)
        lines << QStringLiteral("[系] %1").arg(i);
    return lines;
}

// Whether any pixel of the band differs clearly from the background.
bool hasInk(const QImage &image, const QRect &band)
{
    // Parts of the band outside the image are dropped. A band wholly outside leaves nothing to
    // scan and counts as having no ink.
    const QRect area = band.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Adds up how far the three channels are from white. A pixel of (225, 225, 225) gives
            // 90 and is still background, while the system colour (139, 147, 161) gives 116 + 108
            // + 94 = 318 and counts as ink.
            if (qAbs(c.red() - 255) + qAbs(c.green() - 255) + qAbs(c.blue() - 255) > 90)
                return true;
        }
    }
    return false;
}

} // namespace

// Qt Test runs a slot once per row of the _data slot with the same name. The slots build their own
// Rig, so no log lines carry over from one row to the next.
class MessageLogTest : public QObject {
    Q_OBJECT
private slots:
    void keepsTheNewestLines_data();
    void keepsTheNewestLines();
    void linesCarryTheAuthorsColour_data();
    void linesCarryTheAuthorsColour();
    void oneInsertLayoutAndScrollPerTurn();
    void longLinesWrapWhole_data();
    void longLinesWrapWhole();
    void lineBreaksAreKept();
    void overlongTextIsCutWithItsLength();
    void rowsScrolledIntoViewAreWrappedWhole_data();
    void rowsScrolledIntoViewAreWrappedWhole();
};

void MessageLogTest::keepsTheNewestLines_data()
{
    QTest::addColumn<QList<int>>("turns");  // lines appended in each event-loop turn
    QTest::addColumn<int>("firstShown");
    QTest::addColumn<int>("lastShown");
    QTest::addRow("300 fit") << QList<int>{300} << 1 << 300;
    // The expected ranges are written for a limit of 300 lines: 300 + 1 lines end at 301 and start
    // at 301 - 300 + 1 = 2.
    QTest::addRow("the 301st drops the first") << QList<int>{300, 1} << 2 << 301;
    QTest::addRow("301 in one turn") << QList<int>{301} << 2 << 301;
    // More lines than the limit are queued before any reaches the view; 5000 - 300 + 1 = 4701 is
    // the oldest that stays.
    QTest::addRow("a flood in one turn") << QList<int>{5000} << 4701 << 5000;
    // The limit is crossed only in the third turn: 360 lines in all, so 61 to 360 remain.
    QTest::addRow("many small turns") << QList<int>{120, 120, 120} << 61 << 360;
    QTest::addRow("a few lines") << QList<int>{3} << 1 << 3;
}

void MessageLogTest::keepsTheNewestLines()
{
    QFETCH(QList<int>, turns);
    QFETCH(int, firstShown);
    QFETCH(int, lastShown);
    Rig r;
    // Runs on across the turns, so the text of a line is its position in the whole sequence.
    int n = 0;
    for (int count : turns) {
        for (int i = 0; i < count; ++i)
            r.log.appendLog(QStringLiteral("system"), QString::number(++n));
        // Lines of this turn are already part of what the log shows.
        QVERIFY(r.log.lines().size() <= kMaxLogLines);
        // Read before settle(), so the newest line is still queued here and lines() has to include
        // it.
        QCOMPARE(r.log.lines().last(), QStringLiteral("[系] %1").arg(n));
        // Ends the turn. Without this wait the next count would join the same batch, and the rows
        // with several turns would test nothing of their own.
        QVERIFY(r.settle());
    }
    const QStringList expected = numbered(firstShown, lastShown);
    // Comparing the whole list also catches a gap or a wrong order, which the size and the two end
    // rows below would miss.
    QCOMPARE(r.log.lines(), expected);
    QCOMPARE(r.model()->rowCount(), expected.size());
    QCOMPARE(r.model()->index(0, 0).data().toString(), expected.first());
    QCOMPARE(r.model()->index(r.model()->rowCount() - 1, 0).data().toString(), expected.last());
}

void MessageLogTest::linesCarryTheAuthorsColour_data()
{
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QColor>("color");
    QTest::addRow("human") << "human" << "[你] 好" << QColor(79, 195, 247);
    QTest::addRow("agent") << "agent" << "[A] 好" << QColor(38, 166, 154);
    QTest::addRow("system") << "system" << "[系] 好" << QColor(139, 147, 161);
    QTest::addRow("error") << "error" << "[!] 好" << QColor(233, 30, 99);
    // An author that is not recognised gets empty brackets and the same colour as a system line.
    QTest::addRow("other") << "robot" << "[] 好" << QColor(139, 147, 161);
}

void MessageLogTest::linesCarryTheAuthorsColour()
{
    QFETCH(QString, author);
    QFETCH(QString, line);
    QFETCH(QColor, color);
    Rig r;
    // A line of another author comes first, so the checks on row 1 fail if colours are looked up
    // for the wrong row.
    r.log.appendLog(QStringLiteral("system"), QStringLiteral("前一行"));
    r.log.appendLog(author, QStringLiteral("好"));
    // Asked before the event loop turns, so colorAt() has to answer for a line that is still
    // queued. Below, the model's ForegroundRole must give the same colour.
    QCOMPARE(r.model()->colorAt(1), color);
    QVERIFY(r.settle());
    const QModelIndex index = r.model()->index(1, 0);
    QCOMPARE(index.data().toString(), line);
    QCOMPARE(index.data(Qt::ForegroundRole).value<QBrush>().color(), color);
}

// Sends two bursts of 500 lines. The first grows the log from one line to the limit; the second
// starts with a full log, where old rows must go as new ones come. Both must cost one insert, one
// layout and one scroll.
void MessageLogTest::oneInsertLayoutAndScrollPerTurn()
{
    Rig r(320, 160);
    QVERIFY(QTest::qWaitForWindowExposed(&r.view));
    r.log.appendLog(QStringLiteral("system"), QStringLiteral("start"));
    QVERIFY(r.settle());
    // Lets work left over from the first line finish, so it is not counted in the first burst.
    QTest::qWait(0);

    for (int round = 0; round < 2; ++round) {
        // Created inside the loop, so both spies start from zero in each round.
        QSignalSpy inserted(r.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy appended(r.model(), &MessageLogModel::linesAppended);
        r.view.layouts = 0;
        for (int i = 0; i < 500; ++i)
            r.log.appendLog(QStringLiteral("agent"), QStringLiteral("第 %1 行 %2").arg(round).arg(i));
        QCOMPARE(r.model()->rowCount(), round == 0 ? 1 : kMaxLogLines);  // nothing until the turn ends
        QVERIFY(r.settle());
        // Turns the loop a few more times, so that a second insert or layout posted for later
        // would still show up in the counts.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(appended.size(), 1);
        QCOMPARE(r.view.layouts, 1);
        // Scrolled to the newest line, which is in view.
        QScrollBar *bar = r.view.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        const QRect last = r.rowRect(kMaxLogLines - 1);
        // The bottom edge of the newest row has to be inside the viewport, not just its first
        // line.
        QVERIFY(r.view.viewport()->rect().contains(last.bottomLeft()));
    }
}

// The texts differ in where they can break: at spaces, nowhere, or between Chinese characters.
// They end in a marker of their own, so the last wrapped line has something to draw.
void MessageLogTest::longLinesWrapWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("words") << QStringLiteral("the quick brown fox jumps over the lazy dog ").repeated(12)
                                  + QStringLiteral("END");
    QTest::addRow("one long word") << QStringLiteral("x").repeated(600) + QStringLiteral("END");
    QTest::addRow("chinese without spaces") << QStringLiteral("把开头三秒剪掉然后接上第二段").repeated(20)
                                                   + QStringLiteral("完");
}

void MessageLogTest::longLinesWrapWhole()
{
    QFETCH(QString, text);
    // Narrow, so the texts wrap into many lines, and high, so the bottom of the row can be seen in
    // the rendered image.
    Rig r(260, 900);
    QVERIFY(QTest::qWaitForWindowExposed(&r.view));
    r.log.appendLog(QStringLiteral("agent"), text);
    r.log.appendLog(QStringLiteral("system"), QStringLiteral("下一行"));
    QVERIFY(r.settle());
    // The log follows its newest line, so the view has to go back to row 0 before its rectangle
    // and its pixels are read.
    r.view.scrollToTop();

    const int width = r.view.viewport()->width();
    const QRect row = r.rowRect(0);
    QVERIFY(row.right() < width);
    // Tall enough for every wrapped line of the text at this width, and many lines tall.
    QTextLayout layout(QStringLiteral("[A] ") + text, r.view.font());
    const qreal needed = MessageLogDelegate::layoutText(layout, width - 2 * MessageLogDelegate::kMarginX);
    // Makes sure the text really wraps here; with a single line the height check below would prove
    // little.
    QVERIFY2(layout.lineCount() >= 3, qPrintable(QString::number(layout.lineCount())));
    QVERIFY(row.height() >= needed);
    // QRect::bottom() is the last pixel inside the rectangle, so a row that follows without a gap
    // starts one below it.
    QCOMPARE(r.rowRect(1).top(), row.bottom() + 1);

    // The end of the text is drawn: its last wrapped line, at the bottom of the row, has ink.
    const QImage image = r.render();
    const int lineHeight = int(layout.lineAt(layout.lineCount() - 1).height());
    const QRect lastBand(row.left(), row.bottom() - MessageLogDelegate::kMarginY - lineHeight + 1,
                         row.width(), lineHeight);
    QVERIFY(hasInk(image, lastBand));

    // A wider view wraps into fewer lines.
    r.view.resize(700, 900);
    // The new layout may come some turns after the resize, so this polls. The variable row still
    // holds the rectangle from the narrow view.
    QTRY_VERIFY_WITH_TIMEOUT(r.rowRect(0).height() < row.height(), 5000);
    QVERIFY(r.rowRect(0).right() < r.view.viewport()->width());
}

void MessageLogTest::lineBreaksAreKept()
{
    Rig r(400, 600);
    QVERIFY(QTest::qWaitForWindowExposed(&r.view));
    // The same kind of text without breaks gives the height of a one-line row to measure against.
    r.log.appendLog(QStringLiteral("human"), QStringLiteral("第一行 第二行"));
    r.log.appendLog(QStringLiteral("human"), QStringLiteral("第一行\n第二行\r\n第三行"));
    QVERIFY(r.settle());
    // The stored text keeps its line ends as they came, both \n and \r\n.
    QCOMPARE(r.log.lines().last(), QStringLiteral("[你] 第一行\n第二行\r\n第三行"));
    const int oneLine = r.rowRect(0).height();
    // Estimated before it is seen, measured once drawn: three lines either way.
    QTRY_VERIFY_WITH_TIMEOUT(r.rowRect(1).height() >= 3 * (oneLine - 2 * MessageLogDelegate::kMarginY), 5000);
    // With one-line rows of 24 and margins of 4, the accepted heights run from 3 * 16 = 48 to just
    // under 4 * 24 = 96.
    QVERIFY(r.rowRect(1).height() < 4 * oneLine);
    const QImage image = r.render();
    const QRect row = r.rowRect(1);
    // Takes the margins off and splits the rest into three equal bands, so that each of the three
    // lines must have drawn something in its own band.
    const int lineHeight = (row.height() - 2 * MessageLogDelegate::kMarginY) / 3;
    for (int line = 0; line < 3; ++line) {
        const QRect band(row.left(), row.top() + MessageLogDelegate::kMarginY + line * lineHeight, row.width(), lineHeight);
        QVERIFY2(hasInk(image, band), qPrintable(QString::number(line)));
    }
}

void MessageLogTest::overlongTextIsCutWithItsLength()
{
    const QString text = QStringLiteral("y").repeated(kMaxLogTextChars + 5000);
    const QString kept = text.left(kMaxLogTextChars);
    Rig r;
    r.log.appendLog(QStringLiteral("agent"), text);
    // A text of exactly the limit must come through whole and without the notice; only a longer
    // one is cut.
    r.log.appendLog(QStringLiteral("agent"), kept);
    QVERIFY(r.settle());
    QCOMPARE(r.log.lines(), QStringList({QStringLiteral("[A] ") + kept
                                             + QStringLiteral("…（共 %1 字，只显示前 %2 字）")
                                                   .arg(text.size())
                                                   .arg(kMaxLogTextChars),
                                         QStringLiteral("[A] ") + kept}));
    // What is kept is wrapped whole, far taller than the view.
    QVERIFY(r.rowRect(0).height() > 4 * r.view.viewport()->height());
}

void MessageLogTest::rowsScrolledIntoViewAreWrappedWhole_data()
{
    QTest::addColumn<QString>("move");  // how the older lines come into view
    QTest::addColumn<QSize>("size");    // of the view once they are there
    QTest::addRow("scroll bar to the top") << "top" << QSize(320, 240);
    QTest::addRow("scroll to a middle line") << "middle" << QSize(320, 240);
    QTest::addRow("wheel up a few steps") << "wheel" << QSize(320, 240);
    // The narrower width makes rows measured at 320 wrap again, so heights kept from the first
    // width would be too small.
    QTest::addRow("top, then narrower") << "top" << QSize(220, 240);
    QTest::addRow("middle, then wider") << "middle" << QSize(520, 240);
    // Nothing scrolls here; the taller view itself uncovers rows above the newest ones.
    QTest::addRow("newest lines, then much taller") << "stay" << QSize(320, 900);
}

// Lines far above the newest are wrapped only once they can be seen; then they are as tall as
// their wrapped text, follow each other without gap or overlap, and show their last line.
void MessageLogTest::rowsScrolledIntoViewAreWrappedWhole()
{
    QFETCH(QString, move);
    QFETCH(QSize, size);
    Rig r(320, 240);
    QVERIFY(QTest::qWaitForWindowExposed(&r.view));
    // Long lines of narrow and of broad letters, whose heights are hard to guess from their length.
    const QStringList longTexts = {QStringLiteral("WM").repeated(70), QStringLiteral("il1 ").repeated(90),
                                   QStringLiteral("把开头三秒剪掉然后接上第二段 cut ").repeated(8)};
    // Fills the log exactly to its limit, so nothing is dropped and row i holds line i.
    for (int i = 0; i < kMaxLogLines; ++i) {
        // Every fifth line is long and the three texts take turns: row 3 gets text 0, row 8 text
        // 2, row 13 text 1.
        const QString text = i % 5 == 3 ? QStringLiteral("第 %1 行：").arg(i) + longTexts.at(i % 3)
                                        : QStringLiteral("line %1 短").arg(i);
        r.log.appendLog(QStringLiteral("agent"), text);
    }
    QVERIFY(r.settle());
    QScrollBar *bar = r.view.verticalScrollBar();
    // Waits until the log has scrolled to its newest line; a scroll still to come could otherwise
    // undo the move below.
    QTRY_COMPARE(bar->value(), bar->maximum());

    if (move == u"top") {
        bar->setValue(0);
    } else if (move == u"middle") {
        r.view.scrollTo(r.model()->index(kMaxLogLines / 2, 0), QAbstractItemView::PositionAtTop);
    } else if (move == u"wheel") {
        for (int i = 0; i < 12; ++i) {
            // An angle delta of 120 is one notch of a common mouse wheel, and a positive value
            // scrolls up towards older lines.
            QWheelEvent wheel(QPointF(50, 50), r.view.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(r.view.viewport(), &wheel);
        }
    }
    if (size != r.view.size())
        r.view.resize(size);
    QCoreApplication::processEvents();
    QTest::qWait(50);

    // Taken after the resize, because the width the text wraps at follows the viewport.
    const int textWidth = r.view.viewport()->width() - 2 * MessageLogDelegate::kMarginX;
    // Painted before any rectangle is read, so the heights below are those of rows that have been
    // drawn.
    const QImage image = r.render();
    const int top = r.view.indexAt(QPoint(1, 0)).row();
    QVERIFY(top >= 0);
    if (move != u"stay")
        QVERIFY(top < kMaxLogLines - 20);  // far from the newest lines
    // Counts the rows compared, so that a loop that ends at once cannot pass as a success.
    int checked = 0;
    for (int row = top; row < kMaxLogLines; ++row) {
        const QRect rect = r.rowRect(row);
        if (rect.top() >= r.view.viewport()->height())
            break;
        QTextLayout layout(r.model()->index(row, 0).data().toString(), r.view.font());
        const qreal needed = MessageLogDelegate::layoutText(layout, textWidth);
        QVERIFY2(rect.height() >= needed, qPrintable(QStringLiteral("row %1").arg(row)));
        // Both margins are allowed on top of the text, plus one pixel for rounding. A text 47.5
        // high with margins of 4 may have a row of up to 56.5.
        QVERIFY2(rect.height() <= needed + 2 * MessageLogDelegate::kMarginY + 1,
                 qPrintable(QStringLiteral("row %1").arg(row)));
        if (row + 1 < kMaxLogLines)
            QCOMPARE(r.rowRect(row + 1).top(), rect.bottom() + 1);
        const int lineHeight = int(layout.lineAt(layout.lineCount() - 1).height());
        const QRect lastBand(rect.left(), rect.bottom() - MessageLogDelegate::kMarginY - lineHeight + 1,
                             rect.width(), lineHeight);
        // A last line cut off by the edge of the view is skipped, since the visible part of it may
        // hold no ink.
        if (image.rect().contains(lastBand))
            QVERIFY2(hasInk(image, lastBand), qPrintable(QStringLiteral("row %1").arg(row)));
        ++checked;
    }
    QVERIFY(checked >= 2);
}

// The views need a QApplication, which QTEST_MAIN creates in a widgets build. The moc output is
// included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(MessageLogTest)
#include "tst_messagelog.moc"
