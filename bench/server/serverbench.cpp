// The stand-in backend end to end over loopback HTTP, each figure as a ratio to a baseline measured in
// the same run: clip.move throughput on a 1,000-clip timeline (against a GET /healthz round trip; with
// the journal against without it; inside a 16 MB workspace with a stream listener against alone), the
// first byte of the event stream with a 10 MB snapshot (against serialising it in-process), and an
// edit's way from the POST to the last byte of the streamed 60,000-clip snapshot (against memcpy).
#include "common/benchreport.h"
#include "common/workspacegen.h"
#include "serverprocess.h"
#include "streamsink.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kMainClips = 500;  // each with a linked sound clip: 1,000 clips
constexpr qsizetype kSnapshotBytes = 10 * 1000 * 1000;

// All clips share source m1 and one length of 240,000, so starts spaced by that length put them
// end to end.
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
        // Each pair shares a start and links both ways: v7 and a7 both start at 1,680,000, and
        // each names the other as its link.
        video.append(clip(QStringLiteral("v%1").arg(i), "v1", "video", i * 240000ll, QStringLiteral("a%1").arg(i)));
        audio.append(clip(QStringLiteral("a%1").arg(i), "a1", "audio", i * 240000ll, QStringLiteral("v%1").arg(i)));
    }
    const QJsonArray tracks{QJsonObject{{"id", "v1"}, {"name", "V1"}, {"kind", "video"}, {"clips", video}},
                            QJsonObject{{"id", "a1"}, {"name", "A1"}, {"kind", "audio"}, {"clips", audio}}};
    return QJsonObject{{"media", QJsonObject{{"m1", QJsonObject{{"id", "m1"}, {"duration", 1200000}}}}},
                       {"timelines", QJsonObject{{"tl", QJsonObject{{"id", "tl"}, {"fps", 25}, {"revision", 1}, {"tracks", tracks}}}}},
                       {"order", QJsonArray{"tl"}}};
}

// Generates a workspace with default options to learn its size, then scales the clips per track in
// proportion. If the default came to 16 MB, the factor would be 0.625 and 400 clips would become
// 250. Only the clip count is scaled, so the size is near the target rather than equal to it, and
// the report prints the real one.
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

// The generator's workspace (100 timelines of 600 clips, notes, messages, media: about 16 MB) with the
// 1,000-clip timeline added.
QJsonObject sixtyThousandClipWorkspace()
{
    QJsonObject ws = zelkor::bench::generateWorkspaceObject();
    const QJsonObject small = thousandClipWorkspace();
    QJsonObject timelines = ws.value("timelines").toObject();
    timelines.insert("tl", small.value("timelines").toObject().value("tl"));
    ws.insert("timelines", timelines);
    QJsonObject media = ws.value("media").toObject();
    media.insert("m1", small.value("media").toObject().value("m1"));
    ws.insert("media", media);
    QJsonArray order = ws.value("order").toArray();
    order.append("tl");
    ws.insert("order", order);
    return ws;
}

// One server process with its own workspace folder. The folder is declared first so that it is
// destroyed last, after the process object that uses it.
struct Backend {
    QTemporaryDir dir;
    ServerProcess process;
    bool ok = false;
    explicit Backend(const QJsonObject& snapshot, const QStringList& args = {})
    {
        // The workspace has to be on disk before the server starts, and a failed write skips the
        // start. Benchmarks check ok before they send anything.
        ok = writeWorkspace(dir.path(), snapshot) && process.start(dir.path(), args);
    }
};

// Started on first use and kept for the whole run, so edits made by one benchmark are still there
// for the next one that uses it.
Backend& smallBackend()
{
    static Backend b(thousandClipWorkspace());
    return b;
}

// The same workspace in a separate process and folder, so the journal switch is the only
// difference from the small backend.
Backend& unjournaledBackend()
{
    static Backend b(thousandClipWorkspace(), {"-no-journal"});
    return b;
}

Backend& largeBackend()
{
    static Backend b(sixtyThousandClipWorkspace());
    return b;
}

// Asking for the listener also starts the large backend, whose port it needs. As the backend is
// complete first, it is destroyed after the listener. Once made, the listener stays for the rest
// of the run.
StreamSink& largeListener()
{
    static StreamSink sink(largeBackend().process.port());
    return sink;
}

// Walks through the 500 video clips and gives them scattered starts: op 3 moves v3 to 23,757 %
// 1,000 = 757. Since 7919 shares no factor with 1,000, a start comes back only after 1,000
// operations. The product is an int, so i must not go above 271,181.
QJsonObject moveOp(int i)
{
    return QJsonObject{{"id", QStringLiteral("op%1").arg(i)}, {"type", "clip.move"}, {"timelineId", "tl"},
                       {"clipId", QStringLiteral("v%1").arg(i % kMainClips)},
                       {"start", double((i * 7919) % (kMainClips * 2))}};
}

