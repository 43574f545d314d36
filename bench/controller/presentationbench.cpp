#include "app/appcomposition.h"
#include "common/benchreport.h"
#include "common/workspacegen.h"
#include "controller/presentationcontroller.h"
#include "model/reader.h"
#include "session/workspacesession.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

// Applying a snapshot to every view, as a ratio to reading the same snapshot from its JSON object.
namespace {

const QJsonObject &snapshotObject()
{
    static const QJsonObject obj = zelkor::bench::generateWorkspaceObject();
    return obj;
}

zelkor::AppComposition *g_app = nullptr;

void readOnly(benchmark::State &state)
{
    const QJsonObject &obj = snapshotObject();
    for (auto _ : state) {
        zelkor::WorkspaceDto ws = zelkor::readWorkspace(obj);
        benchmark::DoNotOptimize(ws);
    }
}
BENCHMARK(readOnly)->Name("readWorkspace")->Unit(benchmark::kMillisecond);

// Each round applies a freshly read snapshot, so releasing the previous one is inside the
// measured apply, as it is when the backend streams a new snapshot.
void refresh(benchmark::State &state)
{
    const QJsonObject &obj = snapshotObject();
    for (auto _ : state) {
        state.PauseTiming();
        auto ws = std::make_shared<const zelkor::WorkspaceDto>(zelkor::readWorkspace(obj));
        state.ResumeTiming();
        // Becoming current releases the previous snapshot and rebuilds every view.
        g_app->session()->setCurrent(std::move(ws));
    }
}
BENCHMARK(refresh)->Name("refreshFromWorkspace")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    zelkor::bench::defaultToOffscreen();
    // The event loop never runs here, so the application never connects; these keep it that way.
    qputenv("ORVEX_BACKEND", "http://127.0.0.1:9");
    qputenv("ORVEX_NO_AUTOSTART", "1");
    QApplication app(argc, argv);
    auto composition = std::make_unique<zelkor::AppComposition>();
    g_app = composition.get();
    zelkor::bench::BenchmarkProgram program;
    program.describe = [&composition] {
        const zelkor::WorkspaceDto first = zelkor::readWorkspace(snapshotObject());
        int clips = 0;
        if (!first.order.isEmpty()) {
            composition->session()->setCurrent(std::make_shared<const zelkor::WorkspaceDto>(first));
            composition->presentation()->selectTimeline(first.order.first());
            for (const zelkor::TrackDto &track : first.timelines.value(first.order.first()).tracks)
                clips += int(track.clips.size());
        }
        std::printf("snapshot: %lld timelines, %lld notes, %lld messages; viewed timeline has %d clips\n",
                    static_cast<long long>(first.timelines.size()),
                    static_cast<long long>(first.notes.size()),
                    static_cast<long long>(first.messages.size()), clips);
    };
    program.report = [](const zelkor::bench::FigureReporter &reporter) {
        const double readMs = reporter.realTime("readWorkspace");
        const double refreshMs = reporter.realTime("refreshFromWorkspace");
        if (readMs > 0 && refreshMs > 0)
            std::printf("readWorkspace %.2f ms, refreshFromWorkspace %.2f ms, ratio %.3f (goal <= 0.5)\n",
                        readMs, refreshMs, refreshMs / readMs);
    };
    const int status = zelkor::bench::runBenchmarks(argc, argv, program);
    composition.reset();
    return status;
}
