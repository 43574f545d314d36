// Mouse, wheel and keys on an offscreen canvas showing the fixture timeline:
//   row 0 v1: P 1-2, Q 4-5   row 1 v2 (main): A 0-2, B 2-5, C 5-6   row 2 a1: aP 1-2, U 4-5
//   row 3 a2: aA 0-2, aB 2-5   at 100 px/s, so time t lies at x = 150 + 100 t.
#include "dragfixture.h"

#include "timeline/canvasinput.h"
#include "timeline/canvasstyle.h"
#include "timeline/timelinecanvas.h"
#include "timeline/timelinepanel.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace zelkor;
using namespace zelkor::testfx;

namespace {

// Built during static initialisation. The pointer it reads is a constant set in another source
// file, so it already holds its value by then.
const QString kFixture = QString::fromLatin1(kFixtureTracks);

// The track area begins at y 26 and rows repeat every 59 px, so row 0 gives 54 and row 1 gives
// 113. This holds while the rows are not scrolled.
int rowMid(int row)
{
    return int(26 + row * 59 + 28);
}

// A shown canvas with a spy on each signal the tests read. The spies take the canvas's address, so
// it must be declared first; members are destroyed in reverse, so the spies go before it.
struct Rig {
    TimelineCanvas canvas;
    QSignalSpy playhead{&canvas, &TimelineCanvas::playheadMoved};
    QSignalSpy selection{&canvas, &TimelineCanvas::selectionChanged};
    QSignalSpy ops{&canvas, &TimelineCanvas::submitOps};
    QSignalSpy status{&canvas, &TimelineCanvas::statusMessage};

