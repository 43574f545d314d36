/*
 * Renders the timeline canvas into images and compares single pixels or small areas with the
 * expected colours. Most tests build a small workspace, wrap it in a Scene, change the scene's
 * view, drag or selection state or its lanes directly, call render() and then probe the image. The
 * widget tests drive a whole TimelineCanvas instead, and the last test compares a fast outline
 * routine with QPainter. Probe positions rest on shared geometry: a 150 px header, a 26 px ruler
 * and 100 px per second, so a time t lies at x = 150 + (t - scroll) * 100. State has to be set
 * before render(), and boxes have to be read after any change to a lane's height.
 */
#include "paintfixture.h"
#include "timelinefixture.h"

#include "timeline/canvaspainter.h"
#include "timeline/timelinecanvas.h"

#include <QPainter>
#include <QtTest>

#include <tuple>

using namespace zelkor;
using namespace zelkor::testfx;

// The tests share no fixture state: each builds its own scene, canvas or image, so they can run
// alone or in any order. Qt Test pairs a slot with the one of the same name ending in _data and
// runs it once per row of that table.
class CanvasPaintTest : public QObject {
    Q_OBJECT
private slots:
    void rowsRulerAndHeader();
    void rulerTicksAndLabels_data();
    void rulerTicksAndLabels();
    void playhead_data();
    void playhead();
    void clipFill_data();
    void clipFill();
    void labelOnlyAbove30px_data();
    void labelOnlyAbove30px();
    void labelInThemeTextColour_data();
    void labelInThemeTextColour();
    void clipCutAtHeaderEdge();
    void badges_data();
    void badges();
    void linkHint_data();
    void linkHint();
    void selection_data();
    void selection();
    void compositeMarkers();
    void dragFeedback_data();
    void dragFeedback();
    void atMost40Rows();
    void clipsFoundWhereverTheyAre();
    void emptyStates_data();
    void emptyStates();
    void widgetSelection();
    void widgetLaysOutItsOwnRows();
    void outlineMatchesDrawRect_data();
    void outlineMatchesDrawRect();
};

// Both tracks are empty, so at x = 400 nothing but the row itself can be hit. Offsets are counted
// from the top of a row: its body is 56 px high, the separator follows at 56 and the gap starts at
// 57.
void CanvasPaintTest::rowsRulerAndHeader()
{
    WorkspaceDto ws;
    ws.timelines.insert("t", timeline("t", "T", {track("v1", "video"), track("a1", "audio")}));
    Scene s(ws, "t");
    const QImage img = s.render();
    QCOMPARE(px(img, 400, s.top(0) + 10), canvascolor::rowEven);
    QCOMPARE(px(img, 400, s.top(1) + 10), canvascolor::rowOdd);
    // x = 147 is still left of the edge line at 150 and clear of the header's text, and 50 px down
    // is below the text lines.
    QCOMPARE(px(img, 147, s.top(0) + 50), canvascolor::header);
    QCOMPARE(px(img, 400, s.top(0) + 56), canvascolor::separator);
    QCOMPARE(px(img, 400, s.top(0) + 57), canvascolor::background);  // the gap
    // Below the last row the canvas shows its background, not another stripe.
    QCOMPARE(px(img, 400, 290), canvascolor::background);
    QCOMPARE(px(img, 400, 3), canvascolor::header);  // ruler
    QCOMPARE(px(img, 400, 26), canvascolor::edgeLine);  // ruler base line over the first row
    QCOMPARE(px(img, 150, 200), canvascolor::edgeLine);  // header edge line
    QCOMPARE(px(img, 2, 2), canvascolor::header);  // corner
    // Header texts and the corner title are drawn in their colours.
    QVERIFY(anyPixel(img, QRect(6, int(s.top(0)), 124, 56), isNot(canvascolor::header)));
    QVERIFY(anyPixel(img, QRect(0, 0, 150, 26), is(canvascolor::accent)));
    // The main-track mark sits right in the header of the (only) video row.
    QVERIFY(anyPixel(img, QRect(120, int(s.top(0)), 25, 56), is(canvascolor::accent)));
    // The audio row gives the counter-check: the same area of its header holds no accent pixel, so
    // the accent found in the video row is the mark and not part of the header's usual look.
    QVERIFY(!anyPixel(img, QRect(120, int(s.top(1)), 25, 56), is(canvascolor::accent)));
}

// The step grows as the zoom shrinks, so that neighbouring labels do not run into each other: 1 s
// at 100 px/s and 0.1 s at 1000 px/s are both 100 px, 300 s at 0.5 px/s is 150 px, and 3600 s at
// 0.02 px/s is 72 px. Tenths appear only with a step below one second, and minutes run on past 59
// instead of turning into hours.
void CanvasPaintTest::rulerTicksAndLabels_data()
{
    QTest::addColumn<double>("pps");
    QTest::addColumn<double>("step");
    QTest::addColumn<QStringList>("labels");  // of the first three ticks
    QTest::addRow("100 px/s") << 100.0 << 1.0 << QStringList{"0:00", "0:01", "0:02"};
    QTest::addRow("1000 px/s") << 1000.0 << 0.1 << QStringList{"0:00.0", "0:00.1", "0:00.2"};
    QTest::addRow("0.5 px/s") << 0.5 << 300.0 << QStringList{"0:00", "5:00", "10:00"};
    QTest::addRow("0.02 px/s") << 0.02 << 3600.0 << QStringList{"0:00", "60:00", "120:00"};
}

