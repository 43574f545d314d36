#include "api/apiclient.h"
#include "controller/apiplayerbackend.h"
#include "model/reader.h"
#include "model/workspace.h"
#include "player/playerpane.h"
#include "player/playerrules.h"
#include "player/playertexts.h"
#include "player/qtmediaport.h"
#include "serverprocess.h"
#include "support/ffmpegrun.h"
#include "support/scriptedserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace zelkor;
using zelkor::testsupport::RecordedRequest;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

using zelkor::testsupport::runFfmpeg;

namespace {

// Clip fields are in ticks, while seekTo and playheadSeconds use seconds. Tests write 2 * S for a
// clip of two seconds and seekTo(2.0) for its end.
constexpr qint64 S = kTicksPerSecond;
// An upper limit for waits on media or network. A QTRY wait ends as soon as its condition holds,
// so the length costs time only when a test fails.
constexpr int kMediaTimeoutMs = 20000;

// The tests fill this by position, so the field order matters. {1 * S, 2 * S, S / 2, 2.0,
// "pattern"} lies at 1 s to 3 s on the timeline and starts 0.5 s into the source, played at double
// speed.
struct ClipAt {
    qint64 tlStart;
    qint64 tlDur;
    qint64 srcStart;
    double speed;
    QString sourceId;
};

// Replaces the file with bytes that are no media at all.
bool spoil(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QByteArray("no picture or sound in here, only text standing in for them. ").repeated(1000)) > 0;
}

// Answers "bytes=first-[last]" with 206 and that slice, anything else with the whole file.
ScriptedReply byteRangeReply(const QByteArray &bytes, const QByteArray &range)
{
    const qsizetype size = bytes.size();
    ScriptedReply reply = ScriptedReply::raw(200, bytes, "video/mp4");
    reply.headers.append({QByteArray("Accept-Ranges"), QByteArray("bytes")});
    if (!range.startsWith("bytes="))
        return reply;
    // "bytes=100-199" splits into "100" and "199". value() returns an empty array for a part that
    // is not there, and its conversion then fails instead of reading past the list.
    const QList<QByteArray> ends = range.mid(6).split('-');
    bool firstOk = false;
    const qsizetype first = ends.value(0).toLongLong(&firstOk);
    bool lastOk = false;
    qsizetype last = ends.value(1).toLongLong(&lastOk);
    // An open range such as "bytes=100-" has no last number and runs to the end of the data; a
    // last position beyond the data is cut to the same point.
    if (!lastOk || last >= size)
        last = size - 1;
    // Covers a start behind the end of the data and a range without a first number, such as
    // "bytes=-500".
    if (!firstOk || first > last)
        return ScriptedReply::raw(416, {}, "text/plain");
    reply.status = 206;
    // Both ends are included, hence the + 1: 100 to 199 is 100 bytes. Content-Range below names
    // the same two ends and the full size.
    reply.body = bytes.mid(first, last - first + 1);
    reply.headers.append({QByteArray("Content-Range"), "bytes " + QByteArray::number(first) + '-'
                                              + QByteArray::number(last) + '/'
                                              + QByteArray::number(size)});
    return reply;
}

// Whether a media backend plugin of Qt Multimedia is mapped into this process.
bool mediaBackendMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/plugins/multimedia/");
}

// Passes everything on to the backend and keeps the reports the pane sent, so a test can say
// how many were sent without waiting for the ones that should not come.
struct ReportRecorder : PlayerBackend {
    explicit ReportRecorder(PlayerBackend *next) : next(next) {}
    QString proxyUrl(const QString &assetId) const override { return next->proxyUrl(assetId); }
    void resolveProxy(const QString &assetId, ResolvedCallback done) override
    {
        next->resolveProxy(assetId, std::move(done));
    }
    void postClientLog(const QString &level, const QString &message) override
    {
        reports.append(message);
        next->postClientLog(level, message);
    }
    PlayerBackend *next;
    QStringList reports;
};

// A pane shown on screen, opening its proxies from the stand-in backend process.
struct BackendPane {
    explicit BackendPane(const ServerProcess &backend)
        : api(backend.url(QString()).toString()), playerBackend(&api)
    {
        pane.setBackend(&playerBackend);
        pane.resize(320, 240);
        pane.show();
    }
    // The order of these members matters. The backend is built with a pointer to api, and the pane
    // is given a pointer to the backend; destruction runs the other way, so the pane goes first.
    ApiClient api;
    ApiPlayerBackend playerBackend;
    PlayerPane pane;
};

} // namespace

class TestPlayerPane : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // First: it tells whether this process has mapped the media stack yet.
    void mediaStackWaitsForTheFirstClipShown();
    void seekLoadsSourceAndAppliesPendingSeekOnLoad();
    void playRunsThroughTheCutToTheTimelineEnd();
    void mediaEndingEarlyLetsTheClockRunToTheEnd();
    void stepBackAtStartStaysAtZero();
    void gapUnloadsMediaAndPlaysOnInIt();
    void decodingFailureReportsAndWaitsForProxy();
    void decodingFailureSwitchesToReadyProxy();
    void decodingFailureOpensBackendProxy();
    void everyFailingLoadReportsOnceAndFallsBack();
    void agentClipAboveMainTrackIsShown();
    void missingFileFailsAtOnce_data();
    void missingFileFailsAtOnce();
    void unseekableLoadIsOpenedAgain();
    void setTimelineDropsMediaAndOverlay();
    void overlayFollowsResize();

