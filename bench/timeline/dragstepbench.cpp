#include "besttimes.h"
#include "common/benchreport.h"
#include "timeline/canvaspainter.h"
#include "timeline/clipdrag.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <utility>

// One drag step per mouse move on a main track of 1,000 and of 10,000 clips, each linked to a
// sound clip: a move that re-packs the track and a right-edge trim that re-packs it. Each step
// is given as a ratio to one paint of a 1600 x 400 frame showing 1,000 labelled clips, measured
// in the same run; a step plus its repaint should fit in one 60 Hz frame.
namespace {

using namespace zelkor;

const QSize kFrame(1600, 400);
constexpr double kTrackWidth = 1450;

// Six rows, 1,000 clips of 40 px, all in view, labelled and with badges.
struct Frame {
    CanvasState state;
    CanvasPainter painter;
    QImage image{kFrame, QImage::Format_ARGB32_Premultiplied};

    Frame()
    {
        constexpr int kRows = 6, kClips = 1000;
        const double spacing = kTrackWidth / (kClips / kRows) / 100.0;
        TimelineDto tl;
        tl.id = "t";
        tl.fps = 30;
        for (int r = 0; r < kRows; ++r) {
            TrackDto track;
            track.id = QString("r%1").arg(r);
            track.name = QString("Track %1").arg(r + 1);
            track.kind = r % 2 ? "audio" : "video";
            for (int i = 0; i < kClips / kRows; ++i) {
                ClipDto c;
                c.id = QString("c%1-%2").arg(r).arg(i);
                c.trackId = track.id;
                c.kind = track.kind;
                c.linkId = QString("c%1-%2").arg(r ^ 1).arg(i);  // linked: no link hints
                c.label = QString("Interview take %1 – wide shot").arg(i);
                c.tlStart = secondsToTicks(i * spacing);
                c.tlDur = secondsToTicks(0.4);
                track.clips.append(c);
            }
            tl.tracks.append(track);
        }
        WorkspaceDto ws;
        ws.timelines.insert(tl.id, tl);
        state.layout = buildCanvasLanes(ws, "t", "");
        for (CanvasLane *lane : state.layout.lanes()) {
            for (CanvasClip *c : lane->clips) {
                c->noteCount = 1 + c->tlStart % 3;
                c->openIssueCount = c->tlStart % 2;
            }
        }
        state.ws = std::make_shared<const WorkspaceDto>(std::move(ws));
        state.view.timelineId = "t";
    }
    void paint()
    {
        QPainter p(&image);
        painter.paint(p, state, kFrame, nullptr);
    }
};

// An overlay video row, the main track of n clips (1 to 3 s long) and the sound row with every
// main-track clip's linked partner.
struct DragScene {
    CanvasState state;
    ClipDrag drag{state};
    CanvasPainter painter;
    QImage image{kFrame, QImage::Format_ARGB32_Premultiplied};
    int mainRow = 1;

    explicit DragScene(int n)
    {
        TimelineDto tl;
        tl.id = "t";
        tl.fps = 30;
        TrackDto overlay{.id = "v1", .name = "V1", .kind = "video", .clips = {}};
        TrackDto main{.id = "v2", .name = "V2", .kind = "video", .clips = {}};
        TrackDto sound{.id = "a1", .name = "A1", .kind = "audio", .clips = {}};
        qint64 t = 0;
        for (int i = 0; i < n; ++i) {
            ClipDto v;
            // The clip's own texts as the snapshot reader keeps them: ASCII, in one block.
            const QByteArray id = "v" + QByteArray::number(i), label = "Take " + QByteArray::number(i),
                             link = "a" + QByteArray::number(i);
            const auto view = [](const QByteArray &b) { return std::string_view(b.constData(), size_t(b.size())); };
            const std::string_view texts[] = {view(id), view(label), view(link)};
            ClipText *to[] = {&v.id, &v.label, &v.linkId};
            ClipText::fillAscii(to, texts, 3);
            v.trackId = main.id;
            v.sourceId = "m";
            v.tlStart = t;
            v.tlDur = secondsToTicks(1 + i % 3);
            ClipDto a = v;
            a.id = v.linkId;  // shares the picture's block, as a reader's copy would not; same form
            a.linkId = v.id;
            a.trackId = sound.id;
            a.kind = "audio";
            main.clips.append(v);
            sound.clips.append(a);
            t += v.tlDur;
        }
        tl.tracks = {overlay, main, sound};
        tl.duration = t;
        WorkspaceDto ws;
        ws.timelines.insert(tl.id, tl);
        MediaDto m;
        m.id = "m";
        m.duration = secondsToTicks(3600);
        ws.media.insert(m.id, m);
        state.layout = buildCanvasLanes(ws, "t", "");
        state.ws = std::make_shared<const WorkspaceDto>(std::move(ws));
        state.view.timelineId = "t";
        state.view.pixelsPerSecond = 20;
    }

