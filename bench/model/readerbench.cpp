/*
 * Times several ways of turning one generated JSON snapshot into a WorkspaceDto, then measures the
 * memory that reading takes. The benchmarks share the bytes from snapshotBytes() and the settings
 * from configure(). Each registers under a name that main's report later uses to fetch its CPU
 * time and print ratios. The variants named "kept" stop the clock while the result is released;
 * the others pay for the release. After the ratios, the report runs reads of its own to measure
 * resident pages and heap bytes.
 */
#include "common/benchreport.h"
#include "heapcounter.h"

#include "common/workspacegen.h"
#include "model/reader.h"
#include "model/snapshotstream.h"

#include <QFile>
#include <QJsonDocument>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Reading a snapshot, as a ratio to parsing the same bytes with QJsonDocument alone and to
// simdjson parsing them and visiting every value without building anything.
namespace {

// Generated on the first call and then shared. The benchmarks take the reference before their
// loops, so generating the text is never part of a timed iteration.
const QByteArray &snapshotBytes()
{
    static const QByteArray bytes = zelkor::bench::generateWorkspaceJson();
    return bytes;
}

// The yardstick for most ratios in the report. The document is destroyed at the end of each
// iteration, so freeing it is timed along with parsing.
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
    // The empty case needs its own answer, because min_element would return end(), which must not
    // be dereferenced.
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// The statistic's name "min" has to match program.statistic in main. The repetition count is also
// written out in the report's "fastest of 9" texts, so change them together.
void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
}

// The report looks the figure up by this exact string, not by the function's name. The same holds
// for the registrations below.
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
        // Declared outside the inner block so that it outlives the document: the document's
        // release is still timed, the snapshot's is not.
        zelkor::WorkspaceDto ws;
        {
            const QJsonDocument doc = QJsonDocument::fromJson(bytes);
            ws = zelkor::readWorkspace(doc.object());
            benchmark::DoNotOptimize(ws);
        }
        state.PauseTiming();
        // Assigning an empty value drops the contents while the clock is stopped, which leaves
        // next to nothing for the destructor at the end of the iteration.
        ws = zelkor::WorkspaceDto();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseAndReadKept)->Name("parse+readWorkspace, kept")->Apply(configure);