private:
    void setClips(const QList<ClipAt> &clips, double fps = 25);
    // Hands the pane m_ws as its new snapshot.
    void publish() { m_pane->setWorkspace(std::make_shared<const WorkspaceDto>(m_ws)); }
    double mediaPositionSec() const
    {
        const QtMediaPort *port = m_pane->shownPort();
        return port ? port->positionMs() / 1000.0 : -1.0;
    }
    bool noMediaSet() const { return m_pane->port(0)->source().isEmpty() && m_pane->port(1)->source().isEmpty(); }

    QTemporaryDir m_dir;
    QString m_clipPath;
    QString m_brokenPath;       // a codec (snow) whose file the backend's tools still read
    QString m_otherBrokenPath;  // another (ffvhuff)
    QString m_undecodablePath;
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<ApiPlayerBackend> m_backend;
    std::unique_ptr<PlayerPane> m_pane;
    WorkspaceDto m_ws;
};

void TestPlayerPane::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_clipPath = m_dir.filePath(QStringLiteral("pattern.mp4"));
    // Media files no media player opens, whatever it plays through: what a codec this machine
    // cannot decode looks like to the player. The backend imports and proxies real files of
    // rare codecs first; the files are spoiled once their proxies are built.
    m_undecodablePath = m_dir.filePath(QStringLiteral("undecodable.mkv"));
    QVERIFY(spoil(m_undecodablePath));
    m_brokenPath = m_dir.filePath(QStringLiteral("snow.mkv"));
    QString error;
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=3",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-shortest", m_clipPath}, &error), qPrintable(error));
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=2",
                        "-c:v", "snow", m_brokenPath}, &error), qPrintable(error));
    // A second codec, for failures that follow one another.
    m_otherBrokenPath = m_dir.filePath(QStringLiteral("ffvhuff.mkv"));
    QVERIFY2(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=2",
                        "-c:v", "ffvhuff", m_otherBrokenPath}, &error), qPrintable(error));
}

void TestPlayerPane::init()
{
    m_server = std::make_unique<ScriptedServer>();
    QVERIFY(m_server->isListening());
    QFile proxy(m_clipPath);
    QVERIFY(proxy.open(QIODevice::ReadOnly));
    // GStreamer reads media over HTTP with byte ranges and fails on a server without them.
    m_server->setHandler([bytes = proxy.readAll()](const RecordedRequest &request) {
        if (request.path != QLatin1String("/api/media/proxy"))
            return ScriptedReply::raw(404, {});
        return byteRangeReply(bytes, request.header("Range"));
    });
    m_server->route("POST", "/api/clientlog", ScriptedReply::json({}));
    m_api = std::make_unique<ApiClient>(m_server->baseUrl());

    m_ws = WorkspaceDto();
    MediaDto pattern;
    pattern.id = QStringLiteral("pattern");
    pattern.path = m_clipPath;
    pattern.codec = QStringLiteral("h264");
    m_ws.media.insert(pattern.id, pattern);
    MediaDto broken;
    broken.id = QStringLiteral("broken asset");
    broken.path = m_undecodablePath;
    broken.codec = QStringLiteral("snow");
    m_ws.media.insert(broken.id, broken);

    m_backend = std::make_unique<ApiPlayerBackend>(m_api.get());
    m_pane = std::make_unique<PlayerPane>();
    m_pane->setBackend(m_backend.get());
    m_pane->resize(320, 240);
    m_pane->show();
    publish();
    m_pane->setTimeline(QStringLiteral("tl"));
}

void TestPlayerPane::cleanup()
{
    // Users go before what they use: the pane holds the backend, the backend holds the client, and
    // the client talks to the server.
    m_pane.reset();
    m_backend.reset();
    m_api.reset();
    m_server.reset();
}

// Puts all clips on one track of the timeline "tl" and publishes the result. Clips get the ids c1,
// c2 and so on in list order. The timeline is stored under a fixed key, so a second call replaces
// the earlier clips, while m_ws.media is left as it is.
void TestPlayerPane::setClips(const QList<ClipAt> &clips, double fps)
{
    TimelineDto tl;
    tl.id = QStringLiteral("tl");
    tl.fps = fps;
    TrackDto track;
    int n = 0;
    for (const ClipAt &c : clips) {
        ClipDto clip;
        clip.id = QStringLiteral("c%1").arg(++n);
        clip.sourceId = c.sourceId;
        clip.tlStart = c.tlStart;
        clip.tlDur = c.tlDur;
        clip.srcStart = c.srcStart;
        clip.speed = c.speed;
        track.clips.append(clip);
    }
    tl.tracks.append(track);
    m_ws.timelines.insert(tl.id, tl);
    publish();
}

