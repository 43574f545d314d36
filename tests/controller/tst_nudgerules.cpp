/*
 * Tests the rules that turn a nudge of selected clips, or a marker set at the playhead, into
 * operations for the backend. A small workspace with two video tracks and one sound track is laid
 * out into lanes, and nudgeOperations() answers with either operations or a refusal text.
 * markerOperation() is checked for snapping to the frame shown, and markerTimes() and
 * markerTarget() for listing markers and finding the next one. These are plain function calls with
 * no server or widget involved.
 */
#include "controller/nudgerules.h"
#include "timeline/editassist.h"
#include "editfixture.h"
#include "timeline/canvaslane.h"

#include <QtTest>

using namespace zelkor;
using namespace zelkor::editfx;

namespace {

// V2 (upper video): u1 1-2, u2 2.2-3; V1 (main): m1 0-3; A1: s 1-2 linked to u1, t 1.52-4.
WorkspaceDto workspace()
{
    // The last argument names the linked clip, so u1 and s point at each other.
    ClipDto u1 = clip("u1", 1, 1, "video", "s");
    ClipDto s = clip("s", 1, 1, "audio", "u1");
    return workspaceWith({timeline("tl", {track("V2", "video", {u1, clip("u2", 2.2, 0.8)}),
                                          track("V1", "video", {clip("m1", 0, 3)}),
                                          track("A1", "audio", {s, clip("t", 1.52, 2.48, "audio")})})});
}

QString describeOps(const QList<Operation> &ops)
{
    QStringList out;
    for (const Operation &op : ops)
        out << QStringLiteral("%1@%2").arg(op.clipId.value_or("?")).arg(op.start.value_or(-1), 0, 'f', 3);
    return out.join(' ');
}

} // namespace

class TestNudgeRules : public QObject {
    Q_OBJECT
private slots:
    void nudge_data();
    void nudge();
    void markerOperation_data();
    void markerOperation();
    void markers();
};

void TestNudgeRules::nudge_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QString>("refusal");
    // 25 fps: one frame is 0.04 s.
    QTest::addRow("one frame right") << QStringList{"u2"} << 1 << "u2@2.240" << "";
    // Ten frames are 0.4 s, which would put u2 at 1.8, inside u1 that lasts until 2.
    QTest::addRow("ten frames left") << QStringList{"u2"} << -10 << "" << nudgetexts::kOverlap;
    // Both halves of the pair are selected, yet only u1 gets an operation: 1 - 5 * 0.04 = 0.8.
    QTest::addRow("a pair moves once, the partner follows") << QStringList{"u1", "s"} << -5 << "u1@0.800" << "";
    // t goes to 1.52 - 0.4 = 1.12 and then overlaps s, which a sound track allows.
    QTest::addRow("sound rows may overlap") << QStringList{"t"} << -10 << "t@1.120" << "";
    // u2 could move on its own, but with m1 in the selection the whole nudge is refused.
    QTest::addRow("main track stays packed") << QStringList{"u2", "m1"} << 1 << "" << nudgetexts::kMainTrack;
    // 30 frames are 1.2 s, so u1 would start at -0.2.
    QTest::addRow("not before 0") << QStringList{"u1"} << -30 << "" << nudgetexts::kAtStart;
    QTest::addRow("the whole selection in one request") << QStringList{"u2", "t"} << 1 << "u2@2.240 t@1.560" << "";
    QTest::addRow("nothing selected") << QStringList{} << 1 << "" << nudgetexts::kNothing;
}

void TestNudgeRules::nudge()
{
    QFETCH(QStringList, selected);
    QFETCH(int, frames);
    QFETCH(QString, ops);
    QFETCH(QString, refusal);
    const WorkspaceDto ws = workspace();
    CanvasLayout layout = buildCanvasLanes(ws, "tl", QString());
    const NudgeEdit edit = nudgeOperations(layout.lanes(), selected, "tl", frames, 25);
    QCOMPARE(describeOps(edit.ops), ops);
    QCOMPARE(edit.refusal, refusal);
    for (const Operation &op : edit.ops) {
        QCOMPARE(op.type, QStringLiteral("clip.move"));
        QCOMPARE(op.timelineId, std::optional<QString>("tl"));
        // The move changes only the start; no track is named.
        QVERIFY(!op.trackId);
    }
}

void TestNudgeRules::markerOperation_data()
{
    QTest::addColumn<double>("playhead");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("content");
    QTest::addColumn<double>("anchored");
    // 12.21 * 25 = 305.25, so frame 305 is shown: 12 s and 5 frames, anchored at 305 / 25 = 12.2.
    QTest::newRow("inside a frame") << 12.21 << 25.0 << "标记 00:00:12:05" << 12.2;
    // Past the middle of a frame the playhead still shows that frame, and so does the marker.
    QTest::newRow("late in a frame") << 3.5 << 25.0 << "标记 00:00:03:12" << 3.48;
    // A time exactly on frame 88 must stay there and not slip to 87.
    QTest::newRow("on a frame") << 3.52 << 25.0 << "标记 00:00:03:13" << 3.52;
    QTest::newRow("before 0") << -1.0 << 25.0 << "标记 00:00:00:00" << 0.0;
}

void TestNudgeRules::markerOperation()
{
    QFETCH(double, playhead);
    QFETCH(double, fps);
    QFETCH(QString, content);
    QFETCH(double, anchored);
    // Qualified, because inside the class the plain name would mean the test slot.
    const Operation op = zelkor::markerOperation("tl", playhead, fps);
    QCOMPARE(op.type, QStringLiteral("note.add"));
    QCOMPARE(op.content, std::optional<QString>(content));
    QCOMPARE(op.anchor->timelineId, QStringLiteral("tl"));
    QCOMPARE(op.anchor->frameTime, secondsToTicks(anchored));
}

void TestNudgeRules::markers()
{
    WorkspaceDto ws = workspace();

    const auto note = [](const QString &id, const QString &tl, double at, const QString &clipId = {}) {
        NoteDto n;
        n.id = id;
        n.content = "标记";
        n.anchor.timelineId = tl;
        n.anchor.clipId = clipId;
        n.anchor.frameTime = secondsToTicks(at);
        return n;
    };
    ws.notes.insert("n1", note("n1", "tl", 2));
    ws.notes.insert("n2", note("n2", "tl", 8));
    ws.notes.insert("n3", note("n3", "other", 5));        // another timeline
    ws.notes.insert("n4", note("n4", "tl", 4, "u1"));     // a clip's note, no marker
    NoteDto gone = note("n5", "tl", 6);
    gone.status = "deleted";
    ws.notes.insert("n5", gone);
    // Only open notes of this timeline without a clip count, which leaves n1 and n2.
    QCOMPARE(markerTimes(ws, "tl"), (QList<double>{2, 8}));
    QCOMPARE(markerTarget(&ws, "tl", 5, +1), std::optional<double>(8));
    QCOMPARE(markerTarget(&ws, "tl", 5, -1), std::optional<double>(2));
    // A marker at the playhead itself is not a target, so there is nothing before 2 or after 8.
    QCOMPARE(markerTarget(&ws, "tl", 2, -1), std::nullopt);
    QCOMPARE(markerTarget(&ws, "tl", 8, +1), std::nullopt);
}

// Starts only a QCoreApplication, so a test that creates widgets cannot be added under this macro.
QTEST_GUILESS_MAIN(TestNudgeRules)
#include "tst_nudgerules.moc"