    explicit Rig(const QString &tracks = kFixture)
    {
        // 800 px less the 150 px header leaves 650 px of time, which is 6.5 s at 100 px/s. The
        // whole fixture, ending at 6 s, is in view without scrolling.
        canvas.resize(800, 400);
        // The drag rules are tested on their own; snapping has tests of its own below.
        canvas.setSnapping(false);
        canvas.setWorkspace(std::make_shared<WorkspaceDto>(dragWorkspace(tracks)));
        canvas.setView(QStringLiteral("tl"), QString());
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    }
    // Reads the current layout, so a point needed after a drag has begun must be taken before the
    // press. P 1-2 gives x 300, y 54. The id must be on a row, because the result is dereferenced
    // at once.
    QPoint middleOf(const QString &id) const
    {
        const CanvasClip *c = findLaneClip(canvas.lanes(), id);
        return {int(canvas.xAtTime((c->start() + c->end()) / 2)), rowMid(laneIndexOf(canvas.state(), id))};
    }
    QString layout() const { return layoutText(canvas.lanes()); }
    // Clicks written "B", "shift:C", "ctrl:A", "drag:B", "ctrl-drag:A".
    void click(const QString &gesture)
    {
        // A gesture without a colon has no prefix, and section -1 is then the whole string, the
        // clip id. "ctrl-drag:A" matches both the "ctrl" start and the "drag" end tested below.
        const QString how = gesture.contains(QLatin1Char(':')) ? gesture.section(QLatin1Char(':'), 0, 0) : QString();
        const QPoint p = middleOf(gesture.section(QLatin1Char(':'), -1));
        Qt::KeyboardModifiers mods;
        if (how.startsWith(QLatin1String("shift")))
            mods |= Qt::ShiftModifier;
        if (how.startsWith(QLatin1String("ctrl")))
            mods |= Qt::ControlModifier;
        QTest::mousePress(&canvas, Qt::LeftButton, mods, p);
        // 10 px is well past the 4 px at which a press turns into a drag. A plain click is
        // released exactly where it was pressed.
        if (how.endsWith(QLatin1String("drag")))
            QTest::mouseMove(&canvas, p + QPoint(10, 0));
        QTest::mouseRelease(&canvas, Qt::LeftButton, mods, p + (how.endsWith(QLatin1String("drag")) ? QPoint(10, 0) : QPoint()));
    }
    // Sends the event directly, so a test fixes both axes of the turn and the modifiers itself. A
    // turn of 120 is one notch of a common wheel; the pixel delta stays empty.
    void wheel(QPoint turn, Qt::KeyboardModifiers mods, QPointF at = QPointF(400, 100))
    {
        QWheelEvent ev(at, canvas.mapToGlobal(at), QPoint(), turn, Qt::NoButton, mods,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(&canvas, &ev);
    }
};

} // namespace

// Each test takes its rows from the function of the same name ending in _data, where there is one,
// and builds a new canvas, so no selection, scroll or playhead carries over from one row to the
// next.
class CanvasInputTest : public QObject {
    Q_OBJECT
private slots:
    void press_data();
    void press();
    void dragThreshold_data();
    void dragThreshold();
    void selection_data();
    void selection();
    void doubleClickJumpsToClipStart();
    void overlappingClipsAnswerAsPainted();
    void groupRowOnlyMovesPlayhead();
    void wheel_data();
    void wheel();
    void cancel_data();
    void cancel();
    void release_data();
    void release();
    void panAndScrub();
    void relayoutEndsGesture();
    void scrollBarsFollowTheView();
};

// The mode is the one expected right after the press; the signal count and playhead are those
// after the release at the same point. All presses at y 50 fall on row 0, where P spans x 250 to
// 350.
void CanvasInputTest::press_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("playheadSignals");
    QTest::addColumn<double>("playhead");
    // The playhead stands at 3 s (x 450).
    QTest::addRow("y 25 is the ruler: scrub") << QPoint(600, 25) << int(DragMode::Scrub) << 1 << 4.5;
    QTest::addRow("y 26 is the track area: a rubber band may follow") << QPoint(500, 26) << int(DragMode::Band) << 1 << 3.5;
    // Grabbing does not make the playhead jump to the pointer: x 454 would be 3.04 s, yet it stays
    // at 3 and signals nothing.
    QTest::addRow("4 px right of the playhead grabs it") << QPoint(454, 50) << int(DragMode::Scrub) << 0 << 3.0;
    QTest::addRow("4 px left of the playhead grabs it") << QPoint(446, 50) << int(DragMode::Scrub) << 0 << 3.0;
    QTest::addRow("5 px beside it acts on what lies there") << QPoint(455, 50) << int(DragMode::Band) << 1 << 3.05;
    QTest::addRow("6 px into a clip is its left edge") << QPoint(256, 50) << int(DragMode::TrimStart) << 0 << 3.0;
    QTest::addRow("7 px into a clip moves it") << QPoint(257, 50) << int(DragMode::Move) << 0 << 3.0;
    QTest::addRow("6 px before a clip's end is its right edge") << QPoint(344, 50) << int(DragMode::TrimEnd) << 0 << 3.0;
    QTest::addRow("7 px before a clip's end moves it") << QPoint(343, 50) << int(DragMode::Move) << 0 << 3.0;
    QTest::addRow("header column pans") << QPoint(100, 50) << int(DragMode::Pan) << 0 << 3.0;
    // The four rows end at y 26 + 4 * 59 = 262, so y 390 is below them all.
    QTest::addRow("below every row moves the playhead") << QPoint(700, 390) << int(DragMode::Band) << 1 << 5.5;
}

void CanvasInputTest::press()
{
    QFETCH(QPoint, pos);
    QFETCH(int, mode);
    QFETCH(int, playheadSignals);
    QFETCH(double, playhead);
    Rig r;
    r.canvas.setPlayhead(3, false);
    // With U selected beforehand, a press that clears the selection can be told from one that
    // leaves it or picks another clip.
    r.canvas.selectClips({QStringLiteral("U")}, QStringLiteral("U"));
    r.selection.clear();
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, pos);
    // Read before the release, which ends the gesture.
    QCOMPARE(int(r.canvas.dragState().mode), mode);
    // A press on empty track area also clears the selection.
    QCOMPARE(r.canvas.selectedIds().isEmpty(), mode == int(DragMode::Band));
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, pos);
    // Empty track area moves the playhead when the press turns out to be a click.
    QCOMPARE(r.playhead.count(), playheadSignals);
    QCOMPARE(r.canvas.playheadSeconds(), playhead);
    if (playheadSignals > 0)
        QCOMPARE(r.playhead.first(), (QVariantList{playhead, true}));
    QVERIFY(!r.canvas.isDragging());
    // Presses on a clip or its edges were released without moving, so they must not send an edit.
    QCOMPARE(r.ops.count(), 0);
}

