// Clip drags in the real window against the stand-in backend: the gesture's one operation, the
// backend's placement, and the snapshot that comes back.
#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "controller/playheadcontroller.h"
#include "session/workspacesession.h"
#include "standinrig.h"
#include "timeline/timelinecanvas.h"

#include "fixture.h"
#include "serverprocess.h"

#include <QSignalSpy>
#include <QtTest>

using namespace zelkor;

namespace {

// Gives widget coordinates: the clip's middle time goes through the view, and the lane's middle is
// corrected by the vertical scroll. P at 1-2 s is grabbed at 1.5 s. An unknown id gives the point
// (0, 0).
QPoint clipMiddle(const TimelineCanvas *canvas, const QString &id)
{
    const QList<CanvasLane *> &lanes = canvas->lanes();
    for (int i = 0; i < lanes.size(); ++i) {
        for (const CanvasClip *c : lanes[i]->clips) {
            if (c->id == id)
                return {int(canvas->xAtTime((c->start() + c->end()) / 2)),
                        int(laneTop(lanes, i) + lanes[i]->height / 2 - canvas->view().scrollY)};
        }
    }
    return {};
}

// Uses the same height formula as clipMiddle, so a drag released here ends at the centre of the
// row. Returns -1 for an unknown track.
int rowMiddle(const TimelineCanvas *canvas, const QString &trackId)
{
    const QList<CanvasLane *> &lanes = canvas->lanes();
    for (int i = 0; i < lanes.size(); ++i) {
        if (lanes[i]->trackId == trackId)
            return int(laneTop(lanes, i) + lanes[i]->height / 2 - canvas->view().scrollY);
    }
    return -1;
}

// Every clip of the canvas by the track it is on: "a1: aP@1+1 U@4+1; v1: ...".
QString shownClips(const TimelineCanvas *canvas)
{
    QMap<QString, QStringList> byTrack;
    QList<const CanvasClip *> clips;
    for (const CanvasLane *lane : canvas->lanes()) {
        // Creates the entry even for a lane without clips, so an emptied row still appears in the
        // text and counts in the comparison. The map's key order fixes the order of the rows.
        byTrack[lane->trackId];
        for (const CanvasClip *c : lane->clips)
            clips << c;
    }
    // Sorted by start and then by id, so that two canvases with the same clips give the same text
    // however their lanes list them.
    std::sort(clips.begin(), clips.end(), [](const CanvasClip *a, const CanvasClip *b) {
        return a->tlStart != b->tlStart ? a->tlStart < b->tlStart : a->id < b->id;
    });
    // Files each clip under its own trackId and not under the lane it was found in, so a clip
    // whose trackId differs from its lane's is listed under the track it names.
    for (const CanvasClip *c : clips)
        byTrack[c->trackId] << QStringLiteral("%1@%2+%3").arg(c->id.toString()).arg(c->start()).arg(c->length());
    QStringList parts;
    for (auto it = byTrack.cbegin(); it != byTrack.cend(); ++it)
        parts << it.key() + QStringLiteral(": ") + it->join(QLatin1Char(' '));
    return parts.join(QStringLiteral("; "));
}

// Presses, moves halfway, moves to the target and releases there, so the release adds no movement
// of its own.
void drag(TimelineCanvas *canvas, QPoint from, QPoint to)
{
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, (from + to) / 2);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
}

} // namespace

// Qt Test runs init and cleanup around each data row too, so every row starts from the untouched
// fixture, and killing the backend in one test does not reach the next.
class CanvasStandInTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lastMainClipDraggedToTheFront();
    void dropOnRefusingRowSendsNothing();
    void previewIsWhatTheBackendStores_data();
    void previewIsWhatTheBackendStores();
    void failedDropIsShownUndoneAtOnce();
    void playheadKeysKeepThePlayheadInView_data();
    void playheadKeysKeepThePlayheadInView();

private:
    std::unique_ptr<StandInRig> m_rig;
};

