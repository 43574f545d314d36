#include "app/appcomposition.h"
#include "standinrig.h"
#include "timeline/canvasview.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QtTest>

using namespace zelkor;

namespace {

qint64 startOf(const QList<ClipSpecDto> &clips, const QString &id)
{
    for (const ClipSpecDto &c : clips)
        if (c.id == id)
            return c.tlStart;
    return -1;
}

QPoint at(const TimelineCanvas *canvas, double sec, const QString &clipId)
{
    const QList<CanvasLane *> &lanes = canvas->lanes();
    for (int i = 0; i < lanes.size(); ++i)
        for (const CanvasClip *c : lanes[i]->clips)
            if (c->id == clipId)
                return QPoint(int(std::lround(canvas->xAtTime(sec))),
                              int(laneTop(lanes, i) - canvas->view().scrollY + lanes[i]->height / 2));
    return {};
}

} // namespace

// The fixture at 25 fps: v1 P 1-2 s (aP), Q 4-5 s; v2 (main) A 0-2, B 2-5, C 5-6; a1 aP, U 4-5.
class TestEditAssist : public QObject {
    Q_OBJECT
private slots:
    void snappedMoveAndNudgeAreStored();
    void selectionAndMarkerKeys();
};

void TestEditAssist::snappedMoveAndNudgeAreStored()
{
    StandInRig rig;
    QVERIFY(rig.start());
    TimelineCanvas *canvas = rig.canvas();
    canvas->resetZoom();
    canvas->setScrollSeconds(0);
    QVERIFY(canvas->snapping());

    // Q dragged by its middle until its start lies 5 px past C's end at 6 s: it lands on 6 s.
    const QPoint press = at(canvas, 4.5, "Q");
    const double pps = canvas->view().pixelsPerSecond;
    const QPoint release = press + QPoint(int(std::lround(2.05 * pps)), 0);
    QTest::mousePress(canvas, Qt::LeftButton, {}, press);
    QTest::mouseMove(canvas, press + QPoint(int(pps), 0));
    QTest::mouseMove(canvas, release);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, release);
    QVERIFY(rig.settle());
    QTRY_COMPARE(startOf(rig.clips(), "Q"), secondsToTicks(6.0));

    // Alt+Right nudges the selected clip one frame, Alt+Shift+Left ten frames back.
    canvas->selectClips({"Q"}, "Q");
    QTest::keyClick(canvas, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(rig.settle());
    QTRY_COMPARE(startOf(rig.clips(), "Q"), secondsToTicks(6.04));
    QTest::keyClick(canvas, Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier);
    QVERIFY(rig.settle());
    QTRY_COMPARE(startOf(rig.clips(), "Q"), secondsToTicks(5.64));

    // On the main track nudge says why and sends nothing.
    canvas->selectClips({"B"}, "B");
    const QList<ClipSpecDto> before = rig.clips();
    QTest::keyClick(canvas, Qt::Key_Right, Qt::AltModifier);
    QTRY_VERIFY(rig.log().last().contains(QStringLiteral("主轨道保持从 0 起紧密排列")));
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), fullClipText(before));

    // N turns snapping off and says so.
    QTest::keyClick(canvas, Qt::Key_N);
    QVERIFY(!canvas->snapping());
    QTRY_COMPARE(rig.log().last(), QStringLiteral("[系] 吸附：关"));
}

void TestEditAssist::selectionAndMarkerKeys()
{
    StandInRig rig;
    QVERIFY(rig.start());
    TimelineCanvas *canvas = rig.canvas();
    // Ctrl+A selects every clip of the timeline; Escape clears the selection.
    QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(canvas->selectedIds().size(), 9);
    QTest::keyClick(canvas, Qt::Key_Escape);
    QVERIFY(canvas->selectedIds().isEmpty());

    // M at 1.2 s and at 3 s adds two markers; Ctrl+Up/Down jump between them.
    canvas->setPlayhead(1.2, false);
    QTest::keyClick(canvas, Qt::Key_M);
    QVERIFY(rig.settle());
    canvas->setPlayhead(3.0, false);
    QTest::keyClick(canvas, Qt::Key_M);
    QVERIFY(rig.settle());
    const auto markers = [&] {
        QStringList out;
        for (const NoteDto &n : rig.session()->current()->notes)
            if (n.content.startsWith(QStringLiteral("标记 ")))
                out << n.content;
        out.sort();
        return out;
    };
    QTRY_COMPARE(markers(), (QStringList{QStringLiteral("标记 00:00:01:05"), QStringLiteral("标记 00:00:03:00")}));
    canvas->setPlayhead(5.0, false);
    QTest::keyClick(canvas, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(canvas->playheadSeconds(), 3.0);
    QTest::keyClick(canvas, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(canvas->playheadSeconds(), 1.2);
    QTest::keyClick(canvas, Qt::Key_Up, Qt::ControlModifier);  // none before: it stays
    QCOMPARE(canvas->playheadSeconds(), 1.2);
    QTest::keyClick(canvas, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(canvas->playheadSeconds(), 3.0);
}

QTEST_MAIN(TestEditAssist)
#include "tst_editassiststandin.moc"
