/*
 * Checks how recent changes and differences between group members show on the timeline canvas. The
 * first tests fill the scene's changes state with change times, removed clips, marks and a clock
 * value, then compare the image with a plain one or with a blended colour. The others lay out a
 * group of two timelines and look at the second row's strip, header line, double click and
 * tooltip. Time is passed in as nowMs, so fading is tested without waiting.
 */
#include "paintfixture.h"
#include "timeline/canvasstyle.h"
#include "timelinefixture.h"
#include "timeline/timelinecanvas.h"

#include <QToolTip>
#include <QtTest>

using namespace zelkor;
using namespace zelkor::testfx;

namespace {

// One video row: a 1-3 s, b 4-6 s; 100 px/s from x = 150.
WorkspaceDto workspace()
{
    return oneTrack(QStringLiteral("video"), {clip("a", 1, 2), clip("b", 4, 2)});
}

// Strength becomes the alpha of the change colour, replacing whatever alpha it had, so blending
// this over a plain pixel gives the faded highlight.
QColor agentAt(double strength)
{
    QColor c = canvascolor::agentChange;
    c.setAlphaF(strength);
    return c;
}

} // namespace

class TestChangeOverlay : public QObject {
    Q_OBJECT
private slots:
    void highlightFades_data();
    void highlightFades();
    void ghostWhereAClipWasRemoved();
    void markStaysUntilCleared();
    void otherTimelinesShowNothing();
    void groupRowsShowHowMembersDiffer();
    void doubleClickOnAMemberHeaderOpensIt();
    void memberHeaderTooltipSaysItAll();
};

namespace {

// Group g: "first" a 0-2 (source m1), b 2-4 (m2); "tight" a 0-2 (m1), b' 2-3 (m2, shorter).
WorkspaceDto groupWorkspace()
{
    // Takes the clip by value, so it can set the source on a temporary and hand the copy on. The
    // sources matter because the ids of the two last clips, b and b2, differ between the
    // timelines.
    const auto sourced = [](ClipDto c, const QString &source) {
        c.sourceId = source;
        return c;
    };
    WorkspaceDto ws;
    ws.timelines.insert("first", timeline("first", "原版", {track("v", "video", {sourced(clip("a", 0, 2), "m1"),
                                                                                sourced(clip("b", 2, 2), "m2")})}));
    ws.timelines.insert("tight", timeline("tight", "紧凑版", {track("v", "video", {sourced(clip("a", 0, 2), "m1"),
                                                                                  sourced(clip("b2", 2, 1), "m2")})}));
    GroupDto g;
    g.id = "g";
    g.members = {{"first", "原版"}, {"tight", "紧凑版"}};
    ws.groups.insert("g", g);
    return ws;
}

} // namespace

// The highlight fades in a straight line over 3000 ms: strength is 1 - age / 3000, so 1500 ms
// leaves 0.5 and 3000 ms leaves nothing.
void TestChangeOverlay::highlightFades_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<double>("strength");
    QTest::addRow("just changed") << qint64(0) << 1.0;
    QTest::addRow("halfway") << qint64(1500) << 0.5;
    QTest::addRow("gone after three seconds") << qint64(3000) << 0.0;
}

