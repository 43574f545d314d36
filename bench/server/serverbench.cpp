// The stand-in backend end to end over loopback HTTP: clip.move throughput on a 1,000-clip timeline
// and the time to the first byte of the event stream with a 10 MB snapshot, each as a ratio to a
// baseline measured in the same run (a GET /healthz round trip; serialising the snapshot in-process).
#include "common/workspacegen.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kMainClips = 500;  // each with a linked sound clip: 1,000 clips
constexpr qsizetype kSnapshotBytes = 10 * 1000 * 1000;

QJsonObject clip(const QString& id, const QString& track, const QString& kind, qint64 start, const QString& link)
{
    return QJsonObject{{"id", id}, {"trackId", track}, {"sourceId", "m1"}, {"kind", kind}, {"label", "clip " + id},
                       {"color", ""}, {"linkId", link}, {"tlStart", start}, {"tlDur", 240000},
                       {"srcStart", 0}, {"speed", 1.0}};
}

QJsonObject thousandClipWorkspace()
{
    QJsonArray video, audio;
    for (int i = 0; i < kMainClips; ++i) {
        video.append(clip(QStringLiteral("v%1").arg(i), "v1", "video", i * 240000ll, QStringLiteral("a%1").arg(i)));
        audio.append(clip(QStringLiteral("a%1").arg(i), "a1", "audio", i * 240000ll, QStringLiteral("v%1").arg(i)));
    }
    const QJsonArray tracks{QJsonObject{{"id", "v1"}, {"name", "V1"}, {"kind", "video"}, {"clips", video}},
                            QJsonObject{{"id", "a1"}, {"name", "A1"}, {"kind", "audio"}, {"clips", audio}}};
    return QJsonObject{{"media", QJsonObject{{"m1", QJsonObject{{"id", "m1"}, {"duration", 1200000}}}}},
                       {"timelines", QJsonObject{{"tl", QJsonObject{{"id", "tl"}, {"fps", 25}, {"revision", 1}, {"tracks", tracks}}}}},
                       {"order", QJsonArray{"tl"}}};
}

const QJsonObject& bigSnapshot()
{
    static const QJsonObject snapshot = [] {
        zelkor::bench::WorkspaceGenOptions options;
        const QByteArray probe = zelkor::bench::generateWorkspaceJson(options);
        options.clipsPerTrack = int(options.clipsPerTrack * double(kSnapshotBytes) / double(probe.size()));
        return zelkor::bench::generateWorkspaceObject(options);
    }();
    return snapshot;
}

struct Backend {
    QTemporaryDir dir;
    ServerProcess process;
    bool ok = false;
    explicit Backend(const QJsonObject& snapshot)
    {
        ok = writeWorkspace(dir.path(), snapshot) && process.start(dir.path());
    }
};

Backend& smallBackend()
{
    static Backend b(thousandClipWorkspace());
    return b;
}

Backend& bigBackend()
{
    static Backend b(bigSnapshot());
    return b;
}

void healthz(benchmark::State& state)
{
    Backend& b = smallBackend();
    if (!b.ok)
        return state.SkipWithError("zelkor did not start");
    for (auto _ : state) {
        if (b.process.get("/healthz").status != 200)
            return state.SkipWithError("healthz failed");
    }
}
BENCHMARK(healthz)->Name("GET /healthz")->Unit(benchmark::kMicrosecond)->UseRealTime();

void clipMove(benchmark::State& state)
{
    Backend& b = smallBackend();
    if (!b.ok)
        return state.SkipWithError("zelkor did not start");
    int i = 0;
    for (auto _ : state) {
        const QJsonObject op{{"id", QStringLiteral("op%1").arg(i)}, {"type", "clip.move"}, {"timelineId", "tl"},
                             {"clipId", QStringLiteral("v%1").arg(i % kMainClips)},
                             {"start", double((i * 7919) % (kMainClips * 2))}};
        ++i;
        if (!b.process.ops({op}).value(0).value("ok").toBool())
            return state.SkipWithError("clip.move refused");
    }
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(clipMove)->Name("clip.move, 1000 clips")->Unit(benchmark::kMicrosecond)->UseRealTime();

void serialize(benchmark::State& state)
{
    const QJsonObject& snapshot = bigSnapshot();
    qsizetype bytes = 0;
    for (auto _ : state) {
        bytes = QJsonDocument(snapshot).toJson(QJsonDocument::Compact).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(serialize)->Name("serialise snapshot in-process")->Unit(benchmark::kMillisecond)->UseRealTime();

// Opens the stream right after a change, so the snapshot is serialised for this client.
void firstByte(benchmark::State& state)
{
    Backend& b = bigBackend();
    if (!b.ok)
        return state.SkipWithError("zelkor did not start");
    QNetworkAccessManager nam;
    for (auto _ : state) {
        state.PauseTiming();
        b.process.post("/api/messages", {{"author", "agent"}, {"text", "bench"}});
        state.ResumeTiming();
        QNetworkRequest req(b.process.url("/api/events"));
        req.setRawHeader("Accept", "text/event-stream");
        QNetworkReply* reply = nam.get(req);
        QSignalSpy spy(reply, &QNetworkReply::readyRead);
        if (!spy.wait(60000))
            return state.SkipWithError("no stream bytes");
        state.PauseTiming();
        reply->abort();
        delete reply;
        state.ResumeTiming();
    }
}
BENCHMARK(firstByte)->Name("event stream first byte, 10 MB")->Unit(benchmark::kMillisecond)->UseRealTime();

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                m_realSeconds[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double seconds(const std::string& name) const
    {
        const auto it = m_realSeconds.find(name);
        return it == m_realSeconds.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_realSeconds;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("ZELKOR_SERVER_EXE"))
        qputenv("ZELKOR_SERVER_EXE", ZELKOR_SERVER_EXE_PATH);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double health = reporter.seconds("GET /healthz");
    const double move = reporter.seconds("clip.move, 1000 clips");
    const double ser = reporter.seconds("serialise snapshot in-process");
    const double ttfb = reporter.seconds("event stream first byte, 10 MB");
    if (health > 0 && move > 0)
        std::printf("clip.move over HTTP: %.0f ops/s (%.0f us each), %.2f x a GET /healthz round trip (%.0f us)\n",
                    1.0 / move, move * 1e6, move / health, health * 1e6);
    if (ser > 0 && ttfb > 0)
        std::printf("event stream first byte with a %.1f MB snapshot: %.1f ms, %.2f x serialising it in-process (%.1f ms)\n",
                    QJsonDocument(bigSnapshot()).toJson(QJsonDocument::Compact).size() / 1e6, ttfb * 1e3, ttfb / ser, ser * 1e3);
    benchmark::Shutdown();
    return 0;
}
