/*
 * Checks the editing helpers of the timeline as plain calls with numbers or small workspaces, with
 * no widget or drag. Snapping pulls a time to a nearby target within a pixel distance, so its
 * reach in seconds depends on the zoom. The other tests cover timecode text, scroll speed near the
 * edges of the track area and the choice of clips inside a band. Each test builds its own input,
 * so the order of the tests does not matter.
 */
#include "timeline/editassist.h"
#include "timelinefixture.h"

#include <QtTest>

using namespace zelkor;

class TestEditAssist : public QObject {
    Q_OBJECT
private slots:
    void snapMove_data();
    void snapMove();
    void snapEdge_data();
    void snapEdge();
    void targetsFromRows();
    void timecode_data();
    void timecode();
    void autoScroll_data();
    void autoScroll();
    void rubberBand_data();
    void rubberBand();
};

void TestEditAssist::snapMove_data()
{
    QTest::addColumn<double>("pps");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("guide");  // -1: none
    // Targets 0, 5 and 10 s. At 100 px/s the tolerance is 0.08 s, at 10 px/s 0.8 s.
    QTest::addRow("start within 8 px") << 100.0 << 4.95 << 2.0 << 5.0 << 5.0;
    // The end at 9.95 snaps to 10, so the start moves by the same 0.05 to 8. The guide marks the
    // target, not the start.
    QTest::addRow("end within 8 px") << 100.0 << 7.95 << 2.0 << 8.0 << 10.0;
    // In doubles 5.08 - 5 comes out slightly above 0.08, so the limit has to allow for rounding.
    QTest::addRow("exactly 8 px") << 100.0 << 5.08 << 2.0 << 5.0 << 5.0;
    QTest::addRow("9 px away stays") << 100.0 << 5.09 << 2.0 << 5.09 << -1.0;
    QTest::addRow("to 0") << 100.0 << 0.05 << 1.0 << 0.0 << 0.0;
    // The start is 0.03 from 5, but the end at 10.02 is only 0.02 from 10, so the clip moves back
    // by 0.02.
    QTest::addRow("nearer edge wins") << 100.0 << 4.97 << 5.05 << 4.95 << 10.0;
    QTest::addRow("zoomed out reaches further") << 10.0 << 4.3 << 2.0 << 5.0 << 5.0;
    QTest::addRow("zoomed in reaches less") << 1000.0 << 4.99 << 2.0 << 4.99 << -1.0;
}

void TestEditAssist::snapMove()
{
    QFETCH(double, pps);
    QFETCH(double, start);
    QFETCH(double, length);
    QFETCH(double, expected);
    QFETCH(double, guide);
    // The targets are given out of order, so the lookup can't count on the caller to sort them.
    const SnapTargets targets(std::vector<double>{10, 0, 5});
    // Inside the class the plain name would find the test slot, so the namespace is needed to
    // reach the function under test.
    const Snapped s = zelkor::snapMove(targets, start, length, pps);
    QCOMPARE(s.value, expected);
    QCOMPARE(s.guide.value_or(-1), guide);
}

void TestEditAssist::snapEdge_data()
{
    QTest::addColumn<double>("edge");
    QTest::addColumn<double>("expected");
    QTest::addRow("onto a target") << 9.93 << 10.0;
    QTest::addRow("between targets") << 7.5 << 7.5;
    QTest::addRow("just below 0 snaps up") << -0.05 << 0.0;
}

void TestEditAssist::snapEdge()
{
    QFETCH(double, edge);
    QFETCH(double, expected);
    const SnapTargets targets(std::vector<double>{0, 5, 10});
    QCOMPARE(zelkor::snapEdge(targets, edge, 100).value, expected);
}

void TestEditAssist::targetsFromRows()
{
    // a 0-2 and its partner s 0-2 move; b 3-4 on another row and the playhead at 6.5 stay.
    WorkspaceDto ws;
    // The link is set on both clips, each naming the other.
    ClipDto a = testfx::clip("a", 0, 2);
    a.linkId = "s";
    ClipDto s = testfx::clip("s", 0, 2, "audio");
    s.linkId = "a";
    ws.timelines.insert("t", testfx::timeline("t", "t", {testfx::track("v1", "video", {a}),
                                                          testfx::track("v2", "video", {testfx::clip("b", 3, 1)}),
                                                          testfx::track("a1", "audio", {s})}));
    CanvasLayout layout = buildCanvasLanes(ws, "t", QString());
    // The ids given here are the moving clips, whose edges are left out.
    const SnapTargets targets(layout.lanes(), {"a", "s"}, 6.5);
    QCOMPARE(targets.nearest(2.05, 0.1), std::nullopt);  // the moving clips' own edges are no targets
    QCOMPARE(targets.nearest(3.05, 0.1), std::optional<double>(3.0));
    QCOMPARE(targets.nearest(4.02, 0.1), std::optional<double>(4.0));
    QCOMPARE(targets.nearest(6.45, 0.1), std::optional<double>(6.5));
    // Time 0 is a target of its own: a and s start there too, but they are excluded.
    QCOMPARE(targets.nearest(0.01, 0.1), std::optional<double>(0.0));
}