// Sends one operation per request and waits for its answer, so the rate is that of a single client
// with no batching. An empty answer counts as a refusal, because value(0) then yields an object
// without "ok".
void moveLoop(benchmark::State& state, Backend& b)
{
    if (!b.ok)
        return state.SkipWithError("zelkor did not start");
    int i = 0;
    // The first edit after the start parses the timeline and lays out the snapshot's parts.
    b.process.ops({moveOp(i++)});
    for (auto _ : state) {
        if (!b.process.ops({moveOp(i++)}).value(0).value("ok").toBool())
            return state.SkipWithError("clip.move refused");
    }
    // The library divides a rate counter by the measured time, which turns the number of
    // iterations into operations per second.
    state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

Backend& bigBackend()
{
    static Backend b(bigSnapshot());
    return b;
}

// Asks the same process that clipMove edits, so the two figures differ by the work of the edit and
// not by the server they reach.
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
    moveLoop(state, smallBackend());
}
// Three repetitions of at least two seconds each; every one calls the function anew and so sends
// its untimed first edit again.
BENCHMARK(clipMove)->Name("clip.move, 1000 clips")->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2)->Repetitions(3);

void clipMoveUnjournaled(benchmark::State& state)
{
    moveLoop(state, unjournaledBackend());
}
BENCHMARK(clipMoveUnjournaled)->Name("clip.move, 1000 clips, no journal")->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2)->Repetitions(3);

void clipMoveInLargeWorkspace(benchmark::State& state)
{
    if (!largeBackend().ok)
        return state.SkipWithError("zelkor did not start");
    StreamSink& sink = largeListener();
    // The listener's first snapshot and the first one after an edit lay out the snapshot's parts;
    // the loop measures the steady state after them.
    StreamSink::Clock::time_point at;
    sink.waitBeyond(0, &at, 60000);
    // The count is read before the edit is sent. Read afterwards, it could already include the new
    // snapshot, and the wait would be for one that nothing triggers.
    const int warm = sink.snapshots();
    largeBackend().process.ops({moveOp(999)});
    sink.waitBeyond(warm, &at, 60000);
    const int before = sink.snapshots();
    moveLoop(state, largeBackend());
    // Shows how much streaming went on beside the edits. The untimed first edit in moveLoop falls
    // inside this span too.
    state.counters["snapshots streamed"] = double(sink.snapshots() - before);
}
BENCHMARK(clipMoveInLargeWorkspace)->Name("clip.move, 1000 clips in 16 MB, listener")->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2)->Repetitions(3);

// The in-process baseline for firstByte: the same object that the big backend was started with,
// written as compact JSON.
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
        // The change is posted while the timer is paused, so only opening the stream and waiting
        // for its first bytes are timed.
        b.process.post("/api/messages", {{"author", "agent"}, {"text", "bench"}});
        state.ResumeTiming();
        QNetworkRequest req(b.process.url("/api/events"));
        req.setRawHeader("Accept", "text/event-stream");
        QNetworkReply* reply = nam.get(req);
        // The spy is attached before control returns to the event loop, so the first readyRead
        // cannot slip by.
        QSignalSpy spy(reply, &QNetworkReply::readyRead);
        if (!spy.wait(60000))
            return state.SkipWithError("no stream bytes");
        state.PauseTiming();
        // An event stream has no end of its own, so the request is aborted; taking it down is not
        // timed.
        reply->abort();
        delete reply;
        state.ResumeTiming();
    }
}
BENCHMARK(firstByte)->Name("event stream first byte, 10 MB")->Unit(benchmark::kMillisecond)->UseRealTime();

// Fetched once, at the first call, and kept. Later edits do not change it, so the copy benchmark
// and the sizes in the report rest on the same bytes.
const QByteArray& largeSnapshotBytes()
{
    static const QByteArray bytes = largeBackend().process.get("/api/workspace").body;
    return bytes;
}

void copySnapshot(benchmark::State& state)
{
    const QByteArray& bytes = largeSnapshotBytes();
    // Allocated once outside the loop, so the figure is the copy and not the allocation.
    QByteArray target(bytes.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.constData(), size_t(bytes.size()));
        // Makes the compiler treat the copied bytes as used; without it the copy could be dropped,
        // as nothing reads the target.
        benchmark::ClobberMemory();
    }
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(copySnapshot)->Name("memcpy of the 60,000-clip snapshot")->Unit(benchmark::kMillisecond)->UseRealTime();

// The time of each edit, filled by postToLastByte and read by the report, because the library
// itself hands back only a mean.
std::vector<double> g_lastByteSeconds;