void CanvasPaintTest::rulerTicksAndLabels()
{
    QFETCH(double, pps);
    QFETCH(double, step);
    QFETCH(QStringList, labels);
    Scene s(oneTrack("video", {}), "t");
    s.state.view.pixelsPerSecond = pps;
    // Rendering brings rulerStep up to date with the zoom set just before, so the step may only be
    // read after this call.
    const QImage img = s.render();
    QCOMPARE(s.state.view.rulerStep, step);
    QStringList got;
    for (int k = 0; k < 3; ++k)
        got << formatRulerTime(k * step, s.state.view.rulerStep);
    QCOMPARE(got, labels);
    // The second tick is probed, one step from zero, because the first lies on the header's edge
    // line. At 100 px/s this is x = 250, at 0.02 px/s x = 222.
    const double x = s.state.view.xAtTime(step);
    // The ruler ends above y = 26, so ticks 6 px high fill y = 20 to 25: 23 is inside one and 19
    // just above it.
    QCOMPARE(px(img, x, 23), canvascolor::rulerTick);
    QCOMPARE(px(img, x, 19), canvascolor::header);  // ticks are 6 px high
    QVERIFY(anyPixel(img, QRect(int(x) + 3, 5, 30, 12), isNot(canvascolor::header)));  // its label
    // Halfway between two ticks the ruler is bare, which shows that no tick is drawn between the
    // labelled ones.
    QCOMPARE(px(img, (x + s.state.view.xAtTime(2 * step)) / 2, 23), canvascolor::header);
}

// The rows sit on both sides of each limit. 1.99 s gives x = 149, which belongs to the header, and
// 8.52 s gives 802, past the 800 px image. 4.505 s gives 400.5 and must land in column 400, so the
// position is rounded down.
void CanvasPaintTest::playhead_data()
{
    QTest::addColumn<double>("sec");
    QTest::addColumn<int>("expectedX");  // -1: not drawn
    // Scrolled to 2 s at 100 px/s: x = 150 + (sec - 2) * 100.
    QTest::addRow("at the header edge") << 2.0 << 150;
    QTest::addRow("left of the track area") << 1.99 << -1;
    QTest::addRow("in the track area") << 4.505 << 400;
    QTest::addRow("last column") << 8.49 << 799;
    QTest::addRow("right of the widget") << 8.52 << -1;
}

void CanvasPaintTest::playhead()
{
    QFETCH(double, sec);
    QFETCH(int, expectedX);
    Scene s(oneTrack("video", {}), "t");
    s.state.view.scrollSeconds = 2;
    s.state.view.playheadSeconds = sec;
    const QImage img = s.render();
    int found = -1;
    // y = 200 is below the only row, so the scan crosses empty background and any accent pixel
    // there belongs to the playhead. Comparing found with -1 before storing x makes a second
    // accent column fail the test.
    for (int x = 0; x < img.width(); ++x) {
        if (px(img, x, 200) == canvascolor::accent) {
            QCOMPARE(found, -1);  // one line only
            found = x;
        }
    }
    QCOMPARE(found, expectedX);
    if (expectedX >= 0) {
        QCOMPARE(px(img, expectedX, 27), canvascolor::accent);  // from the ruler's edge down
        QCOMPARE(px(img, expectedX, 299), canvascolor::accent);
        // The knob is wider than the line, so it also covers a pixel 3 px to the side. In the last
        // column the right side would be x = 802, outside the image, so the left side is probed
        // instead.
        QCOMPARE(px(img, expectedX + (expectedX < 790 ? 3 : -3), 30), canvascolor::accent);  // the knob
        // The ruler stays free of the playhead: one pixel above its base line there is no accent.
        QVERIFY(px(img, expectedX, 25) != canvascolor::accent);
    }
}

// The alphas are the layers painted over the row colour, in order. A clip on a video row gets 210
// and then a second wash of 90 once it is wider than 24 px; at 24 px or less it gets one layer of
// 230, hence the pair of rows at 24 and 25. The mock clip keeps 230 although it lies on a video
// row and is wide. A clip's own colour replaces only the base, not the layers, and is read with or
// without the leading #.
void CanvasPaintTest::clipFill_data()
{
    QTest::addColumn<QString>("laneKind");
    QTest::addColumn<QString>("clipKind");
    QTest::addColumn<QString>("colorText");
    QTest::addColumn<int>("widthPx");
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QList<int>>("alphas");
    const QColor video(46, 94, 140), audio(47, 125, 91), orange(255, 136, 0);
    QTest::addRow("wide video: 210 then the 90 tint") << "video" << "video" << "" << 200 << video << QList<int>{210, 90};
    QTest::addRow("video 24 px: 230 only") << "video" << "video" << "" << 24 << video << QList<int>{230};
    QTest::addRow("video 25 px: tinted") << "video" << "video" << "" << 25 << video << QList<int>{210, 90};
    QTest::addRow("audio 8 px") << "audio" << "audio" << "" << 8 << audio << QList<int>{230};
    QTest::addRow("audio 9 px") << "audio" << "audio" << "" << 9 << audio << QList<int>{230};
    QTest::addRow("subtitle") << "subtitle" << "subtitle" << "" << 100 << QColor(90, 98, 112) << QList<int>{230};
    QTest::addRow("mock") << "video" << "mock" << "" << 100 << QColor(107, 91, 140) << QList<int>{230};
    QTest::addRow("marker row paints boxes") << "marker" << "marker" << "" << 100 << QColor(233, 30, 99) << QList<int>{230};
    QTest::addRow("own colour at the audio alpha") << "audio" << "audio" << "#ff8800" << 100 << orange << QList<int>{230};
    QTest::addRow("own colour tinted on video") << "video" << "video" << "ff8800" << 100 << orange << QList<int>{210, 90};
    QTest::addRow("unparsable colour falls back") << "audio" << "audio" << "#nothex" << 100 << audio << QList<int>{230};
}