void TestChangeOverlay::highlightFades()
{
    QFETCH(qint64, ageMs);
    QFETCH(double, strength);
    Scene s(workspace(), "t");
    // The plain picture is taken before any change is entered. It supplies the colour below the
    // highlight, so the test does not have to know how a clip's edge is painted.
    const QImage plain = s.render();
    s.state.changes.timelineId = "t";
    s.state.changes.changedAtMs.insert("a", 10000);
    s.state.changes.nowMs = 10000 + ageMs;
    const QImage img = s.render();
    const QRectF box = s.box(0, *s.lanes[0]->clips[0]);
    const double midY = box.center().y();
    // The outline's two pixel rings at the left edge of a; b and a's inside are untouched.
    for (const QPointF at : {QPointF(box.left(), midY), QPointF(box.left() + 1, midY)}) {
        const QColor under = px(plain, at.x(), at.y());
        // At strength 0 the pixel must be exactly the plain one.
        QCOMPARE(px(img, at.x(), at.y()), strength > 0 ? over(under, {agentAt(strength)}) : under);
    }
    QCOMPARE(px(img, box.center().x(), midY), px(plain, box.center().x(), midY));
    // Clip b has no entry in changedAtMs, so its edge stays as it was.
    const QRectF other = s.box(0, *s.lanes[0]->clips[1]);
    QCOMPARE(px(img, other.left(), midY), px(plain, other.left(), midY));
}

void TestChangeOverlay::ghostWhereAClipWasRemoved()
{
    Scene s(workspace(), "t");
    s.state.changes.timelineId = "t";
    // The ghost lies in the gap between a, which ends at 3 s, and b, which starts at 4 s, so it is
    // seen against the bare row.
    s.state.changes.ghosts.append(ChangeGhost{"r0", secondsToTicks(3.1), secondsToTicks(0.8), 10000});
    s.state.changes.nowMs = 10000;
    const QImage img = s.render();
    // A dashed outline over the empty row from 3.1 to 3.9 s (x 460 .. 540).
    const int top = int(s.top(0));
    // The outline is dashed, so a fixed pixel might fall between two dashes. The whole height of
    // the left edge is searched instead.
    QVERIFY(anyPixel(img, QRect(460, top, 2, 56), is(over(canvascolor::rowEven, {canvascolor::agentChange}))));
    QCOMPARE(px(img, 500, top + 28), canvascolor::rowEven);  // inside stays empty
    // The ghost was entered at 10000 ms, so it is now 3000 ms old and gone, like a highlight of
    // that age.
    s.state.changes.nowMs = 13000;  // faded
    QVERIFY(!anyPixel(s.render(), QRect(460, top, 2, 56), is(over(canvascolor::rowEven, {canvascolor::agentChange}))));
}

void TestChangeOverlay::markStaysUntilCleared()
{
    Scene s(workspace(), "t");
    s.state.changes.timelineId = "t";
    s.state.changes.marked.insert("b");
    s.state.changes.nowMs = 1e9;  // long after the change: only the mark is left
    const QImage img = s.render();
    const QRectF b = s.box(0, *s.lanes[0]->clips[1]);
    // The mark is opaque and sits in the clip's top left corner, so the pixel is the pure colour
    // and not a blend.
    QCOMPARE(px(img, b.left() + 1, b.top() + 1), canvascolor::agentChange);
    const QRectF a = s.box(0, *s.lanes[0]->clips[0]);
    QVERIFY(px(img, a.left() + 1, a.top() + 1) != canvascolor::agentChange);
    // Only emptying the set removes the mark; the clock has no part in it.
    s.state.changes.marked.clear();
    QVERIFY(px(s.render(), b.left() + 1, b.top() + 1) != canvascolor::agentChange);
}

void TestChangeOverlay::otherTimelinesShowNothing()
{
    Scene s(workspace(), "t");
    const QImage plain = s.render();
    // The entries name clip a, which the shown timeline does contain. The differing timelineId
    // alone must keep them out, and comparing whole images catches a trace anywhere.
    s.state.changes.timelineId = "other";
    s.state.changes.changedAtMs.insert("a", 0);
    s.state.changes.marked.insert("a");
    s.state.changes.ghosts.append(ChangeGhost{"r0", secondsToTicks(7), secondsToTicks(2), 0});
    QCOMPARE(s.render(), plain);
}

