/*
 * Tests the timeline canvas without a window: building rows of clips from a workspace, counting
 * notes and issues on them, finding rows and clips, zoom, scroll and playhead arithmetic, ruler,
 * colour and fill rules, link hints, and the index of clip spans. The layout tests follow one
 * path: a WorkspaceDto is filled, buildCanvasLanes turns it into a CanvasLayout that hands out
 * pointers to rows and clips, and lookups and countClipAnnotations then work on those rows. The
 * view tests set fields of a CanvasView, make a call and check the zoom and scroll that result.
 * Slots share no state, since each builds its own workspace, layout or view.
 */
#include "timelinefixture.h"

#include "timeline/canvaslane.h"
#include "timeline/canvasstate.h"
#include "timeline/canvasstyle.h"
#include "timeline/canvasview.h"

#include <QtTest>

using namespace zelkor;
using namespace zelkor::testfx;

// Qt Test runs each private slot as a test and calls the slot with the same name plus _data first
// to fill its table, so the two names must stay in step.
class TimelineModelTest : public QObject {
    Q_OBJECT
private slots:
    void buildLanes_data();
    void buildLanes();
    void buildLanesCopiesClips();
    void layoutKeepsAddresses();
    void annotations_data();
    void annotations();
    void lookups();
    void laneAtBands_data();
    void laneAtBands();
    void zoom_data();
    void zoom();
    void zoomByKeepsCentre();
    void zoomToFit_data();
    void zoomToFit();
    void playhead_data();
    void playhead();
    void fps_data();
    void fps();
    void snap_data();
    void snap();
    void clipColor_data();
    void clipColor();
    void ruler_data();
    void ruler();
    void fillRule_data();
    void fillRule();
    void baseColor_data();
    void baseColor();
    void linkHint_data();
    void linkHint();
    void spanIndexFindsEveryVisibleClip_data();
    void spanIndexFindsEveryVisibleClip();
};

// An expected row reads id|kind|height|main-track flag, then two names, the clip ids and the
// marker ids; ';' ends each row. A timeline view keeps clips in stored order (c1,c0), while a
// group view gives one composite row per member with its clips sorted.
void TimelineModelTest::buildLanes_data()
{
    QTest::addColumn<QString>("timelineId");
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("expected");
    const QString tva = "v1|video|56|0|Cut|V1|c1,c0|;v2|video|56|1|Cut|V2|c2|;a1|audio|56|0|Cut|A1|c3|";
    // Of the two video tracks, v2 comes last and carries the main-track flag; v1 has 0.
    QTest::addRow("last video track is the main track, track order kept") << "tva" << "" << tva;
    QTest::addRow("empty subtitle skipped, empty audio kept, kind heights")
        << "mix" << "" << "s1|subtitle|26|0|Mix|S1|st|;a1|audio|56|0|Mix|A1||;m1|marker|30|0|Mix|M1|mk|";
    QTest::addRow("no video track, no main track") << "aud" << "" << "a1|audio|56|0|Audio|A1|x|";
    QTest::addRow("timeline beats group") << "tva" << "g1" << tva;
    // The timeline "gone" does not exist, so the group is shown instead, whereas in the row above
    // an existing timeline wins. Markers land in a list of their own, apart from the clips.
    QTest::addRow("group view: sorted by start then id, markers from any track, missing member skipped")
        << "gone" << "g1"
        << "composite|composite|44|0|Alt|Alt|x,a,b|mA,m0;"
           "composite|composite|44|0|Take 1|Take 1|c1,c2,c0|";
    QTest::addRow("group of missing timelines is empty") << "" << "g2" << "";
    QTest::addRow("unknown group is empty") << "" << "nope" << "";
    QTest::addRow("neither id") << "" << "" << "";
}

void TimelineModelTest::buildLanes()
{
    QFETCH(QString, timelineId);
    QFETCH(QString, groupId);
    QFETCH(QString, expected);
    const CanvasLayout lanes = buildCanvasLanes(layoutWorkspace(), timelineId, groupId);
    QCOMPARE(describe(lanes.lanes()), expected);
}

// Each field gets a value that differs from its neighbours, so a field left out or swapped while
// copying shows up.
void TimelineModelTest::buildLanesCopiesClips()
{
    WorkspaceDto ws = layoutWorkspace();
    // The source clip is edited before the layout is built, because the canvas clips take their
    // values at build time.
    ClipDto &src = ws.timelines["tva"].tracks[0].clips[0];
    src.sourceId = "m1";
    src.label = "Intro";
    src.color = "#ff0000";
    src.opId = "op1";
    src.linkId = "c3";
    src.srcStart = 777;
    src.speed = 2.5;
    const CanvasLayout lanes = buildCanvasLanes(ws, "tva", "");
    const CanvasClip &c = *lanes.lanes()[0]->clips[0];
    QCOMPARE(c.timelineId, QString("tva"));
    QCOMPARE(c.trackId, QString("v1"));
    QCOMPARE(c.sourceId, QString("m1"));
    QCOMPARE(c.label, QString("Intro"));
    QCOMPARE(c.color, QString("#ff0000"));
    QCOMPARE(c.opId, QString("op1"));
    QCOMPARE(c.linkId, QString("c3"));
    QCOMPARE(c.srcStart, qint64(777));
    QCOMPARE(c.speed, 2.5);
    QCOMPARE(c.tlDur, secondsToTicks(1));
    // Building leaves the count at 0; countClipAnnotations fills it in a separate pass.
    QCOMPARE(c.noteCount, 0);

    // Group rows carry the member timeline's id on every clip and marker.
    const CanvasLayout group = buildCanvasLanes(ws, "", "g1");
    // The composite row no longer says which timeline an item came from, so each clip and marker
    // has to carry that id itself.
    QCOMPARE(group.lanes()[0]->markers[0]->timelineId, QString("grp"));
    QCOMPARE(group.lanes()[1]->clips[0]->timelineId, QString("tva"));
}