void CanvasPaintTest::clipFill()
{
    QFETCH(QString, laneKind);
    QFETCH(QString, clipKind);
    QFETCH(QString, colorText);
    QFETCH(int, widthPx);
    QFETCH(QColor, base);
    QFETCH(QList<int>, alphas);
    // At 100 px/s a width in pixels is a hundredth as many seconds: 24 px becomes a clip of 0.24 s
    // starting at 1 s.
    ClipDto c = clip("c", 1, widthPx / 100.0, clipKind);
    c.color = colorText;
    Scene s(oneTrack(laneKind, {c}), "t");
    const QImage img = s.render();
    const QRectF box = s.box(0, *s.lanes[0]->clips[0]);
    // If the default zoom or the box calculation changed, the threshold rows would test the wrong
    // widths. This makes such a change fail here, by name, and not as a puzzling colour.
    QCOMPARE(box.width(), double(widthPx));
    // The expected colour is built up like the painted one, starting from the bare row and
    // blending one translucent layer after another. The order matters, since each blend works on
    // the result of the one before.
    QColor expected = canvascolor::rowEven;
    for (int a : alphas)
        expected = over(expected, {alpha(base, a)});
    // 3 px in from the left and 4 px up from the bottom is inside even the 8 px clip, yet clear of
    // the outline and of any label or picture in the upper part.
    QCOMPARE(px(img, box.left() + 3, box.bottom() - 4), expected);
    // The fill must stop at the box: just right of it the row colour is untouched.
    QCOMPARE(px(img, box.right() + 3, box.bottom() - 4), canvascolor::rowEven);
}

// The limit is exclusive: a clip of exactly 30 px stays blank and the next whole pixel brings the
// label.
void CanvasPaintTest::labelOnlyAbove30px_data()
{
    QTest::addColumn<int>("widthPx");
    QTest::addColumn<bool>("labelled");
    QTest::addRow("30 px: no label") << 30 << false;
    QTest::addRow("31 px: label") << 31 << true;
    QTest::addRow("wide: label") << 300 << true;
}

void CanvasPaintTest::labelOnlyAbove30px()
{
    QFETCH(int, widthPx);
    QFETCH(bool, labelled);
    // A subtitle clip has one flat layer of fill, so any other colour inside its box can only come
    // from the label. The wide capitals leave ink even in the few pixels a 31 px clip has to
    // offer.
    Scene s(oneTrack("subtitle", {withLabel(clip("c", 1, widthPx / 100.0, "subtitle"), "MMMMMMMM")}), "t");
    s.lanes[0]->height = 56;  // room to look at
    const QImage img = s.render();
    const QRectF box = s.box(0, *s.lanes[0]->clips[0]);
    const QColor fill = over(canvascolor::rowEven, {alpha(QColor(90, 98, 112), 230)});
    // Two pixels are taken off each side, as the outline would otherwise count as ink and the 30
    // px row would fail.
    const QRect inner = box.toRect().adjusted(2, 2, -2, -2);
    QCOMPARE(anyPixel(img, inner, isNot(fill)), labelled);
}

void CanvasPaintTest::labelInThemeTextColour_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QColor>("fill");  // what the box shows around the label
    const QColor video(46, 94, 140);
    // The fill has to be the exact blend, because the test measures the ink as a distance from it.
    QTest::addRow("video clip") << "video" << over(canvascolor::rowEven, {alpha(video, 210), alpha(video, 90)});
    QTest::addRow("audio clip") << "audio" << over(canvascolor::rowEven, {alpha(QColor(47, 125, 91), 230)});
}

