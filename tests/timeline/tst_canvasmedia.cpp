/*
 * Tests how a timeline canvas fills its clips with thumbnail strips and waveforms. initTestCase()
 * makes the media with ffmpeg, writes a workspace naming it, starts the server on it and loads the
 * workspace that the later tests share. Most tests then build their own canvas at a fixed zoom,
 * let its media cache fetch over HTTP while the event loop runs, and compare rendered pixels,
 * cache contents and request signals with computed values. The strip size test needs no canvas: it
 * feeds a bare cache from an in-memory source.
 */
#include "paintfixture.h"
#include "serverprocess.h"

#include "api/apiclient.h"
#include "controller/apimediasource.h"
#include "timeline/mediacache.h"
#include "timeline/mediapaint.h"
#include "timeline/mediatiles.h"
#include "timeline/timelinecanvas.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace zelkor;
using namespace zelkor::testfx;

namespace {

// The test pattern: 2 s each of red, green and blue, 160 x 90.
const QList<QColor> kPattern{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
constexpr double kPps = 300;           // 96 px tiles on 56 px rows: 378 ms of source per tile
constexpr qint64 kIntervalMs = 378;
// The track header takes the first 150 px, which leaves 1500 px, or 5 s at kPps. The last second
// of a 6 s clip is therefore out of view.
const QSize kCanvas(1650, 300);

// Workspace times are whole ticks, 120000 to the second: 0.2 s gives 24000 and one frame at 25 fps
// is 4800. Adding 0.5 before the cast rounds to nearest, which holds only for times of zero or
// more.
qint64 ticks(double s) { return qint64(s * 120000 + 0.5); }

// Blocks until ffmpeg exits. QProcess::execute returns a negative value when the program cannot be
// started or crashes, so both count as failure here. -y lets a run overwrite its output instead of
// asking, and -nostdin keeps it from reading the terminal.
bool ffmpeg(const QStringList &args)
{
    return QProcess::execute("ffmpeg", QStringList{"-hide_banner", "-v", "error", "-nostdin", "-y"} + args) == 0;
}

// The id doubles as the name. Audio-only media passes 0 x 0 for the picture size. Several ids may
// point to the same path.
QJsonObject mediaRecord(const QString &id, const QString &path, double seconds, int w, int h, bool audio)
{
    return {{"id", id}, {"path", path}, {"name", id}, {"duration", ticks(seconds)}, {"fps", 25},
            {"width", w}, {"height", h}, {"hasAudio", audio}};
}

// Speed is fixed at 1, so a clip uses as much source as it takes up on the timeline: start 0, dur
// 0.2, srcStart 1.0 covers source 1.0 to 1.2 s.
QJsonObject clipRecord(const QString &id, const QString &track, const QString &source, const QString &kind,
                       double start, double dur, double srcStart = 0)
{
    return {{"id", id}, {"trackId", track}, {"sourceId", source}, {"kind", kind}, {"label", ""},
            {"color", ""}, {"linkId", "x"}, {"tlStart", ticks(start)}, {"tlDur", ticks(dur)},
            {"srcStart", ticks(srcStart)}, {"speed", 1.0}};
}

QJsonObject trackRecord(const QString &id, const QString &kind, const QJsonArray &clips)
{
    return {{"id", id}, {"name", id}, {"kind", kind}, {"clips", clips}};
}

// The duration is not derived from the clips, so a timeline longer than the default 6 s has to
// pass its own.
QJsonObject timelineRecord(const QString &id, const QJsonArray &tracks, double seconds = 6)
{
    return {{"id", id}, {"name", id}, {"revision", 1}, {"fps", 25}, {"duration", ticks(seconds)}, {"tracks", tracks}};
}

// Hands the cache the bytes it is given, as the backend would.
class BytesSource : public MediaSource {
public:
    QByteArray bytes;
    // The byte limit of the last fetchBytes() call, kept so that a test can compare it with
    // stripReplyLimit().
    qsizetype askedLimit = 0;
    bool isAvailable() const override { return true; }
    QString stripUrl(const QString &assetId, double startSec, double, int, int, int) const override
    {
        return assetId + "@" + QString::number(startSec);
    }
    // Replies before it returns, so askedLimit is set and the bytes are handed over by the time
    // the caller gets control back. It does not enforce the limit itself.
    void fetchBytes(const QString &, qsizetype maxBytes, BytesReply reply) override
    {
        askedLimit = maxBytes;
        reply(bytes, QString());
    }
    void fetchWaveform(const QString &, qsizetype, PeaksReply reply) override { reply({}, "none"); }
};

// QBuffer writes straight into the byte array, which is complete once save() returns. The tests
// that use it look at the size of the picture, not at its colour.
QByteArray jpeg(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A small JPEG whose header claims another size, as a hostile backend could send.
QByteArray jpegDeclaring(int w, int h)
{
    QByteArray bytes = jpeg(16, 16);
    // FF C0 starts the baseline frame header. After the marker come two length bytes and one
    // precision byte, so the height sits at offsets 5 and 6 and the width at 7 and 8, high byte
    // first. 5600 is 0x15E0 and is written as 15 E0. Without that marker the result is empty,
    // which the test using it rejects up front.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return {};
    bytes[sof + 5] = char(h >> 8);
    bytes[sof + 6] = char(h & 0xff);
    bytes[sof + 7] = char(w >> 8);
    bytes[sof + 8] = char(w & 0xff);
    return bytes;
}

// Sum of the three channel differences, 0 to 765. Alpha is ignored.
int distance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// Index of the pattern colour that, tinted as the canvas tints tiles, is nearest to c; -1 when
// the pixel is nowhere near any (no tile drawn there).
int patternAt(const QColor &c, const QColor &row)
{
    const QColor base = canvascolor::kindOther;
    int best = -1;
    // Only a distance below 90 counts as a match. Video coding is lossy, so an exact comparison
    // with the pattern colours would fail, while a plain clip fill must still come out as -1.
    int bestDistance = 90;
    for (int i = 0; i < kPattern.size(); ++i) {
        const int d = distance(c, over(row, {alpha(base, 210), kPattern[i], alpha(base, 90)}));
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

// Thumbnail strips and waveforms fetched from the real stand-in backend, with media made by
// ffmpeg, painted by an offscreen canvas.
class CanvasMediaTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots. When it skips or fails, the rest do not run, so
    // they may rely on m_ws and the server being there.
    void initTestCase();
    void tilesAppearAfterTheTimerAndShowTheirFrames();
    void tilesStayInsideTheirClip();
    void waveformOfAToneAndOfSilence_data();
    void waveformOfAToneAndOfSilence();
    void failedStripIsAskedAgainLater();
    void tilesPastTheTwentyFourthAreAskedForFromTheFirstTheyCover();
    void stripSizeIsCheckedBeforeDecoding_data();
    void stripSizeIsCheckedBeforeDecoding();
    void stripPastTheByteLimitEvictsTheOldest();
    void ninetySeventhWaveformEmptiesTheCache();

private:
    // A canvas showing a timeline of the backend's snapshot, at kPps.
    std::unique_ptr<TimelineCanvas> canvas(const QString &timelineId);
    QImage render(TimelineCanvas &c) const;
    int lane(const TimelineCanvas &c, const QString &trackId) const;
    double laneY(const TimelineCanvas &c, const QString &trackId) const;
    QColor rowColour(const TimelineCanvas &c, const QString &trackId) const;

    // Members are destroyed in reverse order: the source goes before the client it points to, the
    // client before the server, and the directory holding the workspace and media last. Canvases
    // are local to each test and so never outlive m_source.
    QTemporaryDir m_dir;
    ServerProcess m_server;
    std::unique_ptr<ApiClient> m_api;
    ApiMediaSource m_source;
    WorkspacePtr m_ws;
};

void CanvasMediaTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("ZELKOR_SERVER_EXE"))
        QSKIP("ZELKOR_SERVER_EXE is not set");
    const QString pattern = m_dir.filePath("pattern.mp4");
    // Three inputs of 2 s are joined into one 6 s video, so source time divided by 2 s gives the
    // index into kPattern. The file: prefix stops ffmpeg from reading a colon in the path as a
    // protocol name.
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "color=c=0xff0000:s=160x90:r=25:d=2", "-f", "lavfi", "-i",
                    "color=c=0x00ff00:s=160x90:r=25:d=2", "-f", "lavfi", "-i", "color=c=0x0000ff:s=160x90:r=25:d=2",
                    "-filter_complex", "[0][1][2]concat=n=3:v=1:a=0", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "file:" + pattern}));
    // A sine at half of full scale, and silence.
    // The pattern five times over: 30 s, 79 tiles at kPps.
    QVERIFY(ffmpeg({"-stream_loop", "4", "-i", "file:" + pattern, "-c", "copy", "file:" + m_dir.filePath("long.mp4")}));
    // ffmpeg's sine source has an amplitude of 1/8, so volume=4 brings the peak to 0.5. The
    // waveform test turns that into 13 of 26 px.
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2,volume=4",
                    "file:" + m_dir.filePath("tone.wav")}));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "2", "file:" + m_dir.filePath("quiet.wav")}));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=0.1",
                    "file:" + m_dir.filePath("blip.wav")}));

    // "gone" names a file that does not exist yet; failedStripIsAskedAgainLater() creates it.
    // Until then requests for it have to fail, so no other test may write late.mp4.
    QJsonObject media{{"pat", mediaRecord("pat", pattern, 6, 160, 90, false)},
                      {"tone", mediaRecord("tone", m_dir.filePath("tone.wav"), 2, 0, 0, true)},
                      {"quiet", mediaRecord("quiet", m_dir.filePath("quiet.wav"), 2, 0, 0, true)},
                      {"gone", mediaRecord("gone", m_dir.filePath("late.mp4"), 6, 160, 90, false)}};
    // Four ids for one file. Strips are keyed by asset id, so each id gets a strip of its own
    // although the pictures are the same.
    for (int i = 1; i <= 4; ++i)
        media.insert(QString("p%1").arg(i), mediaRecord(QString("p%1").arg(i), pattern, 6, 160, 90, false));
    media.insert("long", mediaRecord("long", m_dir.filePath("long.mp4"), 30, 160, 90, false));
    // These have no clips, so no paint asks for them; the last test fetches them by id.
    for (int i = 1; i <= MediaCache::kMaxWaves + 1; ++i)
        media.insert(QString("w%1").arg(i), mediaRecord(QString("w%1").arg(i), m_dir.filePath("blip.wav"), 0.1, 0, 0, true));

    const QJsonObject tl = timelineRecord(
        "tl", {trackRecord("v1", "video", {clipRecord("V", "v1", "pat", "video", 0, 6)}),
               trackRecord("v2", "video", {clipRecord("S", "v2", "p1", "video", 0, 0.2, 1.0)}),
               trackRecord("a1", "audio", {clipRecord("T", "a1", "tone", "audio", 0, 2)}),
               trackRecord("a2", "audio", {clipRecord("Q", "a2", "quiet", "audio", 0, 2)})});
    // The broken clip's row comes first.
    const QJsonObject broken = timelineRecord(
        "broken", {trackRecord("v1", "video", {clipRecord("X", "v1", "gone", "video", 0, 6)}),
                   trackRecord("v2", "video", {clipRecord("B", "v2", "pat", "video", 0, 6)})});
    QJsonArray manyTracks;
    for (int i = 1; i <= 4; ++i) {
        const QString track = QString("v%1").arg(i);
        manyTracks.append(trackRecord(track, "video",
                                      {clipRecord(QString("M%1").arg(i), track, QString("p%1").arg(i), "video", 0, 6)}));
    }
    const QJsonObject snapshot{
        {"name", "media"},
        {"media", media},
        {"timelines", QJsonObject{{"tl", tl}, {"broken", broken}, {"many", timelineRecord("many", manyTracks)},
                                  {"long", timelineRecord("long", {trackRecord("v1", "video", {clipRecord("L", "v1", "long", "video", 0, 30)})}, 30)}}},
        {"order", QJsonArray{"tl", "broken", "many", "long"}},
        {"notes", QJsonObject()},
        {"messages", QJsonArray()}};
    const QString ws = m_dir.filePath("ws");
    // The workspace has to be on disk before the server starts on it, and the port used for the
    // client's address is read after the start.
    QVERIFY(writeWorkspace(ws, snapshot));
    QVERIFY2(m_server.start(ws, {"-headless"}), m_server.stderrText().constData());

    m_api = std::make_unique<ApiClient>(QString("http://127.0.0.1:%1").arg(m_server.port()));
    m_source.setClient(m_api.get());
    bool done = false;
    // A failing check in the callback returns from the callback alone. done then stays false, and
    // the wait below fails the test when its time runs out.
    m_api->fetchWorkspace([&](WorkspacePtr ws, const QString &error) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_ws = ws;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QVERIFY(m_ws);
    QCOMPARE(m_ws->media.value("pat").width, 160);
}