// Rows, lookups and callers refer to clips by raw pointer, so an address must survive moving the
// layout and adding to it. The test takes pointers first, then moves, grows and rearranges, and
// compares the same pointers again.
void TimelineModelTest::layoutKeepsAddresses()
{
    CanvasLayout built = buildCanvasLanes(layoutWorkspace(), "tva", "");
    CanvasLane *row = built.lanes().at(0);
    CanvasClip *first = row->clips.at(0);
    // Rows and clips stay where they are when the layout changes hands or grows.
    CanvasLayout moved = std::move(built);
    // A thousand additions would force a plain contiguous array to reallocate and move its
    // elements, which would change the address held in first.
    for (int i = 0; i < 1000; ++i)
        moved.newClip(CanvasClip());
    moved.appendLane();
    QCOMPARE(moved.lanes().at(0), row);
    QCOMPARE(moved.lanes().at(0)->clips.at(0), first);
    QCOMPARE(first->id, QString("c1"));
    // A clip can change rows by its pointer alone.
    CanvasLane *other = moved.lanes().at(1);
    // Moves the pointer alone; the clip stays where it is in memory, and the lookup must now
    // report the new row.
    other->clips.append(row->clips.takeFirst());
    QCOMPARE(findClipLane(moved.lanes(), "c1"), other);
    // Cleared last, because row, other and first point into the layout.
    moved.clear();
    QVERIFY(moved.isEmpty());
}

// The fixed row holds c1, c2 and a clip without an id, all on timeline "t". clipAnchor takes a
// clip id and, optionally, a timeline id. The table settles which anchors name which clip and that
// one note adds at most 1 to a clip.
void TimelineModelTest::annotations_data()
{
    QTest::addColumn<QList<NoteDto>>("notes");
    QTest::addColumn<QList<IssueDto>>("issues");
    QTest::addColumn<QString>("expected");  // "id:notes/issues" for c1, c2 and the id-less clip

    // The defaults give an active note with one anchor; a non-empty second argument replaces that
    // anchor as far as counting goes.
    auto note = [](AnchorDto anchor, QList<AnchorDto> anchors = {}, QString status = "active") {
        NoteDto n;
        n.anchor = anchor;
        n.anchors = anchors;
        n.status = status;
        return n;
    };
    auto issue = [](AnchorDto anchor, QString status) {
        IssueDto i;
        i.anchor = anchor;
        i.status = status;
        return i;
    };
    const QList<IssueDto> none;
    QTest::addRow("single anchor") << QList<NoteDto>{note(clipAnchor("c1"))} << none << "c1:1/0 c2:0/0 :0/0";
    // The single anchor on c1 is ignored as soon as the list has an entry, so c1 stays at 0.
    QTest::addRow("anchors list wins over single anchor")
        << QList<NoteDto>{note(clipAnchor("c1"), {clipAnchor("c2")})} << none << "c1:0/0 c2:1/0 :0/0";
    QTest::addRow("a note counts once however many anchors name the clip")
        << QList<NoteDto>{note({}, {clipAnchor("c1"), clipAnchor("c1"), clipAnchor("c2")})} << none
        << "c1:1/0 c2:1/0 :0/0";
    QTest::addRow("deleted notes never count")
        << QList<NoteDto>{note(clipAnchor("c1"), {}, "deleted"), note(clipAnchor("c1"))} << none
        << "c1:1/0 c2:0/0 :0/0";
    // With an empty clip id the timeline id alone decides, so the note on "t" counts for the
    // id-less clip and the one on "other" counts for nothing.
    QTest::addRow("timeline anchor names only the id-less clip of that timeline")
        << QList<NoteDto>{note(clipAnchor("", "t")), note(clipAnchor("", "other"))} << none
        << "c1:0/0 c2:0/0 :1/0";
    // Clip ids repeat across timelines: an anchor that names a timeline names only its clips.
    QTest::addRow("anchor of another timeline does not name a clip with the same id")
        << QList<NoteDto>{note(clipAnchor("c1", "other")), note({}, {clipAnchor("c2", "other")})} << none
        << "c1:0/0 c2:0/0 :0/0";
    QTest::addRow("anchor of the row's timeline names the clip")
        << QList<NoteDto>{note(clipAnchor("c1", "t")), note({}, {clipAnchor("c2", "other"), clipAnchor("c2", "t")})}
        << none << "c1:1/0 c2:1/0 :0/0";
    // The first note adds 1 to c1. The second names c1 twice, once without a timeline and once
    // with "t", yet also adds 1, making 2.
    QTest::addRow("anchor without a timeline names the clip id on any timeline, once per note")
        << QList<NoteDto>{note(clipAnchor("c1")), note({}, {clipAnchor("c1"), clipAnchor("c1", "t")})} << none
        << "c1:2/0 c2:0/0 :0/0";
    // Of five anchors in the first note, the second fits c1 and the last fits the id-less clip.
    // The c2 anchor names another timeline, and no shown clip is called zz, so the other note adds
    // nothing.
    QTest::addRow("anchors naming clips not shown leave the shown ones counted once")
        << QList<NoteDto>{note({}, {clipAnchor("zz"), clipAnchor("c1", "t"), clipAnchor("", "other"),
                                    clipAnchor("c2", "other"), clipAnchor("", "t")}),
                          note(clipAnchor("zz", "t"))}
        << none << "c1:1/0 c2:0/0 :1/0";
    QTest::addRow("issues follow the same timeline rule")
        << QList<NoteDto>{}
        << QList<IssueDto>{issue(clipAnchor("c1", "other"), "open"), issue(clipAnchor("c1", "t"), "open"),
                           issue(clipAnchor("c2"), "open")}
        << "c1:0/1 c2:0/1 :0/0";
    // Two open issues on c1 count and the resolved one does not; the fourth, anchored to timeline
    // "t" alone, goes to the id-less clip.
    QTest::addRow("only open issues count")
        << QList<NoteDto>{}
        << QList<IssueDto>{issue(clipAnchor("c1"), "open"), issue(clipAnchor("c1"), "resolved"),
                           issue(clipAnchor("c1"), "open"), issue(clipAnchor("", "t"), "open")}
        << "c1:0/2 c2:0/0 :0/1";
}

