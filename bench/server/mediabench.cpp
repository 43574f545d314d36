/*
 * Times a media service's strips, imports and renders against plain runs of ffmpeg and ffprobe.
 * The benchmarks share one lazily built fixture: a temporary folder of generated files, an
 * in-memory host and a service that has already imported the folder. The service answers through
 * callbacks or host events, so each iteration starts a job and then sits in a local event loop
 * until the answer ends it. The import benchmark clears the shared host and is therefore
 * registered after the ones that use its media and timeline.
 */
#include "common/benchreport.h"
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

// Thumbnail strips made by ffmpeg against the same strip read back from the disk cache;
// importing a folder (probe, records, events) per file against running ffprobe alone; and
// rendering a 90 s timeline of three tracks (main picture, a picture over it, sound) against ffmpeg
// transcoding the same three sources into one file with the same encoder settings.
namespace {

// Counts v0.mp4 and its copies, and is also the divisor that turns the time of a folder import
// into a time per file.
constexpr int kImportFiles = 4;
constexpr int kRenderSourceSeconds = 30;  // three of them end to end make the 90 s timeline

// Blocks until ffmpeg ends; execute() returns a negative number if it cannot start or crashes, so
// only 0 is success. The "file:" prefix keeps a colon in the path from being read as a protocol.
bool makeSource(const QString& pattern, int hz, const QString& path)
{
    return QProcess::execute("ffmpeg", {"-hide_banner", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                        QStringLiteral("%1=size=640x360:rate=25:duration=%2").arg(pattern).arg(kRenderSourceSeconds),
                                        "-f", "lavfi", "-i",
                                        QStringLiteral("sine=frequency=%1:duration=%2").arg(hz).arg(kRenderSourceSeconds),
                                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                                        "aac", "-shortest", "file:" + path})
           == 0;
}

// The tests' in-memory project, ending the wait for an import when it is done.
class BenchHost : public zelkor::test::MemoryHost {
public:
    using MemoryHost::MemoryHost;
    void broadcast(const QString& event, const QJsonObject& data) override
    {
        // The base class handles the event before the loop is told to quit, because renderTimeline
        // asks the host for its last event as soon as the loop returns.
        MemoryHost::broadcast(event, data);
        if ((event == QLatin1String("import_done") || event == QLatin1String("render_done")) && m_loop)
            m_loop->quit();
    }
    // Points at a loop on the stack of whoever is waiting, so it must go back to null before that
    // loop goes out of scope. While null, events end no wait.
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
        QProcess::execute("ffmpeg", {"-hide_banner", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "file:" + source});
        // Plain copies of one file, so each import job has the same probing work and the time per
        // file compares with ffprobe on the source.
        for (int i = 1; i < kImportFiles; ++i)
            QFile::copy(source, folder + QStringLiteral("/v%1.mp4").arg(i));
        // The workspace lies beside the "in" folder, not inside it, so the import finds only the
        // videos.
        host = new BenchHost(tmp.path() + "/ws");
        service = new zelkor::MediaService(host, zelkor::ToolPaths());
        // The id below exists only after an import, so this wait has to come first.
        importOnce();
        assetId = host->mediaIds().value(0);
    }

    // Returns once the import is over, or at once if it is not accepted. The loop is set before
    // the start, and the closing event must arrive after exec() begins, since quit() does nothing
    // to a loop that is not running.
    void importOnce()
    {
        QEventLoop loop;
        host->m_loop = &loop;
        if (service->startImport(folder).accepted())
            loop.exec();
        host->m_loop = nullptr;
    }

    // Makes the callback look like a plain call. The callback writes to locals of this function,
    // which stay alive because it waits here.
    bool strip(double start)
    {
        zelkor::StripParams p{assetId, start, 0.5, 24, 96, 54};
        QEventLoop loop;
        bool ok = false;
        service->strip(p, [&](int status, const QByteArray& body, const QString&) {
            ok = status == 200 && !body.isEmpty();
            loop.quit();
        });
        // A callback that succeeded inside strip() has already spent its quit(), so entering the
        // loop then would wait without end.
        if (!ok)
            loop.exec();
        return ok;
    }
};

