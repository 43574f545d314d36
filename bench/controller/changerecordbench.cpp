/*
 * Times the search for one moved clip between two workspace snapshots against the time it takes to
 * read such a snapshot from JSON. snapshots() builds the pair on first use and keeps it for the
 * whole process, and both benchmarks and the printed description take their data from it. Each
 * benchmark runs in nine repetitions, and after the run main() divides the two fastest CPU times
 * to print the ratio.
 */
#include "common/benchreport.h"
#include "common/workspacegen.h"
#include "controller/changerecord.h"
#include "model/reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Recording what an agent's edit changed, as a ratio to reading the snapshot that carries it.
// The two snapshots are read separately, so no record is shared between them and every one of
// the 60,000 clips is compared by value: the record's worst case.
namespace {

struct Snapshots {
    QByteArray beforeJson;
    QByteArray afterJson;
    zelkor::WorkspacePtr before;
    zelkor::WorkspacePtr after;
};

const Snapshots &snapshots()
{
    static const Snapshots s = [] {
        Snapshots out;
        QJsonObject ws = zelkor::bench::generateWorkspaceObject();
        out.beforeJson = QJsonDocument(ws).toJson(QJsonDocument::Compact);
        // The agent moves one clip of the first timeline by a second.
        QJsonObject timelines = ws.value("timelines").toObject();
        // Qt's JSON containers hand out copies, so each level is taken out, changed and put back,
        // from the clip up to the workspace. Leaving out one of these steps would leave the two
        // snapshots equal. With the generator's default of 200 clips per track, the clip at index
        // 100 moves.
        const QString first = timelines.begin().key();
        QJsonObject tl = timelines.value(first).toObject();
        QJsonArray tracks = tl.value("tracks").toArray();
        QJsonObject track = tracks.first().toObject();
        QJsonArray clips = track.value("clips").toArray();
        QJsonObject clip = clips.at(clips.size() / 2).toObject();
        clip.insert("tlStart", clip.value("tlStart").toInteger() + zelkor::kTicksPerSecond);
        clips.replace(clips.size() / 2, clip);
        track.insert("clips", clips);
        tracks.replace(0, track);
        tl.insert("tracks", tracks);
        timelines.insert(first, tl);
        ws.insert("timelines", timelines);
        out.afterJson = QJsonDocument(ws).toJson(QJsonDocument::Compact);
        out.before = zelkor::readWorkspaceJson(out.beforeJson);
        out.after = zelkor::readWorkspaceJson(out.afterJson);
        return out;
    }();
    return s;
}

// Other load on the machine tends only to add time, so the minimum is the steadiest figure. An
// empty list gives 0, because min_element would then return the end iterator, which must not be
// dereferenced.
double fastest(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true);
}

void readSnapshot(benchmark::State &state)
{
    const Snapshots &s = snapshots();
    for (auto _ : state) {
        zelkor::WorkspacePtr ws = zelkor::readWorkspaceJson(s.afterJson);
        benchmark::DoNotOptimize(ws);
    }
}
BENCHMARK(readSnapshot)->Name("read")->Apply(configure);

void recordChanges(benchmark::State &state)
{
    const Snapshots &s = snapshots();
    qsizetype found = 0;
    for (auto _ : state) {
        // A new history and an empty own in each pass keep one pass from affecting the next.
        // Building them is part of the measured time.
        zelkor::ChangeHistory history;
        zelkor::OwnOperations own;  // nothing sent: every change is an agent's
        found = history.record(*s.before, *s.after, own, 0).size();
        benchmark::DoNotOptimize(found);
    }
    // The snapshots differ in a single tlStart, so any count but one means that the wrong work was
    // timed, and the benchmark ends in an error.
    if (found != 1)
        state.SkipWithError("the moved clip was not found");
}
BENCHMARK(recordChanges)->Name("record")->Apply(configure);

} // namespace

int main(int argc, char **argv)
{
    zelkor::bench::BenchmarkProgram program;
    program.statistic = "min";
    program.describe = [] {
        qsizetype clips = 0;
        for (const zelkor::TimelineDto &tl : snapshots().after->timelines)
            for (const zelkor::TrackDto &t : tl.tracks)
                clips += t.clips.size();
        std::printf("snapshot: %lld bytes, %lld clips\n", static_cast<long long>(snapshots().afterJson.size()),
                    static_cast<long long>(clips));
    };
    program.report = [](const zelkor::bench::FigureReporter &reporter) {
        // The names must match those given with Name() above. A read of 200 ms and a record of 15
        // ms would print a ratio of 0.075, within the goal.
        const double readMs = reporter.cpuTime("read");
        const double recordMs = reporter.cpuTime("record");
        if (readMs > 0 && recordMs > 0)
            std::printf("CPU time, fastest of 9: read %.2f ms, change record %.2f ms, ratio %.3f (goal <= 0.1)\n", readMs,
                        recordMs, recordMs / readMs);
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
