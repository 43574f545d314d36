#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "common/benchreport.h"
#include "controller/agentchangescontroller.h"
#include "timeline/timelinecanvas.h"
#include "common/standin.h"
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
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>

// An agent's POST /api/ops against the stand-in backend until the whole window has applied the
// streamed snapshot, with a 1 ms timer on the GUI thread recording the longest gap between its
// ticks: the longest time the window could not answer input. On a machine busy with other work
// that gap also holds the time the thread waited for a core, so the longest single event
// delivery on the GUI thread is also measured in that thread's CPU time. The baseline, measured
// in the same run, is reading the same snapshot's bytes with the snapshot reader alone.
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

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Times every outermost event delivery on the GUI thread in that thread's CPU time (notify runs
// for the events of every thread; only the GUI thread's count).
class MeteredApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (m_depth++ > 0 || !m_armed) {
            const bool done = QApplication::notify(receiver, event);
            --m_depth;
            return done;
        }
        const qint64 start = threadCpuNs();
        const int type = event->type();
        QByteArray who = receiver->metaObject()->className();
        if (auto *reply = qobject_cast<QNetworkReply *>(receiver))
            who += " " + reply->url().toEncoded();
        const bool done = QApplication::notify(receiver, event);
        const qint64 spent = threadCpuNs() - start;
        if (spent > m_longestNs) {
            m_longestNs = spent;
            m_longestWhat = who + " event " + QByteArray::number(type);
        }
        --m_depth;
        return done;
    }
    void arm()
    {
        m_longestNs = 0;
        m_armed = true;
    }
    double disarmMs()
    {
        m_armed = false;
        if (qEnvironmentVariableIsSet("BENCH_NAME_BLOCKS"))
            std::fprintf(stderr, "longest delivery: %s\n", m_longestWhat.constData());
        return double(m_longestNs) / 1e6;
    }

private:
    int m_depth = 0;
    bool m_armed = false;
    qint64 m_longestNs = 0;
    QByteArray m_longestWhat;
};

MeteredApplication *meteredApp()
{
    return static_cast<MeteredApplication *>(QCoreApplication::instance());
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

    void trim(const QString &base, int n, const QString &timelineId, const QString &clipId, double dur, double srcStart)
    {
        if (!m_net)
            m_net = new QNetworkAccessManager(this);
        QNetworkRequest req(QUrl(base + "/api/ops"));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QJsonObject op{{"id", QString("t%1").arg(n)}, {"type", "clip.trim"}, {"timelineId", timelineId},
                             {"clipId", clipId}, {"dur", dur}, {"srcStart", srcStart}};
        const QJsonObject body{{"author", "agent"}, {"operations", QJsonArray{op}}};
        QNetworkReply *reply = m_net->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

private:
    QNetworkAccessManager *m_net = nullptr;
};

// Tells when the canvas has painted: the first event handled after a paint event is after it.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && m_armed) {
            m_armed = false;
            QTimer::singleShot(0, this, [this] { m_painted = true; });
        }
        return false;
    }
    void arm()
    {
        m_armed = true;
        m_painted = false;
    }
    bool painted() const { return m_painted; }

private:
    bool m_armed = false;
    bool m_painted = false;
};