void TestPlayerPane::mediaStackWaitsForTheFirstClipShown()
{
    const bool mappedBefore = mediaBackendMapped();
    setClips({{1 * S, S, 0, 1.0, "pattern"}});
    m_pane->seekTo(0.5);  // a gap
    m_pane->setTimeline(QStringLiteral("other"));
    m_pane->setTimeline(QStringLiteral("tl"));
    QTest::qWait(50);  // the ports' reports about letting go of nothing
    QVERIFY(m_pane->findChild<QVideoWidget *>() == nullptr);
    QVERIFY(m_pane->displaySink() == nullptr);
    QVERIFY(!m_pane->port(0)->hasPlayer());
    QVERIFY(!m_pane->port(1)->hasPlayer());
    if (!mappedBefore)
        QVERIFY(!mediaBackendMapped());

    m_pane->seekTo(1.5);
    QVERIFY(m_pane->shownPort()->hasPlayer());
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->displayedFrame().isValid(), kMediaTimeoutMs);
    auto *video = m_pane->findChild<QVideoWidget *>();
    QVERIFY(video != nullptr);
    QVERIFY(video->isVisible());
    QCOMPARE(m_pane->displaySink(), video->videoSink());
    QVERIFY(mediaBackendMapped());

    // Into the gap and back: the same surface, hidden under the message and shown again.
    m_pane->seekTo(0.5);
    QVERIFY(video->isHidden());
    m_pane->seekTo(1.5);
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->displayedFrame().isValid(), kMediaTimeoutMs);
    QCOMPARE(m_pane->findChild<QVideoWidget *>(), video);
    QVERIFY(video->isVisible());
}

void TestPlayerPane::seekLoadsSourceAndAppliesPendingSeekOnLoad()
{
    setClips({{1 * S, 2 * S, S / 2, 2.0, "pattern"}});
    m_pane->seekTo(1.5);
    QCOMPARE(m_pane->currentSource(), QUrl::fromLocalFile(m_clipPath).toString());
    QCOMPARE(m_pane->pendingSeek(), 1.5);  // (1.5 - 1) * 2 + 0.5

    // The media is still loading and a seek is waiting: the new one is dropped.
    m_pane->seekTo(2.5);
    QCOMPARE(m_pane->playheadSeconds(), 2.5);
    QCOMPARE(m_pane->pendingSeek(), 1.5);

    QTRY_COMPARE_WITH_TIMEOUT(m_pane->pendingSeek(), -1.0, kMediaTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 1.5) < 0.05, kMediaTimeoutMs);
    // Held paused rather than stopped, so the frame under the playhead is on screen.
    QVERIFY(!m_pane->shownPort()->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->displayedFrame().isValid(), kMediaTimeoutMs);

    // Loaded: a later seek into the same file goes straight to the media player.
    m_pane->seekTo(1.25);
    QCOMPARE(m_pane->pendingSeek(), -1.0);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 1.0) < 0.05, kMediaTimeoutMs);
    QVERIFY(m_pane->overlay()->isHidden());
}

void TestPlayerPane::playRunsThroughTheCutToTheTimelineEnd()
{
    setClips({{0, S, 0, 1.0, "pattern"}, {S, S, 0, 1.0, "pattern"}});
    QSignalSpy advanced(m_pane.get(), &PlayerPane::playheadAdvanced);
    m_pane->seekTo(0.2);
    m_pane->togglePlay();
    QVERIFY(m_pane->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->shownPort() && m_pane->shownPort()->isPlaying(), kMediaTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pane->isPlaying(), kMediaTimeoutMs);

    // Carried on into the next clip and stopped at the end of the timeline.
    QCOMPARE(m_pane->playheadSeconds(), 2.0);
    QVERIFY(advanced.size() >= 2);
    QCOMPARE(advanced.last().at(0).toDouble(), 2.0);
    QCOMPARE(advanced.last().at(1).toBool(), false);
    double previous = 0.2;
    for (int i = 0; i < advanced.size() - 1; ++i) {
        const double sec = advanced.at(i).at(0).toDouble();
        QVERIFY2(sec >= previous && sec < 2.0, qPrintable(QString::number(sec)));
        QVERIFY(advanced.at(i).at(1).toBool());
        previous = sec;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_pane->shownPort()->isPlaying(), kMediaTimeoutMs);

    // Pausing by hand reports nothing.
    m_pane->seekTo(1.1);
    m_pane->togglePlay();
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->shownPort()->isPlaying(), kMediaTimeoutMs);
    const auto count = advanced.size();
    m_pane->togglePlay();
    QVERIFY(!m_pane->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(!m_pane->shownPort()->isPlaying(), kMediaTimeoutMs);
    QCOMPARE(advanced.size(), count);
}

