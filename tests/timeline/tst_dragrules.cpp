// The move and trim rules of a clip gesture, on laid-out rows without a widget.
#include "dragfixture.h"

#include "model/operation.h"
#include "timeline/clipdrag.h"
#include "timeline/dragrules.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zelkor;
using namespace zelkor::testfx;

namespace {

// Drives the drag code over rows built from short text and compares the rows, the drag state and
// the emitted operations with expected text. A test builds a Scene, presses on a clip, feeds
// pointer steps and reads the outcome from the scene's state, which the drag changes in place. The
// press has to come first, because it sets the mode that decides whether a later step is a move or
// a trim. The drop, audio-track and gap rules are called directly, with no gesture.
const QString kFixture = QString::fromLatin1(kFixtureTracks);

// Members are initialised in declaration order and drag is built from state, so state has to stay
// declared first.
struct Scene {
    CanvasState state;
    ClipDrag drag{state};

    // The rows are laid out from the local workspace in both cases. Without withWorkspace only
    // state.ws stays unset, so a clip can still be pressed and moved while there is nothing to
    // build an operation from.
    explicit Scene(const QString &tracks, bool withWorkspace = true)
    {
        // A track reads id:kind and then its clips as id@start-end, with semicolons between
        // tracks. Suffixes add more: /s the in-point, /m the media, /k the clip kind and ~ the
        // partner, as in P@1-2~aP.
        const WorkspaceDto ws = dragWorkspace(tracks);
        state.view.timelineId = QStringLiteral("tl");
        state.layout = buildCanvasLanes(ws, QStringLiteral("tl"), QString());
        if (withWorkspace)
            state.ws = std::make_shared<WorkspaceDto>(ws);
    }
    int row(const QString &trackId) const
    {
        // step() passes a -1 on to pointAt unchecked, so a step has to name a row that the tracks
        // text contains.
        for (int i = 0; i < state.lanes().size(); ++i) {
            if (state.lanes()[i]->trackId == trackId)
                return i;
        }
        return -1;
    }
    // press() and the tests dereference the result without a check, so the id has to come from the
    // tracks text.
    CanvasClip *clip(const QString &id) const { return findLaneClip(state.lanes(), id); }
    // Presses at the clip's start, so a move proposes exactly the time under the pointer.
    void press(DragMode mode, const QString &id)
    {
        const int i = laneIndexOf(state, id);
        drag.beginDrag(mode, pointAt(state, clip(id)->start(), i), *clip(id), i);
        // No widget is here to tell a drag from a plain click, so the flag is set by hand.
        state.drag.moved = true;
    }
    // Steps written "0.6@v2": time under the pointer, row under it ("-" for below every row).
    void step(const QString &s)
    {
        const double sec = s.section(QLatin1Char('@'), 0, 0).toDouble();
        const QString track = s.section(QLatin1Char('@'), 1);
        QPointF p = track == QLatin1String("-") ? QPointF(state.view.xAtTime(sec), 5000)
                                                 : pointAt(state, sec, row(track));
        // Both trim modes share trimStep; which edge moves was settled by the mode given to
        // press().
        if (state.drag.mode == DragMode::Move)
            drag.moveStep(p);
        else
            drag.trimStep(p);
    }
    void steps(const QStringList &list)
    {
        for (const QString &s : list)
            step(s);
    }
    QString layout() const { return layoutText(state.lanes()); }
};

// Drops the id, which operations() checks only for being present, and prints the rest compactly.
// QJsonObject keeps its keys sorted, so the text is stable whatever order the fields were set in.
// No operations give an empty string.
QString opText(const QList<Operation> &ops)
{
    QStringList out;
    for (const Operation &op : ops) {
        QJsonObject o = operationToJson(op);
        o.remove(QStringLiteral("id"));
        out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs each test slot once per row of the slot with the same name plus _data. The names
// have to match, or the test runs without its table and QFETCH fails.
class DragRulesTest : public QObject {
    Q_OBJECT
private slots:
    void canDrop_data();
    void canDrop();
    void audioTrack_data();
    void audioTrack();
    void gapStart_data();
    void gapStart();
    void move_data();
    void move();
    void trim_data();
    void trim();
    void revertRestoresEverything_data();
    void revertRestoresEverything();
    void operations_data();
    void operations();
    void pressOnMainTrackRecordsIt();
};

void DragRulesTest::canDrop_data()
{
    QTest::addColumn<QString>("clipKind");
    QTest::addColumn<QString>("laneKind");
    QTest::addColumn<bool>("allowed");
    QTest::addRow("video on video") << "video" << "video" << true;
    QTest::addRow("video on audio") << "video" << "audio" << false;
    // A mock clip follows the same lane rules as a video clip.
    QTest::addRow("mock on video") << "mock" << "video" << true;
    QTest::addRow("mock on audio") << "mock" << "audio" << false;
    QTest::addRow("audio on audio") << "audio" << "audio" << true;
    QTest::addRow("audio on video") << "audio" << "video" << false;
    QTest::addRow("marker on marker") << "marker" << "marker" << true;
    QTest::addRow("marker on subtitle") << "marker" << "subtitle" << false;
    QTest::addRow("subtitle on subtitle") << "subtitle" << "subtitle" << true;
    QTest::addRow("subtitle on composite") << "subtitle" << "composite" << false;
    // Equal names are not enough to allow a drop: both kinds have to be ones the rule knows.
    QTest::addRow("unknown kind lands nowhere") << "title" << "title" << false;
    QTest::addRow("empty kind lands nowhere") << "" << "video" << false;
}

void DragRulesTest::canDrop()
{
    QFETCH(QString, clipKind);
    QFETCH(QString, laneKind);
    QFETCH(bool, allowed);
    QCOMPARE(canDropOnLane(clipKind, laneKind), allowed);
}

void DragRulesTest::audioTrack_data()
{
    QTest::addColumn<QString>("tracks");
    QTest::addColumn<QString>("timelineId");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");  // fallback is "keep"
    QTest::addRow("second video track, a2 present") << kFixture << "tl" << "v2" << "a2";
    QTest::addRow("first video track gives a1") << kFixture << "tl" << "v1" << "a1";
    // Audio track a1 exists here, yet it is not taken in place of the absent a2; the caller's
    // fallback comes back.
    QTest::addRow("second video track, a2 absent") << "v1:video; v2:video; a1:audio" << "tl" << "v2" << "keep";
    QTest::addRow("fourth video track gives a3")
        << "v1:video; v2:video; x:audio; v3:video; v4:video; a3:audio" << "tl" << "v4" << "a3";
    QTest::addRow("audio target is no video track") << kFixture << "tl" << "a1" << "keep";
    QTest::addRow("unknown target") << kFixture << "tl" << "v9" << "keep";
    QTest::addRow("missing timeline") << kFixture << "other" << "v2" << "keep";
    QTest::addRow("no timeline shown") << kFixture << "" << "v2" << "keep";
}

void DragRulesTest::audioTrack()
{
    QFETCH(QString, tracks);
    QFETCH(QString, timelineId);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    const WorkspaceDto ws = dragWorkspace(tracks);
    QCOMPARE(audioTrackFor(&ws, timelineId, target, QStringLiteral("keep")), expected);
    // Runs for every row, so a null workspace has to give the fallback even where the row expects
    // a real track.
    QCOMPARE(audioTrackFor(nullptr, timelineId, target, QStringLiteral("keep")), QStringLiteral("keep"));
}

void DragRulesTest::gapStart_data()
{
    QTest::addColumn<QString>("tracks");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<double>("expected");
    // The dragged clip is in the row too but does not block itself. Both clips last 1 s, so
    // 2.5-3.5 is free for Q.
    const QString row = "v1:video P@1-2 Q@4-5";
    QTest::addRow("free spot stays") << row << "Q" << 2.5 << true << 2.5;
    // At 3.8 P would cover 3.8-4.8 and hit Q. The places beside Q are 3, 0.8 away, and 5, 1.2
    // away, so 3 wins.
    QTest::addRow("onto a clip from the left stops against it") << row << "P" << 3.8 << true << 3.0;
    // From 4.3 the place at 3 is 1.3 away and the one at 5 only 0.7.
    QTest::addRow("onto a clip past its middle lands after it") << row << "P" << 4.3 << true << 5.0;
    QTest::addRow("onto a clip from the right stops against it") << row << "Q" << 1.5 << false << 2.0;
    // The gap 6-6.5 is too short for the 1 s clip, so the next place ahead is 7, while 3 is only
    // 0.5 back. Distance counts before direction.
    QTest::addRow("forward: the nearest place may be against the drag")
        << "v1:video P@1-2 Q@4-6 R@6.5-7" << "P" << 3.5 << true << 3.0;
    // Y's own slot 1-2 counts as a gap, since Y does not block itself, and 1.0 is only 0.1 away.
    QTest::addRow("a small push into a packed row keeps the clip where it was")
        << "v1:video X@0-1 Y@1-2 Z@2-3 W@3-4" << "Y" << 1.1 << true << 1.0;
    // From 1.5 both 0 and 3 are 1.5 away, so this row and the next differ only in the direction,
    // which breaks the tie.
    QTest::addRow("equally near places: forward takes the one ahead")
        << "v1:video X@1-3 W@8-9" << "W" << 1.5 << true << 3.0;
    QTest::addRow("equally near places: backward takes the one behind")
        << "v1:video X@1-3 W@8-9" << "W" << 1.5 << false << 0.0;
    QTest::addRow("no gap in the direction takes the nearest one behind")
        << "v1:video P@0-1 Q@2-3 R@4-5" << "R" << 1.5 << false << 1.0;
    // W lasts 1.5 s and the inner gaps 1 s each, so the first place that holds it is the open end
    // at 5.
    QTest::addRow("longer than every inner gap lands after the last clip")
        << "v1:video X@0-1 Y@2-3 Z@4-5 W@6-7.5" << "W" << 0.5 << false << 5.0;
    // In the free span 1-3 a 1 s clip can start from 1 to 2, and 2 is the start closest to 2.2.
    QTest::addRow("nearest edge in the direction wins")
        << "v1:video X@0-1 Y@3-4 W@8-9" << "W" << 2.2 << false << 2.0;
    // X and Y together cover 1-4. Taken one by one, X's end at 3 would look like a place although
    // Y still covers it.
    QTest::addRow("overlapping neighbours form one busy span")
        << "v1:video X@1-3 Y@2-4 W@8-9" << "W" << 2.8 << true << 4.0;
}

void DragRulesTest::gapStart()
{
    QFETCH(QString, tracks);
    QFETCH(QString, clip);
    QFETCH(double, x);
    QFETCH(bool, forward);
    QFETCH(double, expected);
    Scene s(tracks);
    const CanvasLane *lane = findClipLane(s.state.lanes(), clip);
    // The lane is searched directly, so the packing of the main track plays no part even though v1
    // is the only video row.
    QCOMPARE(findGapStart(*lane, *s.clip(clip), x, forward), expected);
}

// In the expected text a clip stays listed in the row it was pressed in, and ">v2" names the row
// it is shown on. That is why a clip dragged to v2 is still looked up under v1.
void DragRulesTest::move_data()
{
    QTest::addColumn<QString>("tracks");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("rows");    // track ids of the rows compared
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("target");

    const QString main = "v2=A@0-2 B@2-5 C@5-6; a2=aA@0-2 aB@2-5";
    // C lasts 1 s, so at 0.4 its middle is 0.9, before A's middle at 1. C goes first and the
    // others are packed after it.
    QTest::addRow("main track: C proposed below 0.5 goes first")
        << kFixture << "C" << QStringList{"0.4@v2"} << "v2,a2" << "v2=A@1-3 B@3-6 C@0-1; a2=aA@1-3 aB@3-6" << "";
    QTest::addRow("main track: C proposed just below 0.5 still goes first")
        << kFixture << "C" << QStringList{"0.48@v2"} << "v2,a2" << "v2=A@1-3 B@3-6 C@0-1; a2=aA@1-3 aB@3-6" << "";
    QTest::addRow("main track: C proposed at 0.6 goes between A and B")
        << kFixture << "C" << QStringList{"0.6@v2"} << "v2,a2" << "v2=A@0-2 B@3-6 C@2-3; a2=aA@0-2 aB@3-6" << "";
    // C's middle is now 3.5, the same as B's. On a tie the dragged clip goes in front; at 3.04 its
    // middle is 3.54 and it lands behind B.
    QTest::addRow("main track: C proposed at 3 goes between A and B")
        << kFixture << "C" << QStringList{"3@v2"} << "v2,a2" << "v2=A@0-2 B@3-6 C@2-3; a2=aA@0-2 aB@3-6" << "";
    QTest::addRow("main track: C proposed above 3 keeps A, B, C")
        << kFixture << "C" << QStringList{"3.04@v2"} << "v2,a2" << main << "";
    // The result equals that of a single step to 0.6: positions left by the earlier steps have no
    // influence.
    QTest::addRow("main track: keys are the press starts, so back and forth is stable")
        << kFixture << "C" << QStringList{"0.2@v2", "4@v2", "0.6@v2"} << "v2,a2"
        << "v2=A@0-2 B@3-6 C@2-3; a2=aA@0-2 aB@3-6" << "";
    // B and the zero-length Z both start at 2, so B stays ahead of Z as in the row. The packed
    // order is A, B, Z, C, though the text lists them in row order.
    QTest::addRow("main track: equal keys keep the row order")
        << "v2:video B@2-5 Z@2-2 A@0-2 C@5-6" << "C" << QStringList{"9@v2"} << "v2"
        << "v2=B@2-5 Z@5-5 A@0-2 C@5-6" << "";
    // The sound's proposed start is applied to its picture: A at 4 has its middle at 5, between
    // B's 3.5 and C's 5.5, so the order becomes B, A, C. The sound then takes A's place at 3.
    QTest::addRow("audio with its partner on the main track moves the partner magnetically")
        << kFixture << "aA" << QStringList{"4@a2"} << "v2,a2" << "v2=A@3-5 B@0-3 C@5-6; a2=aA@3-5 aB@0-3" << "";
    // A frame is 0.04 s here, so 7.01 falls back to 7.
    QTest::addRow("audio clip without partner moves freely and snaps to frames")
        << kFixture << "U" << QStringList{"7.01@a1"} << "a1" << "a1=aP@1-2 U@7-8" << "";
    QTest::addRow("audio clip to the other audio row changes track, overlap allowed")
        << kFixture << "U" << QStringList{"0.52@a2"} << "a1" << "a1=aP@1-2 U@0.52-1.52>a2" << "a2";
    // P's middle at 3.5 ties with B's, so P goes in at 2 and B and C shift by 1 s. The sound gets
    // the same start on the other audio row.
    QTest::addRow("video clip to the main track is packed in by its middle, partner to a2")
        << kFixture << "P" << QStringList{"3@v2"} << "v1,v2,a1,a2"
        << "v1=P@2-3>v2 Q@4-5; v2=A@0-2 B@3-6 C@6-7; a1=aP@2-3>a2 U@4-5; a2=aA@0-2 aB@3-6" << "v2";
    QTest::addRow("video clip to the main track without a2 keeps the partner's track")
        << "v1:video P@1-2~aP; v2:video A@0-2; a1:audio aP@1-2~P" << "P" << QStringList{"3@v2"} << "v1,a1"
        << "v1=P@2-3>v2; a1=aP@2-3" << "v2";
    QTest::addRow("back over its own row undoes what the other row changed")
        << kFixture << "P" << QStringList{"3@v2", "2@v1"} << "v1,v2,a1"
        << "v1=P@2-3 Q@4-5; v2=A@0-2 B@2-5 C@5-6; a1=aP@2-3 U@4-5" << "";
    QTest::addRow("within a non-main video row: nearest gap, partner moves with it")
        << kFixture << "P" << QStringList{"3.8@v1"} << "v1,a1" << "v1=P@3-4 Q@4-5; a1=aP@3-4 U@4-5" << "";
    // Once B has left, C moves up to A's end at 2.
    QTest::addRow("main clip to another video row: the main track closes up, partner to a1")
        << kFixture << "B" << QStringList{"6@v1"} << "v1,v2,a2"
        << "v1=P@1-2 Q@4-5; v2=A@0-2 B@6-9>v1 C@2-3; a2=aA@0-2 aB@6-9>a1" << "v1";
    // The sound alone could overlap U, but its picture may not overlap Q. From 3.5 the picture
    // goes to 3, and the sound follows it there.
    QTest::addRow("sound whose picture is on a free video row: the picture takes the nearest gap")
        << kFixture << "aP" << QStringList{"3.5@a1"} << "v1,a1" << "v1=P@3-4 Q@4-5; a1=aP@3-4 U@4-5" << "";
    // A refusal affects only the row: the time still follows the pointer within v1.
    QTest::addRow("video over an audio row is refused and moves in its own row")
        << kFixture << "P" << QStringList{"2.52@a1"} << "v1" << "v1=P@2.52-3.52 Q@4-5" << "#invalid";
    QTest::addRow("mock clip over a video row targets it")
        << "v1:video K@0-1/kmock; v2:video A@0-2" << "K" << QStringList{"3@v2"} << "v1" << "v1=K@2-3>v2" << "v2";
    QTest::addRow("mock clip over an audio row is refused")
        << "v1:video K@0-1/kmock; v2:video; a1:audio" << "K" << QStringList{"3@a1"} << "v1" << "v1=K@3-4" << "#invalid";
    QTest::addRow("below every row: no target")
        << kFixture << "Q" << QStringList{"6@-"} << "v1" << "v1=P@1-2 Q@6-7" << "";
    // The start is held at 0, where Q exactly fills the free second before P.
    QTest::addRow("never before 0") << kFixture << "Q" << QStringList{"-3@v1"} << "v1" << "v1=P@1-2 Q@0-1" << "";
}

void DragRulesTest::move()
{
    QFETCH(QString, tracks);
    QFETCH(QString, clip);
    QFETCH(QStringList, steps);
    QFETCH(QString, rows);
    QFETCH(QString, layout);
    QFETCH(QString, target);
    Scene s(tracks);
    s.press(DragMode::Move, clip);
    s.steps(steps);
    QCOMPARE(layoutText(s.state.lanes(), rows.split(QLatin1Char(','))), layout);
    QCOMPARE(s.state.drag.targetTrackId, target);
    // A refused row is recorded exactly when the target is the invalid marker; in all other cases
    // the field has to be empty.
    QCOMPARE(s.state.drag.refusedTrackId.isEmpty(), target != kInvalidTrackId);
    QVERIFY(s.state.drag.noGapTrackId.isEmpty());
}

void DragRulesTest::trim_data()
{
    QTest::addColumn<QString>("tracks");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<bool>("left");
    QTest::addColumn<double>("to");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<double>("srcStart");  // the trimmed clip's in-point afterwards

    // The in-point is 0.48, so the left edge can go out by only 0.48 s, from 4 to 3.52. The empty
    // v2 takes the main-track role, which leaves v1 free to have gaps.
    QTest::addRow("left edge out stops at the source start")
        << "v1:video P@1-2 Q@4-5/s0.48/mm2; v2:video" << "Q" << true << 3.0 << "v1" << "v1=P@1-2 Q@3.52-5" << 0.0;
    QTest::addRow("left edge in moves the in-point")
        << kFixture << "Q" << true << 4.4 << "v1" << "v1=P@1-2 Q@4.4-5" << 0.9;
    // The edge moves from 4 to 2, so the in-point drops by 2 s from 9 to 7. The large in-point
    // keeps the source start from being the limit that applies.
    QTest::addRow("left edge stops at the previous clip's end")
        << "v1:video P@1-2 Q@4-5/s9; v2:video" << "Q" << true << 1.2 << "v1" << "v1=P@1-2 Q@2-5" << 7.0;
    QTest::addRow("left edge leaves one frame")
        << kFixture << "Q" << true << 7.0 << "v1" << "v1=P@1-2 Q@4.96-5" << 1.46;
    QTest::addRow("right edge stops at the next clip's start")
        << kFixture << "P" << false << 4.5 << "v1" << "v1=P@1-4 Q@4-5" << 0.0;
    // The clip grows to 3.52 s, and with the in-point at 0.48 it uses the source up to 4 s.
    QTest::addRow("right edge stops at the end of the source")
        << "v1:video P@1-2 Q@4-5/s0.48/mm2; v2:video" << "Q" << false << 9.0 << "v1" << "v1=P@1-2 Q@4-7.52" << 0.48;
    QTest::addRow("right edge leaves one frame")
        << kFixture << "Q" << false << 2.0 << "v1" << "v1=P@1-2 Q@4-4.04" << 0.5;
    // The cap applies to source time, not to the row: 999999999.5 s of length plus the in-point of
    // 0.5 make 10^9 s.
    QTest::addRow("right edge without a media record stops at 10^9 s")
        << "v1:video Q@4-5/s0.5/mnone; v2:video" << "Q" << false << 3e9 << "v1" << "v1=Q@4-1000000003.5" << 0.5;
    QTest::addRow("main track: right edge in repacks the clips after it")
        << kFixture << "B" << false << 4.0 << "v2,a2" << "v2=A@0-2 B@2-4 C@4-5; a2=aA@0-2 aB@2-4" << 0.0;
    // Cutting 1 s off the left raises the in-point to 1, but packing puts B back at A's end, so on
    // the row only its end changes.
    QTest::addRow("main track: left edge in repacks from 0")
        << kFixture << "B" << true << 3.0 << "v2,a2" << "v2=A@0-2 B@2-4 C@4-5; a2=aA@0-2 aB@2-4" << 1.0;
    // U starts at 4 on a1, but it is Q on v1 that sets the limit: picture and sound end together
    // at 4.
    QTest::addRow("a sound's partner on a free video row bounds its right edge")
        << kFixture << "aP" << false << 4.5 << "v1,a1" << "v1=P@1-4 Q@4-5; a1=aP@1-4 U@4-5" << 0.0;
    QTest::addRow("main track: first clip trimmed, partners follow")
        << kFixture << "A" << true << 1.6 << "v2,a2" << "v2=A@0-0.4 B@0.4-3.4 C@3.4-4.4; a2=aA@0-0.4 aB@0.4-3.4"
        << 1.6;
}

void DragRulesTest::trim()
{
    QFETCH(QString, tracks);
    QFETCH(QString, clip);
    QFETCH(bool, left);
    QFETCH(double, to);
    QFETCH(QString, rows);
    QFETCH(QString, layout);
    QFETCH(double, srcStart);
    Scene s(tracks);
    if (to > 1e6) {
        // A far pointer: scroll the view out there instead of using a huge x.
        s.state.view.pixelsPerSecond = 0.5;
        s.state.view.scrollSeconds = to - 100;
    }
    s.press(left ? DragMode::TrimStart : DragMode::TrimEnd, clip);
    // The number goes through text and back in step(); 12 digits keep 3e9 and the short decimals
    // of the table intact. The pointer stays on the clip's own row.
    s.step(QStringLiteral("%1@%2").arg(to, 0, 'g', 12).arg(s.clip(clip)->trackId));
    QCOMPARE(layoutText(s.state.lanes(), rows.split(QLatin1Char(','))), layout);
    // Compared in ticks, the unit the clip stores, because the row text does not show the
    // in-point.
    QCOMPARE(s.clip(clip)->srcStart, secondsToTicks(srcStart));
}

void DragRulesTest::revertRestoresEverything_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("steps");
    QTest::addRow("main-track move with partners") << "C" << int(DragMode::Move) << QStringList{"0.3@v2", "3@v2"};
    QTest::addRow("cross-track move with partner's track") << "P" << int(DragMode::Move) << QStringList{"3@v2"};
    QTest::addRow("audio move packing the main track") << "aA" << int(DragMode::Move) << QStringList{"4@a2"};
    QTest::addRow("main-track trim with repack") << "A" << int(DragMode::TrimStart) << QStringList{"1@v2", "0.5@v2"};
    QTest::addRow("right-edge trim") << "Q" << int(DragMode::TrimEnd) << QStringList{"8@v1"};
}

void DragRulesTest::revertRestoresEverything()
{
    QFETCH(QString, clip);
    QFETCH(int, mode);
    QFETCH(QStringList, steps);
    Scene s(kFixture);
    const Scene untouched(kFixture);
    s.press(DragMode(mode), clip);
    s.steps(steps);
    // Without this check a gesture that changed nothing would let the revert pass unnoticed.
    QVERIFY(s.layout() != untouched.layout());
    s.drag.revertDrag();
    QCOMPARE(s.layout(), untouched.layout());
    for (const CanvasLane *lane : untouched.state.lanes()) {
        // A trim changes in-points as well, which the layout text leaves out, so they are compared
        // clip by clip with the second scene.
        for (const CanvasClip *c : lane->clips)
            QCOMPARE(s.clip(c->id.toString())->srcStart, c->srcStart);
    }
    // Reverting puts the rows back; the recorded maps and the mode have to be empty after the
    // reset.
    s.drag.resetDrag();
    QVERIFY(s.drag.maps().isEmpty());
    QCOMPARE(s.state.drag.mode, DragMode::None);
}

void DragRulesTest::operations_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("withWorkspace");
    QTest::addColumn<QString>("op");
    // The row shows C at 2-3, yet the operation says 0.6. With no trackId in it, the clip stays on
    // its track.
    QTest::addRow("move carries the proposed start, not the packed one")
        << "C" << int(DragMode::Move) << "0.6@v2" << true
        << R"({"clipId":"C","start":0.6,"timelineId":"tl","type":"clip.move"})";
    // Unlike on the main track, the gap found at 3 is sent and not the pointer's 3.8.
    QTest::addRow("move within a free video row carries the start it shows")
        << "P" << int(DragMode::Move) << "3.8@v1" << true
        << R"({"clipId":"P","start":3,"timelineId":"tl","type":"clip.move"})";
    QTest::addRow("move to another row names it")
        << "P" << int(DragMode::Move) << "3@v2" << true
        << R"({"clipId":"P","start":3,"timelineId":"tl","trackId":"v2","type":"clip.move"})";
    QTest::addRow("left trim sends the new start")
        << "Q" << int(DragMode::TrimStart) << "4.4@v1" << true
        << R"({"clipId":"Q","start":4.4,"timelineId":"tl","type":"clip.trim"})";
    // The end goes from 5 to 6 while the start stays at 4, hence a length of 2 and an unchanged
    // in-point.
    QTest::addRow("right trim sends length and in-point")
        << "Q" << int(DragMode::TrimEnd) << "6@v1" << true
        << R"({"clipId":"Q","dur":2,"srcStart":0.5,"timelineId":"tl","type":"clip.trim"})";
    QTest::addRow("no workspace, no operation") << "C" << int(DragMode::Move) << "0.6@v2" << false << "";
}

void DragRulesTest::operations()
{
    QFETCH(QString, clip);
    QFETCH(int, mode);
    QFETCH(QString, step);
    QFETCH(bool, withWorkspace);
    QFETCH(QString, op);
    Scene s(kFixture, withWorkspace);
    s.press(DragMode(mode), clip);
    s.step(step);
    const QList<Operation> ops = s.drag.emitDragOps();
    QCOMPARE(opText(ops), op);
    if (!ops.isEmpty())
        QVERIFY(!ops.first().id.isEmpty());
}

void DragRulesTest::pressOnMainTrackRecordsIt()
{
    Scene s(kFixture);
    // No step follows, so what the map holds was recorded by the press alone.
    s.press(DragMode::Move, QStringLiteral("B"));
    QSet<QString> keys;
    for (const ClipText &key : s.drag.maps().mainLaneStarts.keys())
        keys.insert(key.toString());
    // Besides the clips of v2 the map holds their partners on a2, which move with them. C has no
    // partner, so there are five keys.
    QCOMPARE(keys, (QSet<QString>{"A", "B", "C", "aA", "aB"}));
    QCOMPARE(s.drag.maps().mainLaneStarts.value(QStringLiteral("aB")), secondsToTicks(2));
    s.drag.resetDrag();
    // Q lies on v1, where nothing is repacked, so the map has to stay empty. The reset before it
    // clears the entries of the first press.
    s.press(DragMode::Move, QStringLiteral("Q"));
    QVERIFY(s.drag.maps().mainLaneStarts.isEmpty());
}

// Runs on a QCoreApplication without a GUI. The moc include below is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(DragRulesTest)
#include "tst_dragrules.moc"