// The canvas is never shown, so it paints only when a test calls render(). The media source is set
// after the zoom, because the zoom decides the tile interval and with it the strip keys. Callers
// attach their signal spies right away, before the event loop runs and any request can go out.
std::unique_ptr<TimelineCanvas> CanvasMediaTest::canvas(const QString &timelineId)
{
    auto c = std::make_unique<TimelineCanvas>();
    c->resize(kCanvas);
    c->setWorkspace(m_ws);
    c->setView(timelineId, QString());
    // zoomAt() takes a factor, not a scale, so the wanted scale is divided by the current one.
    c->zoomAt(0, kPps / c->view().pixelsPerSecond);
    c->setPlayhead(100, false);  // out of sight
    c->setMediaSource(&m_source);
    return c;
}

// Paints synchronously into an image of the widget's size, so image coordinates are widget
// coordinates. Each call is a fresh paint and may itself ask for peaks that are missing.
QImage CanvasMediaTest::render(TimelineCanvas &c) const
{
    QImage img(c.size(), QImage::Format_ARGB32_Premultiplied);
    c.render(&img);
    return img;
}

// Returns -1 for an unknown track. The callers use the result unchecked, so they must pass a track
// of the timeline being shown.
int CanvasMediaTest::lane(const TimelineCanvas &c, const QString &trackId) const
{
    for (int i = 0; i < c.lanes().size(); ++i)
        if (c.lanes()[i]->trackId == trackId)
            return i;
    return -1;
}