void TimelineModelTest::annotations()
{
    QFETCH(QList<NoteDto>, notes);
    QFETCH(QList<IssueDto>, issues);
    QFETCH(QString, expected);
    WorkspaceDto ws;
    ws.timelines.insert("t", timeline("t", "T", {track("v1", "video", {clip("c1", 0, 1), clip("c2", 1, 1),
                                                                       clip("", 2, 1)})}));
    // Each note needs its own key, since a repeated key would replace the earlier entry in the
    // map; the same holds for the issues below.
    for (int i = 0; i < notes.size(); ++i)
        ws.notes.insert(QString("n%1").arg(i), notes[i]);
    for (int i = 0; i < issues.size(); ++i)
        ws.issues.insert(QString("i%1").arg(i), issues[i]);
    const CanvasLayout lanes = buildCanvasLanes(ws, "t", "");
    // Must run after the build, because it writes the counts into the clips of these rows. The
    // layout is const, but its rows hold pointers to clips that can still be changed.
    countClipAnnotations(ws, lanes.lanes());
    QStringList got;
    for (const CanvasClip *c : lanes.lanes()[0]->clips)
        got << QString("%1:%2/%3").arg(c->id.toString()).arg(c->noteCount).arg(c->openIssueCount);
    QCOMPARE(got.join(' '), expected);
}

// Covers finding a clip or its row by id and following a link to its partner. v and a name each
// other, s names itself and dup has no link, so both directions and both dead ends are met.
void TimelineModelTest::lookups()
{
    WorkspaceDto ws;
    ClipDto v = clip("v", 0, 1);
    v.linkId = "a";
    ClipDto a = clip("a", 0, 1, "audio");
    a.linkId = "v";
    ClipDto self = clip("s", 2, 1);
    self.linkId = "s";
    ws.timelines.insert("t", timeline("t", "T", {track("v1", "video", {v, self}), track("a1", "audio", {a}),
                                                 track("m1", "marker", {clip("dup", 0, 1, "marker")})}));
    const CanvasLayout lanes = buildCanvasLanes(ws, "t", "");
    const QList<CanvasLane *> &l = lanes.lanes();
    QCOMPARE(findLaneClip(l, "a"), l[1]->clips[0]);
    QCOMPARE(findClipLane(l, "a"), l[1]);
    QCOMPARE(findLaneClip(l, "nope"), nullptr);
    QCOMPARE(findClipLane(l, "nope"), nullptr);
    QCOMPARE(linkedPartner(l, *l[0]->clips[0]), l[1]->clips[0]);
    QCOMPARE(linkedPartner(l, *l[1]->clips[0]), l[0]->clips[0]);
    // A clip that names itself would otherwise be returned as its own partner.
    QCOMPARE(linkedPartner(l, *l[0]->clips[1]), nullptr);  // linked to itself
    QCOMPARE(linkedPartner(l, *l[2]->clips[0]), nullptr);  // no link id

    // Markers of group rows are not searched.
    const CanvasLayout group = buildCanvasLanes(layoutWorkspace(), "", "g1");
    // A marker track in a timeline view keeps its items in clips, as l[2] above shows, but a group
    // row keeps them in markers, which the search leaves out.
    QCOMPARE(findLaneClip(group.lanes(), "m0"), nullptr);
    QVERIFY(findLaneClip(group.lanes(), "x"));

}

