/*
 * Plays solid red, green and blue clips through a real PlayerPane and judges the result by the
 * colour of the picture it shows. The clips are generated once with ffmpeg; a scripted HTTP
 * server, an API client, a backend and a pane are then built afresh around every test. A test
 * scripts the server's answers where it needs them, hands the pane a workspace and timeline
 * through publish(), then seeks or plays while the QTRY macros turn the event loop. The proxied
 * clip has no file on disk, so its picture has to come over HTTP.
 */
#include "api/apiclient.h"
#include "controller/apiplayerbackend.h"
#include "model/workspace.h"
#include "player/playerpane.h"
#include "player/playertexts.h"
#include "player/qtmediaport.h"
#include "support/ffmpegrun.h"
#include "support/scriptedserver.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>

#include <memory>

using namespace zelkor;
using zelkor::testsupport::RecordedRequest;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

using zelkor::testsupport::runFfmpeg;

namespace {

// Upper limit of a single wait, not a delay: the QTRY macros go on as soon as their condition
// holds.
constexpr int kMediaTimeoutMs = 20000;

// "red", "green", "blue" or "black" by the strongest channel at the middle of the picture;
// "none" for no picture.
QString colourOf(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return QStringLiteral("none");
    const QImage image = frame.toImage();
    // A valid frame can still fail to convert; its own name keeps that apart from a pane that
    // shows nothing.
    if (image.isNull())
        return QStringLiteral("unreadable");
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    // Decoded YUV is seldom exact, so black means all channels below 60. ffmpeg's "green" is only
    // half bright, about 128, so the limit has to stay well under that.
    if (std::max({c.red(), c.green(), c.blue()}) < 60)
        return QStringLiteral("black");
    // Red must win outright. On a tie the later tests decide: (200, 200, 0) gives "green", and
    // equal green and blue give "blue".
    if (c.red() > c.green() && c.red() > c.blue())
        return QStringLiteral("red");
    return c.green() > c.blue() ? QStringLiteral("green") : QStringLiteral("blue");
}

// Serves the bytes the way a seekable HTTP file is served. For 1000 bytes, "bytes=0-0" gives one
// byte and "bytes 0-0/1000", while "bytes=900-" gives the last 100 and "bytes 900-999/1000".
ScriptedReply byteRangeReply(const QByteArray &bytes, const QByteArray &range)
{
    const qsizetype size = bytes.size();
    ScriptedReply reply = ScriptedReply::raw(200, bytes, "video/mp4");
    reply.headers.append({QByteArray("Accept-Ranges"), QByteArray("bytes")});
    // Without a range the whole file goes out with status 200, still announcing that ranges are
    // accepted.
    if (!range.startsWith("bytes="))
        return reply;
    const QList<QByteArray> ends = range.mid(6).split('-');
    const qsizetype first = ends.value(0).toLongLong();
    bool lastOk = false;
    qsizetype last = ends.value(1).toLongLong(&lastOk);
    // An open end, or one past the file, is cut to the last byte.
    if (!lastOk || last >= size)
        last = size - 1;
    reply.status = 206;
    // Both ends of an HTTP range are inclusive, hence the + 1.
    reply.body = bytes.mid(first, last - first + 1);
    reply.headers.append({QByteArray("Content-Range"), "bytes " + QByteArray::number(first) + '-'
                                              + QByteArray::number(last) + '/' + QByteArray::number(size)});
    return reply;
}

// One clip in seconds, which publish() turns into ticks: start and dur lie on the timeline, src in
// the media file. {"c1", "red", 0.0, 1.0, 0.5} shows red.mp4 from its 0.5 s mark during the first
// second.
struct Clip {
    const char *id;
    const char *source;
    double start;
    double dur;
    double src;
};

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around every test and every data
// row. The media files and m_redBytes therefore last for the whole run, while the server, client,
// backend and pane are never shared between tests.
class TestPlayback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void playsAcrossTwoCutsAndAGapToTheEnd();
    void jPlaysBackwardAcrossACut();
    void slowOrFailingProxyNeverStopsTheWindow_data();
    void slowOrFailingProxyNeverStopsTheWindow();
    void proxyResolvedAgainAfterReconnect();
    void proxyRedirects_data();
    void proxyRedirects();

private:
    void publish(const QList<Clip> &clips, const QString &proxyState = QString());

