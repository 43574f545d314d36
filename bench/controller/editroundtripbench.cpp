#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "common/benchreport.h"
#include "common/standin.h"
#include "common/workspacegen.h"
#include "controller/messagelogcontroller.h"
#include "model/reader.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

// The edit round trip through the stand-in backend: key S pressed, the split posted, applied by
// the backend, streamed back, applied by the client and painted. Its baseline, measured in the
// same run, is what any round trip of that snapshot must pay at least: the backend serialising
// the snapshot and the client parsing and reading it.
namespace {

using namespace zelkor;

constexpr int kTimeoutMs = 60000;

QString serverExe()
{
    const QString fromEnv = qEnvironmentVariable("ZELKOR_SERVER_EXE");
    if (!fromEnv.isEmpty())
        return fromEnv;
#ifdef ZELKOR_SERVER_EXE_PATH
    return QStringLiteral(ZELKOR_SERVER_EXE_PATH);
#else
    return QStringLiteral("zelkor");
#endif
}

// The stand-in backend with one generated workspace, and the whole client connected to it.
class Rig {
public:
    bool start(const bench::WorkspaceGenOptions &options)
    {
        const QByteArray json = bench::generateWorkspaceJson(options);
        if (!m_dir.isValid() || !bench::writeStandInWorkspace(m_dir.path(), json))
            return false;
        const QString address = bench::startStandIn(m_server, serverExe(),
                                        {"-ws", m_dir.path(), "-addr", "127.0.0.1:0", "-headless"}, kTimeoutMs);
        if (address.isEmpty())
            return false;
        m_address = address;
        qputenv("ORVEX_BACKEND", address.toUtf8());
        qputenv("ORVEX_NO_AUTOSTART", "1");
        m_app = std::make_unique<AppComposition>();
        m_app->window()->resize(1560, 900);
        m_app->window()->show();
        return waitFor([this] { return !session()->currentTimelineId().isEmpty(); });
    }

    ~Rig()
    {
        m_app.reset();
        m_server.kill();
        m_server.waitForFinished();
    }

    template <typename F> static bool waitFor(F done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > kTimeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    WorkspaceSession *session() const { return m_app->session(); }
    TimelineCanvas *canvas() const { return m_app->window()->canvas(); }

    qint32 viewedRevision() const
    {
        const WorkspacePtr ws = session()->current();
        return ws ? ws->timelines.value(session()->currentTimelineId()).revision : -1;
    }

    // Puts the playhead in the middle of the viewed timeline's longest clip and selects it.
    bool aimAtLongestClip()
    {
        const WorkspacePtr ws = session()->current();
        const TimelineDto tl = ws->timelines.value(session()->currentTimelineId());
        const ClipDto *best = nullptr;
        for (const TrackDto &track : tl.tracks) {
            for (const ClipDto &clip : track.clips) {
                if (!best || clip.tlDur > best->tlDur)
                    best = &clip;
            }
        }
        if (!best || best->tlDur < 2 * kTicksPerSecond / 25)
            return false;
        canvas()->selectClips({best->id.toString()}, best->id.toString());
        canvas()->setPlayhead(ticksToSeconds(best->tlStart + best->tlDur / 2), false);
        return true;
    }

    // One round trip; the time from the key press to the painted frame, in seconds.
    double roundTrip()
    {
        if (!aimAtLongestClip())
            return -1;
        const qint32 before = viewedRevision();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(canvas(), Qt::Key_S);
        if (!waitFor([&] { return viewedRevision() > before; })) {
            const QStringList log = m_app->messageLog()->lines();
            for (qsizetype i = std::max<qsizetype>(0, log.size() - 3); i < log.size(); ++i)
                std::fprintf(stderr, "log: %s\n", qPrintable(log.at(i)));
            return -1;
        }
        canvas()->repaint();
        return double(timer.nsecsElapsed()) / 1e9;
    }

    // The snapshot exactly as the stand-in serves and streams it.
    QByteArray servedSnapshot() const
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(m_address + "/api/workspace")));
        if (!waitFor([reply] { return reply->isFinished(); }))
            return {};
        const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return body;
    }

    int workspaceClips() const
    {
        int n = 0;
        for (const TimelineDto &tl : session()->current()->timelines) {
            for (const TrackDto &track : tl.tracks)
                n += int(track.clips.size());
        }
        return n;
    }

private:
    QTemporaryDir m_dir;
    QString m_address;
    QProcess m_server;
    std::unique_ptr<AppComposition> m_app;
};