// One frame at 25 fps is 0.04 s, or 4 px here. In the last row the pointer is 4.24 px away, so the
// drag starts; its 3 px sideways are 0.03 s, which rounds to one frame and puts P at 1.04.
void CanvasInputTest::dragThreshold_data()
{
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QString>("row");
    QTest::addRow("3 px does nothing") << QPoint(3, 0) << false << "v1=P@1-2 Q@4-5";
    QTest::addRow("4 px starts the drag") << QPoint(4, 0) << true << "v1=P@1.04-2.04 Q@4-5";
    QTest::addRow("4 px straight down starts it too") << QPoint(0, 4) << true << "v1=P@1-2 Q@4-5";
    QTest::addRow("3 px both ways is 4.2 px away") << QPoint(3, 3) << true << "v1=P@1.04-2.04 Q@4-5";
}

void CanvasInputTest::dragThreshold()
{
    QFETCH(QPoint, by);
    QFETCH(bool, moved);
    QFETCH(QString, row);
    Rig r;
    const QPoint p = r.middleOf(QStringLiteral("P"));
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, p);
    QTest::mouseMove(&r.canvas, p + by);
    QCOMPARE(r.canvas.dragState().moved, moved);
    // Limited to v1, because the linked aP on a1 follows P and would change the full text as well.
    QCOMPARE(layoutText(r.canvas.lanes(), {QStringLiteral("v1")}), row);
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, p + by);
    // One batch is expected from every drag that started, even the straight-down one that leaves P
    // at 1-2.
    QCOMPARE(r.ops.count(), moved ? 1 : 0);
}

// Each row plays its clicks in order on a new canvas. A is linked to aA and P to aP, while C and Q
// have no partner; Q lies on another row than A.
void CanvasInputTest::selection_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("primary");
    QTest::addRow("click selects the clip and its partner") << QStringList{"A"} << QStringList{"A", "aA"} << "A";
    QTest::addRow("click on an unlinked clip") << QStringList{"C"} << QStringList{"C"} << "C";
    QTest::addRow("shift range in a row, partners not added")
        << QStringList{"A", "shift:C"} << QStringList{"A", "B", "C"} << "C";
    QTest::addRow("shift range backwards is in row order")
        << QStringList{"C", "shift:A"} << QStringList{"A", "B", "C"} << "A";
    QTest::addRow("shift across rows selects only that clip")
        << QStringList{"A", "shift:Q"} << QStringList{"Q"} << "Q";
    // Only A is taken out, although a plain click had added both: its partner aA stays and takes
    // over as primary.
    QTest::addRow("ctrl-click toggles off, the last one left becomes primary")
        << QStringList{"A", "ctrl:A"} << QStringList{"aA"} << "aA";
    QTest::addRow("ctrl-click on an unselected clip adds it")
        << QStringList{"A", "ctrl:C"} << QStringList{"A", "aA", "C"} << "C";
    QTest::addRow("ctrl-click adds a clip with its partner")
        << QStringList{"C", "ctrl:P"} << QStringList{"C", "P", "aP"} << "P";
    QTest::addRow("ctrl-drag keeps the selection") << QStringList{"A", "ctrl-drag:A"} << QStringList{"A", "aA"} << "A";
    QTest::addRow("click one of three selected keeps only it")
        << QStringList{"A", "shift:C", "B"} << QStringList{"B"} << "B";
    // Set against the row above: on a clip that is already selected, releasing in place narrows
    // the selection to it, while dragging keeps the group. The primary also stays C, not the
    // dragged B.
    QTest::addRow("drag one of three selected keeps all three")
        << QStringList{"A", "shift:C", "drag:B"} << QStringList{"A", "B", "C"} << "C";
}

