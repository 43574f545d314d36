/*
 * Pins the arithmetic that places a video clip's thumbnails and waveform peaks: tile width,
 * sampling interval, the grid that tiles start on, the visible tile range, strip keys, and the
 * limits on strip and peak data. The geometry builds up in steps: tile width, zoom and speed give
 * the interval, the interval gives the aligned start, and visibleTiles works from the resulting
 * TileGeometry. Each test slot reads the rows of its _data slot, and two helpers build inputs with
 * just the fields the geometry needs. The grid and range tables share a 96 px wide tile, so their
 * rows can be checked by hand.
 */
#include "timeline/mediatiles.h"

#include <QtTest>

using namespace zelkor;

namespace {

// The id equals the sourceId set by clip(), so both helpers describe the same source.
MediaDto media(qint32 width, qint32 height)
{
    MediaDto m;
    m.id = "m";
    m.width = width;
    m.height = height;
    return m;
}

// Takes seconds and stores ticks. tlStart keeps its default, which is why visibleRange passes the
// clip's timeline position to visibleTiles separately.
CanvasClip clip(double srcStartSec, double durSec, double speed)
{
    CanvasClip c;
    c.sourceId = "m";
    c.srcStart = secondsToTicks(srcStartSec);
    c.tlDur = secondsToTicks(durSec);
    c.speed = speed;
    return c;
}

} // namespace

// Tile geometry and strip keys: where a video clip's thumbnails sit in its source.
class MediaTilesTest : public QObject {
    Q_OBJECT
private slots:
    void width_data();
    void width();
    void interval_data();
    void interval();
    void grid_data();
    void grid();
    void key_data();
    void key();
    void peakColumns_data();
    void peakColumns();
    void visibleRange_data();
    void visibleRange();
    void stripBounds_data();
    void stripBounds();
    void peakBound_data();
    void peakBound();
};

// The width is height * w / h, truncated and then held within 24 to 200. For 1080x1920 at 54 px
// that is 30.375, so 30; for 100x1000 it is 5.4, raised to 24; for 4000x1000 it is 216, cut to
// 200.
void MediaTilesTest::width_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("expected");
    QTest::addRow("1920x1080 on a 56 px row") << 1920 << 1080 << 54.0 << 96;
    QTest::addRow("portrait, truncated") << 1080 << 1920 << 54.0 << 30;
    QTest::addRow("narrow source clamps at 24") << 100 << 1000 << 54.0 << 24;
    QTest::addRow("wide source clamps at 200") << 4000 << 1000 << 54.0 << 200;
    QTest::addRow("just under 200 stays") << 1990 << 540 << 54.0 << 199;
    // A source height of 0 is replaced by 1, giving 54 * 3 / 1 = 162 instead of a division by
    // zero.
    QTest::addRow("height 0 divides by 1") << 3 << 0 << 54.0 << 162;
    QTest::addRow("fractional height truncates") << 1000 << 1000 << 54.7 << 54;
}

void MediaTilesTest::width()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, height);
    QFETCH(int, expected);
    QCOMPARE(tileWidth(w, h, height), expected);
}

// With h = tileWidth / pps * speed, the source seconds under one tile, the interval is the first
// step of 1/60 * 1.25^k that is not below h. For h = 0.96 s, k 18 gives about 0.925 s, too short,
// and k 19 about 1.157 s. Stepping keeps the interval unchanged over a range of zoom levels.
void MediaTilesTest::interval_data()
{
    QTest::addColumn<int>("tileWidth");
    QTest::addColumn<double>("pps");
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("k");  // interval = 1/60 * 1.25^k
    QTest::addRow("96 px at 100 px/s: h 0.96 s, k 19") << 96 << 100.0 << 1.0 << 19;
    QTest::addRow("h below 1/60 is the floor") << 24 << 2000.0 << 1.0 << 0;
    QTest::addRow("h exactly 1/60 is the floor") << 30 << 1800.0 << 1.0 << 0;
    // 31 / 1800 is about 0.0172 s, just over 1/60, so one step up is needed; the row above hits
    // 1/60 exactly and stays at k 0.
    QTest::addRow("just above the floor takes k 1") << 31 << 1800.0 << 1.0 << 1;
    QTest::addRow("96 px at 2000 px/s: h 0.048 s, k 5") << 96 << 2000.0 << 1.0 << 5;
    // A tile spans speed times as much source as timeline.
    QTest::addRow("double speed doubles h") << 96 << 100.0 << 2.0 << 22;
    // Speeds below 0.1, zero and negative ones included, are raised to 0.1, so this row and the
    // next three share h = 0.096 s and k 8.
    QTest::addRow("speed 0.05 reads as 0.1") << 96 << 100.0 << 0.05 << 8;
    QTest::addRow("speed 0.1: h 0.096 s") << 96 << 100.0 << 0.1 << 8;
    QTest::addRow("speed 0 reads as 0.1") << 96 << 100.0 << 0.0 << 8;
    QTest::addRow("negative speed reads as 0.1") << 96 << 100.0 << -2.0 << 8;
}