// Glyph edges are smoothed, so perhaps no pixel reaches the pure text colour. The test therefore
// takes the pixel furthest from the fill and asks how far it has moved from the fill towards the
// text colour.
void CanvasPaintTest::labelInThemeTextColour()
{
    QFETCH(QString, kind);
    QFETCH(QColor, fill);
    Scene s(oneTrack(kind, {withLabel(clip("c", 1, 3, kind), "HHHHHHHH")}), "t");
    const QImage img = s.render();
    const QRect inner = s.box(0, *s.lanes[0]->clips[0]).toRect().adjusted(3, 3, -3, -3);
    // The most inked pixel of the label, and where it lies between the fill and the text colour.
    const QColor text(0xDD, 0xE3, 0xEC);
    QColor ink = fill;
    int inkDistance = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QColor c = px(img, x, y);
            // The distance is the sum of the differences in the three channels. It stays 0 when no
            // pixel differs from the fill, which is reported as a missing label below.
            const int d = qAbs(c.red() - fill.red()) + qAbs(c.green() - fill.green()) + qAbs(c.blue() - fill.blue());
            if (d > inkDistance) {
                inkDistance = d;
                ink = c;
            }
        }
    }
    QVERIFY2(inkDistance > 0, "no label drawn");
    const QString seen = ink.name();
    for (auto [got, from, to] : {std::tuple{ink.red(), fill.red(), text.red()},
                                 std::tuple{ink.green(), fill.green(), text.green()},
                                 std::tuple{ink.blue(), fill.blue(), text.blue()}}) {
        // The share is 0 at the fill and 1 at the text colour. With a fill red of 50 and the
        // text's 221, a pixel of 170 gives 120 / 171, about 0.70, and passes. White ink would give
        // 205 / 171, about 1.2, and fail, so the upper bound rules out a colour brighter than the
        // theme's.
        const double share = double(got - from) / (to - from);
        QVERIFY2(share > 0.6 && share <= 1.0, qPrintable(seen));
    }
}

// With the view scrolled to 1 s the clip, 0 to 3 s, would start at x = 50, well under the header.
// The painted part must begin behind the edge line at 150, and the label must move along so that
// it starts at the visible part and not at the clip's hidden start.
void CanvasPaintTest::clipCutAtHeaderEdge()
{
    Scene s(oneTrack("subtitle", {withLabel(clip("c", 0, 3, "subtitle"), "HHHH")}), "t");
    s.lanes[0]->height = 56;
    s.state.view.scrollSeconds = 1;
    const QImage img = s.render();
    const QColor fill = over(canvascolor::rowEven, {alpha(QColor(90, 98, 112), 230)});
    // 50 px down is below the label, so these three probes see only header, edge line and fill.
    const double y = s.top(0) + 50;
    QCOMPARE(px(img, 149, y), canvascolor::header);
    QCOMPARE(px(img, 150, y), canvascolor::edgeLine);
    QCOMPARE(px(img, 152, y), fill);
    int firstInk = -1;
    // The scan goes column by column from just right of the edge line, which would itself count as
    // ink. It stops at the first column with something other than fill: the label's left side,
    // expected about 5 px inside the visible part.
    for (int x = 151; x < 200 && firstInk < 0; ++x) {
        if (anyPixel(img, QRect(x, int(s.top(0)) + 10, 1, 36), isNot(fill)))
            firstInk = x;
    }
    QVERIFY2(firstInk >= 154 && firstInk <= 156, qPrintable(QString::number(firstInk)));
}

void CanvasPaintTest::badges_data()
{
    QTest::addColumn<int>("issues");
    QTest::addColumn<int>("notes");
    QTest::addColumn<QColor>("right");
    QTest::addColumn<QColor>("left");  // 18 px to the left; invalid: no badge
    // The left place is used only when both kinds are present; a single kind takes the right one,
    // whichever it is.
    QTest::addRow("issues right, notes left") << 2 << 1 << canvascolor::issueBadge << canvascolor::accent;
    QTest::addRow("only notes sit at the right") << 0 << 3 << canvascolor::accent << QColor();
    QTest::addRow("only issues") << 1 << 0 << canvascolor::issueBadge << QColor();
    QTest::addRow("none") << 0 << 0 << QColor() << QColor();
}

// Badges are placed from the clip's right end, their centres 10 px in and 8 px down, with 18 px
// between two of them. The clip runs from 1 to 3 s, so its right end is x = 450 and the centres
// are 440 and 422.
void CanvasPaintTest::badges()
{
    QFETCH(int, issues);
    QFETCH(int, notes);
    QFETCH(QColor, right);
    QFETCH(QColor, left);
    WorkspaceDto ws = oneTrack("video", {clip("c", 1, 2)});
    for (int i = 0; i < issues; ++i) {
        IssueDto issue;
        issue.status = "open";
        issue.anchor = clipAnchor("c");
        ws.issues.insert(QString("i%1").arg(i), issue);
    }
    for (int i = 0; i < notes; ++i) {
        NoteDto note;
        note.anchor = clipAnchor("c");
        ws.notes.insert(QString("n%1").arg(i), note);
    }
    Scene s(ws, "t");
    const QImage img = s.render();
    const QRectF box = s.box(0, *s.lanes[0]->clips[0]);
    const double cx = box.right() - 10;
    const double cy = box.top() + 8;
    auto check = [&](double x, const QColor &expected) {
        for (double y : {cy - 6, cy + 6}) {  // above and below the digits
            if (expected.isValid())
                QCOMPARE(px(img, x, y), expected);
            else
                QVERIFY(px(img, x, y) != canvascolor::accent && px(img, x, y) != canvascolor::issueBadge);
        }
        if (expected.isValid())  // the count is written inside
            QVERIFY(anyPixel(img, QRect(int(x) - 4, int(cy) - 4, 9, 9), isNot(expected)));
    };
    check(cx, right);
    check(cx - 18, left);
}