    QTemporaryDir m_dir;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<ApiPlayerBackend> m_backend;
    std::unique_ptr<PlayerPane> m_pane;
    // What the proxies serve. Being red, a proxied picture cannot be mistaken for the blue clip
    // next to it.
    QByteArray m_redBytes;
};

void TestPlayback::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Each file has 75 frames of one colour, so any frame of it identifies the file.
    for (const char *colour : {"red", "green", "blue"}) {
        QString error;
        QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=96x64:rate=25:duration=3").arg(colour),
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                            m_dir.filePath(QStringLiteral("%1.mp4").arg(colour))}, &error),
                 qPrintable(error));
    }
    QFile red(m_dir.filePath("red.mp4"));
    QVERIFY(red.open(QIODevice::ReadOnly));
    m_redBytes = red.readAll();
}

// Built from the server upwards: the client needs the server's address, the backend takes a plain
// pointer to the client, and the pane one to the backend.
void TestPlayback::init()
{
    m_server = std::make_unique<ScriptedServer>();
    m_server->route("POST", "/api/clientlog", ScriptedReply::json({}));
    m_api = std::make_unique<ApiClient>(m_server->baseUrl());
    m_backend = std::make_unique<ApiPlayerBackend>(m_api.get());
    m_pane = std::make_unique<PlayerPane>();
    m_pane->setBackend(m_backend.get());
    m_pane->resize(320, 240);
    m_pane->show();
}

void TestPlayback::cleanup()
{
    // Taken down in the reverse order of init(), so nothing outlives the object it was given a
    // pointer to.
    m_pane.reset();
    m_backend.reset();
    m_api.reset();
    m_server.reset();
}

// Gives the pane a snapshot with the three colour files, the asset "gone" and a timeline "tl" of
// one track. The proxy state applies to "gone" alone; "done" marks its proxy as ready.
void TestPlayback::publish(const QList<Clip> &clips, const QString &proxyState)
{
    WorkspaceDto ws;
    for (const char *colour : {"red", "green", "blue"}) {
        MediaDto m;
        m.id = QString::fromLatin1(colour);
        m.path = m_dir.filePath(m.id + QStringLiteral(".mp4"));
        m.codec = QStringLiteral("h264");
        ws.media.insert(m.id, m);
    }
    MediaDto gone;
    gone.id = QStringLiteral("gone");
    // No "gone" folder is made in the temporary directory, so this path never exists.
    gone.path = m_dir.filePath(QStringLiteral("gone/away.mp4"));
    gone.codec = QStringLiteral("h264");
    gone.proxyState = proxyState;
    ws.media.insert(gone.id, gone);
    TimelineDto tl;
    tl.id = QStringLiteral("tl");
    // The same rate as the generated files, so a timeline frame and a media frame both last 40 ms.
    tl.fps = 25;
    TrackDto track;
    for (const Clip &c : clips) {
        ClipDto clip;
        clip.id = QString::fromLatin1(c.id);
        clip.sourceId = QString::fromLatin1(c.source);
        clip.tlStart = secondsToTicks(c.start);
        clip.tlDur = secondsToTicks(c.dur);
        clip.srcStart = secondsToTicks(c.src);
        track.clips.append(clip);
    }
    // The containers store copies, so the track must have all its clips before it is appended, and
    // the timeline its track before it is inserted.
    tl.tracks.append(track);
    ws.timelines.insert(tl.id, tl);
    m_pane->setWorkspace(std::make_shared<const WorkspaceDto>(ws));
    m_pane->setTimeline(tl.id);
}