void CanvasInputTest::selection()
{
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, selected);
    QFETCH(QString, primary);
    Rig r;
    for (const QString &c : clicks)
        r.click(c);
    // Lists compare element by element, so the order in which clips were added or ranged is
    // checked as well.
    QCOMPARE(r.canvas.selectedIds(), selected);
    QCOMPARE(r.canvas.primaryClipId(), primary);
    QVERIFY(r.selection.count() >= 1);
}

void CanvasInputTest::doubleClickJumpsToClipStart()
{
    Rig r;
    QTest::mouseDClick(&r.canvas, Qt::LeftButton, {}, r.middleOf(QStringLiteral("Q")));
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, r.middleOf(QStringLiteral("Q")));
    QVERIFY(r.playhead.count() >= 1);
    // Only the last signal is checked, so earlier ones from the same double-click are allowed. The
    // extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(r.playhead.last(), (QVariantList{4.0, false}));
    QCOMPARE(r.canvas.playheadSeconds(), 4.0);
    QVERIFY(!r.canvas.isDragging());
    QCOMPARE(r.ops.count(), 0);
}

// A row paints its clips in list order: where two overlap, the later one is on top, and a click
// or double-click there means that one.
void CanvasInputTest::overlappingClipsAnswerAsPainted()
{
    // X and Y share 2-3 s. The empty v1 holds row 0, so the audio clips lie on row 1.
    Rig r(QStringLiteral("v1:video; a1:audio X@1-3/mm1 Y@2-4/mm2"));
    const QPoint overlap(int(r.canvas.xAtTime(2.5)), rowMid(1));
    QTest::mouseClick(&r.canvas, Qt::LeftButton, {}, overlap);
    QCOMPARE(r.canvas.selectedIds(), QList<QString>{"Y"});
    QTest::mouseDClick(&r.canvas, Qt::LeftButton, {}, overlap);
    // Y starts at 2; a double-click answered by X would have given 1.
    QCOMPARE(r.canvas.playheadSeconds(), 2.0);
    // At 1.5 s only X is there, so being listed earlier does not stop it from being hit where
    // nothing covers it.
    QTest::mouseClick(&r.canvas, Qt::LeftButton, {}, QPoint(int(r.canvas.xAtTime(1.5)), rowMid(1)));
    QCOMPARE(r.canvas.selectedIds(), QList<QString>{"X"});
}

void CanvasInputTest::groupRowOnlyMovesPlayhead()
{
    Rig r;
    // A group holding the same timeline is added to a copy of the snapshot, and the view is then
    // set by group id instead of timeline id.
    WorkspaceDto ws = dragWorkspace(kFixture);
    GroupDto g;
    g.id = QStringLiteral("g");
    GroupMemberDto m;
    m.timelineId = QStringLiteral("tl");
    g.members = {m};
    ws.groups.insert(g.id, g);
    r.canvas.setWorkspace(std::make_shared<WorkspaceDto>(ws));
    r.canvas.setView(QString(), QStringLiteral("g"));
    r.canvas.selectClips({QStringLiteral("A")}, QStringLiteral("A"));
    // Drops what the setup itself signalled, so the count below belongs to the press alone.
    r.selection.clear();
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, QPoint(int(r.canvas.xAtTime(1)), rowMid(0) - 6));
    // Checked with the button still down: here the playhead moves on the press, whereas on empty
    // track area it waits for the release.
    QCOMPARE(r.playhead.count(), 1);
    QCOMPARE(r.canvas.playheadSeconds(), 1.0);
    QVERIFY(!r.canvas.isDragging());
    QCOMPARE(r.selection.count(), 0);
    QCOMPARE(r.canvas.selectedIds(), QList<QString>{"A"});
}