// Rows start at y 26 and each takes its height plus a gap of 3. Heights 56 and 30 therefore give
// bands 26 to 85 and 85 to 118, with the lower edge included and the upper one not; y 84 is row 0
// and y 85 is row 1.
void TimelineModelTest::laneAtBands_data()
{
    QTest::addColumn<QList<double>>("heights");
    QTest::addColumn<double>("scrollY");
    QTest::addColumn<double>("y");
    QTest::addColumn<int>("expected");
    const QList<double> two{56, 30};
    QTest::addRow("first row top") << two << 0.0 << 26.0 << 0;
    QTest::addRow("gap belongs to the row above") << two << 0.0 << 84.0 << 0;
    QTest::addRow("second row top") << two << 0.0 << 85.0 << 1;
    QTest::addRow("ruler") << two << 0.0 << 20.0 << -1;
    QTest::addRow("second row gap") << two << 0.0 << 117.0 << 1;
    QTest::addRow("below the last row") << two << 0.0 << 118.0 << -1;
    // Scrolling adds to y: 45 + 40 = 85, the top of the second row, while 44 + 40 = 84 still
    // belongs to the first.
    QTest::addRow("scrolled into the second row") << two << 40.0 << 45.0 << 1;
    QTest::addRow("scrolled, first row still shown") << two << 40.0 << 44.0 << 0;
    // 0 + 40 falls in the first band, so a scrolled row is reported even where the ruler is drawn.
    // laneAt does not hide that area from its caller.
    QTest::addRow("scrolled rows reach above the ruler") << two << 40.0 << 0.0 << 0;
    QTest::addRow("empty list") << QList<double>{} << 0.0 << 30.0 << -1;
}

void TimelineModelTest::laneAtBands()
{
    QFETCH(QList<double>, heights);
    QFETCH(double, scrollY);
    QFETCH(double, y);
    QFETCH(int, expected);
    CanvasLayout lanes;
    for (double h : heights)
        lanes.appendLane()->height = h;
    QCOMPARE(laneAt(&lanes.lanes(), scrollY, y), expected);
    // A null list gives -1 like a miss, so a caller may ask before there is a layout.
    QCOMPARE(laneAt(nullptr, scrollY, y), -1);
}

// Zoom is held within 0.5 to 2000 px/s, and the scroll is chosen so that the anchor time keeps its
// x.
void TimelineModelTest::zoom_data()
{
    QTest::addColumn<double>("pps");
    QTest::addColumn<double>("scroll");
    QTest::addColumn<double>("anchor");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("expectedPps");
    QTest::addColumn<double>("expectedScroll");
    QTest::addRow("zoom in at the top limit stays 2000") << 2000.0 << 5.0 << 6.0 << 1.15 << 2000.0 << 5.0;
    QTest::addRow("zoom out below the lower limit gives 0.5") << 1.0 << 0.0 << 0.0 << 0.1 << 0.5 << 0.0;
    // The anchor is 2 s, or 200 px, right of the scroll position. At 200 px/s those 200 px are 1
    // s, so the scroll becomes 12 - 1 = 11.
    QTest::addRow("anchor keeps its x") << 100.0 << 10.0 << 12.0 << 2.0 << 200.0 << 11.0;
    // The anchor lies 100 px in, which is 4 s at 25 px/s. The scroll would be 2 - 4 = -2 and is
    // raised to 0.
    QTest::addRow("scroll never below 0") << 100.0 << 1.0 << 2.0 << 0.25 << 25.0 << 0.0;
}

void TimelineModelTest::zoom()
{
    QFETCH(double, pps);
    QFETCH(double, scroll);
    QFETCH(double, anchor);
    QFETCH(double, factor);
    CanvasView v;
    v.pixelsPerSecond = pps;
    v.scrollSeconds = scroll;
    const double anchorX = v.xAtTime(anchor);
    v.zoomAt(anchor, factor);
    QTEST(v.pixelsPerSecond, "expectedPps");
    QTEST(v.scrollSeconds, "expectedScroll");
    // Once the scroll is stopped at 0 the anchor cannot keep its place, so the x is compared only
    // when there was room to scroll.
    if (v.scrollSeconds > 0)
        QCOMPARE(v.xAtTime(anchor), anchorX);
    v.resetZoom();
    QCOMPARE(v.pixelsPerSecond, 100.0);
}

void TimelineModelTest::zoomByKeepsCentre()
{
    CanvasView v;
    v.scrollSeconds = 20;
    const double width = 1150;  // a 1000 px track area
    // Time starts 150 px from the left, so the middle of the 1000 px area is x 650. At 100 px/s
    // and scroll 20 that is 25 s.
    const double centre = v.timeAtX(150 + 500);
    // zoomBy gets the full width, the left 150 px included, and has to find the centre of the
    // track area itself. At 125 px/s half the area is 4 s, so the scroll moves from 20 to 21.
    v.zoomBy(1.25, width);
    QCOMPARE(v.pixelsPerSecond, 125.0);
    QCOMPARE(v.timeAtX(150 + 500), centre);
    // 1.25 * 0.8 is 1, so the pair of steps returns to the starting zoom.
    v.zoomBy(0.8, width);
    QCOMPARE(v.pixelsPerSecond, 100.0);
}

