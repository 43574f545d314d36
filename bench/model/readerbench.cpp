#include "heapcounter.h"

#include "common/workspacegen.h"
#include "model/reader.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Reading a snapshot, as a ratio to parsing the same bytes with QJsonDocument alone.
namespace {

const QByteArray &snapshotBytes()
{
    static const QByteArray bytes = zelkor::bench::generateWorkspaceJson();
    return bytes;
}

void parseOnly(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
// Both run interleaved and repeated; the fastest repetition of each is the least disturbed by
// other load on the machine, so the ratio compares minimums of CPU time.
double fastest(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(parseOnly)->Name("parse")->Apply(configure);

// The old snapshot's release is part of the cost of taking in a new one, so it stays inside.
void parseAndRead(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        zelkor::WorkspaceDto ws = zelkor::readWorkspace(doc.object());
        benchmark::DoNotOptimize(ws);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseAndRead)->Name("parse+readWorkspace")->Apply(configure);

// The same without the release of the read snapshot: parsing and reading alone, as a reader
// that keeps its result pays for them.
void parseAndReadKept(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        zelkor::WorkspaceDto ws;
        {
            const QJsonDocument doc = QJsonDocument::fromJson(bytes);
            ws = zelkor::readWorkspace(doc.object());
            benchmark::DoNotOptimize(ws);
        }
        state.PauseTiming();
        ws = zelkor::WorkspaceDto();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseAndReadKept)->Name("parse+readWorkspace, kept")->Apply(configure);

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.aggregate_name == "min")
                m_cpuMs[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ms(const std::string &name) const
    {
        const auto it = m_cpuMs.find(name);
        return it == m_cpuMs.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_cpuMs;
};

void reportMemory()
{
    using namespace zelkor::bench;
    const QByteArray &bytes = snapshotBytes();
    const double size = double(bytes.size());

    startHeapCount();
    {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        const std::ptrdiff_t docBytes = heapInUse();
        const zelkor::WorkspaceDto ws = zelkor::readWorkspace(doc.object());
        const std::ptrdiff_t peakAll = heapPeak();
        const std::ptrdiff_t dtoBytes = heapInUse() - docBytes;
        std::printf("memory: document %.2fx, WorkspaceDto %.2fx, peak of parse+read %.2fx the JSON size\n",
                    double(docBytes) / size, double(dtoBytes) / size, double(peakAll) / size);
        const QJsonObject root = doc.object();
        startHeapCount();
        const zelkor::WorkspaceDto again = zelkor::readWorkspace(root);
        std::printf("memory: peak of readWorkspace alone %.2fx the JSON size\n", double(heapPeak()) / size);
    }
    stopHeapCount();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const QByteArray &bytes = snapshotBytes();
    std::printf("snapshot: %lld bytes\n", static_cast<long long>(bytes.size()));
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double parseMs = reporter.ms("parse");
    const double readMs = reporter.ms("parse+readWorkspace");
    if (parseMs > 0 && readMs > 0)
        std::printf("CPU time, fastest of 9: parse %.2f ms, parse+readWorkspace %.2f ms, ratio %.2f (goal <= 1.6)\n",
                    parseMs, readMs, readMs / parseMs);
    const double keptMs = reporter.ms("parse+readWorkspace, kept");
    if (parseMs > 0 && keptMs > 0)
        std::printf("CPU time, fastest of 9: parse+readWorkspace without releasing the result %.2f ms, ratio %.2f\n",
                    keptMs, keptMs / parseMs);
    reportMemory();
    benchmark::Shutdown();
    return 0;
}