// The video clip covers 1 to 3 s and the audio clip lasts 2 s. Starting at 2 s it shares the
// second from 2 to 3; starting at 4 s it shares nothing. A hint needs all three at once: no link,
// the same source and a common stretch of time.
void CanvasPaintTest::linkHint_data()
{
    QTest::addColumn<QString>("linkId");
    QTest::addColumn<QString>("partnerSource");
    QTest::addColumn<double>("partnerStart");
    QTest::addColumn<bool>("hinted");
    QTest::addRow("unlinked, overlapping audio of the same source") << "" << "s1" << 2.0 << true;
    QTest::addRow("already linked") << "a" << "s1" << 2.0 << false;
    QTest::addRow("audio of another source") << "" << "s2" << 2.0 << false;
    QTest::addRow("audio of the same source after it") << "" << "s1" << 4.0 << false;
}

void CanvasPaintTest::linkHint()
{
    QFETCH(QString, linkId);
    QFETCH(QString, partnerSource);
    QFETCH(double, partnerStart);
    QFETCH(bool, hinted);
    ClipDto v = clip("v", 1, 2);
    v.sourceId = "s1";
    v.linkId = linkId;
    ClipDto a = clip("a", partnerStart, 2, "audio");
    a.sourceId = partnerSource;
    // In the linked row the two clips name each other, so the link is complete from both sides.
    a.linkId = linkId.isEmpty() ? QString() : QString("v");
    WorkspaceDto ws;
    ws.timelines.insert("t", timeline("t", "T", {track("v1", "video", {v}), track("a1", "audio", {a})}));
    Scene s(ws, "t");
    const QImage img = s.render();
    const QRect box = s.box(0, *s.lanes[0]->clips[0]).toRect();
    // The hint runs along the top edge. Three pixel rows around that edge are searched, so the
    // result does not hang on how the edge is rounded.
    QCOMPARE(anyPixel(img, QRect(box.left(), box.top() - 1, box.width(), 3), is(canvascolor::linkHint)), hinted);
    // The audio clip hints at the video clip by the same rule.
    const QRect audioBox = s.box(1, *s.lanes[1]->clips[0]).toRect();
    QCOMPARE(anyPixel(img, QRect(audioBox.left(), audioBox.top() - 1, audioBox.width(), 3),
                      is(canvascolor::linkHint)),
             hinted);
}

// The primary outline wins over the secondary one, and a primary id counts only while the clip is
// also selected: in the third row "c" is primary but only "d" is selected, and "c" stays plain.
void CanvasPaintTest::selection_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QColor>("outline");  // invalid: none
    QTest::addColumn<bool>("tinted");
    QTest::addRow("primary: white outline and accent wash") << QStringList{"c"} << "c" << QColor(Qt::white) << true;
    QTest::addRow("secondary: accent outline") << QStringList{"c", "d"} << "d" << canvascolor::accent << false;
    QTest::addRow("primary id not selected: nothing") << QStringList{"d"} << "c" << QColor() << false;
    QTest::addRow("not selected") << QStringList{} << "" << QColor() << false;
}

void CanvasPaintTest::selection()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, primary);
    QFETCH(QColor, outline);
    QFETCH(bool, tinted);
    Scene s(oneTrack("audio", {clip("c", 1, 2, "audio"), clip("d", 4, 1, "audio")}), "t");
    // The state holds the selection both as an ordered list and as a set. Both have to be filled
    // with the same ids, as nothing here derives one from the other.
    s.state.selectedIds = selected;
    s.state.selectedSet = QSet<QString>(selected.cbegin(), selected.cend());
    s.state.primaryClipId = primary;
    const QImage img = s.render();
    const QRect box = s.box(0, *s.lanes[0]->clips[0]).toRect();
    // The strip leaves out 20 px at both ends and so looks only at the straight top edge, from one
    // pixel above the box to two below its first row.
    const QRect edge(box.left() + 20, box.top() - 1, box.width() - 40, 4);
    QCOMPARE(anyPixel(img, edge, is(Qt::white)), outline == QColor(Qt::white));
    QCOMPARE(anyPixel(img, edge, is(canvascolor::accent)), outline == canvascolor::accent);
    QColor fill = over(canvascolor::rowEven, {alpha(canvascolor::kindAudio, 230)});
    if (tinted)
        fill = over(fill, {canvascolor::primaryFill});
    QCOMPARE(px(img, box.left() + 5, box.bottom() - 5), fill);
}