// Top of the row in widget pixels, after vertical scrolling. Adding 28 gives the middle of a 56 px
// row.
double CanvasMediaTest::laneY(const TimelineCanvas &c, const QString &trackId) const
{
    return laneTop(c.lanes(), lane(c, trackId)) - c.view().scrollY;
}

QColor CanvasMediaTest::rowColour(const TimelineCanvas &c, const QString &trackId) const
{
    // The background alternates by position on the canvas, which need not be the order of the
    // tracks in the record.
    return lane(c, trackId) % 2 == 0 ? canvascolor::rowEven : canvascolor::rowOdd;
}

void CanvasMediaTest::tilesAppearAfterTheTimerAndShowTheirFrames()
{
    auto c = canvas("tl");
    QCOMPARE(c->view().pixelsPerSecond, kPps);
    QSignalSpy requests(c->mediaCache(), &MediaCache::stripRequested);
    const double y = laneY(*c, "v1") + 28;
    const QColor row = rowColour(*c, "v1");
    const QColor untiled = over(row, {alpha(canvascolor::kindOther, 210), alpha(canvascolor::kindOther, 90)});
    // The first paint finds an empty cache, so the centre of tile 0 shows the fill and the tint
    // with no picture between them.
    QCOMPARE(px(render(*c), 150 + 48, y), untiled);

    // Tile n shows source time n * 378 ms; tiles near a colour change are not checked.
    QList<int> tiles;
    for (int n = 0; n < 15; ++n) {
        const double t = n * kIntervalMs / 1000.0;
        // Keeps tiles whose time is more than 0.3 s away from a colour change. Of the 15, tiles 1
        // to 4, 7 to 9 and 12 to 14 remain. Tile 7, for example, is at 2646 ms, 0.646 s into
        // green.
        if (std::fmod(t, 2.0) > 0.3 && std::fmod(t, 2.0) < 1.7)
            tiles << n;
    }
    QVERIFY(tiles.size() >= 8);
    // Renders anew on each poll, since strips arrive in between. Tile 7 is read at x = 150 + 672 +
    // 48 = 870 and must match colour int(2.646 / 2) = 1.
    const auto shown = [&] {
        const QImage img = render(*c);
        for (int n : tiles)
            if (patternAt(px(img, 150 + n * 96 + 48, y), row) != int(n * kIntervalMs / 1000.0 / 2))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(), 120000);
    // Every request asks for a whole strip from the first tile of its clip: V from 0, S from 756 ms.
    QVERIFY(!requests.isEmpty());
    // The URL carries the interval in seconds with six decimals, whereas the cache key uses whole
    // milliseconds, 378. Only the end of the URL is compared, because the port changes from run to
    // run.
    const QString strip = QString("/api/media/strip?assetId=%1&start=%2&interval=0.378956&count=24&w=96&h=54");
    for (const QList<QVariant> &r : requests) {
        const QString url = r.at(1).toString();
        QVERIFY2(url.endsWith(strip.arg("pat", "0.000")) || url.endsWith(strip.arg("p1", "0.756")), qPrintable(url));
    }
    QVERIFY(requests.first().at(1).toString().endsWith(strip.arg("pat", "0.000")));
    QCOMPARE(requests.first().at(0).toString(), stripKey("pat", 0, kIntervalMs, 96, 54));
}

