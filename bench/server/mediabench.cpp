/*
 * Times strip requests and folder imports through a real MediaService, with ffmpeg and ffprobe run
 * as external tools. A shared Fixture makes the source video and its copies, imports them once and
 * keeps the asset id for the strip requests. The service answers asynchronously, so each operation
 * spins a local event loop until its callback or the import_done event ends it. RecordingReporter
 * keeps the wall-clock times, which main() turns into ratios.
 */
#include "media/mediarules.h"
#include "media/mediaservice.h"
#include "media/toolrunner.h"
#include "memoryhost.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Thumbnail strips made by ffmpeg against the same strip read back from the disk cache, and
// importing a folder (probe, records, events) per file against running ffprobe alone.
namespace {

constexpr int kImportFiles = 4;

// The tests' in-memory project, ending the wait for an import when it is done.
class BenchHost : public zelkor::test::MemoryHost {
public:
    using MemoryHost::MemoryHost;
    void broadcast(const QString& event, const QJsonObject& data) override
    {
        MemoryHost::broadcast(event, data);
        // m_loop is set only while importOnce() waits, so an event at another time has no loop to
        // end.
        if (event == QLatin1String("import_done") && m_loop)
            m_loop->quit();
    }
    QEventLoop* m_loop = nullptr;
};

struct Fixture {
    QTemporaryDir tmp;
    QString folder;
    QString source;
    BenchHost* host = nullptr;
    zelkor::MediaService* service = nullptr;
    QString assetId;

    Fixture()
    {
        folder = tmp.path() + "/in";
        QDir().mkpath(folder);
        source = folder + "/v0.mp4";
        // Blocks until the 20 s test clip is written. The "file:" prefix keeps ffmpeg from taking
        // a colon in the path for a protocol name.
        QProcess::execute("ffmpeg", {"-hide_banner", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "file:" + source});
        // Copies v1 to v3 join v0, which makes the kImportFiles files that main() divides by.
        for (int i = 1; i < kImportFiles; ++i)
            QFile::copy(source, folder + QStringLiteral("/v%1.mp4").arg(i));
        host = new BenchHost(tmp.path() + "/ws");
        service = new zelkor::MediaService(host, zelkor::ToolPaths());
        importOnce();
        assetId = host->mediaIds().value(0);
    }

    void importOnce()
    {
        QEventLoop loop;
        // The loop must be known to the host before the import starts, as broadcast() ends it
        // through this pointer. A refused import is not waited for, and the pointer is cleared
        // because the loop is a local variable.
        host->m_loop = &loop;
        if (service->startImport(folder).accepted())
            loop.exec();
        host->m_loop = nullptr;
    }

    bool strip(double start)
    {
        zelkor::StripParams p{assetId, start, 0.5, 24, 96, 54};
        QEventLoop loop;
        bool ok = false;
        // The callback writes to locals of this function, which is why strip() waits for it before
        // returning. Success needs both status 200 and a body that is not empty.
        service->strip(p, [&](int status, const QByteArray& body, const QString&) {
            ok = status == 200 && !body.isEmpty();
            loop.quit();
        });
        if (!ok)
            loop.exec();
        return ok;
    }
};

Fixture& fixture()
{
    // Built on first use, which is after main() has created the QCoreApplication and before the
    // timed loop of the benchmark that asks first.
    static Fixture f;
    return f;
}

void stripCold(benchmark::State& state)
{
    Fixture& f = fixture();
    int n = 0;
    for (auto _ : state) {
        // A start never asked before, so nothing comes from the cache.
        if (!f.strip(1.0 + 0.001 * ++n))
            state.SkipWithError("strip failed");
    }
}
// The starts run from 1.001 to 1.012. The count is fixed because n begins at 0 on each call, and
// trial runs to find a count would ask for the same starts again. Real time is used since the work
// happens in child processes.
BENCHMARK(stripCold)->Name("strip cold")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void stripCached(benchmark::State& state)
{
    Fixture& f = fixture();
    // Fills the cache before timing. The start of 0.5 lies outside those used by stripCold, so the
    // two do not affect each other.
    f.strip(0.5);
    for (auto _ : state) {
        if (!f.strip(0.5))
            state.SkipWithError("strip failed");
    }
}
BENCHMARK(stripCached)->Name("strip cached")->Unit(benchmark::kMillisecond)->UseRealTime();

void probeAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        QEventLoop loop;
        zelkor::runTool(zelkor::ToolCall("ffprobe", zelkor::probeArgs(f.source), 30000), nullptr,
                        [&](const zelkor::ToolResult&) { loop.quit(); });
        // One probe at a time, each waited for, which gives the cost of a single file to compare
        // the import with.
        loop.exec();
    }
}
BENCHMARK(probeAlone)->Name("ffprobe alone")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void importPerFile(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Clearing the host between rounds is kept out of the timing.
        state.PauseTiming();
        f.host->clear();
        state.ResumeTiming();
        f.importOnce();
    }
    state.counters["files"] = kImportFiles;
}
BENCHMARK(importPerFile)->Name("import folder")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                m_realMs[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double ms(const std::string& name) const
    {
        const auto it = m_realMs.find(name);
        return it == m_realMs.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_realMs;
};

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before the first event loop, and the fixture already runs one while it is being
    // built.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("source: 640x360, 20 s; strip: 24 frames of 96x54; import: %d files\n", kImportFiles);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double cold = reporter.ms("strip cold");
    const double cached = reporter.ms("strip cached");
    const double probe = reporter.ms("ffprobe alone");
    const double import = reporter.ms("import folder");
    if (cold > 0 && cached > 0)
        std::printf("strip cold / strip cached: %.1f\n", cold / cached);
    // The benchmark times the whole folder, so its time is divided by the number of files: 200 ms
    // for 4 files is 50 ms each, and against a probe of 40 ms that prints 1.25.
    if (probe > 0 && import > 0)
        std::printf("import per file: %.1f ms; import per file / ffprobe alone: %.2f\n", import / kImportFiles,
                    import / kImportFiles / probe);
    benchmark::Shutdown();
    return 0;
}