// The length to fit is the longest of the shown timeline and the group members that exist. Without
// a workspace or a timeline to measure it is 10 s, and a timeline of length 0 counts as 1 s so
// that the zoom never divides by zero.
void TimelineModelTest::zoomToFit_data()
{
    QTest::addColumn<bool>("withWorkspace");
    QTest::addColumn<QString>("timelineId");
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<double>("expectedSeconds");
    QTest::addRow("no workspace fits 10 s") << false << "short" << "" << 10.0;
    QTest::addRow("timeline shorter than 10 s fits its own length") << true << "short" << "" << 4.0;
    QTest::addRow("missing timeline fits 10 s") << true << "nope" << "" << 10.0;
    QTest::addRow("group takes its longest member") << true << "" << "g" << 40.0;
    // The only member lasts 4 s, but the shown timeline lasts 40 s and must fit as well.
    QTest::addRow("group never shorter than the shown timeline") << true << "long" << "gs" << 40.0;
    QTest::addRow("empty timeline counts as 1 s") << true << "empty" << "" << 1.0;
}

void TimelineModelTest::zoomToFit()
{
    QFETCH(bool, withWorkspace);
    QFETCH(QString, timelineId);
    QFETCH(QString, groupId);
    QFETCH(double, expectedSeconds);
    WorkspaceDto ws;
    ws.timelines.insert("short", timeline("short", "S", {}, 30, 4));
    ws.timelines.insert("long", timeline("long", "L", {}, 30, 40));
    ws.timelines.insert("empty", timeline("empty", "E", {}, 30, 0));
    GroupDto g;
    g.id = "g";
    // "gone" has no timeline, so it must add nothing to the group's length.
    g.members = {{"short", ""}, {"long", ""}, {"gone", ""}};
    ws.groups.insert("g", g);
    GroupDto gs;
    gs.id = "gs";
    gs.members = {{"short", ""}};
    ws.groups.insert("gs", gs);

    CanvasView v;
    v.timelineId = timelineId;
    v.groupId = groupId;
    // Both scroll values start away from 0 so that the checks below can tell a reset from an
    // untouched field.
    v.scrollSeconds = 7;
    v.scrollY = 90;
    const double width = 1000;
    v.zoomToFit(withWorkspace ? &ws : nullptr, width);
    // The whole length fits, ending at 85 % of the track area.
    QCOMPARE(v.xAtTime(expectedSeconds), 150 + 0.85 * (width - 150));
    QCOMPARE(v.scrollSeconds, 0.0);
    QCOMPARE(v.scrollY, 0.0);

    // A billion seconds would need far less than 0.5 px/s, so the lower zoom limit wins and the
    // timeline no longer fits.
    ws.timelines["short"].duration = secondsToTicks(1e9);
    v.timelineId = "short";
    v.groupId.clear();
    v.zoomToFit(&ws, width);
    QCOMPARE(v.pixelsPerSecond, 0.5);
}

// The playhead itself is only kept from going below 0. The view scrolls when follow is set and the
// time is outside the visible span, and then puts the playhead at 70 % of the track area.
void TimelineModelTest::playhead_data()
{
    QTest::addColumn<double>("scroll");
    QTest::addColumn<double>("sec");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<double>("expectedPlayhead");
    QTest::addColumn<double>("expectedScroll");
    // Track area of 1000 px at 100 px/s: 10 s visible, 70 % is 7 s.
    QTest::addRow("negative clamps to 0") << 0.0 << -3.0 << false << 0.0 << 0.0;
    QTest::addRow("inside the view never scrolls") << 5.0 << 9.0 << true << 9.0 << 5.0;
    QTest::addRow("visible end counts as inside") << 5.0 << 15.0 << true << 15.0 << 5.0;
    // 30 - 7 = 23. The same sum for 4 s in the next row gives -3, which is raised to 0.
    QTest::addRow("past the end follows to 70 percent") << 5.0 << 30.0 << true << 30.0 << 23.0;
    QTest::addRow("before the start follows, not below 0") << 5.0 << 4.0 << true << 4.0 << 0.0;
    QTest::addRow("without follow nothing scrolls") << 5.0 << 30.0 << false << 30.0 << 5.0;
}

void TimelineModelTest::playhead()
{
    QFETCH(double, scroll);
    QFETCH(double, sec);
    QFETCH(bool, follow);
    CanvasView v;
    v.scrollSeconds = scroll;
    v.setPlayhead(sec, follow, 1150);
    QTEST(v.playheadSeconds, "expectedPlayhead");
    QTEST(v.scrollSeconds, "expectedScroll");
}

// 30 is the fallback whenever no positive rate can be read: no workspace, no such timeline, or a
// stored rate of 0. Frame arithmetic divides by this value, so a 0 must not get through.
void TimelineModelTest::fps_data()
{
    QTest::addColumn<bool>("withWorkspace");
    QTest::addColumn<QString>("timelineId");
    QTest::addColumn<double>("expected");
    QTest::addRow("timeline fps") << true << "t25" << 25.0;
    QTest::addRow("zero fps falls back") << true << "t0" << 30.0;
    QTest::addRow("missing timeline falls back") << true << "nope" << 30.0;
    QTest::addRow("no timeline shown falls back") << true << "" << 30.0;
    QTest::addRow("no workspace falls back") << false << "t25" << 30.0;
}