void CanvasMediaTest::tilesStayInsideTheirClip()
{
    // Clip S: 0.2 s from source 1.0 s, so its tiles start on the 756 ms grid point, 73.2 px
    // left of the box, and its second tile reaches past the box's right edge at 210.
    auto c = canvas("tl");
    QSignalSpy requests(c->mediaCache(), &MediaCache::stripRequested);
    const double y = laneY(*c, "v2") + 28;
    const QColor row = rowColour(*c, "v2");
    // With tiles from 76.8 px on, x = 160 falls in the first tile and x = 200 in the second. Both
    // show source times below 2 s (756 and 1134 ms), hence red, index 0.
    QTRY_VERIFY_WITH_TIMEOUT(patternAt(px(render(*c), 160, y), row) == 0
                                 && patternAt(px(render(*c), 200, y), row) == 0,
                             120000);
    const QImage img = render(*c);
    // Unclipped, the first tile would cover the header at 147, and the second would run on to
    // 268.8 and colour the row at 215 and 260.
    QCOMPARE(px(img, 147, y), canvascolor::header);
    QCOMPARE(px(img, 215, y), row);
    QCOMPARE(px(img, 260, y), row);
    // Both tiles come from the one strip that starts at the first: stored once, under its own key.
    QVERIFY(c->mediaCache()->strip(stripKey("p1", 756, kIntervalMs, 96, 54)));
    QVERIFY(!c->mediaCache()->strip(stripKey("p1", 1134, kIntervalMs, 96, 54)));
    int index = -1;
    // strip() wants the exact key, while tile() finds a strip of the same series that covers the
    // time and reports the position in it: (1134 - 756) / 378 = 1.
    QVERIFY(c->mediaCache()->tile(stripSeries("p1", kIntervalMs, 96, 54), 1134, 96, kIntervalMs, &index));
    QCOMPARE(index, 1);
    int askedForS = 0;
    for (const QList<QVariant> &r : requests) {
        // Keys start with the asset id and a bar. Including the bar keeps an id such as p10 from
        // matching.
        if (r.at(0).toString().startsWith("p1|")) {
            ++askedForS;
            QVERIFY(r.at(1).toString().contains("assetId=p1&start=0.756&"));
        }
    }
    QCOMPARE(askedForS, 1);
}