void TestChangeOverlay::groupRowsShowHowMembersDiffer()
{
    Scene s(groupWorkspace(), QString(), "g");
    QCOMPARE(s.lanes.size(), 2);
    QVERIFY(s.lanes[0]->differenceText.isEmpty());
    // The first member lasts 4 s and the second 3 s, so the text says it is 1.0 s shorter than the
    // first version. The first member is the measure and has no text of its own.
    QCOMPARE(s.lanes[1]->differenceText, QStringLiteral("比第一版：短 1.0 s"));
    // Clip a has the same source and length in both timelines and counts as shared. b2 uses the
    // source of b but lasts 1 s instead of 2, so it counts as missing from the first.
    QCOMPARE(s.lanes[1]->clipsNotInFirst, QSet<QString>{"b2"});
    const QImage img = s.render();
    // The clip the first member lacks has a strip along its bottom; the shared one has none.
    const QRectF b2 = s.box(1, *s.lanes[1]->clips[1]);
    QCOMPARE(px(img, b2.center().x(), b2.bottom() - 1), canvascolor::notInFirst);
    const QRectF a = s.box(1, *s.lanes[1]->clips[0]);
    QVERIFY(px(img, a.center().x(), a.bottom() - 1) != canvascolor::notInFirst);
    // The second header line is written in the same colour; the first row has none.
    const int top1 = int(s.top(1));
    // The second line starts about 22 px below the row's top, so the search leaves out the title
    // above it.
    QVERIFY(anyPixel(img, QRect(6, top1 + 22, 138, 20), is(canvascolor::notInFirst)));
    QVERIFY(!anyPixel(img, QRect(6, int(s.top(0)), 138, 44), is(canvascolor::notInFirst)));
}

void TestChangeOverlay::doubleClickOnAMemberHeaderOpensIt()
{
    TimelineCanvas canvas;
    canvas.resize(800, 300);
    canvas.setWorkspace(std::make_shared<const WorkspaceDto>(groupWorkspace()));
    canvas.setView(QString(), "g");
    QSignalSpy opened(&canvas, &TimelineCanvas::openTimelineRequested);
    const double y = laneTop(canvas.lanes(), 1) + 20;
    // x = 60 is inside the 150 px header, and 20 px below the top is inside the second row.
    QTest::mouseDClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(60, int(y)));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toString(), QStringLiteral("tight"));
    // On a clip it jumps to the clip as before, and opens nothing.
    QTest::mouseDClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(int(kHeaderWidth + 250), int(y)));
    QCOMPARE(opened.size(), 1);
    // The click was at 2.5 s, inside b2, and the playhead goes to the clip's start at 2 s and not
    // to the place clicked.
    QCOMPARE(canvas.playheadSeconds(), 2.0);
}

void TestChangeOverlay::memberHeaderTooltipSaysItAll()
{
    TimelineCanvas canvas;
    canvas.resize(800, 300);
    canvas.setWorkspace(std::make_shared<const WorkspaceDto>(groupWorkspace()));
    canvas.setView(QString(), "g");
    canvas.show();
    // A tooltip belongs to a window on the screen, so the canvas must be exposed before one is
    // asked for.
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    const auto askAt = [&](QPoint p) {
        // Sending the help event directly replaces resting the mouse over the header, so the test
        // does not depend on the cursor or the tooltip delay.
        QHelpEvent help(QEvent::ToolTip, p, canvas.mapToGlobal(p));
        QApplication::sendEvent(&canvas, &help);
    };
    const int y = int(laneTop(canvas.lanes(), 1) + 20);
    // A difference too long for the header's width can be read whole.
    askAt(QPoint(60, y));
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), canvas.lanes()[1]->trackName + QStringLiteral(" · 0标记\n比第一版：短 1.0 s"));
    askAt(QPoint(int(kHeaderWidth + 250), y));
    // Qt takes a tooltip down after a short delay, so this waits for it to vanish instead of
    // checking once.
    QTRY_VERIFY(!QToolTip::isVisible());
}

QTEST_MAIN(TestChangeOverlay)
#include "tst_changeoverlay.moc"