// In a group view a whole timeline becomes one row, 44 px high. Marker clips are kept in the
// lane's markers, apart from its clips, and are drawn as a strip instead of a box.
void CanvasPaintTest::compositeMarkers()
{
    WorkspaceDto ws;
    ws.timelines.insert("t", timeline("t", "Take", {track("v1", "video", {clip("c", 1, 1), clip("m", 4, 1, "marker")})}));
    GroupDto g;
    g.id = "g";
    g.members = {{"t", ""}};
    ws.groups.insert("g", g);
    // A marker set on a frame of the timeline counts as its marker clips do.
    NoteDto n;
    n.id = "n";
    n.content = "标记 00:00:06:00";
    n.anchor.timelineId = "t";
    n.anchor.frameTime = secondsToTicks(6);
    ws.notes.insert("n", n);
    Scene s(ws, "", "g");
    const QImage img = s.render();
    QCOMPARE(s.lanes[0]->height, 44.0);
    // The count of 2 is the marker clip at 4 s plus the note at 6 s. The member has an empty
    // label, so the header shows the timeline's own name, "Take".
    QCOMPARE(laneHeaderText(*s.lanes[0], true), QString("Take · 2标记"));
    const QRectF marker = s.box(0, *s.lanes[0]->markers[0]);
    QCOMPARE(px(img, marker.center().x(), marker.center().y()), over(canvascolor::rowEven, {canvascolor::markerStrip}));
    const QRectF box = s.box(0, *s.lanes[0]->clips[0]);
    QCOMPARE(px(img, box.left() + 3, box.bottom() - 4),
             over(canvascolor::rowEven, {alpha(canvascolor::kindOther, 210), alpha(canvascolor::kindOther, 90)}));
}

// A row that takes the clip gets the drop line, and a notice appears in the row that refuses it or
// has no gap. The ghost marks the clip's old place and shows when the pointer is over another row,
// even one that refuses the clip.
void CanvasPaintTest::dragFeedback_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("noGap");
    QTest::addColumn<int>("dropRow");   // -1: no drop line
    QTest::addColumn<bool>("ghost");
    QTest::addColumn<int>("noticeRow");  // -1: no notice
    QTest::addRow("over another row that takes it") << "v2" << "" << "" << 1 << true << -1;
    QTest::addRow("over its own row") << "" << "" << "" << -1 << false << -1;
    QTest::addRow("over a row that refuses it") << "#invalid" << "a1" << "" << -1 << true << 2;
    QTest::addRow("no gap in the target row") << "v2" << "" << "v2" << 1 << true << 1;
    QTest::addRow("no gap in its own row") << "" << "" << "v1" << -1 << false << 0;
}

void CanvasPaintTest::dragFeedback()
{
    QFETCH(QString, target);
    QFETCH(QString, refused);
    QFETCH(QString, noGap);
    QFETCH(int, dropRow);
    QFETCH(bool, ghost);
    QFETCH(int, noticeRow);
    WorkspaceDto ws;
    ws.timelines.insert("t", timeline("t", "T", {track("v1", "video", {clip("c", 1, 2)}), track("v2", "video"),
                                                 track("a1", "audio")}));
    Scene s(ws, "t");
    // The clip now lies at 5 to 7 s, x = 650 on, while origStart and origDur below still describe
    // 1 to 3 s, x = 250 to 450. Keeping the two apart lets the ghost be probed without the clip
    // covering it.
    s.lanes[0]->clips[0]->tlStart = secondsToTicks(5);  // where the gesture has put it
    DragState &d = s.state.drag;
    d.mode = DragMode::Move;
    d.moved = true;
    d.clipId = "c";
    d.origTrackId = "v1";
    d.origStart = 1;
    d.origDur = 2;
    d.targetTrackId = target;
    d.refusedTrackId = refused;
    d.noGapTrackId = noGap;
    const QImage img = s.render();
    for (int row = 0; row < 3; ++row) {
        const QColor body = row % 2 ? canvascolor::rowOdd : canvascolor::rowEven;
        // The ruler's base line lies on the first row's top edge.
        const QColor edge = row == 0 ? canvascolor::edgeLine : body;
        // x = 700 is within the dragged clip's span, but the clip's box starts one pixel below the
        // row's top, so the top pixel shows the row's edge or the drop line.
        QCOMPARE(px(img, 700, s.top(row)), row == dropRow ? canvascolor::dropLine : edge);
        const QRect notice(158, int(s.top(row)) + 2, 220, 40);
        // The notice is recognised by its red ink, not by its wording: a pixel counts when red
        // exceeds green by more than 60, which smoothed letter edges can still meet.
        QCOMPARE(anyPixel(img, notice, [](QColor p) { return p.red() > p.green() + 60; }), row == noticeRow);
    }
    const QColor ghostPixel = over(canvascolor::rowEven, {canvascolor::ghost});
    // The ghost is looked for on its top and bottom edges, where no other drawing in this row
    // gives exactly the row colour blended with the ghost colour.
    QCOMPARE(anyPixel(img, QRect(250, int(s.top(0)) + 1, 200, 1), is(ghostPixel)), ghost);
    QCOMPARE(anyPixel(img, QRect(250, int(s.top(0)) + 54, 200, 2), is(ghostPixel)), ghost);

    // Before the threshold, or in any other gesture, nothing of this shows.
    d.moved = false;
    const QImage still = s.render();
    QVERIFY(!anyPixel(still, QRect(250, int(s.top(0)) + 1, 200, 1), is(ghostPixel)));
    QVERIFY(!anyPixel(still, QRect(150, 0, 650, 300), is(canvascolor::dropLine)));
}