void TestPlayerPane::mediaEndingEarlyLetsTheClockRunToTheEnd()
{
    // The clip claims more source than the 3 s file holds.
    setClips({{0, 2 * S, S * 5 / 2, 1.0, "pattern"}});
    QSignalSpy advanced(m_pane.get(), &PlayerPane::playheadAdvanced);
    m_pane->seekTo(0.0);
    m_pane->togglePlay();
    QTRY_VERIFY_WITH_TIMEOUT(!m_pane->isPlaying(), kMediaTimeoutMs);
    QCOMPARE(m_pane->playheadSeconds(), 2.0);
    QCOMPARE(advanced.last().at(0).toDouble(), 2.0);
    QCOMPARE(advanced.last().at(1).toBool(), false);
}

void TestPlayerPane::stepBackAtStartStaysAtZero()
{
    setClips({{0, 2 * S, S, 1.0, "pattern"}}, 25);
    QSignalSpy advanced(m_pane.get(), &PlayerPane::playheadAdvanced);
    m_pane->seekTo(0.01);
    // One frame at 25 fps is 0.04 s, so the step would lead to 0.01 - 0.04 = -0.03 and is held at
    // 0.
    m_pane->step(-1);
    QCOMPARE(m_pane->playheadSeconds(), 0.0);
    // The spy was in place before seekTo, so the single report shows that a step reports the
    // playhead and a seek does not.
    QCOMPARE(advanced.size(), 1);
    QCOMPARE(advanced.first().at(0).toDouble(), 0.0);
    QCOMPARE(advanced.first().at(1).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 1.0) < 0.05, kMediaTimeoutMs);

    // Five frames are 0.2 s on the timeline, which is 1.2 s in the source because the clip starts
    // at source second 1.
    m_pane->step(5);
    QCOMPARE(m_pane->playheadSeconds(), 0.2);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 1.2) < 0.05, kMediaTimeoutMs);
}

void TestPlayerPane::gapUnloadsMediaAndPlaysOnInIt()
{
    setClips({{0, S, 0, 1.0, "pattern"}, {2 * S, S, 0, 1.0, "pattern"}});
    m_pane->seekTo(0.1);
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->displayedFrame().isValid(), kMediaTimeoutMs);

    m_pane->seekTo(1.5);
    QVERIFY(m_pane->currentSource().isEmpty());
    QVERIFY(m_pane->shownPort() == nullptr);
    QVERIFY(!m_pane->displayedFrame().isValid());  // black
    QCOMPARE(m_pane->overlay()->text(), playertext::kGap);
    QVERIFY(!m_pane->overlay()->isHidden());
    // The native video surface would cover the message.
    QVERIFY(m_pane->findChild<QVideoWidget *>()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(noMediaSet(), kMediaTimeoutMs);

    // Started in the gap, the clock runs on into the clip after it.
    QSignalSpy status(m_pane.get(), &PlayerPane::statusMessage);
    m_pane->togglePlay();
    QVERIFY(m_pane->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->playheadSeconds() > 2.1, kMediaTimeoutMs);
    QVERIFY(m_pane->overlay()->isHidden());
    QVERIFY(!m_pane->findChild<QVideoWidget *>()->isHidden());
    QCOMPARE(m_pane->currentSource(), QUrl::fromLocalFile(m_clipPath).toString());
    QCOMPARE(status.size(), 0);
    m_pane->togglePlay();
}

void TestPlayerPane::decodingFailureReportsAndWaitsForProxy()
{
    setClips({{0, 2 * S, 0, 1.0, "broken asset"}, {2 * S, 2 * S, 0, 1.0, "pattern"}});
    m_pane->seekTo(0.5);
    const QString native = QUrl::fromLocalFile(m_undecodablePath).toString();
    QCOMPARE(m_pane->currentSource(), native);
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->failedCodecs().contains("snow"), kMediaTimeoutMs);
    QCOMPARE(m_pane->overlay()->text(), playertext::kNativeFailed.arg("snow"));
    QVERIFY(!m_pane->overlay()->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/api/clientlog").size(), 1, kMediaTimeoutMs);
    const QJsonObject report = m_server->requestsTo("/api/clientlog").first().json();
    QCOMPARE(report.value("level").toString(), QStringLiteral("ERROR"));
    const QString prefix = QStringLiteral("播放失败 asset=broken asset source=native codec=snow err=");
    const QString message = report.value("message").toString();
    QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));

    // Other media still plays natively; the failed codec now asks for a proxy.
    m_pane->seekTo(2.5);
    QCOMPARE(m_pane->currentSource(), QUrl::fromLocalFile(m_clipPath).toString());
    m_pane->seekTo(1.0);
    QCOMPARE(m_pane->overlay()->text(), playertext::kProxyMissing.arg("snow"));
    QVERIFY(!m_pane->overlay()->isHidden());
    QCOMPARE(m_pane->currentSource(), QUrl::fromLocalFile(m_clipPath).toString());
    // Back on the clip whose media is open: the message for the other clip goes away.
    m_pane->seekTo(3.0);
    QVERIFY(m_pane->overlay()->isHidden());

    // A new snapshot says the proxy is ready: the next seek opens it.
    m_ws.media["broken asset"].proxyState = QStringLiteral("done");
    publish();
    m_pane->seekTo(1.0);
    QCOMPARE(m_pane->currentSource(), m_api->proxyUrl("broken asset"));
    QVERIFY(m_pane->overlay()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 1.0) < 0.05, kMediaTimeoutMs);
    QCOMPARE(m_server->requestsTo("/api/media/proxy").last().queryValue("assetId"),
             QStringLiteral("broken asset"));
    QCOMPARE(m_server->requestsTo("/api/clientlog").size(), 1);
}