void TestEditAssist::timecode_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delta");
    QTest::addRow("zero at 25") << 0.0 << 25.0 << "00:00:00:00" << "+0:00:00:00";
    QTest::addRow("one second one frame at 25") << 1.04 << 25.0 << "00:00:01:01" << "+0:00:01:01";
    // Half a second is 12.5 frames, and the part frame is cut off, giving 12.
    QTest::addRow("hours at 25") << 3661.5 << 25.0 << "01:01:01:12" << "+1:01:01:12";
    QTest::addRow("last frame of a second at 30") << 29.0 / 30.0 << 30.0 << "00:00:00:29" << "+0:00:00:29";
    // A position can't be negative and shows zero, while the delta keeps its sign: 35 frames are 1
    // s and 5 frames.
    QTest::addRow("negative at 30") << -(1 + 5.0 / 30.0) << 30.0 << "00:00:00:00" << "-0:00:01:05";
    // Frame 1800 would be 1:00;00 at a plain 30 per second, but labels 00 and 01 are skipped, so
    // it reads ;02. The semicolon marks this way of counting.
    QTest::addRow("29.97 skips frames 0 and 1 of a minute") << 1800 * 1001.0 / 30000.0 << 30000.0 / 1001.0
                                                           << "00:01:00;02" << "+0:01:00;02";
    // Ten minutes at 30 are 18000 labels; nine of the minutes skip two each, which leaves 17982
    // frames.
    QTest::addRow("29.97 keeps them every tenth minute") << 17982 * 1001.0 / 30000.0 << 30000.0 / 1001.0
                                                        << "00:10:00;00" << "+0:10:00;00";
    // An hour skips two labels in 54 of its minutes, so 108000 - 108 = 107892 frames.
    QTest::addRow("29.97 an hour of frames is an hour") << 107892 * 1001.0 / 30000.0 << 30000.0 / 1001.0
                                                       << "01:00:00;00" << "+1:00:00;00";
}

void TestEditAssist::timecode()
{
    QFETCH(double, seconds);
    QFETCH(double, fps);
    QFETCH(QString, text);
    QFETCH(QString, delta);
    QCOMPARE(formatTimecode(seconds, fps), text);
    QCOMPARE(formatTimecodeDelta(seconds, fps), delta);
}

void TestEditAssist::autoScroll_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    // Track area 150..1150.
    QTest::addRow("middle") << 600.0 << 0.0;
    QTest::addRow("just outside the left zone") << 180.0 << 0.0;
    // The zone is 30 px wide and the speed grows to 24. One pixel in gives 0.8, which becomes a
    // whole pixel.
    QTest::addRow("entering the left zone") << 179.0 << -1.0;
    // 15 of 30 px into the zone gives half of 24.
    QTest::addRow("halfway in the right zone") << 1135.0 << 12.0;
    QTest::addRow("at the right edge") << 1150.0 << 24.0;
    // Far outside the area the speed stays at the 24 it reaches on the edge.
    QTest::addRow("past the left edge, capped") << 50.0 << -24.0;
}

void TestEditAssist::autoScroll()
{
    QFETCH(double, x);
    QFETCH(double, expected);
    QCOMPARE(autoScrollPixels(x, 150, 1150), expected);
}

void TestEditAssist::rubberBand_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<double>("t0");
    QTest::addColumn<double>("t1");
    QTest::addColumn<QString>("ids");
    // s lies on another row but follows its partner a directly in the result, ahead of b.
    QTest::addRow("one row, touching two") << 0 << 0 << 1.5 << 3.5 << "a s b";
    QTest::addRow("edges that only meet do not count") << 0 << 0 << 2.0 << 3.0 << "";
    QTest::addRow("a picture brings its sound") << 0 << 0 << 0.0 << 1.0 << "a s";
    // Rows and times may come in reverse order. The result still runs from the upper row down: c,
    // then s with its partner a.
    QTest::addRow("two rows, dragged up and left") << 2 << 1 << 5.0 << 0.5 << "c s a";
    // Only rows 0 to 2 exist, so 1 to 9 covers the last two. Picture a comes in through s.
    QTest::addRow("rows past the end are ignored") << 1 << 9 << 0.0 << 100.0 << "c s a";
}

void TestEditAssist::rubberBand()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(double, t0);
    QFETCH(double, t1);
    QFETCH(QString, ids);
    WorkspaceDto ws;
    ClipDto a = testfx::clip("a", 0, 2);
    a.linkId = "s";
    ClipDto s = testfx::clip("s", 0, 2, "audio");
    s.linkId = "a";
    ws.timelines.insert("t", testfx::timeline("t", "t", {testfx::track("v1", "video", {a, testfx::clip("b", 3, 1)}),
                                                          testfx::track("v2", "video", {testfx::clip("c", 4, 1)}),
                                                          testfx::track("a1", "audio", {s})}));
    CanvasLayout layout = buildCanvasLanes(ws, "t", QString());
    QCOMPARE(clipsInBand(layout.lanes(), first, last, t0, t1).join(' '), ids);
}

QTEST_GUILESS_MAIN(TestEditAssist)
#include "tst_editassist.moc"