// Each row sets scale and scroll, sends one wheel event with the pointer at x 400, and states all
// three view values afterwards, so a turn that should change one of them is also shown to leave
// the others alone.
void CanvasInputTest::wheel_data()
{
    QTest::addColumn<int>("mods");
    QTest::addColumn<QPoint>("turn");
    QTest::addColumn<double>("pps");
    QTest::addColumn<double>("scrollSeconds");
    QTest::addColumn<double>("scrollY");
    QTest::addColumn<double>("wantPps");
    QTest::addColumn<double>("wantSeconds");
    QTest::addColumn<double>("wantY");
    const int alt = Qt::AltModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    // A sixth of the visible time: 650 px at 100 px/s is 6.5 s, so one notch scrolls about 1.083
    // s.
    const double sixth = 650.0 / 100 / 6;
    QTest::addRow("alt up at 2000 px/s stays at 2000") << alt << QPoint(0, 120) << 2000.0 << 0.0 << 0.0 << 2000.0 << 0.0 << 0.0;
    // The time under the pointer, 2.5 s, must stay at x 400. At 115 px/s the 250 px left of it
    // cover 2.174 s, so the view has to start at 0.326 s.
    QTest::addRow("alt up zooms in at the pointer") << alt << QPoint(0, 120) << 100.0 << 0.0 << 0.0 << 115.0 << 2.5 - 2.5 / 1.15 << 0.0;
    QTest::addRow("alt down at 0.5 px/s stays at 0.5") << alt << QPoint(0, -120) << 0.5 << 0.0 << 0.0 << 0.5 << 0.0 << 0.0;
    QTest::addRow("plain up at scrollY 0 stays at 0") << 0 << QPoint(0, 120) << 100.0 << 0.0 << 0.0 << 100.0 << 0.0 << 0.0;
    // The rows take 236 px of a 374 px track area and the scroll still reaches 40: the canvas does
    // not hold it back when everything fits.
    QTest::addRow("plain down scrolls the rows 40 px") << 0 << QPoint(0, -120) << 100.0 << 0.0 << 0.0 << 100.0 << 0.0 << 40.0;
    QTest::addRow("plain up from 30 stops at 0") << 0 << QPoint(0, 120) << 100.0 << 0.0 << 30.0 << 100.0 << 0.0 << 0.0;
    QTest::addRow("shift up scrolls a sixth toward 0") << shift << QPoint(0, 120) << 100.0 << 5.0 << 0.0 << 100.0 << 5 - sixth << 0.0;
    QTest::addRow("ctrl down scrolls a sixth on") << ctrl << QPoint(0, -120) << 100.0 << 0.0 << 0.0 << 100.0 << sixth << 0.0;
    QTest::addRow("shift up near 0 stops at 0") << shift << QPoint(0, 120) << 100.0 << 0.5 << 0.0 << 100.0 << 0.0 << 0.0;
    QTest::addRow("no vertical turn is ignored") << 0 << QPoint(0, 0) << 100.0 << 1.0 << 80.0 << 100.0 << 1.0 << 80.0;
    // Zooming out about 2.5 s would put the view's start at 2.5 - 2.875 = -0.375 s, so it is held
    // at 0.
    QTest::addRow("alt turn reported as horizontal still zooms")
        << alt << QPoint(-120, 0) << 100.0 << 0.0 << 0.0 << 100 / 1.15 << 0.0 << 0.0;
    QTest::addRow("horizontal turn without alt is ignored")
        << shift << QPoint(-120, 0) << 100.0 << 1.0 << 0.0 << 100.0 << 1.0 << 0.0;
}

void CanvasInputTest::wheel()
{
    QFETCH(int, mods);
    QFETCH(QPoint, turn);
    QFETCH(double, pps);
    QFETCH(double, scrollSeconds);
    QFETCH(double, scrollY);
    QFETCH(double, wantPps);
    QFETCH(double, wantSeconds);
    QFETCH(double, wantY);
    Rig r;
    // zoomAt takes a factor, hence the division by the current scale. The scroll is set after it,
    // because zooming can shift the view's start.
    r.canvas.zoomAt(0, pps / r.canvas.view().pixelsPerSecond);
    r.canvas.setScrollSeconds(scrollSeconds);
    r.canvas.setScrollY(scrollY);
    QCOMPARE(r.canvas.view().pixelsPerSecond, pps);
    // The pointer at x 400 is 2.5 s into the view at 100 px/s.
    r.wheel(turn, Qt::KeyboardModifiers(mods));
    QCOMPARE(r.canvas.view().pixelsPerSecond, wantPps);
    // An absolute tolerance, because QCOMPARE on doubles is relative and several expected values
    // are 0, where even a tiny residue would fail.
    QVERIFY2(qAbs(r.canvas.view().scrollSeconds - wantSeconds) < 1e-9,
             qPrintable(QString::number(r.canvas.view().scrollSeconds, 'g', 17)));
    QCOMPARE(r.canvas.view().scrollY, wantY);
}