void TimelineModelTest::fps()
{
    QFETCH(bool, withWorkspace);
    QFETCH(QString, timelineId);
    WorkspaceDto ws;
    ws.timelines.insert("t25", timeline("t25", "", {}, 25));
    ws.timelines.insert("t0", timeline("t0", "", {}, 0));
    CanvasView v;
    v.timelineId = timelineId;
    QTEST(v.timelineFps(withWorkspace ? &ws : nullptr), "expected");
}

// The time is rounded to the nearest whole frame and turned back into seconds. At 25 fps, 0.5 s is
// frame 12.5, which goes up to 13, or 0.52 s.
void TimelineModelTest::snap_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("expected");
    QTest::addRow("rounds down below half a frame") << 1.01 << 30.0 << 1.0;
    QTest::addRow("rounds up from half a frame") << 0.5 << 25.0 << 0.52;
    QTest::addRow("zero fps means 30") << 0.02 << 0.0 << 1.0 / 30;
    QTest::addRow("negative fps means 30") << 0.01 << -5.0 << 0.0;
    QTest::addRow("frame boundary stays") << 2.0 << 24.0 << 2.0;
    // -0.02 * 30 is -0.6, which rounds to frame -1, so negative times are rounded to the nearest
    // frame too and not clamped.
    QTest::addRow("negative times snap too") << -0.02 << 30.0 << -1.0 / 30;
}

void TimelineModelTest::snap()
{
    QFETCH(double, t);
    QFETCH(double, fps);
    QFETCH(double, expected);
    // An absolute tolerance is used because QCOMPARE's tolerance for doubles is relative and
    // shrinks to nothing for an expected value of 0.
    QVERIFY2(qAbs(snapToFrame(t, fps) - expected) < 1e-12, qPrintable(QString::number(snapToFrame(t, fps))));
}

// Blanks around the text and a leading '#' are optional, and three digits are doubled, f80
// becoming ff8800. Text that is no colour gives an invalid QColor, which lets a caller fall back
// to another one.
void TimelineModelTest::clipColor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("expected");
    const QColor orange(0xff, 0x88, 0x00);
    QTest::addRow("hex digits") << "ff8800" << orange;
    QTest::addRow("hex with #") << "#ff8800" << orange;
    QTest::addRow("surrounding blanks") << "  ff8800 \t" << orange;
    QTest::addRow("blanks and #") << " #ff8800 " << orange;
    QTest::addRow("short form") << "f80" << orange;
    QTest::addRow("empty") << "" << QColor();
    QTest::addRow("blank") << "   " << QColor();
    QTest::addRow("not a colour") << "zzzzzz" << QColor();
    // QColor knows colour names such as "red", so the parser has to turn them away itself.
    QTest::addRow("colour words are not hex") << "red" << QColor();
}

void TimelineModelTest::clipColor()
{
    QFETCH(QString, text);
    QFETCH(QColor, expected);
    const QColor c = parseClipColor(text);
    // Validity is compared first because an invalid QColor still reports black, which the rgba
    // check alone could take for a real colour.
    QCOMPARE(c.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(c.rgba(), expected.rgba());
}

// The step is the smallest one on offer that spans at least 80 px, so labels have room. At 100
// px/s a 1 s step is 100 px wide, and at 1000 px/s a tenth already is. Labels show tenths for the
// 0.1 s step, and minutes run past 60 without turning into hours, so 4500 s reads 75:00.
void TimelineModelTest::ruler_data()
{
    QTest::addColumn<double>("pps");
    QTest::addColumn<double>("expectedStep");
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<QStringList>("labels");
    QTest::addRow("100 px/s: seconds") << 100.0 << 1.0 << QList<double>{0, 1, 59, 61}
                                       << QStringList{"0:00", "0:01", "0:59", "1:01"};
    QTest::addRow("1000 px/s: tenths") << 1000.0 << 0.1 << QList<double>{0, 0.1, 0.1 * 8, 61.5}
                                       << QStringList{"0:00.0", "0:00.1", "0:00.8", "1:01.5"};
    QTest::addRow("0.5 px/s: five minutes") << 0.5 << 300.0 << QList<double>{300, 4500}
                                            << QStringList{"5:00", "75:00"};
    // An hour is only 72 px here, under the 80 px minimum, but it is the largest step and so the
    // last resort.
    QTest::addRow("0.02 px/s: no step wide enough, an hour") << 0.02 << 3600.0 << QList<double>{3600, 7200}
                                                             << QStringList{"60:00", "120:00"};
    // With an empty times list just the step is checked. 80 px is enough, while 79 px in the next
    // row moves on to 2 s.
    QTest::addRow("exactly 80 px") << 80.0 << 1.0 << QList<double>{} << QStringList{};
    QTest::addRow("just under 80 px takes the next step") << 79.0 << 2.0 << QList<double>{} << QStringList{};
}

void TimelineModelTest::ruler()
{
    QFETCH(double, pps);
    QFETCH(double, expectedStep);
    QFETCH(QList<double>, times);
    QFETCH(QStringList, labels);
    QCOMPARE(rulerStepFor(pps), expectedStep);
    QStringList got;
    for (double t : times)
        got << formatRulerTime(t, expectedStep);
    QCOMPARE(got, labels);
}

// The limits are exclusive: video gets thumbnails above 24 px and audio a waveform above 8 px.
// Only the tiled video fill is more transparent, 210 instead of 230, and has a tint of 90.
void TimelineModelTest::fillRule_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("expected");  // "alpha/waveform/thumbnails/tint"
    QTest::addRow("video 24 px: plain") << "video" << 24.0 << "230/0/0/0";
    QTest::addRow("video 25 px: tiles and tint") << "video" << 25.0 << "210/0/1/90";
    QTest::addRow("audio 8 px: plain") << "audio" << 8.0 << "230/0/0/0";
    QTest::addRow("audio 9 px: waveform") << "audio" << 9.0 << "230/1/0/0";
    QTest::addRow("mock is never tiled") << "mock" << 200.0 << "230/0/0/0";
    QTest::addRow("subtitle") << "subtitle" << 200.0 << "230/0/0/0";
}

