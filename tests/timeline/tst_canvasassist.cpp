#include "dragfixture.h"
#include "paintfixture.h"
#include "timeline/canvasstyle.h"
#include "timeline/timelinecanvas.h"

#include <QSignalSpy>
#include <QtTest>

using namespace zelkor;
using namespace zelkor::testfx;

namespace {

// The server tests' project at 25 fps, 100 px/s from x = 150, rows 59 px apart from y = 26:
//   v1 P 1-2 (aP), Q 4-5; v2 (main) A 0-2, B 2-5, C 5-6; a1 aP 1-2, U 4-5; a2 aA 0-2, aB 2-5.
struct Rig {
    TimelineCanvas canvas;
    QSignalSpy ops{&canvas, &TimelineCanvas::submitOps};

    Rig()
    {
        canvas.resize(1200, 400);
        canvas.setWorkspace(std::make_shared<WorkspaceDto>(dragWorkspace(QString::fromLatin1(kFixtureTracks))));
        canvas.setView(QStringLiteral("tl"), QString());
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    }
    static int x(double t) { return int(std::lround(kHeaderWidth + t * 100)); }
    static int rowY(int row) { return 26 + row * 59 + 28; }
    Operation sent() const { return ops.isEmpty() ? Operation() : ops.last().first().value<QList<Operation>>().value(0); }
};

} // namespace

class CanvasAssistTest : public QObject {
    Q_OBJECT
private slots:
    void snapping_data();
    void snapping();
    void guideAndReadoutWhileSnapped();
    void rubberBand_data();
    void rubberBand();
    void hoverCursor_data();
    void hoverCursor();
    void dragNearTheEdgeScrolls();
};

void CanvasAssistTest::snapping_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<double>("playhead");
    QTest::addColumn<double>("pressAt");  // a time on Q's row
    QTest::addColumn<double>("releaseAt");
    QTest::addColumn<QString>("field");   // "start" or "dur" of the operation sent
    QTest::addColumn<double>("value");
    // Q 4-5 moved by 0.95 s: its start comes 5 px from C's start at 5 s on the main track.
    QTest::addRow("move snaps to another row's edge") << true << 0.0 << 4.5 << 5.45 << "start" << 5.0;
    QTest::addRow("move without snapping keeps the frame") << false << 0.0 << 4.5 << 5.45 << "start" << 4.96;
    QTest::addRow("move snaps to the playhead") << true << 7.6 << 4.5 << 8.05 << "start" << 7.6;
    QTest::addRow("9 px away does not snap") << true << 7.6 << 4.5 << 8.01 << "start" << 7.52;
    // A playhead late in a frame shows that frame: an edge snapped to it starts there.
    QTest::addRow("move snaps to the frame the playhead shows") << true << 7.5 << 4.5 << 7.95 << "start" << 7.48;
    QTest::addRow("trim snaps to the frame the playhead shows") << true << 5.5 << 4.99 << 5.45 << "dur" << 1.48;
    QTest::addRow("trim end snaps to an edge") << true << 0.0 << 4.99 << 5.94 << "dur" << 2.0;
    QTest::addRow("trim end without snapping") << false << 0.0 << 4.99 << 5.94 << "dur" << 1.96;
}

void CanvasAssistTest::snapping()
{
    QFETCH(bool, on);
    QFETCH(double, playhead);
    QFETCH(double, pressAt);
    QFETCH(double, releaseAt);
    QFETCH(QString, field);
    QFETCH(double, value);
    Rig r;
    r.canvas.setSnapping(on);
    r.canvas.setPlayhead(playhead, false);
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, QPoint(Rig::x(pressAt), Rig::rowY(0)));
    QTest::mouseMove(&r.canvas, QPoint(Rig::x((pressAt + releaseAt) / 2), Rig::rowY(0)));
    QTest::mouseMove(&r.canvas, QPoint(Rig::x(releaseAt), Rig::rowY(0)));
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, QPoint(Rig::x(releaseAt), Rig::rowY(0)));
    QCOMPARE(r.ops.size(), 1);
    const Operation op = r.sent();
    QCOMPARE(op.clipId, std::optional<QString>("Q"));
    QCOMPARE(field == "start" ? op.start.value_or(-1) : op.dur.value_or(-1), value);
}

