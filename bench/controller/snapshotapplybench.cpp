#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "common/workspacegen.h"
#include "model/reader.h"
#include "session/workspacesession.h"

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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

// An agent's POST /api/ops against the stand-in backend until the whole window has applied the
// streamed snapshot, with a 1 ms timer on the GUI thread recording the longest gap between its
// ticks: the longest time the window could not answer input. Its baseline, measured in the same
// run, is reading the same snapshot's bytes with the snapshot reader alone.
namespace {

using namespace zelkor;

constexpr int kTimeoutMs = 120000;
constexpr int kSettleMs = 150;  // after the apply: paints and deferred deletes land inside the window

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

bool writeWorkspace(const QString &dir, const QByteArray &snapshot)
{
    if (!QDir().mkpath(dir + "/.zelkor/tasks"))
        return false;
    const QJsonObject task{{"id", "k1"}, {"name", "bench"}, {"status", "active"},
                           {"createdAt", "2026-01-01T00:00:00Z"}};
    QFile index(dir + "/.zelkor/index.json");
    QFile snap(dir + "/.zelkor/tasks/k1.json");
    return index.open(QIODevice::WriteOnly)
        && index.write(QJsonDocument(QJsonObject{{"active", "k1"}, {"tasks", QJsonArray{task}}}).toJson()) > 0
        && snap.open(QIODevice::WriteOnly) && snap.write(snapshot) == snapshot.size();
}

template <typename F> bool waitFor(F done, int timeoutMs = kTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest gap between ticks of a 1 ms timer on the GUI thread while armed.
class BlockMeter : public QObject {
public:
    BlockMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void arm()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double disarmMs()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        return double(std::max(m_longest, now - m_last)) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The agent: a network client of its own on a thread of its own, as an external process would be.
class Agent : public QObject {
public:
    void post(const QString &base, int n)
    {
        if (!m_net)
            m_net = new QNetworkAccessManager(this);
        QNetworkRequest req(QUrl(base + "/api/ops"));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QJsonObject op{{"id", QString("n%1").arg(n)}, {"type", "note.add"},
                             {"content", QString("agent note %1").arg(n)}};
        const QJsonObject body{{"author", "agent"}, {"operations", QJsonArray{op}}};
        QNetworkReply *reply = m_net->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

private:
    QNetworkAccessManager *m_net = nullptr;
};

class Rig {
public:
    bool start(const bench::WorkspaceGenOptions &options)
    {
        const QByteArray json = bench::generateWorkspaceJson(options);
        if (!m_dir.isValid() || !writeWorkspace(m_dir.path(), json))
            return false;
        m_server.start(serverExe(), {"-ws", m_dir.path(), "-addr", "127.0.0.1:0", "-headless", "-no-journal"});
        if (!m_server.waitForStarted(kTimeoutMs))
            return false;
        static const QRegularExpression re(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (m_address.isEmpty() && timer.elapsed() < kTimeoutMs && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(200);
            out += m_server.readAllStandardOutput();
            if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch())
                m_address = m.captured(1);
        }
        if (m_address.isEmpty())
            return false;
        qputenv("ORVEX_BACKEND", m_address.toUtf8());
        qputenv("ORVEX_NO_AUTOSTART", "1");
        m_app = std::make_unique<AppComposition>();
        m_app->window()->resize(1560, 900);
        m_app->window()->show();
        QObject::connect(m_app->session(), &WorkspaceSession::workspaceApplied, m_app->session(),
                         [this](const WorkspacePtr &ws) { m_notes = int(ws->notes.size()); });
        m_agent.moveToThread(&m_agentThread);
        m_agentThread.start();
        if (!waitFor([this] { return !m_app->session()->currentTimelineId().isEmpty(); }))
            return false;
        return fetchSnapshotBytes();
    }

    ~Rig()
    {
        m_agentThread.quit();
        m_agentThread.wait();
        m_app.reset();
        m_server.kill();
        m_server.waitForFinished();
    }

    // One agent edit: latency to the applied snapshot and the longest GUI-thread block, in ms.
    bool roundTrip(double *latencyMs, double *blockMs)
    {
        const int before = m_notes;
        const int n = ++m_posted;
        // The stream sends at most one snapshot per 100 ms; start each edit on a quiet stream.
        waitFor([] { return false; }, 150);
        QElapsedTimer timer;
        m_meter.arm();
        timer.start();
        QMetaObject::invokeMethod(&m_agent, [this, n] { m_agent.post(m_address, n); });
        if (!waitFor([&] { return m_notes > before; }))
            return false;
        *latencyMs = double(timer.nsecsElapsed()) / 1e6;
        waitFor([] { return false; }, kSettleMs);
        *blockMs = m_meter.disarmMs();
        return true;
    }

    const QByteArray &snapshotBytes() const { return m_bytes; }

    int clips() const
    {
        int n = 0;
        for (const TimelineDto &tl : m_app->session()->current()->timelines) {
            for (const TrackDto &track : tl.tracks)
                n += int(track.clips.size());
        }
        return n;
    }

private:
    // The snapshot exactly as the backend serves it, for the reader-alone baseline.
    bool fetchSnapshotBytes()
    {
        QNetworkAccessManager net;
        QNetworkReply *reply = net.get(QNetworkRequest(QUrl(m_address + "/api/workspace")));
        if (!waitFor([reply] { return reply->isFinished(); }))
            return false;
        m_bytes = reply->readAll();
        delete reply;
        return !m_bytes.isEmpty();
    }

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_address;
    std::unique_ptr<AppComposition> m_app;
    QThread m_agentThread;
    Agent m_agent;
    BlockMeter m_meter;
    QByteArray m_bytes;
    int m_notes = 0;
    int m_posted = 0;
};

bench::WorkspaceGenOptions optionsFor(int clips)
{
    bench::WorkspaceGenOptions o;  // 100 timelines x 3 tracks x 200 clips = 60,000
    o.clipsPerTrack = std::max(1, clips / (o.timelines * o.tracksPerTimeline));
    if (clips <= 2000) {
        o.timelines = 10;
        o.tracksPerTimeline = 2;
        o.clipsPerTrack = clips / 20;
        o.notes = 100;
        o.messages = 100;
        o.media = 30;
        o.groups = 2;
        o.issues = 5;
        o.selections = 5;
    }
    return o;
}

// One client at a time: each installs its key filter on the application.
std::unique_ptr<Rig> g_rig;
int g_rigClips = 0;
std::map<int, double> g_blockMs;  // per size: the longest block over all rounds

Rig *rigFor(int clips)
{
    if (g_rig && g_rigClips == clips)
        return g_rig.get();
    g_rig.reset();
    auto rig = std::make_unique<Rig>();
    if (!rig->start(optionsFor(clips)))
        return nullptr;
    std::printf("workspace of %d clips, snapshot %.1f MB\n", rig->clips(), rig->snapshotBytes().size() / 1e6);
    g_rig = std::move(rig);
    g_rigClips = clips;
    return g_rig.get();
}

void agentEditApplied(benchmark::State &state)
{
    const int clips = int(state.range(0));
    Rig *rig = rigFor(clips);
    if (!rig) {
        state.SkipWithError("the stand-in backend (ZELKOR_SERVER_EXE) or the client did not start");
        return;
    }
    std::vector<double> blocks;
    for (auto _ : state) {
        double latency = 0;
        double block = 0;
        if (!rig->roundTrip(&latency, &block)) {
            state.SkipWithError("the edit did not come back");
            return;
        }
        blocks.push_back(block);
        state.SetIterationTime(latency / 1000);
    }
    std::sort(blocks.begin(), blocks.end());
    state.counters["guiBlockMedianMs"] = blocks[blocks.size() / 2];
    state.counters["guiBlockMaxMs"] = blocks.back();
    g_blockMs[clips] = blocks[blocks.size() / 2];
}
BENCHMARK(agentEditApplied)->Arg(2000)->Arg(20000)->Arg(60000)->UseManualTime()->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// The same snapshot's bytes read by the reader alone, as the worker thread does.
void readerAlone(benchmark::State &state)
{
    Rig *rig = rigFor(int(state.range(0)));
    if (!rig) {
        state.SkipWithError("no snapshot");
        return;
    }
    const QByteArray bytes = rig->snapshotBytes();
    for (auto _ : state) {
        WorkspacePtr ws = readWorkspaceJson(bytes);
        benchmark::DoNotOptimize(ws);
    }
}
BENCHMARK(readerAlone)->Arg(60000)->Iterations(9)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                m_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ms(const std::string &prefix) const
    {
        for (const auto &[name, value] : m_ms) {
            if (name.rfind(prefix, 0) == 0)
                return value;
        }
        return 0;
    }

private:
    std::map<std::string, double> m_ms;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double readMs = reporter.ms("readerAlone/60000");
    for (const auto &[clips, block] : g_blockMs)
        std::printf("%d clips: longest GUI-thread block per streamed snapshot %.1f ms (median of rounds%s)\n",
                    clips, block, clips == 60000 ? ", goal <= 16" : "");
    const double latency = reporter.ms("agentEditApplied/60000");
    if (latency > 0 && readMs > 0)
        std::printf("60,000 clips: agent POST -> applied %.1f ms; reader alone %.1f ms; ratio %.2f\n",
                    latency, readMs, latency / readMs);
    if (readMs > 0 && g_blockMs.count(60000))
        std::printf("60,000 clips: GUI-thread block / reader alone %.2f\n", g_blockMs[60000] / readMs);
    benchmark::Shutdown();
    g_rig.reset();
    return 0;
}