void TimelineModelTest::fillRule()
{
    QFETCH(QString, kind);
    QFETCH(double, width);
    const ClipFill f = clipFillFor(kind, width);
    QTEST(QString("%1/%2/%3/%4").arg(f.alpha).arg(int(f.waveform)).arg(int(f.thumbnails)).arg(f.tintAlpha),
          "expected");
}

// A clip's own colour comes first, then the one for its kind; an unknown kind shares the video
// colour. An own colour that cannot be parsed is treated as if there were none.
void TimelineModelTest::baseColor_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("color");
    QTest::addColumn<QColor>("expected");
    QTest::addRow("audio") << "audio" << "" << QColor(47, 125, 91);
    QTest::addRow("marker") << "marker" << "" << QColor(233, 30, 99);
    QTest::addRow("subtitle") << "subtitle" << "" << QColor(90, 98, 112);
    QTest::addRow("mock") << "mock" << "" << QColor(107, 91, 140);
    QTest::addRow("video") << "video" << "" << QColor(46, 94, 140);
    QTest::addRow("unknown kind") << "title" << "" << QColor(46, 94, 140);
    QTest::addRow("own colour beats kind") << "audio" << "102030" << QColor(16, 32, 48);
    // Eight digits are read with alpha first. The 80 is dropped and the result is opaque, which
    // the rgba comparison in the test confirms.
    QTest::addRow("own colour alpha ignored") << "video" << "#80102030" << QColor(16, 32, 48);
    QTest::addRow("bad colour falls back") << "audio" << "nope" << QColor(47, 125, 91);
}

void TimelineModelTest::baseColor()
{
    QFETCH(QString, kind);
    QFETCH(QString, color);
    QFETCH(QColor, expected);
    CanvasClip c;
    c.kind = kind;
    c.color = color;
    QCOMPARE(clipBaseColor(c).rgba(), expected.rgba());
}

// A hint tells that a clip could be linked: it has no working link of its own, and a free clip of
// the other kind, picture or sound, comes from the same source and overlaps it in time under a
// different id.
void TimelineModelTest::linkHint_data()
{
    QTest::addColumn<QString>("clipId");
    QTest::addColumn<bool>("withWorkspace");
    QTest::addColumn<bool>("expected");
    QTest::addRow("video with unlinked audio of its source") << "v" << true << true;
    QTest::addRow("audio with video of its source") << "a" << true << true;
    QTest::addRow("linked clip shows nothing") << "vl" << true << false;
    QTest::addRow("other source does not count") << "v2" << true << false;
    QTest::addRow("same kind does not count") << "v3" << true << false;
    QTest::addRow("partner sharing the clip's id does not count") << "dup" << true << false;
    QTest::addRow("subtitle never hints") << "st" << true << false;
    // far lies at 10 to 11 s and farA at 20 to 21 s; they share source s5 but never overlap.
    QTest::addRow("sound of its source elsewhere in time does not count") << "far" << true << false;
    QTest::addRow("sound of its source linked to another picture does not count") << "taken" << true << false;
    // The link names "gone", which is not on the timeline, so the clip counts as unlinked and its
    // partner o8 is offered.
    QTest::addRow("a link to a clip that is gone counts as none") << "orphan" << true << true;
    QTest::addRow("no workspace") << "v" << false << false;
}

