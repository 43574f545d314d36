#include "paintfixture.h"
#include "timeline/canvasstyle.h"
#include "timelinefixture.h"

#include <QtTest>

using namespace zelkor;
using namespace zelkor::testfx;

namespace {

// One video row: a 1-3 s, b 4-6 s; 100 px/s from x = 150.
WorkspaceDto workspace()
{
    return oneTrack(QStringLiteral("video"), {clip("a", 1, 2), clip("b", 4, 2)});
}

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
};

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
        QCOMPARE(px(img, at.x(), at.y()), strength > 0 ? over(under, {agentAt(strength)}) : under);
    }
    QCOMPARE(px(img, box.center().x(), midY), px(plain, box.center().x(), midY));
    const QRectF other = s.box(0, *s.lanes[0]->clips[1]);
    QCOMPARE(px(img, other.left(), midY), px(plain, other.left(), midY));
}

void TestChangeOverlay::ghostWhereAClipWasRemoved()
{
    Scene s(workspace(), "t");
    s.state.changes.timelineId = "t";
    s.state.changes.ghosts.append(ChangeGhost{"r0", secondsToTicks(3.1), secondsToTicks(0.8), 10000});
    s.state.changes.nowMs = 10000;
    const QImage img = s.render();
    // A dashed outline over the empty row from 3.1 to 3.9 s (x 460 .. 540).
    const int top = int(s.top(0));
    QVERIFY(anyPixel(img, QRect(460, top, 2, 56), is(over(canvascolor::rowEven, {canvascolor::agentChange}))));
    QCOMPARE(px(img, 500, top + 28), canvascolor::rowEven);  // inside stays empty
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
    QCOMPARE(px(img, b.left() + 1, b.top() + 1), canvascolor::agentChange);
    const QRectF a = s.box(0, *s.lanes[0]->clips[0]);
    QVERIFY(px(img, a.left() + 1, a.top() + 1) != canvascolor::agentChange);
    s.state.changes.marked.clear();
    QVERIFY(px(s.render(), b.left() + 1, b.top() + 1) != canvascolor::agentChange);
}

void TestChangeOverlay::otherTimelinesShowNothing()
{
    Scene s(workspace(), "t");
    const QImage plain = s.render();
    s.state.changes.timelineId = "other";
    s.state.changes.changedAtMs.insert("a", 0);
    s.state.changes.marked.insert("a");
    s.state.changes.ghosts.append(ChangeGhost{"r0", secondsToTicks(7), secondsToTicks(2), 0});
    QCOMPARE(s.render(), plain);
}

QTEST_MAIN(TestChangeOverlay)
#include "tst_changeoverlay.moc"