void TestPlayerPane::decodingFailureSwitchesToReadyProxy()
{
    m_ws.media["broken asset"].proxyState = QStringLiteral("done");
    setClips({{0, 2 * S, S / 2, 1.0, "broken asset"}});
    m_pane->seekTo(1.0);
    // A ready proxy is not used before the file itself has failed.
    QCOMPARE(m_pane->currentSource(), QUrl::fromLocalFile(m_undecodablePath).toString());
    QTRY_COMPARE_WITH_TIMEOUT(m_pane->currentSource(), m_api->proxyUrl("broken asset"),
                              kMediaTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 1.5) < 0.05, kMediaTimeoutMs);
    QVERIFY(m_pane->overlay()->isHidden());
    QCOMPARE(m_server->requestsTo("/api/clientlog").size(), 1);

    m_pane->togglePlay();
    QTRY_VERIFY_WITH_TIMEOUT(m_pane->playheadSeconds() > 1.2, kMediaTimeoutMs);
    QVERIFY(m_pane->isPlaying());
}

// The whole road with the stand-in backend: import, proxy build, native failure reported to
// the backend's client log, and playback from the proxy it serves.
void TestPlayerPane::decodingFailureOpensBackendProxy()
{
    QTemporaryDir wsDir;
    QTemporaryDir mediaDir;
    QVERIFY(wsDir.isValid() && mediaDir.isValid());
    QVERIFY(QFile::copy(m_brokenPath, mediaDir.filePath(QStringLiteral("snow clip.mkv"))));
    ServerProcess backend;
    QVERIFY2(backend.start(wsDir.path()), backend.stderrText().constData());
    QCOMPARE(backend.post("/api/import/scan", {{"dir", mediaDir.path()}}).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(backend.workspace().value("media").toObject().size(), 1, kMediaTimeoutMs);
    QCOMPARE(backend.post("/api/proxy/build", {{"all", true}}).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(
        readWorkspace(backend.workspace()).media.first().proxyState, QStringLiteral("done"), 60000);
    QVERIFY(spoil(mediaDir.filePath(QStringLiteral("snow clip.mkv"))));

    const WorkspaceDto ws = readWorkspace(backend.workspace());
    const MediaDto asset = ws.media.first();
    QCOMPARE(asset.codec, QStringLiteral("snow"));
    BackendPane shown(backend);
    ApiClient &api = shown.api;
    PlayerPane &pane = shown.pane;
    pane.setWorkspace(std::make_shared<const WorkspaceDto>(ws));
    pane.setTimeline(ws.timelines.firstKey());
    pane.seekTo(0.5);
    QCOMPARE(pane.currentSource(), QUrl::fromLocalFile(asset.path).toString());
    QTRY_COMPARE_WITH_TIMEOUT(pane.currentSource(), api.proxyUrl(asset.id), kMediaTimeoutMs);
    QVERIFY(pane.failedCodecs().contains("snow"));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(pane.shownPort()->positionMs() / 1000.0 - 0.5) < 0.05,
                             kMediaTimeoutMs);
    pane.togglePlay();
    QTRY_VERIFY_WITH_TIMEOUT(pane.playheadSeconds() > 0.8, kMediaTimeoutMs);

    QFile log(QDir(wsDir.path()).filePath(QStringLiteral("logs/client.log")));
    QTRY_VERIFY_WITH_TIMEOUT(log.exists() && log.size() > 0, kMediaTimeoutMs);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("ERROR")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("播放失败 asset=%1 source=native codec=snow err=").arg(asset.id)),
             qPrintable(text));
}