// One client at a time: each installs its key filter on the application, and the newest
// filter would take the keys meant for another client's canvas.
std::unique_ptr<Rig> g_rig;
int g_rigClips = 0;
QByteArray g_servedLarge;  // the large workspace as the stand-in served it, once it ran
QJsonObject g_largeSnapshot;

bench::WorkspaceGenOptions optionsFor(int clips)
{
    bench::WorkspaceGenOptions o;
    if (clips <= 2000) {
        o.timelines = 10;
        o.tracksPerTimeline = 2;
        o.clipsPerTrack = 100;
        o.notes = 100;
        o.messages = 100;
        o.media = 30;
        o.groups = 2;
        o.issues = 5;
        o.selections = 5;
    }
    return o;
}

Rig *rigFor(int clips)
{
    if (g_rig && g_rigClips == clips)
        return g_rig.get();
    g_rig.reset();
    auto rig = std::make_unique<Rig>();
    if (!rig->start(optionsFor(clips)))
        return nullptr;
    std::printf("workspace of %d clips, viewed timeline %s\n", rig->workspaceClips(),
                qPrintable(rig->session()->currentTimelineId()));
    if (clips > 2000 && g_servedLarge.isEmpty())
        g_servedLarge = rig->servedSnapshot();
    g_rig = std::move(rig);
    g_rigClips = clips;
    return g_rig.get();
}

void editRoundTrip(benchmark::State &state)
{
    Rig *rig = rigFor(int(state.range(0)));
    if (!rig) {
        state.SkipWithError("the stand-in backend (ZELKOR_SERVER_EXE) or the client did not start");
        return;
    }
    for (auto _ : state) {
        const double seconds = rig->roundTrip();
        if (seconds < 0) {
            state.SkipWithError("the edit did not come back");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(editRoundTrip)->Arg(60000)->Arg(2000)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// The baselines work on the snapshot the stand-in served when the round trip ran; run alone,
// on the generated one.
const QJsonObject &largeSnapshot()
{
    if (g_largeSnapshot.isEmpty()) {
        const QByteArray bytes = g_servedLarge.isEmpty() ? bench::generateWorkspaceJson(optionsFor(60000))
                                                         : g_servedLarge;
        g_largeSnapshot = QJsonDocument::fromJson(bytes).object();
    }
    return g_largeSnapshot;
}

// What the backend pays to serialise the whole snapshot it streams, written afresh (compact).
void serialise(benchmark::State &state)
{
    largeSnapshot();
    for (auto _ : state) {
        QByteArray bytes = QJsonDocument(g_largeSnapshot).toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(serialise)->Name("backendSerialise")->Unit(benchmark::kMillisecond)->Iterations(12);

// What the client pays to parse and read it, as the API client does with a streamed snapshot.
void parseAndRead(benchmark::State &state)
{
    const QByteArray bytes = QJsonDocument(largeSnapshot()).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        WorkspacePtr ws = readWorkspaceJson(bytes);
        benchmark::DoNotOptimize(ws);
    }
}
BENCHMARK(parseAndRead)->Name("clientParseAndRead")->Unit(benchmark::kMillisecond)->Iterations(12);

} // namespace

int main(int argc, char **argv)
{
    zelkor::bench::defaultToOffscreen();
    QApplication app(argc, argv);
    zelkor::bench::BenchmarkProgram program;
    program.report = [](const zelkor::bench::FigureReporter &reporter) {
        const double large = reporter.realTime("editRoundTrip/60000");
        const double small = reporter.realTime("editRoundTrip/2000");
        const double serialiseMs = reporter.realTime("backendSerialise");
        const double readMs = reporter.realTime("clientParseAndRead");
        if (large > 0 && serialiseMs + readMs > 0)
            std::printf("60,000 clips: round trip %.1f ms; serialise %.1f ms + parse and read %.1f ms; "
                        "ratio %.2f (goal <= 1.5)\n",
                        large, serialiseMs, readMs, large / (serialiseMs + readMs));
        if (small > 0)
            std::printf("2,000 clips: round trip %.1f ms\n", small);
        QFile loadavg(QStringLiteral("/proc/loadavg"));
        if (loadavg.open(QIODevice::ReadOnly))
            std::printf("load average: %s", loadavg.readLine().constData());
    };
    const int status = zelkor::bench::runBenchmarks(argc, argv, program);
    g_rig.reset();
    return status;
}