// Pressing 2 px inside the end falls within the 6 px edge zone and trims; 50 px inside is the
// middle of a 1 s clip and moves it. A step of 59 px down is one row.
void CanvasInputTest::cancel_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("edgeOffset");  // press this far left of the clip's end
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<QString>("how");
    QTest::addRow("escape during a main-track trim") << "B" << 2 << QPoint(-102, 0) << "escape";
    QTest::addRow("leaving during a main-track trim") << "B" << 2 << QPoint(-102, 0) << "leave";
    QTest::addRow("escape during a move to another row") << "P" << 50 << QPoint(200, 59) << "escape";
    QTest::addRow("escape during a main-track move") << "C" << 50 << QPoint(-500, 0) << "escape";
    QTest::addRow("pointer held past the canvas edge during a move") << "C" << 50 << QPoint(-500, 0) << "outside";
}

void CanvasInputTest::cancel()
{
    QFETCH(QString, clip);
    QFETCH(int, edgeOffset);
    QFETCH(QPoint, by);
    QFETCH(QString, how);
    Rig r;
    // 20 s lies at x 2150, off the 800 px canvas, so no press here can grab the playhead instead
    // of the clip.
    r.canvas.setPlayhead(20, false);
    const QString before = r.layout();
    const CanvasClip *c = findLaneClip(r.canvas.lanes(), clip);
    const QPoint p(int(r.canvas.xAtTime(c->end())) - edgeOffset, rowMid(laneIndexOf(r.canvas.state(), clip)));
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, p);
    QTest::mouseMove(&r.canvas, p + by);
    // Makes sure the preview really changed the rows; without this, the check that they come back
    // would pass even if the drag had never begun.
    QVERIFY(r.layout() != before);
    const QList<QString> selected = r.canvas.selectedIds();
    if (how == QLatin1String("leave")) {
        QEvent ev(QEvent::Leave);
        QApplication::sendEvent(&r.canvas, &ev);
    } else if (how == QLatin1String("outside")) {
        // The button is still held here: going 5 px below the canvas is enough to drop the
        // gesture.
        QTest::mouseMove(&r.canvas, QPoint(400, r.canvas.height() + 5));
    } else {
        QTest::keyClick(&r.canvas, Qt::Key_Escape);
    }
    QVERIFY(!r.canvas.isDragging());
    QCOMPARE(r.layout(), before);
    QCOMPARE(r.canvas.selectedIds(), selected);  // the press's selection stays
    // The button comes up after the gesture is gone, and that late release must send no edit and
    // show no message.
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, p + by);
    QCOMPARE(r.ops.count(), 0);
    QCOMPARE(r.status.count(), 0);
}