void CanvasPaintTest::atMost40Rows()
{
    WorkspaceDto ws;
    QList<TrackDto> tracks;
    for (int i = 0; i < 45; ++i)
        tracks << track(QString("v%1").arg(i), "video");
    ws.timelines.insert("t", timeline("t", "T", tracks));
    Scene s(ws, "t");
    // The image is tall enough for more than 40 rows, so it is the cap and not the bottom edge
    // that ends the painting.
    s.size = QSize(400, 3000);
    QImage img = s.render();
    // Rows are numbered from 0, so the fortieth is row 39, an odd one, and row 40 is left as
    // background.
    QCOMPARE(px(img, 300, s.top(39) + 5), canvascolor::rowOdd);
    QCOMPARE(px(img, 300, s.top(40) + 5), canvascolor::background);

    // One pixel short of scrolling row 4 away, it still reaches below the scrolled top (hidden
    // by the ruler) and is the first of the forty.
    s.state.view.scrollY = laneTop(s.lanes, 5) - 1;
    img = s.render();
    // The forty are counted from the first row still in reach: from row 4 they end at row 43, and
    // from row 5 at row 44. An even row then shows rowEven, so the stripes follow the row's number
    // and not its place on the screen.
    QCOMPARE(px(img, 300, s.top(43) + 5), canvascolor::rowOdd);
    QCOMPARE(px(img, 300, s.top(44) + 5), canvascolor::background);
    s.state.view.scrollY = laneTop(s.lanes, 5);
    img = s.render();
    QCOMPARE(px(img, 300, s.top(44) + 5), canvascolor::rowEven);
}

// A clip in view must be found even when it started long before the view, when the clips are not
// in order of time, and when its times are extreme. At scroll 60 s, x = 400 is 62.5 s, which only
// the clip from 0 to 100 s covers although two others start after it.
void CanvasPaintTest::clipsFoundWhereverTheyAre()
{
    Scene s(oneTrack("audio", {clip("long", 0, 100, "audio"), clip("a", 1, 1, "audio"), clip("b", 2, 1, "audio")}),
            "t");
    const QColor fill = over(canvascolor::rowEven, {alpha(canvascolor::kindAudio, 230)});
    const double y = s.top(0) + 50;
    s.state.view.scrollSeconds = 60;  // only the long clip reaches here
    QCOMPARE(px(s.render(), 400, y), fill);

    // A gesture moves a clip out of order; it is drawn at its new time during and after it.
    s.state.view.scrollSeconds = 0;
    // Lane times changed outside a gesture have to be followed by invalidate(). With the long clip
    // cut to 0.5 s, x = 770, which is 6.2 s, is empty.
    s.lanes[0]->clips[0]->tlDur = secondsToTicks(0.5);
    s.painter.invalidate();
    QCOMPARE(px(s.render(), 770, y), canvascolor::rowEven);
    s.state.drag.mode = DragMode::Move;
    // Moved to 6 s, the clip comes after the one at 2 s in time but still before it in the list.
    // It must show without a call to invalidate(), both while the mode is Move and after the drag
    // is reset.
    s.lanes[0]->clips[1]->tlStart = secondsToTicks(6);
    QCOMPARE(px(s.render(), 770, y), fill);
    s.state.drag = DragState();
    QCOMPARE(px(s.render(), 770, y), fill);
    s.state.view.scrollSeconds = 5.5;
    QCOMPARE(px(s.render(), 250, y), fill);

    // Times far beyond the view, in either direction, paint nothing and break nothing.
    s.lanes[0]->clips[2]->tlStart = std::numeric_limits<qint64>::max() / 2;
    s.lanes[0]->clips[2]->tlDur = std::numeric_limits<qint64>::max() / 4;
    s.lanes[0]->clips[0]->tlDur = std::numeric_limits<qint64>::max() / 4;
    s.state.view.scrollSeconds = 1e12;
    s.painter.invalidate();
    QCOMPARE(px(s.render(), 400, y), fill);  // the first clip reaches past the whole view
}

void CanvasPaintTest::emptyStates_data()
{
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("text");
    QTest::addRow("no lanes, no group") << false << "" << "从左侧选择一条时间线";
    QTest::addRow("empty lanes, no group") << true << "" << "从左侧选择一条时间线";
    QTest::addRow("empty group view") << true << "g" << "组视图为空";
}