void MediaTilesTest::interval()
{
    QFETCH(int, tileWidth);
    QFETCH(double, pps);
    QFETCH(double, speed);
    QFETCH(int, k);
    double expected = 1.0 / 60;
    for (int i = 0; i < k; ++i)
        expected *= 1.25;
    // QCOMPARE allows a tiny relative difference for doubles, so the repeated multiplication need
    // not match the tested code bit for bit.
    QCOMPARE(tileInterval(tileWidth, pps, speed), expected);
}

// The interval is cut to whole milliseconds, and the first tile starts at the last multiple of it
// that is not past the in-point. The offset column is the distance from the clip's left edge to
// that tile, so it is zero or negative.
void MediaTilesTest::grid_data()
{
    QTest::addColumn<double>("srcStart");
    QTest::addColumn<double>("dur");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("pps");
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<qint64>("alignedMs");
    QTest::addColumn<qint64>("srcEndMs");
    QTest::addColumn<double>("firstTileOffsetPx");
    // 1920x1080 on a 56 px row: tiles 96 px wide.
    QTest::addRow("from 0") << 0.0 << 10.0 << 1.0 << 100.0 << qint64(1156) << qint64(0) << qint64(10000) << 0.0;
    // 3000 / 1156 is 2.59, so the grid start is 2 * 1156 = 2312 ms. That lies 688 ms before the
    // in-point, or 68.8 px at 100 px/s.
    QTest::addRow("in-point 3 s starts at 2312") << 3.0 << 10.0 << 1.0 << 100.0 << qint64(1156) << qint64(2312)
                                               << qint64(13000) << -68.8;
    QTest::addRow("in-point on the grid") << 2.312 << 1.0 << 1.0 << 100.0 << qint64(1156) << qint64(2312)
                                          << qint64(3312) << 0.0;
    // 2300 ms is just short of the grid point at 2312, so the start drops a whole interval to
    // 1156, which is 114.4 px to the left.
    QTest::addRow("in-point between grid points") << 2.3 << 1.0 << 1.0 << 100.0 << qint64(1156)
                                                  << qint64(1156) << qint64(3300) << -114.4;
    // Two speeds are at work. The source end uses the raw 0.05, 1000 + 2000 * 0.05 = 1100 ms,
    // while interval and offset use the raised 0.1: 10 ms before the in-point is 1 px at normal
    // speed and 10 px at 0.1.
    QTest::addRow("end by the raw speed below 0.1") << 1.0 << 2.0 << 0.05 << 100.0 << qint64(99) << qint64(990)
                                                    << qint64(1100) << -10.0;
    QTest::addRow("double speed") << 0.0 << 2.0 << 2.0 << 100.0 << qint64(2258) << qint64(0) << qint64(4000) << 0.0;
    // 96 px at 6000 px/s cover 0.016 s, below the 1/60 s floor, so the interval is 16 ms after
    // truncation and the start 31 * 16 = 496.
    QTest::addRow("floor interval at high zoom") << 0.5 << 1.0 << 1.0 << 6000.0 << qint64(16) << qint64(496)
                                                 << qint64(1500) << -24.0;
}

