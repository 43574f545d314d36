#include "common/benchreport.h"
#include "model/workspace.h"
#include "player/playerrules.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

// The clip lookup the player runs on every 16 ms playback tick, as a ratio to a bare walk
// over the same clips that compares tick ranges only. The playhead sits in the last clip of
// the last video track, so both walk everything. CPU time, as the machine may be shared.
namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

constexpr int kVideoTracks = 3;
constexpr int kClipsPerTrack = 2000;
constexpr qint64 kClipTicks = zelkor::kTicksPerSecond * 2;

const zelkor::WorkspaceDto &workspace()
{
    static const zelkor::WorkspaceDto ws = [] {
        zelkor::WorkspaceDto w;
        zelkor::TimelineDto tl;
        tl.id = QStringLiteral("timeline-0001");
        auto addTrack = [&tl](const QString &kind, qint64 offset) {
            zelkor::TrackDto track;
            track.kind = kind;
            for (int i = 0; i < kClipsPerTrack; ++i) {
                zelkor::ClipDto clip;
                // The track is appended only after its clips are made, so tracks.size() is its own
                // index and the ids stay unique: the audio track has clip-0-0 onwards, the first
                // video track clip-1-0.
                clip.id = QStringLiteral("clip-%1-%2").arg(tl.tracks.size()).arg(i);
                clip.sourceId = QStringLiteral("media-%1").arg(i % 300);
                clip.kind = kind;
                clip.tlStart = offset + i * kClipTicks;
                clip.tlDur = kClipTicks;
                track.clips.append(clip);
            }
            tl.tracks.append(track);
        };
        addTrack(QStringLiteral("audio"), 0);
        // Each video track starts after the previous one ends: only the last one matches.
        for (int t = 0; t < kVideoTracks; ++t)
            addTrack(QStringLiteral("video"), t * kClipsPerTrack * kClipTicks);
        w.timelines.insert(tl.id, tl);
        // Clips take their source from i % 300, so these 300 entries cover every sourceId used
        // above.
        for (int i = 0; i < 300; ++i) {
            zelkor::MediaDto m;
            m.id = QStringLiteral("media-%1").arg(i);
            m.codec = QStringLiteral("h264");
            w.media.insert(m.id, m);
        }
        return w;
    }();
    return ws;
}

double playheadSec()
{
    // Half a clip before the end: 3 tracks of 2000 two-second clips end at 12000 s, so this is
    // 11999 s, inside the last clip, which spans 11998 to 12000 s.
    return zelkor::ticksToSeconds(kVideoTracks * kClipsPerTrack * kClipTicks - kClipTicks / 2);
}

void bareWalk(benchmark::State &state)
{
    const zelkor::TimelineDto &tl = workspace().timelines.first();
    const qint64 t = zelkor::secondsToTicks(playheadSec());
    for (auto _ : state) {
        const zelkor::ClipDto *hit = nullptr;
        // There is no break after a hit, so the cost does not depend on where the clip lies.
        // Ranges include their start and exclude their end, so adjacent clips never both match.
        for (const zelkor::TrackDto &track : tl.tracks)
            for (const zelkor::ClipDto &clip : track.clips)
                if (!hit && clip.tlStart <= t && t < clip.tlStart + clip.tlDur)
                    hit = &clip;
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(bareWalk)->Name("bare range walk")->Unit(benchmark::kMicrosecond);

void resolve(benchmark::State &state)
{
    const zelkor::WorkspaceDto &ws = workspace();
    // The id and the time are prepared before counting starts, so only the lookup's own
    // allocations are counted.
    const QString id = ws.timelines.firstKey();
    const double sec = playheadSec();
    // The library may call this function several times while it settles on an iteration count.
    // Resetting on each call keeps the total in step with state.iterations() below.
    g_allocations = 0;
    g_counting = true;
    for (auto _ : state) {
        zelkor::PlayerResolve r = zelkor::resolveAt(&ws, id, sec);
        benchmark::DoNotOptimize(r);
    }
    g_counting = false;
    state.counters["allocs/call"] = double(g_allocations) / double(state.iterations());
}
BENCHMARK(resolve)->Name("resolveAt")->Unit(benchmark::kMicrosecond);

} // namespace

// None of the three is inlined: inlined, GCC pairs a new-expression's malloc() or a
// delete-expression's free() with the other side's operator and warns of a mismatch.
[[gnu::noinline]] void *operator new(std::size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void *p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char **argv)
{
    zelkor::bench::BenchmarkProgram program;
    program.describe = [] {
        std::printf("timeline: 1 audio + %d video tracks of %d clips, playhead in the last clip\n",
                    kVideoTracks, kClipsPerTrack);
    };
    program.report = [](const zelkor::bench::FigureReporter &reporter) {
        const double base = reporter.cpuTime("bare range walk");
        const double lookup = reporter.cpuTime("resolveAt");
        if (base > 0 && lookup > 0) {
            std::printf("resolveAt / bare range walk: %.2f\n", lookup / base);
            std::printf("resolveAt / one 16 ms tick: %.4f\n", lookup / 16000.0);
        }
        std::printf("heap allocations per resolveAt: %.2f (goal 0)\n", reporter.counter("resolveAt", "allocs/call"));
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
