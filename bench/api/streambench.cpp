#include "api/apiclient.h"
#include "api/eventstreamparser.h"
#include "common/benchreport.h"
#include "common/workspacegen.h"
#include "model/reader.h"
#include "support/scriptedserver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QThread>

#include <benchmark/benchmark.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

// A snapshot event arriving over loopback in 16 KB pieces, as a ratio to parsing and
// reading the same bytes directly. The server runs on a thread of its own, as the backend
// would in a process of its own.
namespace {

constexpr qsizetype kChunk = 16 * 1024;
constexpr qsizetype kTargetBytes = 20 * 1000 * 1000;

const QByteArray &snapshotBytes()
{
    static const QByteArray bytes = [] {
        zelkor::bench::WorkspaceGenOptions options;
        QByteArray json = zelkor::bench::generateWorkspaceJson(options);
        // Scale the clip count until the snapshot reaches the target size.
        options.clipsPerTrack = int(options.clipsPerTrack * double(kTargetBytes) / double(json.size()));
        return zelkor::bench::generateWorkspaceJson(options);
    }();
    return bytes;
}

const QByteArray &eventBytes()
{
    static const QByteArray bytes = "event: workspace\ndata: " + snapshotBytes() + "\n\n";
    return bytes;
}

void parseAndRead(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        zelkor::WorkspaceDto ws = zelkor::readWorkspace(doc.object());
        benchmark::DoNotOptimize(ws);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseAndRead)->Name("parse+readWorkspace")->Unit(benchmark::kMillisecond)->UseRealTime();

// The parser alone, fed the event in 16 KB pieces: a fresh parser pays for paging in its
// line buffer; the client keeps one parser for its life, so later snapshots reuse it.
void feedEvent(zelkor::EventStreamParser &parser)
{
    const QByteArrayView bytes(eventBytes());
    for (qsizetype at = 0; at < bytes.size(); at += kChunk)
        parser.feed(bytes.sliced(at, std::min(kChunk, bytes.size() - at)));
    zelkor::StreamEvent ev;
    parser.takeEvent(ev);
    benchmark::DoNotOptimize(ev);
}

void freshParser(benchmark::State &state)
{
    for (auto _ : state) {
        zelkor::EventStreamParser parser;
        feedEvent(parser);
    }
    state.SetBytesProcessed(state.iterations() * eventBytes().size());
}
BENCHMARK(freshParser)->Name("parser, fresh")->Unit(benchmark::kMillisecond)->UseRealTime();

void keptParser(benchmark::State &state)
{
    zelkor::EventStreamParser parser;
    feedEvent(parser);
    for (auto _ : state)
        feedEvent(parser);
    state.SetBytesProcessed(state.iterations() * eventBytes().size());
}
BENCHMARK(keptParser)->Name("parser, kept")->Unit(benchmark::kMillisecond)->UseRealTime();

// From the first byte written to workspaceReceived, on a stream that stays open.
void overLoopback(benchmark::State &state)
{
    using zelkor::testsupport::ScriptedReply;
    using zelkor::testsupport::ScriptedServer;
    QThread serverThread;
    QObject onServerThread;
    onServerThread.moveToThread(&serverThread);
    serverThread.start();
    ScriptedServer *server = nullptr;
    QMetaObject::invokeMethod(
            &onServerThread,
            [&] {
                server = new ScriptedServer;
                server->route("GET", "/api/events", ScriptedReply::eventStream());
            },
            Qt::BlockingQueuedConnection);

    zelkor::ApiClient client(server->baseUrl());
    QEventLoop loop;
    QObject::connect(&client, &zelkor::ApiClient::workspaceReceived, &loop, &QEventLoop::quit);
    client.openEvents();
    while (server->openStreamCount() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // One snapshot first: the window lives on a stream that has already carried one.
    QMetaObject::invokeMethod(server, [server] { server->pushRaw(eventBytes(), kChunk); });
    loop.exec();

    for (auto _ : state) {
        QMetaObject::invokeMethod(server, [server] { server->pushRaw(eventBytes(), kChunk); });
        loop.exec();
    }
    state.SetBytesProcessed(state.iterations() * eventBytes().size());

    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
}
BENCHMARK(overLoopback)->Name("stream over loopback")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // Keep freed memory in the heap: otherwise whether a 20 MB block is paged in afresh
    // depends on glibc's adaptive thresholds, i.e. on which benchmark ran before.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
    QCoreApplication app(argc, argv);
    zelkor::bench::BenchmarkProgram program;
    program.describe = [] {
        std::printf("snapshot event: %lld bytes in %lld-byte pieces\n",
                    static_cast<long long>(eventBytes().size()), static_cast<long long>(kChunk));
    };
    program.report = [](const zelkor::bench::FigureReporter &reporter) {
        const double base = reporter.realTime("parse+readWorkspace");
        const double fresh = reporter.realTime("parser, fresh");
        const double kept = reporter.realTime("parser, kept");
        const double stream = reporter.realTime("stream over loopback");
        if (base > 0 && fresh > 0 && kept > 0)
            std::printf("parser in 16 KB feeds / parse+readWorkspace: fresh %.2f, kept %.2f\n", fresh / base,
                        kept / base);
        if (base > 0 && stream > 0)
            std::printf("stream over loopback / parse+readWorkspace: %.2f (goal <= 1.3)\n", stream / base);
        // CPU time of the benchmark's own thread, steadier than wall time on a busy machine; for
        // the loopback run it leaves out the network and server threads.
        const double baseCpu = reporter.cpuTime("parse+readWorkspace");
        if (baseCpu > 0)
            std::printf("same ratios in main-thread CPU time: fresh %.2f, kept %.2f, loopback %.2f\n",
                        reporter.cpuTime("parser, fresh") / baseCpu, reporter.cpuTime("parser, kept") / baseCpu,
                        reporter.cpuTime("stream over loopback") / baseCpu);
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