void CanvasStandInTest::init()
{
    m_rig = std::make_unique<StandInRig>();
    // Any failed start skips the test instead of failing it.
    if (!m_rig->start())
        QSKIP("the stand-in backend was not built");
    // Room for every row and for the clips at 100 px/s: the canvas ends a gesture at its edge.
    m_rig->app()->window()->resize(1600, 1100);
    // The resize takes effect later, and the drag points are computed from the laid-out canvas, so
    // the tests wait for its size.
    QTRY_VERIFY(m_rig->canvas()->height() > 270 && m_rig->canvas()->width() > 900);
    m_rig->canvas()->resetZoom();
    m_rig->canvas()->setPlayhead(30, false);  // keep the playhead grab away from the clips
}

void CanvasStandInTest::cleanup()
{
    m_rig.reset();
}

void CanvasStandInTest::lastMainClipDraggedToTheFront()
{
    TimelineCanvas *canvas = m_rig->canvas();
    // Records what the gesture emits, apart from what the backend makes of it.
    QSignalSpy sent(canvas, &TimelineCanvas::submitOps);
    const QPoint from = clipMiddle(canvas, QStringLiteral("C"));
    // C is 1 s long and grabbed at its middle, so a pointer at 0.5 s puts its start at 0.
    drag(canvas, from, QPoint(int(canvas->xAtTime(0.5)), from.y()));
    QCOMPARE(sent.count(), 1);
    const auto ops = sent.first().first().value<QList<Operation>>();
    // One operation is enough although A, B and their sounds shift as well; the backend works out
    // the rest.
    QCOMPARE(ops.size(), 1);
    QCOMPARE(ops.first().type, QStringLiteral("clip.move"));
    QCOMPARE(ops.first().clipId.value_or(QString()), QStringLiteral("C"));
    // The fallback of -1 makes a missing start fail instead of passing for 0.
    QCOMPARE(ops.first().start.value_or(-1), 0.0);
    // The clip stays on its row, so the operation must not name a track.
    QVERIFY(!ops.first().trackId.has_value());

    QVERIFY(m_rig->settle());
    // C takes 0-1 s, and A and B each move 1 s later with their linked sounds: A from 0 to 1 and B
    // from 2 to 3.
    const QString packed = QStringLiteral("v2=C@0-1 A@1-3~aA B@3-6~aB; a2=aA@1-3~A aB@3-6~B");
    QCOMPARE(compareLayouts(m_rig->server()->workspace(), QStringLiteral("tl"), packed), QString());
    // The window shows the backend's snapshot, not the gesture's preview.
    QStringList shown;
    // Reads the lane in its own list order, so the order of the clips is checked along with their
    // starts.
    for (const CanvasClip *c : findClipLane(canvas->lanes(), QStringLiteral("C"))->clips)
        shown << QStringLiteral("%1@%2").arg(c->id.toString()).arg(c->start());
    QCOMPARE(shown.join(' '), QStringLiteral("C@0 A@1 B@3"));
    QVERIFY(!canvas->isDragging());
}

void CanvasStandInTest::dropOnRefusingRowSendsNothing()
{
    TimelineCanvas *canvas = m_rig->canvas();
    QVERIFY(m_rig->settle());
    const QString before = fullClipText(m_rig->clips());
    const QJsonObject serverBefore = m_rig->server()->workspace();
    QSignalSpy sent(canvas, &TimelineCanvas::submitOps);
    const QPoint from = clipMiddle(canvas, QStringLiteral("Q"));
    // Moves 1.5 s left as well as onto the other row, so a time change that slipped through
    // without the track change would show too.
    drag(canvas, from, QPoint(from.x() - 150, rowMiddle(canvas, QStringLiteral("a1"))));
    QCOMPARE(sent.count(), 0);
    // Read straight after the release: the canvas itself has to put Q back, as no operation went
    // out and no snapshot will do it.
    const CanvasClip *q = findLaneClip(canvas->lanes(), QStringLiteral("Q"));
    QCOMPARE(q->start(), 4.0);
    QCOMPARE(q->trackId, QStringLiteral("v1"));
    QTRY_VERIFY(m_rig->log().contains(QStringLiteral("[系] 不能落到此轨：a1")));
    QVERIFY(m_rig->settle());
    QCOMPARE(fullClipText(m_rig->clips()), before);
    // Compares the timelines alone, so other parts of the workspace may differ.
    QCOMPARE(m_rig->server()->workspace().value("timelines"), serverBefore.value("timelines"));
}