class Rig {
public:
    bool start(const bench::WorkspaceGenOptions &options)
    {
        const QByteArray json = bench::generateWorkspaceJson(options);
        if (!m_dir.isValid() || !bench::writeStandInWorkspace(m_dir.path(), json))
            return false;
        m_address = bench::startStandIn(m_server, serverExe(),
                                        {"-ws", m_dir.path(), "-addr", "127.0.0.1:0", "-headless", "-no-journal"}, kTimeoutMs);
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

    // One agent edit: latency to the applied snapshot and the longest GUI-thread block, in ms
    // (wall clock between timer ticks; CPU time of one event delivery).
    bool roundTrip(double *latencyMs, double *blockMs, double *blockCpuMs)
    {
        const int before = m_notes;
        const int n = ++m_posted;
        // The stream sends at most one snapshot per 100 ms; start each edit on a quiet stream.
        waitFor([] { return false; }, 150);
        QElapsedTimer timer;
        m_meter.arm();
        meteredApp()->arm();
        timer.start();
        QMetaObject::invokeMethod(&m_agent, [this, n] { m_agent.post(m_address, n); });
        if (!waitFor([&] { return m_notes > before; }))
            return false;
        *latencyMs = double(timer.nsecsElapsed()) / 1e6;
        waitFor([] { return false; }, kSettleMs);
        *blockMs = m_meter.disarmMs();
        *blockCpuMs = meteredApp()->disarmMs();
        return true;
    }

    // An agent trims a clip of the viewed timeline: latency until the window has applied the
    // snapshot and the canvas has painted it, with the agents' changes recorded and shown or not.
    bool trimShown(bool highlights, double *latencyMs)
    {
        m_app->agentChanges()->setRecording(highlights);
        if (!m_watch)
            m_watch = std::make_unique<PaintWatch>(m_app->window()->canvas());
        const WorkspacePtr ws = m_app->session()->current();
        const QString tlId = m_app->session()->currentTimelineId();
        const TimelineDto tl = ws->timelines.value(tlId);
        const ClipDto *target = nullptr;
        for (const TrackDto &t : tl.tracks)
            if (t.kind == QLatin1String("audio") && !t.clips.isEmpty())
                target = &t.clips.first();
        if (!target)
            return false;
        const QString clipId = target->id.toString();
        const qint64 frame = kTicksPerSecond / 25;
        // Alternate between the length it has and five frames less.
        const qint64 want = (m_trims % 2 == 0) ? target->tlDur - 5 * frame : target->tlDur + 5 * frame;
        const double srcStart = ticksToSeconds(target->srcStart);
        const int n = ++m_trims;
        waitFor([] { return false; }, 150);
        const auto shows = [&] {
            const WorkspacePtr now = m_app->session()->current();
            for (const TrackDto &t : now->timelines.value(tlId).tracks)
                for (const ClipDto &c : t.clips)
                    if (c.id == clipId)
                        return c.tlDur == want;
            return false;
        };
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(&m_agent, [=, this] {
            m_agent.trim(m_address, n, tlId, clipId, ticksToSeconds(want), srcStart);
        });
        if (!waitFor(shows))
            return false;
        m_watch->arm();
        m_app->window()->canvas()->update();
        if (!waitFor([this] { return m_watch->painted(); }))
            return false;
        *latencyMs = double(timer.nsecsElapsed()) / 1e6;
        return true;
    }

    // The same meters over a quiet window of the given length: what the machine's other load
    // alone does to the timer's gaps.
    void idleRound(int ms, double *blockMs, double *blockCpuMs)
    {
        m_meter.arm();
        meteredApp()->arm();
        waitFor([] { return false; }, ms);
        *blockMs = m_meter.disarmMs();
        *blockCpuMs = meteredApp()->disarmMs();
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
    int m_trims = 0;
    std::unique_ptr<PaintWatch> m_watch;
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
std::map<int, double> g_blockMs;     // per size: median over rounds of the longest timer gap
std::map<int, double> g_blockCpuMs;  // per size: median over rounds of the longest delivery, CPU time
std::map<int, double> g_idleGapMs;   // per size: median longest timer gap over quiet windows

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
    std::vector<double> cpuBlocks;
    std::vector<double> idleGaps;
    for (auto _ : state) {
        double latency = 0;
        double block = 0;
        double cpuBlock = 0;
        if (!rig->roundTrip(&latency, &block, &cpuBlock)) {
            state.SkipWithError("the edit did not come back");
            return;
        }
        blocks.push_back(block);
        cpuBlocks.push_back(cpuBlock);
        state.SetIterationTime(latency / 1000);
        double idleGap = 0;
        double idleCpu = 0;
        state.PauseTiming();
        rig->idleRound(int(latency) + kSettleMs, &idleGap, &idleCpu);
        state.ResumeTiming();
        idleGaps.push_back(idleGap);
    }
    std::sort(idleGaps.begin(), idleGaps.end());
    g_idleGapMs[clips] = idleGaps[idleGaps.size() / 2];
    std::sort(blocks.begin(), blocks.end());
    std::sort(cpuBlocks.begin(), cpuBlocks.end());
    state.counters["gapMedianMs"] = blocks[blocks.size() / 2];
    state.counters["gapMaxMs"] = blocks.back();
    state.counters["cpuBlockMedianMs"] = cpuBlocks[cpuBlocks.size() / 2];
    state.counters["cpuBlockMaxMs"] = cpuBlocks.back();
    g_blockMs[clips] = blocks[blocks.size() / 2];
    g_blockCpuMs[clips] = cpuBlocks[cpuBlocks.size() / 2];
}
BENCHMARK(agentEditApplied)->Arg(2000)->Arg(20000)->Arg(60000)->UseManualTime()->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// An agent's trim until applied and painted, with the agents' changes shown and without; rounds
// of the two alternate so that both meet the same machine.
std::map<int, double> g_shownMs;  // highlights 0/1 -> median latency
void agentTrimShown(benchmark::State &state)
{
    Rig *rig = rigFor(int(state.range(0)));
    if (!rig) {
        state.SkipWithError("the stand-in backend (ZELKOR_SERVER_EXE) or the client did not start");
        return;
    }
    std::vector<double> with, without;
    for (auto _ : state) {
        for (const bool highlights : {false, true}) {
            double ms = 0;
            if (!rig->trimShown(highlights, &ms)) {
                state.SkipWithError("the trim did not come back");
                return;
            }
            (highlights ? with : without).push_back(ms);
        }
        state.SetIterationTime(with.back() / 1000);
    }
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    g_shownMs[1] = with[with.size() / 2];
    g_shownMs[0] = without[without.size() / 2];
}
BENCHMARK(agentTrimShown)->Arg(60000)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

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

} // namespace

int main(int argc, char **argv)
{
    zelkor::bench::defaultToOffscreen();
    MeteredApplication app(argc, argv);
    zelkor::bench::BenchmarkProgram program;
    program.report = [](const zelkor::bench::FigureReporter &reporter) {
        const double readMs = reporter.realTime("readerAlone/60000");
        const double readCpuMs = reporter.cpuTime("readerAlone/60000");
        for (const auto &[clips, block] : g_blockMs)
            std::printf("%d clips: longest GUI-thread block per streamed snapshot: one event delivery %.1f ms CPU%s; "
                        "timer gap %.1f ms, %.2f x the gap of a quiet window of the same length (medians of rounds)\n",
                        clips, g_blockCpuMs[clips], clips == 60000 ? " (goal <= 16)" : "", block,
                        g_idleGapMs[clips] > 0 ? block / g_idleGapMs[clips] : 0.0);
        const double latency = reporter.realTime("agentEditApplied/60000");
        if (latency > 0 && readMs > 0)
            std::printf("60,000 clips: agent POST -> applied %.1f ms; reader alone %.1f ms (%.1f ms CPU); "
                        "ratio %.2f\n", latency, readMs, readCpuMs, latency / readMs);
        if (g_shownMs.count(0) && g_shownMs[0] > 0)
            std::printf("60,000 clips: agent trim -> applied and painted %.1f ms with the agents' changes shown, %.1f ms "
                        "without; ratio %.2f (goal <= 1.1, medians)\n",
                        g_shownMs[1], g_shownMs[0], g_shownMs[1] / g_shownMs[0]);
        if (readCpuMs > 0 && g_blockCpuMs.count(60000))
            std::printf("60,000 clips: longest GUI-thread delivery / reader alone, CPU time: %.3f\n",
                        g_blockCpuMs[60000] / readCpuMs);
    };
    const int status = zelkor::bench::runBenchmarks(argc, argv, program);
    g_rig.reset();
    return status;
}