void CanvasMediaTest::waveformOfAToneAndOfSilence_data()
{
    QTest::addColumn<QString>("trackId");
    QTest::addColumn<QString>("assetId");
    QTest::addColumn<int>("height");  // px above the centre line: peak 0.5 of k = 26
    QTest::addRow("tone at half scale") << "a1" << "tone" << 13;
    QTest::addRow("silence") << "a2" << "quiet" << 0;
}

void CanvasMediaTest::waveformOfAToneAndOfSilence()
{
    QFETCH(QString, trackId);
    QFETCH(QString, assetId);
    QFETCH(int, height);
    auto c = canvas("tl");
    const double top = laneY(*c, trackId) + 1;
    const int mid = int(top + 27);
    const QColor fill = over(rowColour(*c, trackId), {alpha(canvascolor::kindAudio, 230)});
    const QColor wave = over(fill, {kWaveformColor});
    // Only the fill until the peaks arrive; the first paint asks for them.
    QImage img = render(*c);
    QCOMPARE(px(img, 400, mid - 5), fill);
    QVERIFY(c->mediaCache()->waveInFlight(assetId));
    QTRY_VERIFY_WITH_TIMEOUT(c->mediaCache()->peaks(assetId), 60000);
    QCOMPARE(c->mediaCache()->peaks(assetId)->size(), 100);  // 50 per second
    img = render(*c);
    // The strokes drawn once and reused are those drawn directly into the box.
    QImage direct(img.size(), img.format());
    direct.fill(fill);
    {
        // The inner scope ends the painter before the image is read. The box is that of the clip:
        // x from 150, and 2 s at 300 px/s gives 600 px.
        QPainter p(&direct);
        const CanvasClip *clip = c->lanes()[lane(*c, trackId)]->clips.first();
        paintClipPeaks(p, *c->mediaCache()->peaks(assetId), *clip, QRectF(150, top, 600, 54));
    }
    for (int x = 200; x < 745; ++x)
        for (int y = int(top) + 2; y < int(top) + 52; ++y)
            if (y != mid)  // stroked twice: rounding may differ by one
                QCOMPARE(px(img, x, y), px(direct, x, y));
    // Columns across the clip (2 s at 300 px/s): the highest stroked pixel above the centre.
    for (int x = 200; x < 740; x += 37) {
        // Ends up as the distance of the farthest stroked pixel, even if there are gaps below it.
        // The scan starts at 1, so a stroke on the centre line itself does not count against
        // silence.
        int reach = 0;
        for (int dy = 1; dy < 27; ++dy)
            if (px(img, x, mid - dy) != fill)
                reach = dy;
        if (height == 0) {
            QCOMPARE(reach, 0);
            QCOMPARE(px(img, x, mid + 3), fill);
        } else {
            QVERIFY2(qAbs(reach - height) <= 1, qPrintable(QString("x %1: %2 px").arg(x).arg(reach)));
            // 13 / 2 is 6, so these two pixels lie well inside the stroke and show that the wave
            // extends both ways from the centre.
            QCOMPARE(px(img, x, mid - height / 2), wave);
            QCOMPARE(px(img, x, mid + height / 2), wave);
        }
    }
}