void CanvasAssistTest::guideAndReadoutWhileSnapped()
{
    Rig r;
    // Q's start comes 5 px after C's end at 6 s.
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, QPoint(Rig::x(4.5), Rig::rowY(0)));
    QTest::mouseMove(&r.canvas, QPoint(Rig::x(5.5), Rig::rowY(0)));
    QTest::mouseMove(&r.canvas, QPoint(Rig::x(6.55), Rig::rowY(0)));
    QCOMPARE(r.canvas.dragState().snapGuide, std::optional<double>(6.0));
    QImage img(r.canvas.size(), QImage::Format_ARGB32_Premultiplied);
    r.canvas.render(&img);
    // The guide runs down the whole track area at 6 s, over the empty rows below.
    const int gx = Rig::x(6.0);
    QCOMPARE(px(img, gx, Rig::rowY(3)), over(canvascolor::rowOdd, {canvascolor::snapGuide}));
    // The readout sits above and right of the pointer, on its dark fill.
    QVERIFY(anyPixel(img, QRect(Rig::x(6.55) + 14, 27, 60, 40), [](QColor c) { return c.value() < 30; }));
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, QPoint(Rig::x(6.55), Rig::rowY(0)));
    r.canvas.render(&img);
    QVERIFY(px(img, gx, Rig::rowY(3)) != over(canvascolor::rowOdd, {canvascolor::snapGuide}));
}

void CanvasAssistTest::rubberBand_data()
{
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<QStringList>("expected");
    // From 2.5 s on v1 to 4.6 s on a1: Q, B (with aB), U; C starts after the band.
    QTest::addRow("rows and partners") << false << QStringList{"Q", "B", "aB", "U"};
    QTest::addRow("Ctrl adds to the selection") << true << QStringList{"P", "aP", "Q", "B", "aB", "U"};
}

void CanvasAssistTest::rubberBand()
{
    QFETCH(bool, ctrl);
    QFETCH(QStringList, expected);
    Rig r;
    r.canvas.selectClips({"P", "aP"}, "P");
    const Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
    QTest::mousePress(&r.canvas, Qt::LeftButton, mods, QPoint(Rig::x(2.5), Rig::rowY(0)));
    QTest::mouseMove(&r.canvas, QPoint(Rig::x(3.5), Rig::rowY(1)));
    QTest::mouseMove(&r.canvas, QPoint(Rig::x(4.6), Rig::rowY(2)));
    QStringList got = r.canvas.selectedIds();
    QCOMPARE(got, expected);
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, mods, QPoint(Rig::x(4.6), Rig::rowY(2)));
    QCOMPARE(r.canvas.selectedIds(), expected);
    QVERIFY(r.ops.isEmpty());
    QVERIFY(!r.canvas.isDragging());
    // The band leaves the playhead alone; a press that stays put moves it there at its release.
    QCOMPARE(r.canvas.playheadSeconds(), 0.0);
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, QPoint(Rig::x(2.5), Rig::rowY(0)));
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, QPoint(Rig::x(2.5), Rig::rowY(0)));
    QCOMPARE(r.canvas.playheadSeconds(), 2.5);
    QVERIFY(r.canvas.selectedIds().isEmpty());
}

void CanvasAssistTest::hoverCursor_data()
{
    QTest::addColumn<double>("at");
    QTest::addColumn<int>("shape");
    QTest::addRow("a clip's body moves") << 4.5 << int(Qt::SizeAllCursor);
    QTest::addRow("its right edge trims") << 4.97 << int(Qt::SizeHorCursor);
    QTest::addRow("its left edge trims") << 4.02 << int(Qt::SizeHorCursor);
    QTest::addRow("empty track area") << 3.0 << int(Qt::ArrowCursor);
}

void CanvasAssistTest::hoverCursor()
{
    QFETCH(double, at);
    QFETCH(int, shape);
    Rig r;
    QTest::mouseMove(&r.canvas, QPoint(Rig::x(at), Rig::rowY(0)));
    QCOMPARE(int(r.canvas.cursor().shape()), shape);
}

void CanvasAssistTest::dragNearTheEdgeScrolls()
{
    Rig r;
    r.canvas.setSnapping(false);
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, QPoint(Rig::x(4.5), Rig::rowY(0)));
    QTest::mouseMove(&r.canvas, QPoint(600, Rig::rowY(0)));
    QTest::mouseMove(&r.canvas, QPoint(1195, Rig::rowY(0)));  // 5 px inside the right edge
    // The view scrolls on its own while the pointer rests there, and the clip goes with it.
    QTRY_VERIFY(r.canvas.view().scrollSeconds > 1.0);
    const double scrolled = r.canvas.view().scrollSeconds;
    const CanvasClip *q = findLaneClip(r.canvas.lanes(), "Q");
    // Grabbed 0.5 s into it, the pointer at 10.45 s of the view's width: Q starts at 9.95 s past
    // the scroll, to the frame.
    QVERIFY2(std::abs(q->start() - (scrolled + 9.95)) <= 0.04, qPrintable(QString::number(q->start())));
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, QPoint(1195, Rig::rowY(0)));
    QCOMPARE(r.ops.size(), 1);
    QVERIFY(r.sent().start.value_or(0) > 10.0);
    // Once the gesture ends the view stays where it is.
    const double after = r.canvas.view().scrollSeconds;
    QTest::qWait(100);
    QCOMPARE(r.canvas.view().scrollSeconds, after);
}

QTEST_MAIN(CanvasAssistTest)
#include "tst_canvasassist.moc"