void CanvasInputTest::release_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QPoint>("to");       // pointer at release, from the clip's middle
    QTest::addColumn<QString>("op");      // "type start trackId", empty: none sent
    QTest::addColumn<QString>("layout");  // rows after the release
    QTest::addColumn<QString>("status");
    // Laid out from a new snapshot, so the expected text does not depend on the canvas under test.
    const QString untouched = layoutText(buildCanvasLanes(dragWorkspace(kFixture), "tl", "").lanes());
    // C's start would be 5 - 5.6 = -0.6 s and is held at 0. A and B move on by C's 1 s and their
    // linked audio goes with them. C keeps its place at the end of the row's list, since rows
    // print in list order. It stays on its track, so the operation names none.
    QTest::addRow("last main-track clip to the front")
        << "C" << QPoint(-560, 0) << "clip.move 0 -"
        << "v1=P@1-2 Q@4-5; v2=A@1-3 B@3-6 C@0-1; a1=aP@1-2 U@4-5; a2=aA@1-3 aB@3-6" << "";
    // Two rows down from v1 is a1, an audio track. The message ends with the track's name, which
    // the fixture makes by upper-casing its id.
    QTest::addRow("video over an audio row sends nothing and goes back")
        << "Q" << QPoint(-100, 2 * 59) << "" << untouched << "不能落到此轨：A1";
    // The operation carries the dragged start, 1 + 2 = 3 s, while the preview shows P packed
    // behind A at 2-3 with B and C moved on by 1 s. P and aP stay in their old rows' lists, marked
    // with their new tracks.
    QTest::addRow("to the main track names it, the preview packed as the backend will pack it")
        << "P" << QPoint(200, 59) << "clip.move 3 v2"
        << "v1=P@2-3>v2 Q@4-5; v2=A@0-2 B@3-6 C@6-7; a1=aP@2-3>a2 U@4-5; a2=aA@0-2 aB@3-6" << "";
}

void CanvasInputTest::release()
{
    QFETCH(QString, clip);
    QFETCH(QPoint, to);
    QFETCH(QString, op);
    QFETCH(QString, layout);
    QFETCH(QString, status);
    Rig r;
    r.canvas.setPlayhead(20, false);
    const QPoint p = r.middleOf(clip);
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, p);
    // Two moves, so the final one starts from rows that the first has already rearranged.
    QTest::mouseMove(&r.canvas, p + to / 2);
    QTest::mouseMove(&r.canvas, p + to);
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, p + to);
    QVERIFY(!r.canvas.isDragging());
    QCOMPARE(r.layout(), layout);
    if (op.isEmpty()) {
        QCOMPARE(r.ops.count(), 0);
    } else {
        QCOMPARE(r.ops.count(), 1);
        const auto ops = r.ops.first().first().value<QList<Operation>>();
        QCOMPARE(ops.size(), 1);
        const Operation &o = ops.first();
        // A missing start prints as -1 and a missing track as "-", so a field left out cannot pass
        // for a real value.
        QCOMPARE(QStringLiteral("%1 %2 %3").arg(o.type).arg(o.start.value_or(-1)).arg(o.trackId.value_or("-")), op);
        QCOMPARE(o.clipId.value_or(QString()), clip);
        QCOMPARE(o.timelineId.value_or(QString()), QStringLiteral("tl"));
    }
    QCOMPARE(r.status.count(), status.isEmpty() ? 0 : 1);
    if (!status.isEmpty())
        QCOMPARE(r.status.first().first().toString(), status);
}

void CanvasInputTest::panAndScrub()
{
    Rig r;
    // Starting at 10 s leaves room to pan either way without reaching 0.
    r.canvas.setScrollSeconds(10);
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, QPoint(100, 60));
    QTest::mouseMove(&r.canvas, QPoint(98, 60));  // a pan follows even below the threshold
    QCOMPARE(r.canvas.view().scrollSeconds, 10.02);
    QTest::mouseMove(&r.canvas, QPoint(398, 60));
    // The offset counts from the press, not from the previous move: 298 px to the right is 2.98 s
    // back from 10.
    QCOMPARE(r.canvas.view().scrollSeconds, 7.02);
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, QPoint(398, 60));
    r.canvas.setScrollSeconds(0);
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, QPoint(300, 10));
    // x 120 lies in the header, 30 px left of time 0, so it would be -0.3 s if it were not held at
    // 0.
    QTest::mouseMove(&r.canvas, QPoint(120, 10));
    QCOMPARE(r.playhead.last(), (QVariantList{0.0, true}));  // never before 0
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, QPoint(120, 10));
    // One signal for the ruler press and one for the move. The release adds none, and the pan
    // before it did not touch the playhead.
    QCOMPARE(r.playhead.count(), 2);
    QCOMPARE(r.ops.count(), 0);
}