    const CanvasClip &middle() const { return *state.lanes()[mainRow]->clips[state.lanes()[mainRow]->clips.size() / 2]; }
    double rowY() const { return laneTop(state.lanes(), mainRow) + 20; }

    // Presses on the middle clip and scrolls it into view.
    void press(DragMode mode)
    {
        drag.resetDrag();
        const CanvasClip &c = middle();
        state.view.scrollSeconds = c.start() - 10;
        const double x = mode == DragMode::TrimEnd ? state.view.xAtTime(c.end()) - 2 : state.view.xAtTime(c.start()) + 5;
        drag.beginDrag(mode, QPointF(x, rowY()), c, mainRow);
        state.drag.moved = true;
    }
    // The k-th mouse move of a gesture: back and forth over about three clips, so every step
    // changes the packing.
    QPointF pointer(int k) const
    {
        const double base = state.drag.pressPos.x();
        return {base + ((k % 8) - 4) * 20.0 + 3, rowY()};
    }
    // The same moves over the overlay row: a move off the packed main track, whose edges snap to
    // the clips of every row.
    QPointF overOverlay(int k) const
    {
        return {pointer(k).x(), laneTop(state.lanes(), 0) + 20};
    }
    void paint()
    {
        QPainter p(&image);
        painter.paint(p, state, kFrame, nullptr);
    }
};

using benchtime::Best;
std::map<std::string, Best> g_best;

template<typename F>
void timed(const std::string &name, int calls, F &&work)
{
    benchtime::timed(g_best, name, calls, std::forward<F>(work));
}

DragScene &scene(int n)
{
    static DragScene s1k(1000);
    static DragScene s10k(10000);
    return n == 1000 ? s1k : s10k;
}

void steps(benchmark::State &state)
{
    static Frame frame;
    frame.paint();  // label caches fill on the first frame, as on screen
    for (auto _ : state) {
        timed("paint1k", 1, [&](int) { frame.paint(); });
        for (int n : {1000, 10000}) {
            DragScene &s = scene(n);
            const std::string size = std::to_string(n);
            s.press(DragMode::Move);
            timed("move" + size, 16, [&](int k) { s.drag.moveStep(s.pointer(k)); });
            timed("repaintDuringMove" + size, 1, [&](int) { s.paint(); });
            s.drag.revertDrag();
            // Each gesture builds its snap targets at its first step: that step is measured too.
            s.press(DragMode::Move);
            timed("moveSnap" + size, 16, [&](int k) { s.drag.moveStep(s.overOverlay(k)); });
            s.drag.revertDrag();
            s.press(DragMode::TrimEnd);
            timed("trim" + size, 16, [&](int k) { s.drag.trimStep(s.pointer(k)); });
            s.drag.revertDrag();
            s.drag.resetDrag();
        }
    }
    for (const auto &[name, best] : g_best)
        state.counters[name + "_cpu_ms"] = best.cpuMs;
}
BENCHMARK(steps)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void printRatio(const char *what, const std::string &a, const char *goal)
{
    const Best x = g_best[a], y = g_best["paint1k"];
    std::printf("%s: %.3f / %.3f ms CPU, ratio %.3f; %.3f / %.3f ms real, ratio %.3f (goal %s)\n", what, x.cpuMs,
                y.cpuMs, x.cpuMs / y.cpuMs, x.realMs, y.realMs, x.realMs / y.realMs, goal);
}

} // namespace

int main(int argc, char **argv)
{
    zelkor::bench::defaultToOffscreen();
    QGuiApplication app(argc, argv);
    zelkor::bench::BenchmarkProgram program;
    program.report = [](const zelkor::bench::FigureReporter &) {
        if (g_best.count("paint1k")) {
            std::printf("baseline: one paint of the 1,000-visible-clip frame\n");
            printRatio("moveStep, main track of 1,000 linked clips", "move1000", "none");
            printRatio("moveStep, main track of 10,000 linked clips", "move10000", "<= 0.5");
            printRatio("moveStep onto the overlay row, snapping to the edges of 10,000 clips", "moveSnap10000",
                       "<= 0.5");
            printRatio("trimStep, main track of 1,000 linked clips", "trim1000", "none");
            printRatio("trimStep, main track of 10,000 linked clips", "trim10000", "<= 0.5");
            printRatio("repaint during a move, 10,000-clip main track", "repaintDuringMove10000", "none");
        }
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