// Built by the first benchmark that asks, ahead of its timed loop, so the set-up stays out of the
// figures. By then main has created the application object that the event loops need.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Three sources and a timeline that uses each whole on the main track with its sound, and a
// third of each over another one.
struct RenderFixture {
    QStringList sources;
    // Stays false if ffmpeg fails on a source; the constructor then returns early with a shorter
    // list and no timeline.
    bool ok = false;

    RenderFixture()
    {
        Fixture& f = fixture();
        const QList<std::pair<const char*, int>> kinds = {{"testsrc", 440}, {"testsrc2", 660}, {"smptebars", 880}};
        QJsonArray main, over, sound;
        // Timeline lengths count 120,000 ticks to the second, so one source is 3,600,000 ticks.
        const qint64 len = kRenderSourceSeconds * 120000;
        for (int i = 0; i < kinds.size(); ++i) {
            const QString path = f.tmp.path() + QStringLiteral("/render%1.mp4").arg(i);
            if (!makeSource(kinds[i].first, kinds[i].second, path))
                return;
            sources << path;
            const QString id = QStringLiteral("src%1").arg(i);
            f.host->addMediaWithTimeline(QJsonObject{{"id", id}, {"path", path}, {"name", id}, {"duration", double(len)},
                                                     {"fps", 25}, {"width", 640}, {"height", 360}, {"hasAudio", true}},
                                         QJsonObject{{"id", "own-" + id}});
            // The start is part of the id because each source is used twice as video: src2 becomes
            // src2-video-600000 over the first source and src2-video-7200000 on the main track.
            auto clip = [&](const QString& src, const char* kind, qint64 start, qint64 dur, qint64 from) {
                return QJsonObject{{"id", QStringLiteral("%1-%2-%3").arg(src, kind).arg(start)}, {"sourceId", src},
                                   {"kind", kind}, {"tlStart", double(start)}, {"tlDur", double(dur)},
                                   {"srcStart", double(from)}, {"speed", 1.0}};
            };
            main.append(clip(id, "video", i * len, len, 0));
            sound.append(clip(id, "audio", i * len, len, 0));
            // Picks the source two places on, which with three sources is never the one
            // underneath. For i = 0, src2 covers 5 s to 15 s of the timeline and shows its own
            // seconds 10 to 20.
            const QString other = QStringLiteral("src%1").arg((i + 2) % kinds.size());
            over.append(clip(other, "video", i * len + len / 6, len / 3, len / 3));
        }
        f.host->putTimeline(QJsonObject{
            {"id", "three"}, {"name", "three"}, {"fps", 25},
            {"tracks", QJsonArray{QJsonObject{{"id", "v1"}, {"kind", "video"}, {"clips", over}},
                                  QJsonObject{{"id", "v2"}, {"kind", "video"}, {"clips", main}},
                                  QJsonObject{{"id", "a1"}, {"kind", "audio"}, {"clips", sound}}}}});
        ok = true;
    }
};

RenderFixture& renderFixture()
{
    static RenderFixture r;
    return r;
}