// Three clips of three files and a gap, played from the start: at every cut the clip under the
// playhead, and its picture, are the ones shown from the first tick past it; every picture put on screen belongs to
// the clip under the playhead (none of the clip before is left after a cut), the gap is black,
// and playback stops at the end of the timeline.
void TestPlayback::playsAcrossTwoCutsAndAGapToTheEnd()
{
    // On the timeline: red 0 to 1, blue 1 to 2, gap 2 to 2.4, green 2.4 to 3.2. The differing
    // source offsets mean that media time and timeline time do not simply coincide.
    publish({{"c1", "red", 0.0, 1.0, 0.5}, {"c2", "blue", 1.0, 1.0, 0.0}, {"c3", "green", 2.4, 0.8, 1.0}});
    m_pane->seekTo(0.0);
    // The first picture is awaited before recording starts, so loading is not part of what is
    // judged.
    QTRY_COMPARE_WITH_TIMEOUT(colourOf(m_pane->displayedFrame()), QStringLiteral("red"), kMediaTimeoutMs);

    struct Shown {
        double playhead;
        QString colour;
    };
    QList<Shown> shown;
    connect(m_pane.get(), &PlayerPane::framePresented, this, [&](int, const QVideoFrame &frame) {
        shown.append({m_pane->playheadSeconds(), colourOf(frame)});
    });
    const QList<std::pair<double, QString>> cuts = {{1.0, "c2"}, {2.0, QString()}, {2.4, "c3"}};
    QStringList atCuts;
    int nextCut = 0;
    connect(m_pane.get(), &PlayerPane::playheadAdvanced, this, [&](double sec, bool playing) {
        // Records each cut once, at the first playing tick on or past it: a step from 0.98 to 1.02
        // records c2. If one tick passed two cuts, both entries would describe the same later
        // state and the comparison would fail.
        while (playing && nextCut < cuts.size() && sec >= cuts[nextCut].first) {
            // In the gap the clip id is empty and there is no frame, which makes the entry
            // ":none".
            atCuts.append(m_pane->session()->shownClipId() + QLatin1Char(':')
                          + colourOf(m_pane->displayedFrame()));
            ++nextCut;
        }
    });

    m_pane->togglePlay();
    QTRY_VERIFY_WITH_TIMEOUT(!m_pane->isPlaying(), kMediaTimeoutMs);
    // 2.4 + 0.8, the end of the last clip; QCOMPARE allows doubles a tiny rounding difference.
    QCOMPARE(m_pane->playheadSeconds(), 3.2);
    // On screen from the first tick past each cut.
    QCOMPARE(atCuts, QStringList({"c2:blue", ":none", "c3:green"}));

    // A clip owns its start but not its end, so a picture presented at exactly 1.0 must already be
    // blue.
    const auto expected = [](double sec) {
        if (sec < 1.0)
            return QStringLiteral("red");
        if (sec < 2.0)
            return QStringLiteral("blue");
        if (sec < 2.4)
            return QStringLiteral("none");
        return QStringLiteral("green");
    };
    QStringList wrong;
    // An empty list of wrong pictures would also result from no pictures at all; this set proves
    // that all three clips and the gap were presented.
    QSet<QString> seen;
    for (const Shown &s : std::as_const(shown)) {
        seen.insert(s.colour);
        if (s.colour != expected(s.playhead))
            wrong.append(QStringLiteral("%1 at %2").arg(s.colour).arg(s.playhead));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    QCOMPARE(seen, QSet<QString>({"red", "blue", "none", "green"}));
}

// Backward from the second clip to the start, by the media player itself where it plays backward,
// a frame at a time where it does not: the playhead only goes back, and every picture put on
// screen is of the clip under it.
void TestPlayback::jPlaysBackwardAcrossACut()
{
    publish({{"c1", "red", 0.0, 1.0, 0.5}, {"c2", "blue", 1.0, 1.0, 0.0}});
    // 0.6 s into the blue clip, so the way back crosses the cut at 1.0.
    m_pane->seekTo(1.6);
    QTRY_COMPARE_WITH_TIMEOUT(colourOf(m_pane->displayedFrame()), QStringLiteral("blue"), kMediaTimeoutMs);
    QStringList wrong;
    QSet<QString> seen;
    // Pictures of one clip going forward in its media: a player that played on instead of back.
    int forward = 0;
    QString lastColour;
    qint64 lastUs = -1;
    connect(m_pane.get(), &PlayerPane::framePresented, this, [&](int, const QVideoFrame &frame) {
        const QString colour = colourOf(frame);
        seen.insert(colour);
        // Only neighbouring pictures of one colour are compared. At the cut the media time rightly
        // jumps up, from near 0 s in blue to near 1.5 s in red. A repeated picture has an equal
        // time and does not count.
        if (colour == lastColour && frame.startTime() > lastUs)
            ++forward;
        lastColour = colour;
        lastUs = frame.startTime();
        if (colour != (m_pane->playheadSeconds() < 1.0 ? QStringLiteral("red") : QStringLiteral("blue")))
            wrong.append(QStringLiteral("%1 at %2").arg(colour).arg(m_pane->playheadSeconds()));
    });
    double previous = 1.6;
    bool onlyBack = true;
    connect(m_pane.get(), &PlayerPane::playheadAdvanced, this, [&](double sec, bool) {
        // Equal positions are allowed; once the playhead has moved forward, the flag stays false.
        onlyBack = onlyBack && sec <= previous;
        previous = sec;
    });
    m_pane->shuttle(-1);
    QCOMPARE(m_pane->rate(), -1.0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pane->isPlaying(), kMediaTimeoutMs);
    QCOMPARE(m_pane->playheadSeconds(), 0.0);
    QVERIFY(onlyBack);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    QVERIFY(seen.contains("red") && seen.contains("blue"));
    // Two forward steps are tolerated. Playing blue forward for the same 0.6 s would give about 15
    // at 25 frames a second.
    QVERIFY2(forward <= 2, qPrintable(QString::number(forward)));
}

void TestPlayback::slowOrFailingProxyNeverStopsTheWindow_data()
{
    QTest::addColumn<QString>("proxyAnswer");
    QTest::addRow("held before its first byte") << QStringLiteral("held");
    // Here the one-byte request that resolves the address is answered and the read after it is
    // held, so the wait falls on the player's side.
    QTest::addRow("its redirects resolved, the player's read held") << QStringLiteral("held read");
    QTest::addRow("answered with an error") << QStringLiteral("error");
}

// The proxy of a clip whose file is gone is asked for while the backend holds the request or
// fails it. The seek returns, the event loop turns, and another clip's media is opened and shown
// while the proxy request is still held.
void TestPlayback::slowOrFailingProxyNeverStopsTheWindow()
{
    QFETCH(QString, proxyAnswer);
    QStringList events;
    // The handler writes into the same event list as the test body, which puts the server's and
    // the window's steps in one order.
    m_server->setHandler([&events, proxyAnswer, bytes = m_redBytes](const RecordedRequest &request) {
        if (request.path != QLatin1String("/api/media/proxy"))
            return ScriptedReply::raw(404, {});
        if (proxyAnswer == QLatin1String("error"))
            return ScriptedReply::raw(500, "proxy failed", "text/plain");
        if (proxyAnswer == QLatin1String("held read") && request.header("Range") == "bytes=0-0")
            return byteRangeReply(bytes, request.header("Range"));
        events.append(QStringLiteral("proxy request held"));
        // The request is left open without an answer, so code that waited for it on this thread
        // would get no further.
        return ScriptedReply::never();
    });
    publish({{"lost", "gone", 0.0, 2.0, 0.0}, {"c2", "blue", 2.0, 2.0, 0.0}}, QStringLiteral("done"));

    m_pane->seekTo(0.5);
    events.append(QStringLiteral("seek returned"));
    // A zero timer fires when control gets back to the event loop, so its entry shows that the
    // loop is running after the seek.
    QTimer::singleShot(0, this, [&events] { events.append(QStringLiteral("loop turned")); });
    QTRY_VERIFY_WITH_TIMEOUT(events.contains("loop turned"), kMediaTimeoutMs);
    if (proxyAnswer == QLatin1String("error")) {
        // Filling the placeholder with nothing leaves the fixed start of the message, so the error
        // detail is free to vary.
        QTRY_VERIFY_WITH_TIMEOUT(m_pane->overlay()->text().startsWith(playertext::kProxyFailed.arg(QString())),
                                 kMediaTimeoutMs);
        // One report for the missing file and one for the failed proxy; the proxy's is the last.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/api/clientlog").size(), 2, kMediaTimeoutMs);
        QVERIFY(m_server->requestsTo("/api/clientlog").last().json().value("message").toString().contains(
            QStringLiteral("asset=gone source=proxy")));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("proxy request held"), kMediaTimeoutMs);
    }

    m_pane->seekTo(2.5);
    events.append(QStringLiteral("seek returned"));
    QTRY_COMPARE_WITH_TIMEOUT(colourOf(m_pane->displayedFrame()), QStringLiteral("blue"), kMediaTimeoutMs);
    events.append(QStringLiteral("other clip shown"));
    m_pane->seekTo(1.0);  // back onto the clip whose proxy is held or failed
    events.append(QStringLiteral("seek returned"));
    QTimer::singleShot(0, this, [&events] { events.append(QStringLiteral("loop turned")); });
    QTRY_COMPARE_WITH_TIMEOUT(events.count("loop turned"), 2, kMediaTimeoutMs);

    // Compared as a whole, so order and number both matter: the first seek must return before the
    // request is held, and the blue clip must appear with that request still open.
    QStringList expected = {"seek returned", "loop turned", "proxy request held", "seek returned",
                            "other clip shown", "seek returned", "loop turned"};
    if (proxyAnswer == QLatin1String("error"))
        expected.removeAll(QStringLiteral("proxy request held"));
    QCOMPARE(events, expected);
}

