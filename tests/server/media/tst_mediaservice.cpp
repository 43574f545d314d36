/*
 * Runs the media service behind a real HTTP server on loopback and checks imports, strips,
 * waveforms, proxies, speech recognition and renders from the client's side. A test sends a
 * request, which for a long job only starts it, then waits for the matching done event in the
 * MemoryHost log and inspects the stored media or the output. The test media is made at startup
 * with ffmpeg and espeak-ng. Host, service and server are shared, so imported assets and logged
 * events add up from test to test. Several tests therefore need the earlier ones to have run, in
 * the order they are declared.
 */
#include "core/httpserver.h"
#include "core/mediahost.h"
#include "media/mediaservice.h"
#include "memoryhost.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>


using namespace zelkor;
using zelkor::test::MemoryHost;

namespace {

// Upper limit for one background job. waitFor() returns as soon as its event shows up, so only a
// failing test takes this long.
constexpr int kJobWaitMs = 120000;

// Blocks until ffmpeg ends. A program that can't be started and a run over 60 s both give false.
// -nostdin keeps ffmpeg from reading the terminal of the test run.
bool makeMedia(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-v", "error", "-nostdin", "-y"} + args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Container length in seconds. It is 0 when ffprobe prints nothing that parses as a number, so a
// missing or damaged file fails the caller's comparison.
double probeDuration(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                        QStringLiteral("file:") + path});
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed().toDouble();
}

// What send() keeps of an answer. The status stays 0 when no HTTP response arrived, for example
// after a refused connection, so it can't match an expected code.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray contentRange;
};

}  // namespace

// Qt Test runs the private slots in declaration order, and a slot ending in _data supplies the
// rows for the slot it is named after. Moving or running a slot alone can break the event counts
// and assets it relies on.
class MediaServiceTest : public QObject {
    Q_OBJECT

private:
    // Makes an asynchronous request look synchronous. Waiting on the spy keeps this thread's event
    // loop turning, which the server created in the same thread needs in order to answer.
    Reply send(const QString& method, const QString& pathAndQuery, const QByteArray& body = {},
               const QByteArray& contentType = "application/json", const QByteArray& range = {},
               const QByteArray& host = {})
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery)));
        if (!contentType.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!range.isEmpty())
            req.setRawHeader("Range", range);
        // Replaces the Host header Qt would derive from the URL, so a request can reach the
        // loopback port while naming another host.
        if (!host.isEmpty())
            req.setRawHeader("Host", host);
        // Only POST is told apart; another method name is sent as GET and its body is dropped.
        QNetworkReply* reply = method == QLatin1String("POST") ? m_nam.post(req, body) : m_nam.get(req);
        // The spy has to exist before the finished check. Without that check, a reply that is
        // already done would emit nothing more and the wait would use up its 60 s.
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait(60000);
        Reply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        r.contentRange = reply->rawHeader("Content-Range");
        reply->deleteLater();
        return r;
    }
    Reply postJson(const QString& path, const QJsonObject& body)
    {
        return send(QStringLiteral("POST"), path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    // Passes an empty content type, so send() sets no Content-Type header on it.
    Reply get(const QString& path, const QByteArray& range = {}) { return send(QStringLiteral("GET"), path, {}, {}, range); }
    // The count covers the whole log since startup, not just events after the call. A second
    // import must wait for 2, or the first import's event would satisfy it at once.
    bool waitFor(const QString& event, int count = 1)
    {
        QDeadlineTimer deadline(kJobWaitMs);
        while (m_host->eventNames().count(event) < count && !deadline.hasExpired())
            QTest::qWait(20);
        // Counted again after the loop, so an event that arrives just as the deadline passes still
        // counts.
        return m_host->eventNames().count(event) >= count;
    }
    QString asset(const QString& name) const { return m_host->assetNamed(name); }
    // Fixed notation keeps small numbers from being written with an exponent: start 0.5 becomes
    // 0.500 and interval 0.25 becomes 0.250000.
    QString stripQuery(const QString& id, double start, double interval, int count, int w, int h) const
    {
        return QStringLiteral("/api/media/strip?assetId=%1&start=%2&interval=%3&count=%4&w=%5&h=%6")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(id)))
            .arg(start, 0, 'f', 3)
            .arg(interval, 0, 'f', 6)
            .arg(count)
            .arg(w)
            .arg(h);
    }

    // Holds all inputs and workspaces; the directory is removed together with this object.
    QTemporaryDir m_tmp;
    QString m_in;
    QString m_speech;
    QString m_bad;
    // Stands in for the application around the service: it stores media and timelines and logs the
    // events the tests wait for.
    MemoryHost* m_host = nullptr;
    MediaService* m_service = nullptr;
    zelkor::server::HttpServer* m_server = nullptr;
    quint16 m_port = 0;
    QNetworkAccessManager m_nam;