void renderTimeline(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!renderFixture().ok)
        return state.SkipWithError("sources not made");
    for (auto _ : state) {
        QEventLoop loop;
        f.host->m_loop = &loop;
        if (f.service->startRender(QJsonObject{{"timelineId", "three"}, {"out", "three.mp4"}}).accepted())
            loop.exec();
        f.host->m_loop = nullptr;
        // The event only says that the render has ended; its "ok" field says whether it worked.
        if (!f.host->lastEvent("render_done").value("ok").toBool())
            state.SkipWithError("render failed");
    }
}
// Wall time, since this thread mostly waits in its loop while the render runs. Two fixed
// iterations keep such a long job from being repeated to find a count.
BENCHMARK(renderTimeline)->Name("render 3 tracks 90 s")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void transcodeAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    const QStringList& src = renderFixture().sources;
    // Sources are appended one by one as they are made, so a short list means one failed; the
    // filter below needs exactly three.
    if (src.size() != 3)
        return state.SkipWithError("sources not made");
    QStringList args{"-hide_banner", "-v", "error", "-nostdin", "-y"};
    for (const QString& path : src)
        args << "-i" << "file:" + path;
    // The concat filter takes its inputs segment by segment, picture then sound, so the order of
    // the labels matters. The sources are only joined here, with nothing laid over them.
    args << "-filter_complex" << "[0:v][0:a][1:v][1:a][2:v][2:a]concat=n=3:v=1:a=1[v][a]" << "-map" << "[v]" << "-map"
         << "[a]" << "-c:v" << "libx264" << "-preset" << "veryfast" << "-crf" << "23" << "-pix_fmt" << "yuv420p"
         << "-c:a" << "aac" << "-b:a" << "128k" << "-movflags" << "+faststart" << "file:" + f.tmp.path() + "/plain.mp4";
    for (auto _ : state) {
        if (QProcess::execute("ffmpeg", args) != 0)
            state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(transcodeAlone)->Name("ffmpeg transcode alone")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
// A fixed count also does without trial runs, which would repeat starts already asked for, as n
// begins at 0 on each call. Twelve iterations ask for 1.001 s to 1.012 s.
BENCHMARK(stripCold)->Name("strip cold")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void stripCached(benchmark::State& state)
{
    Fixture& f = fixture();
    // Fills the cache before the timed loop, at a start that stripCold never uses.
    f.strip(0.5);
    for (auto _ : state) {
        if (!f.strip(0.5))
            state.SkipWithError("strip failed");
    }
}
BENCHMARK(stripCached)->Name("strip cached")->Unit(benchmark::kMillisecond)->UseRealTime();

// One probe waited for in a local loop, as the import is, so both figures include the trip through
// the event loop.
void probeAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        QEventLoop loop;
        zelkor::runTool(zelkor::ToolCall("ffprobe", zelkor::probeArgs(f.source), 30000), nullptr,
                        [&](const zelkor::ToolResult&) { loop.quit(); });
        loop.exec();
    }
}
BENCHMARK(probeAlone)->Name("ffprobe alone")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void importPerFile(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Each import starts from a cleared host, and the clearing is kept out of the time.
        f.host->clear();
        state.ResumeTiming();
        f.importOnce();
    }
    state.counters["files"] = kImportFiles;
}
BENCHMARK(importPerFile)->Name("import folder")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    zelkor::bench::BenchmarkProgram program;
    program.describe = [] {
        std::printf("source: 640x360, 20 s; strip: 24 frames of 96x54; import: %d files\n", kImportFiles);
    };
    // Figures are looked up by the names given at registration, so the strings must match exactly.
    // A ratio is printed only when both of its figures are positive.
    program.report = [](const zelkor::bench::FigureReporter& reporter) {
        const double cold = reporter.realTime("strip cold");
        const double cached = reporter.realTime("strip cached");
        const double probe = reporter.realTime("ffprobe alone");
        const double import = reporter.realTime("import folder");
        const double render = reporter.realTime("render 3 tracks 90 s");
        const double transcode = reporter.realTime("ffmpeg transcode alone");
        if (cold > 0 && cached > 0)
            std::printf("strip cold / strip cached: %.1f\n", cold / cached);
        // An import of 200 ms is 50 ms for each of the four files; against a 40 ms probe that
        // prints 1.25.
        if (probe > 0 && import > 0)
            std::printf("import per file: %.1f ms; import per file / ffprobe alone: %.2f\n", import / kImportFiles,
                        import / kImportFiles / probe);
        if (render > 0 && transcode > 0)
            std::printf("render 3 tracks 90 s / ffmpeg transcoding the same sources to one file: %.2f\n",
                        render / transcode);
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