// Sorts its own copy and takes the upper middle value: of 30 edits, the sixteenth smallest. An
// empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// From sending an agent's move to the last byte of the snapshot that shows it, read by a listener.
// The mean includes the edits that meet a checkpoint being written; the median is the usual case.
void postToLastByte(benchmark::State& state)
{
    Backend& b = largeBackend();
    if (!b.ok)
        return state.SkipWithError("zelkor did not start");
    StreamSink& sink = largeListener();
    // Starts far above the numbers moveLoop begins with, as both send operations to the same
    // server and the number becomes the operation's id.
    int i = 100000;
    StreamSink::Clock::time_point end;
    // Two untimed edits, each waited for until its snapshot arrives, so that the first layout of
    // the snapshot is not part of the figures.
    for (int warm = 0; warm < 2; ++warm) {
        const int before = sink.snapshots();
        b.process.ops({moveOp(i++)}, QStringLiteral("agent"));
        sink.waitBeyond(before, &end, 60000);
    }
    // Keeps the median to the edits of the latest call if the benchmark runs more than once.
    g_lastByteSeconds.clear();
    for (auto _ : state) {
        // Snapshots go out at most every 100 ms; waiting that long keeps the coalescing out of the figure.
        QTest::qWait(150);
        // Read after the pause and before the POST: a late snapshot from the previous edit is then
        // already counted, and the wait below is for one that follows this edit.
        const int before = sink.snapshots();
        const auto start = StreamSink::Clock::now();
        if (!b.process.ops({moveOp(i++)}, QStringLiteral("agent")).value(0).value("ok").toBool())
            return state.SkipWithError("clip.move refused");
        if (!sink.waitBeyond(before, &end, 60000))
            return state.SkipWithError("no snapshot streamed");
        // Both ends are read from the sink's clock type, as time points of different clocks cannot
        // be subtracted.
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        g_lastByteSeconds.push_back(seconds);
    }
}
// Manual time takes only what SetIterationTime() reports, so the 150 ms pause before each edit is
// left out. The 30 iterations give the median its 30 values.
BENCHMARK(postToLastByte)->Name("POST to last streamed byte, 60,000 clips")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Has to be set before the first backend starts, which happens inside runBenchmarks(). A path
    // already in the environment takes precedence over the built-in one.
    if (qEnvironmentVariableIsEmpty("ZELKOR_SERVER_EXE"))
        qputenv("ZELKOR_SERVER_EXE", ZELKOR_SERVER_EXE_PATH);
    zelkor::bench::BenchmarkProgram program;
    // Each name must equal the one given at registration. Results come in seconds, so 0.0005 s for
    // a move prints as 2000 ops/s and 500 us, and against a 250 us health check as 2.00.
    program.report = [](const zelkor::bench::FigureReporter& reporter) {
        const double health = reporter.realSeconds("GET /healthz");
        const double move = reporter.realSeconds("clip.move, 1000 clips");
        const double unjournaled = reporter.realSeconds("clip.move, 1000 clips, no journal");
        const double crowded = reporter.realSeconds("clip.move, 1000 clips in 16 MB, listener");
        const double ser = reporter.realSeconds("serialise snapshot in-process");
        const double ttfb = reporter.realSeconds("event stream first byte, 10 MB");
        const double copy = reporter.realSeconds("memcpy of the 60,000-clip snapshot");
        const double lastByte = reporter.realSeconds("POST to last streamed byte, 60,000 clips");
        if (health > 0 && move > 0)
            std::printf("clip.move over HTTP: %.0f ops/s (%.0f us each), %.2f x a GET /healthz round trip (%.0f us)\n",
                        1.0 / move, move * 1e6, move / health, health * 1e6);
        // Throughput is the inverse of time, so the ratio is turned over: 400 us without the
        // journal and 500 us with it give 0.80. The line for the crowded workspace below works the
        // same way.
        if (move > 0 && unjournaled > 0)
            std::printf("clip.move with the journal: %.0f ops/s, %.2f x the throughput without it (%.0f ops/s)\n",
                        1.0 / move, unjournaled / move, 1.0 / unjournaled);
        if (move > 0 && crowded > 0)
            std::printf("clip.move on 1,000 clips inside a %.1f MB workspace with a stream listener: %.0f ops/s, "
                        "%.2f x the same timeline alone (%.0f ops/s)\n",
                        largeSnapshotBytes().size() / 1e6, 1.0 / crowded, move / crowded, 1.0 / move);
        if (ser > 0 && ttfb > 0)
            std::printf("event stream first byte with a %.1f MB snapshot: %.1f ms, %.2f x serialising it in-process (%.1f ms)\n",
                        QJsonDocument(bigSnapshot()).toJson(QJsonDocument::Compact).size() / 1e6, ttfb * 1e3, ttfb / ser, ser * 1e3);
        // Stays 0 if postToLastByte recorded nothing; the test on its mean keeps the line from
        // being printed then.
        const double lastByteMedian = median(g_lastByteSeconds);
        if (copy > 0 && lastByte > 0)
            std::printf("POST to the last byte of the streamed %.1f MB snapshot (60,000 clips): median %.1f ms "
                        "(mean %.1f ms over %zu edits), median %.1f x memcpy of it (%.2f ms)\n",
                        largeSnapshotBytes().size() / 1e6, lastByteMedian * 1e3, lastByte * 1e3, g_lastByteSeconds.size(),
                        lastByteMedian / copy, copy * 1e3);
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