private slots:
    // Runs once before the tests and their data slots, so row data may use the paths set here. A
    // failed check here keeps the tests from running.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        const QString root = m_tmp.path();
        m_in = root + "/in";
        m_speech = root + "/speech";
        m_bad = root + "/bad";
        // in/sub gets a video of its own to show that a scan stays in the top folder.
        for (const QString& d : {m_in, m_in + "/sub", m_speech, m_bad, root + "/outside", root + "/ws"})
            QVERIFY(QDir().mkpath(d));
        // testsrc delivers RGB, for which x264 would choose 4:4:4 chroma; yuv420p gives the form
        // that players commonly decode.
        const QStringList video = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        // The main sample: 3 s at 25 fps with a 440 Hz tone. Later checks on duration, peak count
        // and player length rest on these numbers.
        QVERIFY(makeMedia(QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi",
                                      "-i", "sine=frequency=440:duration=3"}
                          + video + QStringList{"-c:a", "aac", "-shortest", "file:" + m_in + "/a.mp4"}));
        // The name looks like a command-line option, so it only imports if the tools are given it
        // as a file. anullsrc never ends, hence the -t 2.
        QVERIFY(makeMedia(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi",
                                      "-i", "anullsrc=r=44100:cl=mono", "-t", "2"}
                          + video + QStringList{"-c:a", "aac", "file:" + m_in + "/-y.mp4"}));
        // Portrait and without an audio stream, for the cases where sound is missing.
        QVERIFY(makeMedia(QStringList{"-f", "lavfi", "-i", "testsrc=size=120x160:rate=25:duration=2"} + video
                          + QStringList{"file:" + m_in + "/mute.mp4"}));
        QVERIFY(QFile::copy(m_in + "/mute.mp4", root + "/outside/c.mp4"));
        QVERIFY(QFile::copy(m_in + "/mute.mp4", m_in + "/sub/d.mp4"));
        // A link inside the import folder to a video outside it. The target is a valid video, so
        // only its location can be the reason to skip it.
        QVERIFY(QFile::link(root + "/outside/c.mp4", m_in + "/outside.mp4"));
        QFile notes(m_in + "/notes.txt");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a video\n");
        notes.close();

        const QString wav = root + "/speech.wav";
        // Synthesises the spoken sentence, so the recognition test knows which words to expect.
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "en-us+klatt", "-s", "140", "-w", wav, "hello world this is a test"}), 0);
        // testsrc has no duration here; -shortest ends the picture with the sound, which apad
        // extends by half a second of silence after the last word.
        QVERIFY(makeMedia(QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-i", "file:" + wav, "-af",
                                      "apad=pad_dur=0.5", "-shortest"}
                          + video + QStringList{"-c:a", "aac", "file:" + m_speech + "/talk.mp4"}));
        // Still a valid video at this point, so it can be imported. failingToolReportsError()
        // overwrites it afterwards.
        QVERIFY(QFile::copy(m_in + "/a.mp4", m_bad + "/broken.mp4"));

        // The service needs the host at construction and the routes need the service. They are
        // added before listening, so no request meets a server without them.
        m_host = new MemoryHost(root + "/ws");
        m_service = new MediaService(m_host, ToolPaths(), this);
        m_server = new zelkor::server::HttpServer(this);
        zelkor::server::addMediaRoutes(m_server, m_service);
        QString error;
        // Port 0 lets the system choose a free one, so parallel test runs don't collide. A result
        // of 0 means that listening failed.
        m_port = m_server->listenOn(QHostAddress::LocalHost, 0, &error);
        QVERIFY2(m_port != 0, qPrintable(error));
    }

    void cleanupTestCase() { delete m_host; }

    // Has to be the first test that causes events, because it compares the whole log. The assets
    // imported here are looked up by name in later tests.
    void importsEveryVideoOfTheFolder()
    {
        QCOMPARE(postJson("/api/import/scan", {{"dir", m_in}}).status, 200);
        QVERIFY(waitFor("import_done"));
        // notes.txt and the link leading out of the folder are skipped; sub/ is not entered.
        const QStringList names = m_host->eventNames();
        // Progress counts candidates, not successes: four steps are announced although three
        // videos are imported. The index starts at 1.
        QCOMPARE(names, QStringList({"import_progress", "import_progress", "import_progress", "import_progress",
                                     "import_done"}));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m_host->events.at(i).second, QJsonObject({{"index", i + 1}, {"total", 4}}));
        const QJsonObject done = m_host->lastEvent("import_done");
        QCOMPARE(done.value("ok").toBool(), true);
        QCOMPARE(done.value("count").toInt(), 3);
        // Skipped files don't make the import fail. ok stays true and the error text names them.
        QVERIFY(done.value("error").toString().contains("notes.txt"));
        QVERIFY(done.value("error").toString().contains("outside.mp4"));
        QCOMPARE(m_host->mediaIds().size(), 3);

        const QJsonObject a = m_host->media(asset("a.mp4"));
        // Paths are stored resolved, and the temporary directory may itself lie behind a symbolic
        // link, so the expected path is made canonical too.
        QCOMPARE(a.value("path").toString(), QDir(m_in).canonicalPath() + "/a.mp4");
        // Times are in ticks of 1/120000 s: 3 s are 360000. The tolerance is one frame at 25 fps,
        // 120000 / 25 = 4800 ticks.
        QVERIFY(qAbs(a.value("duration").toDouble() - 360000) <= 120000 / 25);
        QCOMPARE(a.value("fps").toDouble(), 25.0);
        QCOMPARE(a.value("width").toInt(), 160);
        QCOMPARE(a.value("height").toInt(), 120);
        QCOMPARE(a.value("hasAudio").toBool(), true);
        QCOMPARE(a.value("codec").toString(), QString("h264"));
        QCOMPARE(a.value("indexState").toString(), QString("none"));
        QVERIFY(!asset("-y.mp4").isEmpty());
        QCOMPARE(m_host->media(asset("mute.mp4")).value("hasAudio").toBool(), false);

        // Import also creates a timeline for each video. One with sound gets a video and an audio
        // track, whose clips refer to each other through linkId and span the same source.
        const QJsonArray tracks = m_host->timeline(m_host->timelineOf(asset("a.mp4"))).value("tracks").toArray();
        QCOMPARE(tracks.size(), 2);
        const QJsonObject v = tracks.at(0)["clips"].toArray().at(0).toObject();
        const QJsonObject s = tracks.at(1)["clips"].toArray().at(0).toObject();
        QCOMPARE(tracks.at(0)["kind"].toString(), QString("video"));
        QCOMPARE(tracks.at(1)["kind"].toString(), QString("audio"));
        QCOMPARE(v.value("linkId").toString(), s.value("id").toString());
        QCOMPARE(s.value("linkId").toString(), v.value("id").toString());
        QCOMPARE(v.value("tlDur").toDouble(), a.value("duration").toDouble());

        // Importing the same folder again adds nothing.
        QCOMPARE(postJson("/api/import/scan", {{"dir", m_in}}).status, 200);
        // Waits for 2 because the event of the first import is still in the log.
        QVERIFY(waitFor("import_done", 2));
        QCOMPARE(m_host->mediaIds().size(), 3);
    }

    // An empty host leaves the default Host header in place, and an empty content type leaves that
    // header out. The values of a row must follow the order of the columns.
    void refusesBadRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        const QByteArray json = "application/json";
        auto dir = [](const QString& d) { return QJsonDocument(QJsonObject{{"dir", d}}).toJson(); };
        QTest::addRow("missing folder") << "POST" << "/api/import/scan" << dir(m_tmp.path() + "/nope") << json << QByteArray() << 400;
        QTest::addRow("a file, not a folder") << "POST" << "/api/import/scan" << dir(m_in + "/a.mp4") << json << QByteArray() << 400;
        QTest::addRow("relative folder") << "POST" << "/api/import/scan" << dir("in") << json << QByteArray() << 400;
        QTest::addRow("body not JSON") << "POST" << "/api/import/scan" << QByteArray("dir=/tmp") << json << QByteArray() << 400;
        // The folder is valid in this row and the next, so only the content type or the host can
        // cause the refusal.
        QTest::addRow("form post") << "POST" << "/api/import/scan" << dir(m_in) << QByteArray("application/x-www-form-urlencoded") << QByteArray() << 415;
        QTest::addRow("foreign host") << "POST" << "/api/import/scan" << dir(m_in) << json << QByteArray("evil.example:80") << 421;
        // Both the timeline and the target are bad here. The expected 404 means the unknown
        // timeline decides the answer; renderTargetMustStayInRendersFolder() tests the target with
        // a real timeline.
        QTest::addRow("render outside renders") << "POST" << "/api/render"
                                                << QJsonDocument(QJsonObject{{"timelineId", "?"}, {"out", "../x.mp4"}}).toJson()
                                                << json << QByteArray() << 404;
        QTest::addRow("render without timeline") << "POST" << "/api/render" << QByteArray("{}") << json << QByteArray() << 400;
        // Saying false to all without listing timelines selects nothing, which counts as a bad
        // request and not as an empty job.
        QTest::addRow("asr naming nothing") << "POST" << "/api/asr/index" << QByteArray("{\"all\":false}") << json << QByteArray() << 400;
        QTest::addRow("proxy of unknown timeline") << "POST" << "/api/proxy/build" << QByteArray("{\"timelineIds\":[\"zz\"]}") << json << QByteArray() << 404;
        // This row and the next five each put one number out of range and expect 400. A
        // well-formed request for an unknown asset gets 404 instead.
        QTest::addRow("strip count 0") << "GET" << "/api/media/strip?assetId=m1&start=0&interval=1&count=0&w=8&h=8" << QByteArray() << QByteArray() << QByteArray() << 400;
        QTest::addRow("strip count 49") << "GET" << "/api/media/strip?assetId=m1&start=0&interval=1&count=49&w=8&h=8" << QByteArray() << QByteArray() << QByteArray() << 400;
        QTest::addRow("strip w 3") << "GET" << "/api/media/strip?assetId=m1&start=0&interval=1&count=2&w=3&h=8" << QByteArray() << QByteArray() << QByteArray() << 400;
        QTest::addRow("strip h 1025") << "GET" << "/api/media/strip?assetId=m1&start=0&interval=1&count=2&w=8&h=1025" << QByteArray() << QByteArray() << QByteArray() << 400;
        QTest::addRow("strip negative start") << "GET" << "/api/media/strip?assetId=m1&start=-1&interval=1&count=2&w=8&h=8" << QByteArray() << QByteArray() << QByteArray() << 400;
        QTest::addRow("strip zero interval") << "GET" << "/api/media/strip?assetId=m1&start=0&interval=0&count=2&w=8&h=8" << QByteArray() << QByteArray() << QByteArray() << 400;
        // The id decodes to ../../etc. It has to be treated as an unknown id and not as a path.
        QTest::addRow("strip unknown asset") << "GET" << "/api/media/strip?assetId=..%2F..%2Fetc&start=0&interval=1&count=2&w=8&h=8" << QByteArray() << QByteArray() << QByteArray() << 404;
        QTest::addRow("waveform unknown asset") << "GET" << "/api/media/waveform?assetId=%2Fetc%2Fpasswd" << QByteArray() << QByteArray() << QByteArray() << 404;
        QTest::addRow("proxy not built") << "GET" << "/api/media/proxy?assetId=nope" << QByteArray() << QByteArray() << QByteArray() << 404;
    }

    void refusesBadRequests()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        const Reply r = send(method, path, body, contentType, {}, host);
        QCOMPARE(r.status, status);
        // A refusal must also carry a body, not just a status code.
        QVERIFY(!r.body.isEmpty());
    }

    // The timeline exists, so the 400 can only come from the target. A parent path, an absolute
    // path and even a subfolder are refused; renderMatchesTimelineLength() shows that a bare file
    // name is accepted.
    void renderTargetMustStayInRendersFolder()
    {
        const QString tl = m_host->timelineOf(asset("a.mp4"));
        for (const QString& out : {QString("../x.mp4"), QString("/tmp/x.mp4"), QString("sub/x.mp4")})
            QCOMPARE(postJson("/api/render", {{"timelineId", tl}, {"out", out}}).status, 400);
    }

    void stripIsTiledAndCached()
    {
        const QString id = asset("a.mp4");
        const Reply first = get(stripQuery(id, 0.5, 0.25, 6, 40, 30));
        QCOMPARE(first.status, 200);
        QImage img;
        QVERIFY(img.loadFromData(first.body, "JPEG"));
        // The tiles lie side by side in one row: 6 of 40 pixels make an image 240 wide and 30
        // high.
        QCOMPARE(img.size(), QSize(6 * 40, 30));

        // The second answer comes from the disk cache: changing the cached file shows through.
        const QStringList cached = QDir(m_host->workspaceRoot() + "/.zelkor/cache/strips").entryList({"*.jpg"});
        // Holds only while no earlier test has fetched a strip successfully, so this test must
        // stay ahead of the others that do.
        QCOMPARE(cached.size(), 1);
        QImage marker(240, 30, QImage::Format_RGB32);
        marker.fill(Qt::red);
        QVERIFY(marker.save(m_host->workspaceRoot() + "/.zelkor/cache/strips/" + cached.first(), "JPEG"));
        // Must repeat the first request exactly; other parameters would ask for a different strip
        // and miss the replaced file.
        const Reply second = get(stripQuery(id, 0.5, 0.25, 6, 40, 30));
        QCOMPARE(second.status, 200);
        QVERIFY(img.loadFromData(second.body, "JPEG"));
        // JPEG doesn't keep pure red exactly, hence limits instead of equality.
        QVERIFY(qRed(img.pixel(100, 15)) > 200 && qGreen(img.pixel(100, 15)) < 60);
    }

    void stripRepeatsLastFramePastTheEnd()
    {
        // Frames at 2.0, 3.0, 4.0 and 5.0 s of a 3 s source: the last three are the last frame.
        const Reply r = get(stripQuery(asset("a.mp4"), 2.0, 1.0, 4, 32, 24));
        QCOMPARE(r.status, 200);
        QImage img;
        QVERIFY(img.loadFromData(r.body, "JPEG"));
        QCOMPARE(img.size(), QSize(4 * 32, 24));
        // Cuts tile i out of the row; tile 2 starts at x = 64.
        auto tile = [&](int i) { return img.copy(i * 32, 0, 32, 24); };
        // Mean grey difference per pixel for two images of equal size. The division drops the
        // fraction, so 2.9 gives 2 and passes a limit of 3.
        auto diff = [](const QImage& x, const QImage& y) {
            qint64 d = 0;
            for (int yy = 0; yy < x.height(); ++yy)
                for (int xx = 0; xx < x.width(); ++xx)
                    d += qAbs(qGray(x.pixel(xx, yy)) - qGray(y.pixel(xx, yy)));
            return d / (x.width() * x.height());
        };
        // Tiles 1 to 3 show the same frame, but JPEG compression also mixes in their neighbours,
        // so they are only nearly equal.
        QVERIFY(diff(tile(2), tile(3)) < 3);
        QVERIFY(diff(tile(1), tile(2)) < 3);
        // Past the end entirely: still an image of the requested size.
        const Reply late = get(stripQuery(asset("a.mp4"), 60.0, 1.0, 2, 16, 12));
        QCOMPARE(late.status, 200);
        QVERIFY(img.loadFromData(late.body, "JPEG"));
        QCOMPARE(img.size(), QSize(32, 12));
    }

    void waveformPeaks_data()
    {
        // The expected pairs follow from 50 per second: 150 for the 3 s tone and 100 for 2 s of
        // silence. The last two columns bound both values of a pair.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pairs");
        QTest::addColumn<double>("minPeak");
        QTest::addColumn<double>("maxPeak");
        // ffmpeg's sine source has amplitude 1/8.
        QTest::addRow("tone") << "a.mp4" << 150 << 0.08 << 0.2;
        QTest::addRow("silence gives zeros") << "-y.mp4" << 100 << 0.0 << 0.0;
        // A video without sound is not an error: the answer is 200 with an empty list, and the
        // loop over the peaks has nothing to check.
        QTest::addRow("no audio gives no peaks") << "mute.mp4" << 0 << 0.0 << 0.0;
    }

    void waveformPeaks()
    {
        QFETCH(QString, name);
        QFETCH(int, pairs);
        QFETCH(double, minPeak);
        QFETCH(double, maxPeak);
        const QString path = "/api/media/waveform?assetId=" + QUrl::toPercentEncoding(asset(name));
        const Reply r = get(path);
        QCOMPARE(r.status, 200);
        const QJsonArray peaks = QJsonDocument::fromJson(r.body).object().value("peaks").toArray();
        // One pair more or less is allowed, since AAC padding can shift the decoded length
        // slightly.
        QVERIFY2(qAbs(peaks.size() - pairs) <= 1, qPrintable(QString::number(peaks.size())));
        // Skip the fade-in of the encoder's first and last windows.
        for (qsizetype i = 3; i + 3 < peaks.size(); ++i) {
            const QJsonArray p = peaks.at(i).toArray();
            QCOMPARE(p.size(), 2);
            // Both numbers have to lie within the same non-negative bounds, so neither is a signed
            // minimum.
            for (int k = 0; k < 2; ++k) {
                QVERIFY2(p.at(k).toDouble() >= minPeak && p.at(k).toDouble() <= maxPeak,
                         qPrintable(QString("%1 at %2").arg(p.at(k).toDouble()).arg(i)));
            }
        }
        // Asking again must give exactly the same bytes.
        QCOMPARE(get(path).body, r.body);
    }

    void proxyBuildsAndServesRanges()
    {
        const QString id = asset("a.mp4");
        QCOMPARE(postJson("/api/proxy/build", {{"timelineIds", QJsonArray{m_host->timelineOf(id)}}}).status, 200);
        QVERIFY(waitFor("proxy_done"));
        // The request names a timeline, but progress counts the media used by it, here one.
        QCOMPARE(m_host->lastEvent("proxy_progress"), QJsonObject({{"index", 1}, {"total", 1}}));
        QCOMPARE(m_host->lastEvent("proxy_done"), QJsonObject({{"count", 1}, {"total", 1}}));
        QCOMPARE(m_host->media(id).value("proxyState").toString(), QString("done"));

        const QString url = "/api/media/proxy?assetId=" + QUrl::toPercentEncoding(id);
        const Reply whole = get(url);
        QCOMPARE(whole.status, 200);
        // Makes sure the ranges requested below lie inside the file.
        QVERIFY(whole.body.size() > 1000);
        const Reply part = get(url, "bytes=100-199");
        QCOMPARE(part.status, 206);
        // Both ends of an HTTP range are inclusive, so 100-199 is 100 bytes starting at offset
        // 100.
        QCOMPARE(part.body, whole.body.mid(100, 100));
        QCOMPARE(part.contentRange, QByteArray("bytes 100-199/") + QByteArray::number(whole.body.size()));
        // Without a first number the range means the last 10 bytes.
        const Reply tail = get(url, "bytes=-10");
        QCOMPARE(tail.status, 206);
        QCOMPARE(tail.body, whole.body.right(10));
        // The start lies beyond the end of the file, so there is nothing to send and the answer is
        // 416.
        QCOMPARE(get(url, "bytes=999999999-").status, 416);
    }

    void proxyPlaysInTheClientsPlayer()
    {
        // The player fetches the proxy over HTTP and seeks with ranges, as the client does.
        const QString id = asset("a.mp4");
        // Relies on the proxy built by the previous test and fails here, with a clear cause, if
        // that one didn't succeed.
        QCOMPARE(m_host->media(id).value("proxyState").toString(), QString("done"));
        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        // Both spies are connected before the source is set, so an early frame or error isn't
        // missed.
        QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
        QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);
        player.setSource(QUrl(QStringLiteral("http://127.0.0.1:%1/api/media/proxy?assetId=%2")
                                  .arg(m_port)
                                  .arg(QString::fromLatin1(QUrl::toPercentEncoding(id)))));
        // An error ends the wait too, so a broken stream is reported at once instead of after 30
        // s.
        QTRY_VERIFY_WITH_TIMEOUT(player.mediaStatus() == QMediaPlayer::LoadedMedia || !errors.isEmpty(), 30000);
        QVERIFY2(errors.isEmpty(), qPrintable(player.errorString()));
        // Polled because the duration may become known only after loading. It is in milliseconds,
        // so 3000 is the 3 s sample.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(player.duration() - 3000) <= 100, 10000);
        QVERIFY(player.hasVideo());
        QVERIFY(player.hasAudio());
        // Seeking before playing makes the player start in the middle of the file; the position
        // check below then shows that the seek took effect.
        player.setPosition(2000);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 2000, 30000);
        QVERIFY(errors.isEmpty());
        player.stop();
    }

    void speechIsRecognised()
    {
        QCOMPARE(postJson("/api/import/scan", {{"dir", m_speech}}).status, 200);
        // The third import in the log, after the two scans of the first test.
        QVERIFY(waitFor("import_done", 3));
        const QString tl = m_host->timelineOf(asset("talk.mp4"));
        QCOMPARE(postJson("/api/asr/index", {{"timelineIds", QJsonArray{tl}}}).status, 200);
        QVERIFY(waitFor("asr_done"));
        QCOMPARE(m_host->lastEvent("asr_done").value("total").toInt(), 1);
        // The host keeps a pair per timeline: the recognised text and a flag that has to be set
        // once indexing is done.
        const auto asr = m_host->m_asr.value(tl);
        QVERIFY(asr.second);
        QList<int> percents;
        for (const auto& e : m_host->events)
            if (e.first == QLatin1String("asr_progress"))
                percents << e.second.value("percent").toInt();
        QVERIFY(!percents.isEmpty());
        // Progress may repeat a value but must not go back, and it has to end at 100.
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QCOMPARE(percents.last(), 100);
        // "test" is heard as "task" with Debian trixie's espeak-ng voice; these three hold on both.
        for (const char* word : {"hello", "world", "this"})
            QVERIFY2(asr.first.contains(QLatin1String(word)), qPrintable(asr.first));
        QCOMPARE(m_host->media(asset("talk.mp4")).value("indexState").toString(), QString("done"));
    }

    void renderMatchesTimelineLength()
    {
        // Two pieces with a gap, the second at double speed, and the tone on the audio track.
        const QString a = asset("a.mp4");
        const QString mute = asset("mute.mp4");
        // Takes seconds and stores ticks: a start of 2.0 becomes 240000. The id is built from kind
        // and start, for example video2, so it stays unique within this timeline.
        auto clip = [](const QString& src, const QString& kind, double start, double dur, double from, double speed) {
            return QJsonObject{{"id", kind + QString::number(start)}, {"sourceId", src}, {"kind", kind},
                               {"tlStart", start * 120000}, {"tlDur", dur * 120000}, {"srcStart", from * 120000},
                               {"speed", speed}};
        };
        // The picture runs from 0 to 1.5 s and from 2.0 to 2.8 s, the tone from 0.25 to 2.75 s, so
        // the result should last 2.8 s. At double speed the second clip uses 1.6 s of its source,
        // from 0.2 to 1.8 s, which fits in the 2 s file.
        m_host->putTimeline(QJsonObject{
            {"id", "edit"}, {"name", "剪辑 1"}, {"fps", 25},
            {"tracks", QJsonArray{QJsonObject{{"id", "v"}, {"kind", "video"},
                                              {"clips", QJsonArray{clip(a, "video", 0, 1.5, 0.5, 1),
                                                                   clip(mute, "video", 2.0, 0.8, 0.2, 2)}}},
                                  QJsonObject{{"id", "s"}, {"kind", "audio"},
                                              {"clips", QJsonArray{clip(a, "audio", 0.25, 2.5, 0, 1)}}}}}});
        QCOMPARE(postJson("/api/render", {{"timelineId", "edit"}, {"out", "edit.mp4"}}).status, 200);
        QVERIFY(waitFor("render_done"));
        const QJsonObject done = m_host->lastEvent("render_done");
        QVERIFY2(done.value("ok").toBool(), qPrintable(done.value("error").toString()));
        const QString out = done.value("out").toString();
        // The event reports the full resolved path, although the request gave only a file name.
        QCOMPARE(out, QDir(m_host->workspaceRoot() + "/renders").canonicalPath() + "/edit.mp4");
        const double duration = probeDuration(out);
        // Allows one frame, 0.04 s, plus a little for rounding in the floating-point comparison.
        QVERIFY2(qAbs(duration - 2.8) <= 1.0 / 25 + 1e-6, qPrintable(QString::number(duration)));
    }

    // Uses a host and workspace of its own, because the shared ones hold no unfinished jobs and
    // their commit count depends on earlier tests.
    void unfinishedJobsBecomeErrorsAfterRestart()
    {
        MemoryHost host(m_tmp.path() + "/ws2");
        const QJsonObject base = QJsonObject{{"id", "x"}};
        // Covers both unfinished states: a running proxy and a queued index must each end as
        // error, while done and none stay as they are.
        host.addMediaWithTimeline(QJsonObject{{"id", "run"}, {"proxyState", "running"}, {"indexState", "queued"}}, base);
        host.addMediaWithTimeline(QJsonObject{{"id", "fine"}, {"proxyState", "done"}, {"indexState", "none"}}, base);
        // The service lives only for this statement, so recovery must have finished its changes
        // when the call returns.
        MediaService(&host, ToolPaths()).recoverInterruptedJobs();
        QCOMPARE(host.media("run").value("proxyState").toString(), QString("error"));
        QCOMPARE(host.media("run").value("indexState").toString(), QString("error"));
        QVERIFY(!host.media("run").value("proxyError").toString().isEmpty());
        QCOMPARE(host.media("fine").value("proxyState").toString(), QString("done"));
        QCOMPARE(host.media("fine").value("indexState").toString(), QString("none"));
        // Both changed states are saved in a single commit.
        QCOMPARE(host.commits, 1);
    }

    void failingToolReportsError()
    {
        QCOMPARE(postJson("/api/import/scan", {{"dir", m_bad}}).status, 200);
        // The fourth import in the log, after two of the main folder and one of the speech folder.
        QVERIFY(waitFor("import_done", 4));
        const QString id = asset("broken.mp4");
        QVERIFY(!id.isEmpty());
        QFile f(m_bad + "/broken.mp4");
        // Damages the file only after the import. The asset stays known, so the failure comes from
        // the tool while the job runs and not from the scan.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(4096, 'x'));
        f.close();

        const QString tl = m_host->timelineOf(id);
        QCOMPARE(postJson("/api/proxy/build", {{"timelineIds", QJsonArray{tl}}}).status, 200);
        // Sent without waiting for the proxy, so the render has to queue behind it. It also shows
        // that out may be omitted.
        QCOMPARE(postJson("/api/render", {{"timelineId", tl}}).status, 200);
        // The first render_done belongs to renderMatchesTimelineLength(). As jobs run in order,
        // the proxy result is there as well once this one arrives.
        QVERIFY(waitFor("render_done", 2));
        // A failed item still ends the job with a done event; the failure shows as 0 of 1 and in
        // the state of the asset.
        QCOMPARE(m_host->lastEvent("proxy_done"), QJsonObject({{"count", 0}, {"total", 1}}));
        QCOMPARE(m_host->media(id).value("proxyState").toString(), QString("error"));
        QVERIFY(!m_host->media(id).value("proxyError").toString().isEmpty());
        const QJsonObject done = m_host->lastEvent("render_done");
        QCOMPARE(done.value("ok").toBool(), false);
        QVERIFY(!done.value("error").toString().isEmpty());
        // Jobs ran one after another, in the order they were asked for.
        const QStringList names = m_host->eventNames();
        QVERIFY(names.lastIndexOf("proxy_done") < names.lastIndexOf("render_done"));
    }

    void indirectionsAreSkippedAtImport_data()
    {
        // Files under a video's name whose content would make the tools read something else.
        const QString outside = m_tmp.path() + "/outside/c.mp4";
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");  // empty: a still image
        QTest::addRow("playlist naming a file elsewhere")
            << "clip.mp4"
            << ("#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2,\nfile://" + outside.toUtf8() + "\n#EXT-X-ENDLIST\n");
        QTest::addRow("list file naming a file elsewhere")
            << "list.mp4" << ("ffconcat version 1.0\nfile " + outside.toUtf8() + "\n");
        QTest::addRow("still image") << "still.mp4" << QByteArray();
    }

    void indirectionsAreSkippedAtImport()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        // Each row gets its own folder, such as indirect-still-image, so a scan sees only the file
        // of that row.
        const QString dir = m_tmp.path() + "/indirect-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QVERIFY(QDir().mkpath(dir));
        if (content.isEmpty()) {
            // Writes a PNG under a .mp4 name. The output format must be forced, because ffmpeg
            // would otherwise choose it from the extension.
            QVERIFY(makeMedia({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-f", "image2",
                               "-c:v", "png", "file:" + dir + "/" + name}));
        } else {
            QFile f(dir + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // Counting relative to the current log makes this test independent of how many imports ran
        // before it.
        const int before = m_host->eventNames().count("import_done");
        const int media = m_host->mediaIds().size();
        QCOMPARE(postJson("/api/import/scan", {{"dir", dir}}).status, 200);
        QVERIFY(waitFor("import_done", before + 1));
        const QJsonObject done = m_host->lastEvent("import_done");
        QCOMPARE(done.value("count").toInt(), 0);
        // The skipped file has to be named in the error text, so the user learns why nothing was
        // added.
        QVERIFY2(done.value("error").toString().contains(name), qPrintable(done.value("error").toString()));
        QCOMPARE(m_host->mediaIds().size(), media);
    }

    void importNamesTheFilesItSkipped()
    {
        const QString dir = m_tmp.path() + "/mixed";
        QVERIFY(QDir().mkpath(dir));
        // The same content as a.mp4 under another path; it still counts as a new import, so
        // content alone doesn't make a duplicate.
        QVERIFY(QFile::copy(m_in + "/a.mp4", dir + "/good.mp4"));
        QFile junk(dir + "/junk.mp4");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        QVERIFY(makeMedia({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-f", "image2", "-c:v", "png",
                           "file:" + dir + "/still.mp4"}));
        QVERIFY(makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "file:" + dir + "/voice.wav"}));
        QVERIFY(QFile::link(m_tmp.path() + "/outside/c.mp4", dir + "/away.mp4"));
        const int before = m_host->eventNames().count("import_done");
        QCOMPARE(postJson("/api/import/scan", {{"dir", dir}}).status, 200);
        QVERIFY(waitFor("import_done", before + 1));
        const QJsonObject done = m_host->lastEvent("import_done");
        QCOMPARE(done.value("ok").toBool(), true);
        QCOMPARE(done.value("count").toInt(), 1);
        // Of the five files in the folder one is imported, and the other four each fail for a
        // different reason.
        QCOMPARE(done.value("skippedCount").toInt(), 4);
        // Keyed by file name, so the order in which the scan reports the files doesn't matter.
        QMap<QString, QString> reasons;
        for (const QJsonValue& v : done.value("skipped").toArray()) {
            reasons.insert(v["name"].toString(), v["reason"].toString());
            // reason is a fixed code for programs, while why is the readable text that also
            // appears in the error message.
            QVERIFY(!v["why"].toString().isEmpty());
        }
        const QMap<QString, QString> want{{"away.mp4", "link"}, {"junk.mp4", "unreadable"},
                                          {"still.mp4", "format"}, {"voice.wav", "noVideo"}};
        QCOMPARE(reasons, want);
        QVERIFY(done.value("error").toString().contains("voice.wav（没有视频流）"));
    }

};

// Provides main() with the application object that the player and the event loop need.
QTEST_MAIN(MediaServiceTest)
#include "tst_mediaservice.moc"