void CanvasStandInTest::previewIsWhatTheBackendStores_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("grab");   // "middle" or "right"
    // Negative values go left.
    QTest::addColumn<double>("by");      // seconds right
    QTest::addColumn<QString>("row");    // the row released over; empty: its own
    // Holds a row the gesture affects indirectly, often the linked sound's, so the expected text
    // proves more than the movement of the grabbed clip.
    QTest::addColumn<QString>("changed");  // a part of the shown clips that the gesture changed
    // P would start at 3.5 s and end at 4.5, but Q begins at 4, so P stops at 3. Its sound aP goes
    // along to 3 on a1.
    QTest::addRow("picture against its neighbour on a free row, its sound along")
        << "P" << "middle" << 2.5 << "" << "a1: aP@3+1 U@4+1";
    // Dragging the sound aA right by 3 s takes A behind B. The main track closes up: B at 0, A at
    // 3, C still at 5.
    QTest::addRow("sound moving its main-track picture") << "aA" << "middle" << 3.0 << "" << "v2: B@0+3 A@3+2 C@5+1";
    // P is let go over v2 at about 3 s and goes in between A and B at 2 s. B moves to 3, and aP
    // changes from a1 to a2.
    QTest::addRow("picture dropped on the main track") << "P" << "middle" << 2.0 << "v2" << "a2: aA@0+2 aP@2+1 aB@3+3";
    // B shrinks from 3 s to 2 s, and its sound aB gets the same length.
    QTest::addRow("main clip's right edge with its sound") << "B" << "right" << -1.0 << "" << "a2: aA@0+2 aB@2+2";
    // Three more seconds would end P at 5 s, but Q begins at 4, so both P and aP stop at a length
    // of 3 s.
    QTest::addRow("picture's right edge stopped by its neighbour, the sound alike")
        << "P" << "right" << 3.0 << "" << "a1: aP@1+3 U@4+1";
}

// The picture during a drag is the result: the snapshot the backend answers with shows every
// clip where the preview had it.
void CanvasStandInTest::previewIsWhatTheBackendStores()
{
    QFETCH(QString, clip);
    QFETCH(QString, grab);
    QFETCH(double, by);
    QFETCH(QString, row);
    QFETCH(QString, changed);
    TimelineCanvas *canvas = m_rig->canvas();
    QVERIFY(m_rig->settle());
    QPoint from = clipMiddle(canvas, clip);
    const CanvasClip *c = findLaneClip(canvas->lanes(), clip);
    // Presses 3 px inside the clip's right edge, so that the press takes hold of the edge and not
    // of the middle.
    if (grab == QLatin1String("right"))
        from.setX(int(canvas->xAtTime(c->end())) - 3);
    // Computed before the press, because the preview changes the clip's end. For an edge the
    // target is a time; for a middle grab it is a distance in pixels, where 2.5 s is 250 px at 100
    // px/s.
    const int toX = grab == QLatin1String("right") ? int(canvas->xAtTime(c->end() + by))
                                                   : from.x() + int(by * canvas->view().pixelsPerSecond);
    const QPoint to(toX, row.isEmpty() ? from.y() : rowMiddle(canvas, row));
    // The gesture is spelled out instead of using drag, since the preview has to be read between
    // the last move and the release.
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, (from + to) / 2);
    QTest::mouseMove(canvas, to);
    const QString preview = shownClips(canvas);
    // Without this check a gesture that changed nothing would pass, because the preview would then
    // equal the unchanged snapshot.
    QVERIFY2(preview.contains(changed), qPrintable(preview));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    QVERIFY(m_rig->settle());
    // Compares all rows, not just the part named in the data.
    QCOMPARE(shownClips(canvas), preview);
}