void TimelineModelTest::linkHint()
{
    QFETCH(QString, clipId);
    QFETCH(bool, withWorkspace);
    // Sets source and link together, so leaving out the link clears it.
    auto src = [](ClipDto c, const QString &source, const QString &link = QString()) {
        c.sourceId = source;
        c.linkId = link;
        return c;
    };
    WorkspaceDto ws;
    // Each source pairs up the clips of one case. vl names a, yet a names nothing and still counts
    // as free, which is why v and a both hint. takenA and other name each other, so takenA is not
    // free for the clip taken. o8 starts at 50.5 and covers just the second half of orphan, which
    // is enough overlap.
    ws.timelines.insert("t", timeline("t", "T", {
        track("v1", "video", {src(clip("v", 0, 1), "s1"), src(clip("vl", 1, 1), "s1", "a"),
                              src(clip("v2", 2, 1), "s2"), src(clip("v3", 3, 1), "s3"),
                              src(clip("v3b", 4, 1), "s3"), src(clip("dup", 5, 1), "s4"),
                              src(clip("far", 10, 1), "s5"), src(clip("taken", 30, 1), "s6"),
                              src(clip("other", 40, 1), "s7", "takenA"), src(clip("orphan", 50, 1), "s8", "gone")}),
        track("a1", "audio", {src(clip("a", 0, 1, "audio"), "s1"), src(clip("dup", 5, 1, "audio"), "s4"),
                              src(clip("farA", 20, 1, "audio"), "s5"), src(clip("takenA", 30, 1, "audio"), "s6", "other"),
                              src(clip("o8", 50.5, 1, "audio"), "s8")}),
        track("s1", "subtitle", {src(clip("st", 0, 1, "subtitle"), "s1")})}));
    const CanvasLayout lanes = buildCanvasLanes(ws, "t", "");
    LinkHintIndex index;
    const CanvasClip *c = findLaneClip(lanes.lanes(), clipId);
    // Stops here on a wrong id in the table, before the pointer is used.
    QVERIFY(c);
    QTEST(index.hasHint(withWorkspace ? &ws : nullptr, *c), "expected");
    // The outline promises exactly what linking finds.
    if (withWorkspace)
        QCOMPARE(linkCandidate(ws.timelines["t"], *c) != nullptr, index.hasHint(&ws, *c));

    // A clip of a timeline the snapshot lacks never hints.
    CanvasClip orphan = *c;
    orphan.timelineId = "gone";
    QVERIFY(!index.hasHint(&ws, orphan));
}

// The index may return too many clips but must not miss one. The rows vary what could mislead a
// search by start time: gaps, a long clip that begins early, equal starts, and a list that is out
// of order.
void TimelineModelTest::spanIndexFindsEveryVisibleClip_data()
{
    QTest::addColumn<QList<QPair<double, double>>>("clips");  // start, length in seconds
    QTest::addColumn<bool>("sorted");
    using Spans = QList<QPair<double, double>>;
    QTest::addRow("sorted short clips") << Spans{{0, 1}, {1, 1}, {2, 1}, {5, 1}, {9, 2}, {20, 1}} << true;
    // The clip from 0 to 100 s still overlaps a window at 99.5 s, long after later clips have
    // ended, so looking only at clips that start near the window would lose it.
    QTest::addRow("long early clip reaching into later windows")
        << Spans{{0, 100}, {1, 1}, {2, 1}, {50, 1}, {60, 1}} << true;
    // Among the three clips starting at 3 s the middle one ends last, at 7 s, so ends do not rise
    // along with the list.
    QTest::addRow("equal starts") << Spans{{3, 1}, {3, 4}, {3, 0.5}, {8, 1}} << true;
    QTest::addRow("unsorted: every clip is a candidate") << Spans{{9, 1}, {0, 1}, {4, 2}} << false;
}

void TimelineModelTest::spanIndexFindsEveryVisibleClip()
{
    using Spans = QList<QPair<double, double>>;
    QFETCH(Spans, clips);
    QFETCH(bool, sorted);
    // Sized in full before any address is taken, because growing the list later could move the
    // clips and leave the pointers in list dangling.
    QList<CanvasClip> store(clips.size());
    QList<CanvasClip *> list;
    for (int i = 0; i < clips.size(); ++i) {
        store[i].tlStart = secondsToTicks(clips[i].first);
        store[i].tlDur = secondsToTicks(clips[i].second);
        list << &store[i];
    }
    ClipSpanIndex index;
    index.build(list);
    QCOMPARE(index.isSorted(), sorted);
    // The windows run past 100 s, the latest end in the table, so spans with nothing in view are
    // asked for too.
    for (double from = 0; from < 110; from += 0.5) {
        for (double len : {0.25, 3.0, 40.0}) {
            const qint64 a = secondsToTicks(from), b = secondsToTicks(from + len);
            // The result is a half-open index range into list: first is included and last is not.
            const auto [first, last] = index.candidates(a, b);
            for (int i = 0; i < list.size(); ++i) {
                // Both comparisons include equality, so a clip that merely touches the edge of the
                // window counts as visible and has to be among the candidates.
                const bool overlaps = list[i]->tlStart <= b && list[i]->tlStart + list[i]->tlDur >= a;
                if (overlaps)
                    QVERIFY2(i >= first && i < last, qPrintable(QString("clip %1 missed at %2").arg(i).arg(from)));
            }
            // Out-of-order starts cannot be narrowed down by searching, so the range must cover
            // the whole list.
            if (!sorted)
                QCOMPARE(last - first, int(list.size()));
        }
    }
}

// Creates a core application without GUI support, which is enough because nothing is drawn; QColor
// is used here only as a value.
QTEST_GUILESS_MAIN(TimelineModelTest)
#include "tst_timelinemodel.moc"