void CanvasMediaTest::failedStripIsAskedAgainLater()
{
    // The broken clip's file appears only after its first request failed: the tile is asked
    // for again, and meanwhile the clip after it loads.
    auto c = canvas("broken");
    QCOMPARE(lane(*c, "v1"), 0);
    QSignalSpy requests(c->mediaCache(), &MediaCache::stripRequested);
    const QString key = stripKey("gone", 0, kIntervalMs, 96, 54);
    // Nothing is rendered in this wait: strips are requested without a paint, unlike peaks. A
    // request that has been sent and is no longer in flight has ended, and the missing strip below
    // shows that it failed.
    QTRY_VERIFY_WITH_TIMEOUT(!requests.isEmpty() && !c->mediaCache()->stripInFlight(key), 60000);
    QCOMPARE(requests.first().at(0).toString(), key);
    QVERIFY(!c->mediaCache()->strip(key));
    const double yB = laneY(*c, "v2") + 28;
    QTRY_VERIFY_WITH_TIMEOUT(patternAt(px(render(*c), 150 + 48, yB), rowColour(*c, "v2")) == 0, 60000);

    // QFile::copy does not overwrite, so this also confirms that late.mp4 was missing until now.
    QVERIFY(QFile::copy(m_dir.filePath("pattern.mp4"), m_dir.filePath("late.mp4")));
    const double yX = laneY(*c, "v1") + 28;
    QTRY_VERIFY_WITH_TIMEOUT(patternAt(px(render(*c), 150 + 48, yX), rowColour(*c, "v1")) == 0, 60000);
    int asked = 0;
    for (const QList<QVariant> &r : requests)
        asked += r.at(0).toString() == key ? 1 : 0;
    // A lower bound, because the number of failed attempts before the file appeared depends on
    // timing.
    QVERIFY(asked >= 2);
}