// Goes from bytes to snapshot in one call, with no QJsonDocument built here. The pointer lets go
// of its snapshot at the end of the iteration, inside the timing.
void readJson(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        zelkor::WorkspacePtr ws = zelkor::readWorkspaceJson(bytes);
        benchmark::DoNotOptimize(ws);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(readJson)->Name("readWorkspaceJson")->Apply(configure);

void readJsonKept(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        zelkor::WorkspacePtr ws = zelkor::readWorkspaceJson(bytes);
        benchmark::DoNotOptimize(ws);
        state.PauseTiming();
        // Must stay between pause and resume. Without it the pointer's destructor would release
        // the snapshot after the clock is running again.
        ws.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(readJsonKept)->Name("readWorkspaceJson, kept")->Apply(configure);

// The snapshot as the client reads it off the network: fed as it arrives, in pieces.
zelkor::WorkspacePtr readArriving(const QByteArray &bytes)
{
    // The report's text names this size as 128 KiB, so a change here needs one there.
    constexpr qsizetype kPiece = qsizetype(128) * 1024;
    zelkor::SnapshotStream stream;
    // The minimum keeps the last slice inside the buffer. With 300,000 bytes the pieces start at
    // 0, 131,072 and 262,144, and the last holds 37,856 bytes. Empty input feeds nothing and goes
    // straight to finish().
    for (qsizetype at = 0; at < bytes.size(); at += kPiece)
        stream.feed(QByteArrayView(bytes).sliced(at, std::min(kPiece, bytes.size() - at)));
    return stream.finish();
}

void readStream(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        zelkor::WorkspacePtr ws = readArriving(bytes);
        benchmark::DoNotOptimize(ws);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(readStream)->Name("SnapshotStream")->Apply(configure);

// Visits every value and member name, so nothing of the document stays unread.
std::size_t walk(simdjson::dom::element e)
{
    using Type = simdjson::dom::element_type;
    // The sum has no meaning of its own; it depends on the values read so that the compiler cannot
    // drop the reads. For {"a":[2,"bc"]} the key adds 1, the number 2 and the string's length 2,
    // giving 5. Unsigned arithmetic lets large or negative integers wrap harmlessly.
    switch (e.type()) {
    case Type::OBJECT: {
        simdjson::dom::object obj;
        // get() returns an error code, and success is 0, so the count starts at 0 while the call
        // fills obj.
        std::size_t n = std::size_t(e.get(obj));
        for (const simdjson::dom::key_value_pair field : obj)
            n += field.key.size() + walk(field.value);
        return n;
    }
    case Type::ARRAY: {
        simdjson::dom::array array;
        std::size_t n = std::size_t(e.get(array));
        for (const simdjson::dom::element element : array)
            n += walk(element);
        return n;
    }
    // The switch has already established the type, so the unchecked accessors here and below
    // cannot meet a mismatch.
    case Type::STRING: return e.get_string().value_unsafe().size();
    case Type::INT64: return std::size_t(e.get_int64().value_unsafe());
    case Type::UINT64: return std::size_t(e.get_uint64().value_unsafe());
    // Compared instead of converted, since casting a negative or too large double to size_t is
    // undefined.
    case Type::DOUBLE: return std::size_t(e.get_double().value_unsafe() != 0);
    // Booleans and null end up here and add 1 each.
    default: return 1;
    }
}

// A parser per snapshot, as the reader uses one.
void simdjsonWalk(benchmark::State &state)
{
    const QByteArray &bytes = snapshotBytes();
    for (auto _ : state) {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        // The root element points into memory the parser owns, so the walk has to finish while
        // this parser is alive.
        if (parser.parse(bytes.constData(), size_t(bytes.size())).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the snapshot");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(walk(root));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(simdjsonWalk)->Name("simdjson walk")->Apply(configure);

// Kilobytes of a "Vm..." line of /proc/self/status.
long statusKb(const char *field)
{
    // Returns -1 when the file cannot be opened or has no such line. The field is passed with its
    // colon: "VmRSS:   2048 kB" loses the prefix, is trimmed to "2048 kB", and its first word
    // gives 2048.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Gives freed memory back and starts a fresh resident peak (VmHWM) from the current size.
bool startResidentPeak()
{
#ifdef __GLIBC__
    // Without this, pages freed earlier could stay resident and be reused by the next read, hiding
    // part of its growth.
    malloc_trim(0);
#endif
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Linux resets the peak when a 5 is written to this file.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Resident memory, which counts only the pages touched: the peak while reading and what the
// snapshot keeps, as multiples of the JSON size.
void reportResident()
{
    if (!startResidentPeak()) {
        std::printf("memory: resident peak not measurable here (/proc/self/clear_refs)\n");
        return;
    }
    const QByteArray &bytes = snapshotBytes();
    const double sizeKb = double(bytes.size()) / 1024;
    // The JSON text already exists by now, because main's report asks for it first, so it counts
    // in this starting level and drops out of both differences. With 10,240 kB of JSON, 50,000
    // before, a peak of 80,720 and 65,360 after, the figures are 3.00x and 1.50x.
    const long before = statusKb("VmRSS:");
    zelkor::WorkspacePtr ws = zelkor::readWorkspaceJson(bytes);
    const long peak = statusKb("VmHWM:");
    // Read while ws still holds the snapshot, since this figure is what keeping it costs.
    const long after = statusKb("VmRSS:");
    std::printf("memory: resident while readWorkspaceJson reads %.2fx, kept snapshot %.2fx the JSON size "
                "(%.1f MB JSON, process %.1f MB before)\n",
                double(peak - before) / sizeKb, double(after - before) / sizeKb, sizeKb / 1024,
                double(before) / 1024);
    // Released before the next peak starts, or the first snapshot's pages would be part of the
    // second starting level.
    ws.reset();
    if (!startResidentPeak())
        return;
    const long beforeStream = statusKb("VmRSS:");
    ws = readArriving(bytes);
    std::printf("memory: resident while read as it arrives %.2fx the JSON size (the text itself, "
                "in memory here beforehand, not counted)\n",
                double(statusKb("VmHWM:") - beforeStream) / sizeKb);
    ws.reset();
}

void reportMemory()
{
    using namespace zelkor::bench;
    // Fetched before counting starts, so the text itself is not counted.
    const QByteArray &bytes = snapshotBytes();
    const double size = double(bytes.size());

    startHeapCount();
    {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        const std::ptrdiff_t docBytes = heapInUse();
        const zelkor::WorkspaceDto ws = zelkor::readWorkspace(doc.object());
        // Has to be read before the restart below, which resets the peak.
        const std::ptrdiff_t peakAll = heapPeak();
        // The document is still alive, so its share is subtracted to leave the snapshot's own
        // bytes.
        const std::ptrdiff_t dtoBytes = heapInUse() - docBytes;
        std::printf("memory: document %.2fx, WorkspaceDto %.2fx, peak of parse+read %.2fx the JSON size\n",
                    double(docBytes) / size, double(dtoBytes) / size, double(peakAll) / size);
        const QJsonObject root = doc.object();
        startHeapCount();
        const zelkor::WorkspaceDto again = zelkor::readWorkspace(root);
        std::printf("memory: peak of readWorkspace alone %.2fx the JSON size\n", double(heapPeak()) / size);
    }
    // The block above has closed, so the document and both snapshots are freed before this count.
    startHeapCount();
    {
        const zelkor::WorkspacePtr ws = zelkor::readWorkspaceJson(bytes);
        std::printf("memory: readWorkspaceJson allocates at most %.2fx (untouched parser capacity "
                    "included), keeps %.2fx the JSON size\n",
                    double(heapPeak()) / size, double(heapInUse()) / size);
    }
    stopHeapCount();
}

} // namespace

int main(int argc, char **argv)
{
    zelkor::bench::BenchmarkProgram program;
    program.statistic = "min";
    // Mixes the repetitions of the different benchmarks, so a spell of other load does not fall on
    // just one of them.
    program.defaultArgs = {"--benchmark_enable_random_interleaving=true"};
    program.describe = [] {
        std::printf("snapshot: %lld bytes\n", static_cast<long long>(snapshotBytes().size()));
    };
    program.report = [](const zelkor::bench::FigureReporter &reporter) {
        const QByteArray &bytes = snapshotBytes();
        const double parseMs = reporter.cpuTime("parse");
        const double readMs = reporter.cpuTime("parse+readWorkspace");
        // Printed only when both figures are positive, which also keeps zero out of the divisor.
        // The checks below work the same way.
        if (parseMs > 0 && readMs > 0)
            std::printf("CPU time, fastest of 9: parse %.2f ms, parse+readWorkspace %.2f ms, ratio %.2f (goal <= 1.6)\n",
                        parseMs, readMs, readMs / parseMs);
        const double keptMs = reporter.cpuTime("parse+readWorkspace, kept");
        if (parseMs > 0 && keptMs > 0)
            std::printf("CPU time, fastest of 9: parse+readWorkspace without releasing the result %.2f ms, ratio %.2f\n",
                        keptMs, keptMs / parseMs);
        const double jsonMs = reporter.cpuTime("readWorkspaceJson");
        const double walkMs = reporter.cpuTime("simdjson walk");
        if (parseMs > 0 && jsonMs > 0 && walkMs > 0 && readMs > 0) {
            // Bytes / 1000 / ms equals MB/s: 50,000,000 bytes in 100 ms is 500 MB/s.
            std::printf("CPU time, fastest of 9: readWorkspaceJson %.2f ms, %.1f MB/s\n", jsonMs,
                        double(bytes.size()) / 1e3 / jsonMs);
            std::printf("  readWorkspaceJson / QJsonDocument parse: %.2f (goal <= 0.6)\n", jsonMs / parseMs);
            std::printf("  readWorkspaceJson / simdjson walk (%.2f ms): %.2f\n", walkMs, jsonMs / walkMs);
            std::printf("  readWorkspaceJson / parse+readWorkspace: %.2f\n", jsonMs / readMs);
        }
        const double streamMs = reporter.cpuTime("SnapshotStream");
        if (parseMs > 0 && jsonMs > 0 && streamMs > 0)
            std::printf("CPU time, fastest of 9: read as it arrives in 128 KiB pieces (SnapshotStream) %.2f ms: "
                        "/ QJsonDocument parse %.2f (goal <= 0.6), / readWorkspaceJson %.2f\n",
                        streamMs, streamMs / parseMs, streamMs / jsonMs);
        const double jsonKeptMs = reporter.cpuTime("readWorkspaceJson, kept");
        if (parseMs > 0 && jsonKeptMs > 0)
            std::printf("  readWorkspaceJson without releasing the result / QJsonDocument parse: %.2f\n",
                        jsonKeptMs / parseMs);
        // Neither memory report takes anything from the reporter, so both run even when timing
        // figures are missing.
        reportResident();
        reportMemory();
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