// The backend goes away while the proxy URL is being resolved; the connection hands over a client
// of a backend at another address, which resolves it and serves the proxy.
void TestPlayback::proxyResolvedAgainAfterReconnect()
{
    // Keeps the address unresolved at the first backend for as long as the test runs.
    m_server->setHandler([](const RecordedRequest &) { return ScriptedReply::never(); });
    ScriptedServer next;
    next.route("POST", "/api/clientlog", ScriptedReply::json({}));
    next.setHandler([bytes = m_redBytes](const RecordedRequest &request) {
        return byteRangeReply(bytes, request.header("Range"));
    });
    publish({{"lost", "gone", 0.0, 2.0, 0.0}}, QStringLiteral("done"));
    m_pane->seekTo(0.5);
    // The request must have arrived before the client is replaced, or the handover would not fall
    // in the middle of resolving.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo("/api/media/proxy").isEmpty(), kMediaTimeoutMs);
    ApiClient nextClient(next.baseUrl());
    // The old client is destroyed with its request open, and the backend gets the new one before
    // the event loop turns again.
    m_api.reset();
    m_backend->setClient(&nextClient);
    QTRY_COMPARE_WITH_TIMEOUT(colourOf(m_pane->displayedFrame()), QStringLiteral("red"), kMediaTimeoutMs);
    // Both servers run at once on different ports, so the port tells which of them the player
    // reads from.
    QCOMPARE(QUrl(m_pane->shownPort()->source()).port(), next.port());
    // next and nextClient are locals that end with this function, before cleanup() runs, so the
    // pane has to go first.
    m_pane.reset();
}