void MediaTilesTest::grid()
{
    QFETCH(double, srcStart);
    QFETCH(double, dur);
    QFETCH(double, speed);
    QFETCH(double, pps);
    QFETCH(qint64, intervalMs);
    QFETCH(qint64, alignedMs);
    QFETCH(qint64, srcEndMs);
    QFETCH(double, firstTileOffsetPx);
    const TileGeometry g = tileGeometry(media(1920, 1080), clip(srcStart, dur, speed), 54, pps);
    QCOMPARE(g.tileWidth, 96);
    QCOMPARE(g.intervalMs, intervalMs);
    // The small addend keeps truncation from losing a millisecond when a decimal such as 2.3 times
    // 1000 lands just below the whole number.
    QCOMPARE(g.srcStartMs, qint64(srcStart * 1000 + 1e-6));
    QCOMPARE(g.alignedMs, alignedMs);
    QCOMPARE(g.alignedMs % g.intervalMs, 0);
    QCOMPARE(g.srcEndMs, srcEndMs);
    QCOMPARE(g.tileStart(2), alignedMs + 2 * intervalMs);
    // Divides by the geometry's own speed, not the clip's, because the two differ below 0.1.
    const double offset = (g.alignedMs - g.srcStartMs) / 1000.0 * pps / g.speed;
    QVERIFY2(qAbs(offset - firstTileOffsetPx) < 1e-6, qPrintable(QString::number(offset)));
}

void MediaTilesTest::key_data()
{
    QTest::addColumn<QString>("asset");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QString>("expected");
    QTest::addRow("plain") << "m1" << qint64(2312) << qint64(1156) << 96 << 54 << "m1|2312|1156|96|54";
    // The id holds both the separator and a "%1" marker. Filling a template with chained
    // QString::arg calls would replace that marker with a later number, and the key must keep it
    // as it is.
    QTest::addRow("asset id as is") << "a b/é|%1" << qint64(0) << qint64(16) << 24 << 4 << "a b/é|%1|0|16|24|4";
    QTest::addRow("large start") << "m" << qint64(86400000) << qint64(3529) << 200 << 198
                                 << "m|86400000|3529|200|198";
}

void MediaTilesTest::key()
{
    QFETCH(QString, asset);
    QFETCH(qint64, start);
    QFETCH(qint64, interval);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QString, expected);
    QCOMPARE(stripKey(asset, start, interval, w, h), expected);
}

// Peaks are indexed at 50 per source second: column / width picks the point in the clip, which is
// scaled by duration and speed and added to the in-point. With in-point 1 s, column 50 of 100 in a
// 2 s clip is source second 2, so index 100.
void MediaTilesTest::peakColumns_data()
{
    QTest::addColumn<double>("srcStart");
    QTest::addColumn<double>("dur");
    QTest::addColumn<double>("speed");
    QTest::addColumn<int>("column");
    QTest::addColumn<double>("width");
    QTest::addColumn<qint64>("expected");
    QTest::addRow("first column") << 0.0 << 2.0 << 1.0 << 0 << 100.0 << qint64(0);
    QTest::addRow("middle of a 2 s clip") << 0.0 << 2.0 << 1.0 << 50 << 100.0 << qint64(50);
    QTest::addRow("in-point 1 s") << 1.0 << 2.0 << 1.0 << 50 << 100.0 << qint64(100);
    QTest::addRow("double speed") << 0.0 << 2.0 << 2.0 << 50 << 100.0 << qint64(100);
    // One third of a second times 50 is 16.67, which is cut to 16, not rounded.
    QTest::addRow("truncated") << 0.0 << 1.0 << 1.0 << 1 << 3.0 << qint64(16);
    // Without the replacement by 1, column 0 of a clip with no width would compute 0 / 0.
    QTest::addRow("zero width reads as 1") << 0.0 << 2.0 << 1.0 << 0 << 0.0 << qint64(0);
}

void MediaTilesTest::peakColumns()
{
    QFETCH(double, srcStart);
    QFETCH(double, dur);
    QFETCH(double, speed);
    QFETCH(int, column);
    QFETCH(double, width);
    QFETCH(qint64, expected);
    QCOMPARE(peakIndex(clip(srcStart, dur, speed), column, width), expected);
}