void CanvasMediaTest::tilesPastTheTwentyFourthAreAskedForFromTheFirstTheyCover()
{
    auto c = canvas("long");
    QSignalSpy requests(c->mediaCache(), &MediaCache::stripRequested);
    // 10 s in: tiles 31 to 46 are in view, all past the first strip's 24.
    c->setScrollSeconds(10);
    QCOMPARE(c->view().scrollSeconds, 10.0);
    const double y = laneY(*c, "v1") + 28;
    const QColor row = rowColour(*c, "v1");
    // The x of tile 0, far left of the view: 150 - 3000 = -2850. The centre of tile 32 is then
    // -2850 + 3072 + 48 = 270.
    const double left = 150 - 10 * kPps;
    QList<int> tiles;
    // Tiles 31 and 46 are only partly in view and are left out. The source repeats every 6 s, so
    // times are reduced modulo 6 before the colour is worked out: tile 33 is at 12.474 s, which is
    // 0.474 s and red.
    for (int n = 32; n <= 45; ++n) {
        const double t = std::fmod(n * kIntervalMs / 1000.0, 6.0);
        if (std::fmod(t, 2.0) > 0.3 && std::fmod(t, 2.0) < 1.7)
            tiles << n;
    }
    QVERIFY(tiles.size() >= 6);
    const auto shown = [&] {
        const QImage img = render(*c);
        for (int n : tiles) {
            const int colour = int(std::fmod(n * kIntervalMs / 1000.0, 6.0) / 2);
            if (patternAt(px(img, left + n * 96 + 48, y), row) != colour)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(), 120000);
    // Only strips for what is in view, each starting on the first tile it must cover: one strip
    // of 24 holds the 16 tiles in view.
    QCOMPARE(requests.size(), 1);
    // 31 * 378 = 11718 ms, the same start that the URL gives as 11.718.
    QCOMPARE(requests.first().at(0).toString(), stripKey("long", 31 * kIntervalMs, kIntervalMs, 96, 54));
    QVERIFY2(requests.first().at(1).toString().contains("start=11.718&"), qPrintable(requests.first().at(1).toString()));
}

void CanvasMediaTest::stripSizeIsCheckedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");  // empty: stored
    QTest::addRow("as asked") << jpeg(24 * 96, 54) << "";
    QTest::addRow("fewer frames") << jpeg(5 * 96, 54) << "";
    // The file is only a few bytes long, so a limit on the reply size lets it through; the refusal
    // has to come from the size in its header.
    QTest::addRow("declaring 5600 x 5600") << jpegDeclaring(5600, 5600)
                                           << "the strip declares 5600 x 5600 px, more than 24 tiles of 96 x 54";
    // The width is exactly 24 * 96 = 2304, so this row is refused for its height alone.
    QTest::addRow("taller than asked") << jpeg(24 * 96, 200) << "the strip declares 2304 x 200 px, more than 24 tiles of 96 x 54";
    QTest::addRow("not a picture") << QByteArray("<html>busy</html>") << "not a picture";
}

void CanvasMediaTest::stripSizeIsCheckedBeforeDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    QVERIFY(!bytes.isEmpty());
    BytesSource source;
    source.bytes = bytes;
    MediaCache cache;
    cache.setSource(&source);
    QSignalSpy stored(&cache, &MediaCache::changed);
    QSignalSpy refused(&cache, &MediaCache::stripRefused);
    cache.fetchStrip("a", 0, kIntervalMs, kIntervalMs / 1000.0, 24, 96, 54);
    // Can be read straight after the call, because BytesSource gets the limit during it.
    QCOMPARE(source.askedLimit, stripReplyLimit(24, 96, 54));
    // The outcome may arrive through the event loop. The sum must be 1: each reply is either
    // stored or refused, not both.
    QTRY_COMPARE(stored.size() + refused.size(), 1);
    const QString key = stripKey("a", 0, kIntervalMs, 96, 54);
    if (refusal.isEmpty()) {
        QVERIFY(cache.strip(key));
        // The cache counts the size of the decoded image, not of the JPEG it came from.
        QCOMPARE(cache.stripBytes(), cache.strip(key)->sizeInBytes());
        return;
    }
    QVERIFY(!cache.strip(key));
    QCOMPARE(cache.stripBytes(), 0);
    QCOMPARE(refused.first().at(0).toString(), key);
    QVERIFY2(refused.first().at(1).toString().startsWith(refusal), qPrintable(refused.first().at(1).toString()));
}