// A failing file, a good one, then a file failing with another codec: each failing load is
// reported to the backend once and falls back to the proxy the backend serves.
void TestPlayerPane::everyFailingLoadReportsOnceAndFallsBack()
{
    QTemporaryDir wsDir;
    QTemporaryDir mediaDir;
    QVERIFY(wsDir.isValid() && mediaDir.isValid());
    QVERIFY(QFile::copy(m_brokenPath, mediaDir.filePath(QStringLiteral("1.mkv"))));
    QVERIFY(QFile::copy(m_clipPath, mediaDir.filePath(QStringLiteral("2.mp4"))));
    QVERIFY(QFile::copy(m_otherBrokenPath, mediaDir.filePath(QStringLiteral("3.mkv"))));
    ServerProcess backend;
    QVERIFY2(backend.start(wsDir.path()), backend.stderrText().constData());
    QCOMPARE(backend.post("/api/import/scan", {{"dir", mediaDir.path()}}).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(backend.workspace().value("media").toObject().size(), 3, kMediaTimeoutMs);
    QCOMPARE(backend.post("/api/proxy/build", {{"all", true}}).status, 200);
    const auto allProxies = [&backend] {
        const WorkspaceDto ws = readWorkspace(backend.workspace());
        return std::all_of(ws.media.cbegin(), ws.media.cend(),
                           [](const MediaDto &m) { return m.proxyState == QLatin1String("done"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allProxies(), 120000);
    QVERIFY(spoil(mediaDir.filePath(QStringLiteral("1.mkv"))));
    QVERIFY(spoil(mediaDir.filePath(QStringLiteral("3.mkv"))));

    WorkspaceDto ws = readWorkspace(backend.workspace());
    QHash<QString, QString> assetOf;  // codec -> asset id
    for (const MediaDto &m : std::as_const(ws.media))
        assetOf.insert(m.codec, m.id);
    QCOMPARE(QSet<QString>(assetOf.keyBegin(), assetOf.keyEnd()),
             QSet<QString>({"snow", "h264", "ffvhuff"}));
    TimelineDto tl;
    tl.id = QStringLiteral("seq");
    tl.fps = 25;
    TrackDto track;
    int n = 0;
    for (const QString codec : {"snow", "h264", "ffvhuff"}) {
        ClipDto clip;
        clip.id = QStringLiteral("c%1").arg(n);
        clip.sourceId = assetOf.value(codec);
        clip.tlStart = 2 * S * n++;
        clip.tlDur = 2 * S;
        track.clips.append(clip);
    }
    tl.tracks.append(track);
    ws.timelines.insert(tl.id, tl);

    BackendPane shown(backend);
    ApiClient &api = shown.api;
    PlayerPane &pane = shown.pane;
    pane.setWorkspace(std::make_shared<const WorkspaceDto>(ws));
    pane.setTimeline(tl.id);
    QFile log(QDir(wsDir.path()).filePath(QStringLiteral("logs/client.log")));
    const auto reports = [&log] {
        if (!log.open(QIODevice::ReadOnly))
            return QStringList();
        const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        log.close();
        return lines.filter(QStringLiteral("播放失败"));
    };
    // Plays a clip from `from` with Space to just before the clip's end, where it pauses; the
    // playhead must have followed. Answers what went wrong, or nothing.
    const auto playThrough = [&pane](double from, double clipEnd) -> QString {
        QSignalSpy advanced(&pane, &PlayerPane::playheadAdvanced);
        pane.seekTo(from);
        pane.togglePlay();
        if (!QTest::qWaitFor([&] { return pane.playheadSeconds() >= clipEnd - 0.2; }, kMediaTimeoutMs))
            return QStringLiteral("still before %1 from %2").arg(clipEnd - 0.2).arg(from);
        pane.togglePlay();
        if (pane.isPlaying())
            return QStringLiteral("did not pause");
        const bool ranThrough = std::any_of(advanced.cbegin(), advanced.cend(), [&](const QVariantList &a) {
            return a.at(1).toBool() && a.at(0).toDouble() > from + 0.3 && a.at(0).toDouble() < clipEnd;
        });
        return ranThrough ? QString() : QStringLiteral("nothing played from %1").arg(from);
    };

    // (1) fails natively, switches to the proxy and plays it over HTTP.
    const QString first = playThrough(0.5, 2.0);
    QVERIFY2(first.isEmpty(), qPrintable(first));
    QCOMPARE(pane.currentSource(), api.proxyUrl(assetOf["snow"]));
    QTRY_VERIFY2_WITH_TIMEOUT(reports().size() == 1, qPrintable(reports().join(QLatin1Char('\n'))), kMediaTimeoutMs);
    QVERIFY2(reports().first().contains(QStringLiteral("asset=%1 source=native codec=snow err=")
                                            .arg(assetOf["snow"])), qPrintable(reports().first()));

    // (2) plays natively. Leaving the proxy, the seek is made in the new media, not in the old.
    pane.seekTo(2.5);
    QTRY_COMPARE_WITH_TIMEOUT(pane.pendingSeek(), -1.0, kMediaTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(pane.shownPort()->positionMs() / 1000.0 - 0.5) < 0.05,
                             kMediaTimeoutMs);
    const QString second = playThrough(2.5, 4.0);
    QVERIFY2(second.isEmpty(), qPrintable(second));
    QCOMPARE(pane.currentSource(), QUrl::fromLocalFile(ws.media[assetOf["h264"]].path).toString());

    // (3) fails with another codec: reported, and its ready proxy is played.
    const QString third = playThrough(4.5, 6.0);
    QVERIFY2(third.isEmpty(), qPrintable(third));
    QCOMPARE(pane.currentSource(), api.proxyUrl(assetOf["ffvhuff"]));
    QTRY_VERIFY2_WITH_TIMEOUT(reports().size() == 2, qPrintable(reports().join(QLatin1Char('\n'))), kMediaTimeoutMs);
    QVERIFY2(reports().last().contains(QStringLiteral("asset=%1 source=native codec=ffvhuff err=")
                                           .arg(assetOf["ffvhuff"])), qPrintable(reports().last()));
    QVERIFY(pane.overlay()->isHidden());
    QCOMPARE(pane.failedCodecs(), QSet<QString>({"snow", "ffvhuff"}));
}

// A new user's road: the demo workspace, a folder imported, and a clip an agent adds on the
// video track above the main track; with the playhead on it, the player shows that clip.
void TestPlayerPane::agentClipAboveMainTrackIsShown()
{
    QTemporaryDir wsDir;
    QTemporaryDir mediaDir;
    QVERIFY(wsDir.isValid() && mediaDir.isValid());
    QCOMPARE(QProcess::execute(qEnvironmentVariable("ZELKOR_SERVER_EXE"), {"-demo", wsDir.path()}), 0);
    const QString imported = mediaDir.filePath(QStringLiteral("my clip.mp4"));
    QVERIFY(QFile::copy(m_clipPath, imported));
    ServerProcess backend;
    QVERIFY2(backend.start(wsDir.path()), backend.stderrText().constData());
    const qsizetype demoAssets = backend.workspace().value("media").toObject().size();
    QCOMPARE(backend.post("/api/import/scan", {{"dir", mediaDir.path()}}).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(backend.workspace().value("media").toObject().size(), demoAssets + 1,
                              kMediaTimeoutMs);
    QString assetId;
    const WorkspaceDto afterImport = readWorkspace(backend.workspace());
    for (const MediaDto &m : afterImport.media) {
        if (m.path == imported)
            assetId = m.id;
    }
    QVERIFY(!assetId.isEmpty());
    const TimelineDto &demo = afterImport.timelines.value(QStringLiteral("tl1"));
    QVERIFY(demo.tracks.size() >= 2);
    const QString upperTrack = demo.tracks.first().id;  // above the main track
    QCOMPARE(demo.tracks.first().kind, QStringLiteral("video"));
    const QList<QJsonObject> results = backend.ops(
        {{{"id", "a1"}, {"type", "clip.add"}, {"timelineId", "tl1"}, {"trackId", upperTrack},
          {"sourceId", assetId}, {"start", 5.0}, {"dur", 1.5}, {"srcStart", 0.25}}},
        QStringLiteral("agent"));
    QCOMPARE(results.size(), 1);
    QVERIFY2(results.first().value("ok").toBool(), qPrintable(results.first().value("error").toString()));
    const QString added = results.first().value("clipIds").toArray().first().toString();

    const WorkspaceDto ws = readWorkspace(backend.workspace());
    const PlayerResolve r = resolveAt(&ws, QStringLiteral("tl1"), 5.5);
    QVERIFY(r.found);
    QCOMPARE(r.clipId, added);
    QCOMPARE(r.sourceId, assetId);

    BackendPane shown(backend);
    PlayerPane &pane = shown.pane;
    pane.setWorkspace(std::make_shared<const WorkspaceDto>(ws));
    pane.setTimeline(QStringLiteral("tl1"));
    pane.seekTo(1.0);  // on the main track first, with its media open
    QTRY_COMPARE_WITH_TIMEOUT(pane.pendingSeek(), -1.0, kMediaTimeoutMs);
    pane.seekTo(5.5);
    QCOMPARE(pane.currentSource(), QUrl::fromLocalFile(imported).toString());
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(pane.shownPort()->positionMs() / 1000.0 - 0.75) < 0.05,
                             kMediaTimeoutMs);
    QVERIFY(pane.overlay()->isHidden());
}

void TestPlayerPane::missingFileFailsAtOnce_data()
{
    QTest::addColumn<QString>("proxyState");
    QTest::addRow("no proxy: the message stays") << QString();
    QTest::addRow("ready proxy: played instead") << QStringLiteral("done");
}

// A file that is gone never reaches the media player, which would wait for it on this thread.
void TestPlayerPane::missingFileFailsAtOnce()
{
    QFETCH(QString, proxyState);
    const QString gone = m_dir.filePath(QStringLiteral("gone/moved away.mp4"));
    MediaDto asset;
    asset.id = QStringLiteral("gone");
    asset.path = gone;
    asset.codec = QStringLiteral("h264");
    asset.proxyState = proxyState;
    m_ws.media.insert(asset.id, asset);
    setClips({{0, 2 * S, 0, 1.0, "gone"}, {2 * S, 2 * S, 0, 1.0, "pattern"}});
    ReportRecorder recorder(m_backend.get());
    m_pane->setBackend(&recorder);

    m_pane->seekTo(0.5);
    const QString error = playertext::kMissingFile.arg(gone);
    if (proxyState.isEmpty()) {
        QVERIFY(noMediaSet());
        QVERIFY(!m_pane->overlay()->isHidden());
        QCOMPARE(m_pane->overlay()->text(), error);
    } else {
        QCOMPARE(m_pane->currentSource(), m_api->proxyUrl("gone"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pane->shownPort()->source(), QUrl(m_api->proxyUrl("gone")), kMediaTimeoutMs);
        QVERIFY(m_pane->overlay()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 0.5) < 0.05, kMediaTimeoutMs);
    }
    for (int i = 0; i < 2; ++i)
        QVERIFY(m_pane->port(i)->source() != QUrl::fromLocalFile(gone));
    // The same asset elsewhere is not reported again, and the other codec users still open natively.
    m_pane->seekTo(1.0);
    m_pane->seekTo(2.5);
    QCOMPARE(m_pane->currentSource(), QUrl::fromLocalFile(m_clipPath).toString());
    m_pane->seekTo(1.5);
    QVERIFY(m_pane->failedCodecs().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/api/clientlog").size(), 1, kMediaTimeoutMs);
    const QJsonObject report = m_server->requestsTo("/api/clientlog").first().json();
    QCOMPARE(report.value("level").toString(), QStringLiteral("ERROR"));
    QCOMPARE(report.value("message").toString(),
             playertext::kClientLogFailure.arg("gone", "h264", error));
    QCOMPARE(recorder.reports, QStringList{report.value("message").toString()});
}

// The media player decides once, as a load completes, whether the media can seek. A load that
// came out unseekable (here: the first answer refuses byte ranges; elsewhere a race in the
// player) is opened again, and the waiting seek is made in the media opened the second time.
void TestPlayerPane::unseekableLoadIsOpenedAgain()
{
    // Read front to back without seeking, the index must come before the media data.
    const QString streamable = m_dir.filePath(QStringLiteral("streamable.mp4"));
    QString error;
    // Data is copied without encoding, and "+faststart" moves the index to the front. The file is
    // made only if it is not there yet.
    QVERIFY2(QFile::exists(streamable)
                 || runFfmpeg({"-i", m_clipPath, "-c", "copy", "-movflags", "+faststart", streamable},
                              &error),
             qPrintable(error));
    QFile file(streamable);
    QVERIFY(file.open(QIODevice::ReadOnly));
    int proxyRequests = 0;
    m_server->setHandler([bytes = file.readAll(), &proxyRequests](const RecordedRequest &request) {
        if (request.path != QLatin1String("/api/media/proxy"))
            return ScriptedReply::json({});
        // The increment comes after the comparison, so only the first request falls through to the
        // answer without ranges; all later ones get slices.
        if (proxyRequests++ > 0)
            return byteRangeReply(bytes, request.header("Range"));
        ScriptedReply whole = ScriptedReply::raw(200, bytes, "video/mp4");
        whole.headers.append({QByteArray("Accept-Ranges"), QByteArray("none")});
        return whole;
    });
    MediaDto asset;
    asset.id = QStringLiteral("away");
    // The file does not exist, so the pane turns to the proxy within seekTo and no native load
    // takes part in this test.
    asset.path = m_dir.filePath(QStringLiteral("away/clip.mp4"));
    asset.codec = QStringLiteral("h264");
    asset.proxyState = QStringLiteral("done");
    m_ws.media.insert(asset.id, asset);
    setClips({{0, 3 * S, 0, 1.0, "away"}});

    m_pane->seekTo(1.5);
    QCOMPARE(m_pane->currentSource(), m_api->proxyUrl("away"));
    QTRY_COMPARE_WITH_TIMEOUT(m_pane->pendingSeek(), -1.0, kMediaTimeoutMs);
    // The waiting seek was done, and at least one more request came after the refused one, which
    // is what opening the media again requires.
    QVERIFY(proxyRequests >= 2);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(mediaPositionSec() - 1.5) < 0.05, kMediaTimeoutMs);
    // Opening the same proxy a second time must look like nothing to the user: same source, no
    // message.
    QCOMPARE(m_pane->currentSource(), m_api->proxyUrl("away"));
    QVERIFY(m_pane->overlay()->isHidden());
}

void TestPlayerPane::setTimelineDropsMediaAndOverlay()
{
    setClips({{0, 2 * S, 0, 1.0, "pattern"}});
    m_pane->seekTo(0.5);
    m_pane->togglePlay();
    m_pane->setTimeline(QStringLiteral("tl"));  // same timeline: nothing happens
    QVERIFY(m_pane->isPlaying());
    QVERIFY(!m_pane->currentSource().isEmpty());

    m_pane->setTimeline(QStringLiteral("other"));
    QVERIFY(!m_pane->isPlaying());
    QVERIFY(m_pane->currentSource().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(noMediaSet(), kMediaTimeoutMs);
    QVERIFY(m_pane->overlay()->isHidden());
    QCOMPARE(m_pane->playheadSeconds(), 0.5);
}

void TestPlayerPane::overlayFollowsResize()
{
    // Without clips each position is a gap, so the overlay is in use.
    setClips({});
    m_pane->seekTo(1.0);
    // The overlay leaves a margin of 16 on each side, so a 320 by 240 pane gives it 288 by 208.
    QCOMPARE(m_pane->overlay()->geometry(), QRect(16, 16, 320 - 32, 240 - 32));
    m_pane->resize(500, 300);
    // Resizing may reach the layout only through the event loop, so the new geometry is awaited.
    QTRY_COMPARE(m_pane->overlay()->geometry(), QRect(16, 16, 500 - 32, 300 - 32));
}

// Supplies main with the application object that widgets need and runs this one test class.
QTEST_MAIN(TestPlayerPane)
#include "tst_playerpane.moc"