void TestPlayback::proxyRedirects_data()
{
    QTest::addColumn<bool>("elsewhere");
    QTest::addRow("to the backend itself: followed, the player gets where it led") << false;
    QTest::addRow("to another port: refused, the player never goes there") << true;
}

void TestPlayback::proxyRedirects()
{
    QFETCH(bool, elsewhere);
    ScriptedServer other;
    // This server would deliver a playable file, so a failure below comes from refusing the
    // redirect and not from a dead target.
    other.setHandler([bytes = m_redBytes](const RecordedRequest &request) {
        return byteRangeReply(bytes, request.header("Range"));
    });
    // The two targets differ in port, which is enough to make the second one another origin.
    const QString target = elsewhere ? other.baseUrl() + QStringLiteral("/stolen.mp4")
                                     : m_server->baseUrl() + QStringLiteral("/media/final.mp4");
    m_server->setHandler([target, bytes = m_redBytes](const RecordedRequest &request) {
        if (request.path == QLatin1String("/api/media/proxy"))
            return ScriptedReply::redirect(target.toUtf8());
        if (request.path == QLatin1String("/media/final.mp4"))
            return byteRangeReply(bytes, request.header("Range"));
        return ScriptedReply::raw(404, {});
    });
    publish({{"lost", "gone", 0.0, 2.0, 0.0}}, QStringLiteral("done"));
    m_pane->seekTo(0.5);
    if (!elsewhere) {
        QTRY_COMPARE_WITH_TIMEOUT(colourOf(m_pane->displayedFrame()), QStringLiteral("red"), kMediaTimeoutMs);
        // The player is given the address the redirect led to, while currentSource() goes on
        // naming the proxy URL.
        QCOMPARE(m_pane->shownPort()->source(), QUrl(target));
        QCOMPARE(m_pane->currentSource(), m_api->proxyUrl("gone"));
        QVERIFY(m_pane->overlay()->isHidden());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->overlay()->text().startsWith(playertext::kProxyFailed.arg(QString())),
                             kMediaTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/api/clientlog").size(), 2, kMediaTimeoutMs);
    QVERIFY(m_server->requestsTo("/api/clientlog").last().json().value("message").toString().contains(
        QStringLiteral("asset=gone source=proxy")));
    // Neither of the pane's two ports was given a source, and the other server recorded no
    // request, not even a probing one.
    QVERIFY(m_pane->port(0)->source().isEmpty() && m_pane->port(1)->source().isEmpty());
    QVERIFY(other.requests().isEmpty());
}

// QTEST_MAIN supplies the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