void CanvasInputTest::relayoutEndsGesture()
{
    // A new view under a running drag drops the gesture with the rows it edited.
    Rig r;
    const QPoint p = r.middleOf(QStringLiteral("C"));
    QTest::mousePress(&r.canvas, Qt::LeftButton, {}, p);
    QTest::mouseMove(&r.canvas, p - QPoint(400, 0));
    // The same timeline is set again, and even that lays the rows out anew and ends the drag.
    r.canvas.setView(QStringLiteral("tl"), QString());
    QVERIFY(!r.canvas.isDragging());
    // With the button still down, this move and release must neither revive the old gesture nor
    // start another.
    QTest::mouseMove(&r.canvas, p - QPoint(500, 0));
    QTest::mouseRelease(&r.canvas, Qt::LeftButton, {}, p - QPoint(500, 0));
    QCOMPARE(r.ops.count(), 0);
    // The rows match a new layout of the fixture, so nothing of the preview is left in them.
    QCOMPARE(r.layout(), layoutText(buildCanvasLanes(dragWorkspace(kFixture), "tl", "").lanes()));
}

void CanvasInputTest::scrollBarsFollowTheView()
{
    // A clip far beyond the view is reachable by the time bar; rows taller than the canvas get
    // a row bar. Bars and canvas scroll together, both ways.
    TimelinePanel panel;
    // At 200 px high the panel cannot show five rows of 59 px, 295 px in all, so the row bar is
    // needed.
    panel.resize(800, 200);
    TimelineCanvas *canvas = panel.canvas();
    canvas->setWorkspace(std::make_shared<WorkspaceDto>(dragWorkspace(kFixture + "; v3:video X@30-31")));
    canvas->setView(QStringLiteral("tl"), QString());
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QScrollBar *time = panel.timeBar();
    QScrollBar *rows = panel.rowBar();
    // Whether a bar shows can settle only after events are processed, so this waits instead of
    // checking once.
    QTRY_VERIFY(rows->isVisible());
    QCOMPARE(time->maximum(), 3100);  // 31 s at 100 px/s: the view can reach past the end
    // One page is the width that shows time, without the 150 px header.
    QCOMPARE(time->pageStep(), canvas->width() - 150);
    const int contentHeight = 5 * 59;
    // The ruler's 26 px show no rows and are taken off the canvas height. Reading that height live
    // allows for the space the time bar takes.
    QCOMPARE(rows->maximum(), contentHeight - (canvas->height() - 26));

    // The bar counts pixels and the view counts seconds: 2900 px at 100 px/s is 29 s.
    time->setValue(2900);
    QCOMPARE(canvas->view().scrollSeconds, 29.0);
    rows->setValue(30);
    QCOMPARE(canvas->view().scrollY, 30.0);

    QWheelEvent ev(QPointF(400, 100), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &ev);
    // One notch down adds 40 px to the 30 set above, and the bar must follow though the canvas was
    // what scrolled.
    QCOMPARE(rows->value(), 70);
    canvas->setScrollSeconds(2);
    QCOMPARE(time->value(), 200);
    // Doubling to 200 px/s stretches the same 31 s to 6200 px.
    canvas->zoomAt(0, 2);
    QCOMPARE(time->maximum(), 6200);
    // Following the playhead out of the view scrolls the bar with it.
    const double before = canvas->view().scrollSeconds;
    // At 200 px/s the canvas shows little more than 3 s, so 25 s past its left edge is well out of
    // view.
    canvas->setPlayhead(before + 25, true);
    QVERIFY(canvas->view().scrollSeconds > before);
    QCOMPARE(time->value(), qRound(canvas->view().scrollSeconds * 200));

    panel.resize(800, 600);
    // All rows fit now, but they are still scrolled by 70 px, and the bar may stay as long as that
    // is so. Once the scroll is back at 0 it has to go.
    QTRY_VERIFY(!rows->isVisible() || canvas->view().scrollY > 0);
    canvas->setScrollY(0);
    QTRY_VERIFY(!rows->isVisible());
}

// Supplies main() with an application object and runs the private slots. The moc output is
// included below because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(CanvasInputTest)
#include "tst_canvasinput.moc"