// The whole picture is compared, so the expected one must match in size, format and font. It is
// drawn by hand from a background fill and one centred text, and any extra such as a ruler or
// header would fail the comparison.
void CanvasPaintTest::emptyStates()
{
    QFETCH(bool, emptyList);
    QFETCH(QString, groupId);
    QFETCH(QString, text);
    TimelineCanvas canvas;
    canvas.resize(400, 200);
    // Without a list the canvas has never been given a snapshot; with it, the snapshot exists but
    // holds no timelines. Both must lead to the same message.
    if (emptyList)
        canvas.setWorkspace(std::make_shared<const WorkspaceDto>());
    canvas.setView("", groupId);
    QImage img(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&img);

    QImage expected(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(canvascolor::background);
    QPainter p(&expected);
    p.setFont(canvas.font());
    p.setPen(canvascolor::emptyText);
    p.drawText(expected.rect(), Qt::AlignCenter, text);
    p.end();
    QCOMPARE(img, expected);
}

void CanvasPaintTest::widgetSelection()
{
    TimelineCanvas canvas;
    canvas.resize(600, 200);
    canvas.setWorkspace(std::make_shared<const WorkspaceDto>(
        oneTrack("video", {clip("a", 0, 1), clip("b", 1, 1), clip("c", 2, 1)})));
    canvas.setView("t", "");
    QSignalSpy changed(&canvas, &TimelineCanvas::selectionChanged);

    // The repeated "a" is dropped while the order of the others is kept, and the whole call emits
    // one signal.
    canvas.selectClips({"a", "c", "a"}, "c");
    QCOMPARE(canvas.selectedIds(), QList<QString>({"a", "c"}));
    QCOMPARE(canvas.primaryClipId(), QString("c"));
    QCOMPARE(changed.size(), 1);

    canvas.selectClips({"a", "b"}, "c");  // the primary went away in a relayout
    // The primary "c" is not among the selected ids, so the last selected one, "b", takes its
    // place.
    canvas.ensurePrimarySelection();
    QCOMPARE(canvas.primaryClipId(), QString("b"));
    QCOMPARE(changed.size(), 2);  // ensurePrimarySelection emits nothing

    canvas.clearSelection();
    QVERIFY(canvas.selectedIds().isEmpty());
    QVERIFY(canvas.primaryClipId().isEmpty());
    QCOMPARE(changed.size(), 3);

    // The canvas paints the rows it laid out itself, and lays them out again for a new snapshot.
    QImage img(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&img);
    // The three clips fill 0 to 3 s without a gap, so x = 300 hits a clip. Clips built without a
    // kind have the base colour kindOther.
    QCOMPARE(px(img, 300, 40), over(canvascolor::rowEven, {alpha(canvascolor::kindOther, 210),
                                                             alpha(canvascolor::kindOther, 90)}));
    canvas.setWorkspace(std::make_shared<const WorkspaceDto>(oneTrack("audio", {clip("x", 0, 3, "audio")})));
    canvas.render(&img);
    QCOMPARE(px(img, 300, 40), over(canvascolor::rowEven, {alpha(canvascolor::kindAudio, 230)}));
    QCOMPARE(canvas.formatRulerTime(61), QString("1:01"));
}

// The rows depend on both the snapshot and the view, and the canvas lays them out again when
// either changes. The result must equal what buildCanvasLanes gives for the same arguments.
void CanvasPaintTest::widgetLaysOutItsOwnRows()
{
    TimelineCanvas canvas;
    WorkspacePtr ws = std::make_shared<const WorkspaceDto>(layoutWorkspace());
    canvas.setWorkspace(ws);
    QVERIFY(canvas.lanes().isEmpty());  // no view yet

    canvas.setView("tva", "");
    QCOMPARE(describe(canvas.lanes()), describe(buildCanvasLanes(*ws, "tva", "").lanes()));
    canvas.setView("", "g1");
    QCOMPARE(describe(canvas.lanes()), describe(buildCanvasLanes(*ws, "", "g1").lanes()));

    // The canvas keeps the snapshot it shows alive; the sender may drop its own reference.
    const std::weak_ptr<const WorkspaceDto> watch = ws;
    ws.reset();
    QVERIFY(!watch.expired());
    canvas.setWorkspace(std::make_shared<const WorkspaceDto>());
    QVERIFY(watch.expired());
    QVERIFY(canvas.lanes().isEmpty());

    // Annotation counts are part of the laid-out rows.
    WorkspaceDto counted = oneTrack("video", {clip("a", 0, 1)});
    NoteDto note;
    note.id = "n";
    note.anchor = clipAnchor("a");
    counted.notes.insert(note.id, note);
    canvas.setWorkspace(std::make_shared<const WorkspaceDto>(counted));
    canvas.setView("t", "");
    QCOMPARE(canvas.lanes().at(0)->clips.at(0)->noteCount, 1);
}

void CanvasPaintTest::outlineMatchesDrawRect_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addRow("whole pixels") << QRectF(10, 5, 20, 10);
    QTest::addRow("fractional left and width") << QRectF(10.7, 5, 20.4, 10);
    QTest::addRow("half pixels") << QRectF(10.5, 5.5, 20.5, 10.5);
    QTest::addRow("fractional top and height") << QRectF(10, 2.7, 20, 10.4);
    QTest::addRow("two pixels wide") << QRectF(10.2, 5, 1.5, 10);
    QTest::addRow("three pixels high") << QRectF(10, 5.2, 20, 2.1);
    QTest::addRow("clip box of a row") << QRectF(251.3, 27, 40.6, 54);
}

void CanvasPaintTest::outlineMatchesDrawRect()
{
    QFETCH(QRectF, rect);
    // Both variants start from the same filled image with smoothing off, so the images can differ
    // only in which pixels the outline covers and how often it is blended there.
    auto draw = [&](bool fast) {
        QImage img(320, 90, QImage::Format_ARGB32_Premultiplied);
        img.fill(canvascolor::rowEven);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        if (fast) {
            outlineRect(p, rect, canvascolor::clipOutline);
        } else {
            p.setPen(QPen(canvascolor::clipOutline, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect);
        }
        return img;
    };
    QCOMPARE(draw(true), draw(false));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(CanvasPaintTest)
#include "tst_canvaspaint.moc"