void MediaTilesTest::visibleRange_data()
{
    QTest::addColumn<double>("srcStart");
    QTest::addColumn<double>("clipStart");  // on the timeline
    QTest::addColumn<double>("dur");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    // 96 px tiles of 1156 ms at 100 px/s: a tile every 0.96 s of timeline.
    QTest::addRow("whole clip in view: tiles up to its end") << 0.0 << 0.0 << 10.0 << 0.0 << 20.0 << qint64(0) << qint64(8);
    // 30 / 0.96 is 31.25 and 45 / 0.96 is 46.9, so tiles 31 to 46 touch the view. The next row
    // moves clip and view by 100 s and must give the same indexes, as they count from the clip's
    // first tile.
    QTest::addRow("scrolled past the 24th tile") << 0.0 << 0.0 << 60.0 << 30.0 << 45.0 << qint64(31) << qint64(46);
    QTest::addRow("clip starting later") << 0.0 << 100.0 << 60.0 << 130.0 << 145.0 << qint64(31) << qint64(46);
    // The first tile starts 0.688 s left of the clip, so the second begins at 0.272 s.
    QTest::addRow("first tile left of the in-point") << 3.0 << 0.0 << 10.0 << 0.0 << 0.5 << qint64(0) << qint64(1);
    QTest::addRow("view ends inside the first tile") << 0.0 << 0.0 << 10.0 << 0.0 << 0.1 << qint64(0) << qint64(0);
    QTest::addRow("clip out of view") << 0.0 << 0.0 << 10.0 << 20.0 << 30.0 << qint64(10) << qint64(9);
}

void MediaTilesTest::visibleRange()
{
    QFETCH(double, srcStart);
    QFETCH(double, clipStart);
    QFETCH(double, dur);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    const TileGeometry g = tileGeometry(media(1920, 1080), clip(srcStart, dur, 1.0), 54, 100);
    const TileRange r = visibleTiles(g, clipStart, clipStart + dur, 100, from, to);
    // An empty range is any with first above last. The exact numbers carry no meaning, so they are
    // not compared.
    if (first > last) {
        QVERIFY2(r.first > r.last, qPrintable(QString("%1..%2").arg(r.first).arg(r.last)));
        return;
    }
    QCOMPARE(r.first, first);
    QCOMPARE(r.last, last);
}

// Sizes may fall short of the request or exceed it by a little rounding, but double the width or
// height is refused, and so is an empty size.
void MediaTilesTest::stripBounds_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("acceptable");
    // 24 tiles of 96 x 54 asked for.
    QTest::addRow("as asked") << 2304 << 54 << true;
    QTest::addRow("fewer frames at the end of the media") << 480 << 54 << true;
    QTest::addRow("rounded up a little") << 2310 << 56 << true;
    QTest::addRow("a 5600 x 5600 picture") << 5600 << 5600 << false;
    QTest::addRow("twice as tall") << 2304 << 108 << false;
    QTest::addRow("twice as wide") << 4608 << 54 << false;
    QTest::addRow("nothing declared") << 0 << 0 << false;
}

void MediaTilesTest::stripBounds()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, acceptable);
    QCOMPARE(stripSizeAcceptable(width, height, 24, 96, 54), acceptable);
    // The limit must leave room for the requested strip uncompressed at 4 bytes per pixel, here
    // 497664, or a valid reply could be turned away.
    QVERIFY(stripReplyLimit(24, 96, 54) >= 24 * 96 * 54 * 4);
}

// A known duration allows its seconds times the peak rate plus 1024 spare pairs, never more than
// the hard cap. A duration of 0 or NaN gives no usable estimate and takes the cap; NaN needs its
// own row because ordered comparisons with it are false.
void MediaTilesTest::peakBound_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qsizetype>("expected");
    QTest::addRow("unknown duration: the hard cap") << 0.0 << kMaxPeakPairs;
    QTest::addRow("two seconds") << 2.0 << qsizetype(2 * kMaxPeaksPerSecond + 1024);
    QTest::addRow("an hour: the hard cap") << 3600.0 << kMaxPeakPairs;
    QTest::addRow("NaN: the hard cap") << std::nan("") << kMaxPeakPairs;
}

void MediaTilesTest::peakBound()
{
    QFETCH(double, seconds);
    QFETCH(qsizetype, expected);
    QCOMPARE(maxPeakPairs(seconds), expected);
}

// The checks are plain arithmetic, so no application object is created.
QTEST_APPLESS_MAIN(MediaTilesTest)
#include "tst_mediatiles.moc"