void CanvasMediaTest::stripPastTheByteLimitEvictsTheOldest()
{
    auto c = canvas("many");  // four clips of 16 tiles each, one strip each
    MediaCache *cache = c->mediaCache();
    // Room for two strips of 24 tiles of 96 x 54, four bytes a pixel.
    const qint64 limit = 2 * 24 * 96 * 54 * 4;
    cache->setStripByteLimit(limit);
    QList<QString> previous;
    int evictions = 0;
    bool overLimit = false;
    bool orderKept = true;
    // Results are gathered in flags, as a failing QVERIFY in here would leave only the lambda.
    // Each signal is taken to mean one newly stored strip, which suits this timeline because it
    // has only video clips.
    connect(cache, &MediaCache::changed, this, [&] {
        const QList<QString> now = cache->stripKeys();
        // A single strip may exceed the limit, so going over counts only when more than one is
        // held.
        overLimit = overLimit || (cache->stripBytes() > limit && now.size() > 1);
        // One strip was added, so a list that did not grow has lost at least one. From A B to B C,
        // the part before the new strip is B, and previous.mid(2 - 2 + 1) is B as well. From A B C
        // to C D, mid(3 - 2 + 1) leaves C.
        if (!previous.isEmpty() && now.size() <= previous.size()) {
            ++evictions;
            // The oldest went, the new one is last, the rest kept their order.
            orderKept = orderKept && !previous.contains(now.last())
                        && now.mid(0, now.size() - 1) == previous.mid(previous.size() - now.size() + 1);
        }
        previous = now;
    });
    QTRY_VERIFY_WITH_TIMEOUT(evictions >= 2, 120000);
    // The lambda refers to local variables, while its context object outlives this function.
    // Disconnecting keeps a later signal from reaching variables that are gone.
    disconnect(cache, &MediaCache::changed, this, nullptr);
    QVERIFY(!overLimit);
    QVERIFY(orderKept);
}

void CanvasMediaTest::ninetySeventhWaveformEmptiesTheCache()
{
    auto c = canvas("tl");
    MediaCache *cache = c->mediaCache();
    render(*c);  // asks for the two audio clips' peaks
    QTRY_COMPARE_WITH_TIMEOUT(cache->waveCount(), 2, 60000);
    const auto fetchAll = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            cache->fetchWave(QString("w%1").arg(i));
    };
    // Covers the whole range of ids; those never requested are not in flight and do not hold it
    // up.
    const auto idle = [&] {
        for (int i = 1; i <= MediaCache::kMaxWaves + 1; ++i)
            if (cache->waveInFlight(QString("w%1").arg(i)))
                return false;
        return true;
    };
    // In batches, as the backend queues a bounded number of requests.
    for (int from = 1; from <= MediaCache::kMaxWaves - 2; from += 32) {
        fetchAll(from, std::min(from + 31, MediaCache::kMaxWaves - 2));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 120000);
    }
    QCOMPARE(cache->waveCount(), MediaCache::kMaxWaves);
    fetchAll(MediaCache::kMaxWaves - 1, MediaCache::kMaxWaves - 1);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), 60000);
    // The wave that went over the limit is gone too, not just the older ones. The count stays at 0
    // because the canvas is not painted in between.
    QCOMPARE(cache->waveCount(), 0);
    // The clips ask again on their next paint.
    QSignalSpy asked(cache, &MediaCache::waveRequested);
    render(*c);
    QCOMPARE(asked.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(cache->waveCount(), 2, 60000);
}

// Runs the slots in the order they are declared. The moc include has to follow the class, since a
// class with Q_OBJECT defined in a .cpp file gets its meta-object code from there.
QTEST_MAIN(CanvasMediaTest)
#include "tst_canvasmedia.moc"