// With the backend gone the drop never lands: no snapshot will come, and the canvas must not go
// on showing the preview.
void CanvasStandInTest::failedDropIsShownUndoneAtOnce()
{
    TimelineCanvas *canvas = m_rig->canvas();
    QVERIFY(m_rig->settle());
    // Settled first, so the client holds the complete fixture and the drop is the one thing that
    // can fail.
    m_rig->server()->killNow();
    const QPoint from = clipMiddle(canvas, QStringLiteral("P"));
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, from + QPoint(80, 0));
    QTest::mouseMove(canvas, from + QPoint(160, 0));
    // 160 px at 100 px/s are 1.6 s, so P is shown at 2.6. The preview works without the backend.
    QCOMPARE(findLaneClip(canvas->lanes(), QStringLiteral("P"))->start(), 2.6);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, from + QPoint(160, 0));
    const auto failed = [this] {
        const QStringList log = m_rig->log();
        // Looks through the whole log, as other lines may follow the failure.
        return std::any_of(log.cbegin(), log.cend(),
                           [](const QString &line) { return line.startsWith(QStringLiteral("[!] 画布操作")); });
    };
    QTRY_VERIFY(failed());
    // No polling once the failure is logged: the picture and its linked sound must both be back at
    // 1 s by then.
    QCOMPARE(findLaneClip(canvas->lanes(), QStringLiteral("P"))->start(), 1.0);
    QCOMPARE(findLaneClip(canvas->lanes(), QStringLiteral("aP"))->start(), 1.0);
}

// Every target lies outside the view set before the key, so a view that did not follow the
// playhead would fail each row.
void CanvasStandInTest::playheadKeysKeepThePlayheadInView_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("from");    // playhead before the key
    QTest::addColumn<double>("scroll");  // left edge of the view before the key
    QTest::addColumn<double>("to");
    // At 2000 px/s the view shows well under a second.
    QTest::addRow("End") << int(Qt::Key_End) << 0 << 0.1 << 0.0 << 6.0;
    // The view begins at 5 s, so the target lies to its left; the End row covers the right side.
    QTest::addRow("Home") << int(Qt::Key_Home) << 0 << 5.2 << 5.0 << 0.0;
    QTest::addRow("next cut") << int(Qt::Key_Down) << 0 << 0.1 << 0.0 << 1.0;
    // The cut at 5 s, where B meets C, is just left of a view that begins at 5.2.
    QTest::addRow("previous cut") << int(Qt::Key_Up) << 0 << 5.5 << 5.2 << 5.0;
    QTest::addRow("a page forward") << int(Qt::Key_PageDown) << 0 << 0.0 << 0.0 << 1.2;
    // Ten frames at 25 fps are 0.4 s: from 3.2 to 2.8, which is left of the view's start at 3.0.
    QTest::addRow("ten frames back") << int(Qt::Key_Left) << int(Qt::ShiftModifier) << 3.2 << 3.0 << 2.8;
}

void CanvasStandInTest::playheadKeysKeepThePlayheadInView()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(double, from);
    QFETCH(double, scroll);
    QFETCH(double, to);
    TimelineCanvas *canvas = m_rig->canvas();
    QVERIFY(m_rig->settle());
    // Twenty times the 100 px/s set in init gives the 2000 px/s the data rows count on.
    canvas->zoomAt(0, 20);
    m_rig->app()->playhead()->seekAll(from);
    // Set after the zoom and the seek, so that the view begins where the row says even if one of
    // them scrolled it.
    canvas->setScrollSeconds(scroll);
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(canvas->playheadSeconds(), to);
    const CanvasView &v = canvas->view();
    // A playhead exactly on either edge counts as visible.
    QVERIFY2(v.scrollSeconds <= to && to <= v.visibleEnd(canvas->width()),
             qPrintable(QStringLiteral("view %1 .. %2").arg(v.scrollSeconds).arg(v.visibleEnd(canvas->width()))));
}

QTEST_MAIN(CanvasStandInTest)
#include "tst_canvasstandin.moc"
