#include "besttimes.h"
#include "common/benchreport.h"
#include "timeline/canvaspainter.h"
#include "timeline/mediacache.h"
#include "timeline/mediapaint.h"
#include "timeline/mediatiles.h"

#include <QCoreApplication>
#include <QBuffer>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// One frame of the canvas (1600 x 400, six rows) showing 1,000 labelled clips with badges, as a
// ratio to painting the same boxes without any text; and the same view of a 100,000-clip
// timeline, as a ratio to the 1,000-clip timeline; and the 1,000-clip frame with every thumbnail
// strip and waveform cached, as a ratio to the same frame without media.
namespace {

using namespace zelkor;

constexpr int kRows = 6;
constexpr double kPixelsPerSecond = 100;
constexpr double kTrackWidth = 1450;  // 1600 - the header column
const QSize kFrame(1600, 400);

// Clips every (track width / clips per row) px, each 40 px wide so that all carry a label.
struct Timeline {
    CanvasState state;
    QList<CanvasLane *> &lanes = state.layout.lanes();
    CanvasPainter painter;
    QImage image{kFrame, QImage::Format_ARGB32_Premultiplied};

    Timeline(int totalClips, int visibleClips)
    {
        const int perRow = totalClips / kRows;
        const double spacing = kTrackWidth / (visibleClips / kRows) / kPixelsPerSecond;
        TimelineDto tl;
        tl.id = "t";
        tl.name = "Bench";
        tl.fps = 30;
        for (int r = 0; r < kRows; ++r) {
            TrackDto track;
            track.id = QString("r%1").arg(r);
            track.name = QString("Track %1").arg(r + 1);
            track.kind = r % 2 ? "audio" : "video";
            for (int i = 0; i < perRow; ++i) {
                ClipDto c;
                c.id = QString("c%1-%2").arg(r).arg(i);
                c.trackId = track.id;
                c.kind = track.kind;
                c.sourceId = QString("m%1").arg(i % 97);
                // Each picture linked with the sound beside it: no link hints, they are not what
                // is measured here.
                c.linkId = QString("c%1-%2").arg(r ^ 1).arg(i);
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
        for (CanvasLane *lane : lanes) {
            for (CanvasClip *c : lane->clips) {
                c->noteCount = 1 + c->tlStart % 3;
                c->openIssueCount = c->tlStart % 2;
            }
        }
        state.ws = std::make_shared<const WorkspaceDto>(std::move(ws));
        state.view.timelineId = "t";
        state.view.pixelsPerSecond = kPixelsPerSecond;
        // Show the middle of the timeline.
        const double total = perRow * spacing;
        state.view.scrollSeconds = std::max(0.0, total / 2 - kTrackWidth / kPixelsPerSecond / 2);
        state.view.playheadSeconds = state.view.scrollSeconds + 3;
    }

    // The state of a move that snapped: what the frame of a running gesture paints besides.
    void startGesture()
    {
        const CanvasClip *c = lanes.first()->clips[lanes.first()->clips.size() / 2];
        DragState &d = state.drag;
        d.mode = DragMode::Move;
        d.moved = true;
        d.clipId = c->id.toString();
        d.origStart = c->start();
        d.origDur = c->length();
        d.snapGuide = c->start();
        d.pointerPos = QPointF(state.view.xAtTime(c->start() + 0.2), laneTop(lanes, 0) + 20);
    }
    void endGesture() { state.drag = DragState(); }

    void paint(ClipMediaHooks *hooks = nullptr)
    {
        QPainter p(&image);
        painter.paint(p, state, kFrame, hooks);
    }

    // The same background, rows and clip boxes, drawn by the same rules, without any text.
    void paintBoxes()
    {
        QPainter p(&image);
        for (int y = 0; y < kFrame.height(); y += 64)  // as the canvas does
            p.fillRect(QRect(0, y, kFrame.width(), std::min(64, kFrame.height() - y)), canvascolor::background);
        const CanvasView &v = state.view;
        for (int i = 0; i < lanes.size(); ++i) {
            const CanvasLane &lane = *lanes[i];
            const double y = laneTop(lanes, i);
            p.fillRect(QRectF(kHeaderWidth, y, kFrame.width() - kHeaderWidth, lane.height),
                       i % 2 ? canvascolor::rowOdd : canvascolor::rowEven);
            p.fillRect(QRectF(0, y, kHeaderWidth, lane.height), canvascolor::header);
            for (const CanvasClip *c : lane.clips) {
                const double x0 = v.xAtTime(c->start()), x1 = v.xAtTime(c->end());
                if (x1 < kHeaderWidth || x0 > kFrame.width())
                    continue;
                const QRectF box = clipBox(x0, x1, y, lane.height);
                QColor base = clipBaseColor(*c);
                const ClipFill fill = clipFillFor(c->kind, box.width());
                base.setAlpha(fill.alpha);
                p.fillRect(box, base);
                if (fill.tintAlpha) {
                    base.setAlpha(fill.tintAlpha);
                    p.fillRect(box, base);
                }
                outlineRect(p, box, canvascolor::clipOutline);
            }
        }
    }
};

Timeline &shown1k()
{
    static Timeline t(1000, 1000);
    return t;
}

Timeline &shown1kOf100k()
{
    static Timeline t(100000, 1000);
    return t;
}

using benchtime::Best;
std::map<std::string, Best> g_best;

// One call of paint, timed as a case of g_best.
template<typename F>
void timed(const std::string &name, F &&paint)
{
    benchtime::timed(g_best, name, 1, [&](int) { paint(); });
}

void frames(benchmark::State &state)
{
    Timeline &small = shown1k();
    Timeline &large = shown1kOf100k();
    small.paint();  // label caches fill on the first frame, as on screen
    large.paint();
    for (auto _ : state) {
        timed("boxes", [&] { small.paintBoxes(); });
        timed("canvas1k", [&] { small.paint(); });
        timed("canvas100k", [&] { large.paint(); });
        // The first frame after a relayout or zoom: every label laid out anew.
        CanvasPainter fresh;
        std::swap(fresh, small.painter);
        timed("canvas1kCold", [&] { small.paint(); });
        std::swap(fresh, small.painter);
        // A move running: the snap guide line and the readout by the pointer are drawn too.
        small.startGesture();
        timed("canvas1kGesture", [&] { small.paint(); });
        small.endGesture();
    }
    for (const auto &[name, best] : g_best)
        state.counters[name + "_cpu_ms"] = best.cpuMs;
}
BENCHMARK(frames)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Answers at once with one strip picture and one peak list for every asset: the cache is filled
// through its own request path, without a backend.
class ReadyMedia : public MediaSource {
public:
    ReadyMedia()
    {
        QImage strip(96 * kStripFrames, 54, QImage::Format_RGB32);
        QPainter p(&strip);
        for (int i = 0; i < kStripFrames; ++i)
            p.fillRect(i * 96, 0, 96, 54, QColor::fromHsv(i * 15, 200, 200));
        p.end();
        QBuffer buffer(&m_jpeg);
        buffer.open(QIODevice::WriteOnly);
        strip.save(&buffer, "JPEG", 80);
        for (int i = 0; i < 60 * kPeaksPerSecond; ++i)
            m_peaks.append({float(0.2 + 0.6 * ((i * 7919) % 100) / 100.0), float(0.1 + 0.7 * ((i * 104729) % 100) / 100.0)});
    }
    bool isAvailable() const override { return true; }
    QString stripUrl(const QString &assetId, double, double, int, int, int) const override { return assetId; }
    void fetchBytes(const QString &, qsizetype, BytesReply reply) override { reply(m_jpeg, QString()); }
    void fetchWaveform(const QString &, qsizetype, PeaksReply reply) override { reply(m_peaks, QString()); }

private:
    QByteArray m_jpeg;
    PeakList m_peaks;
};

// One half of the media hooks, to show where the time goes.
struct HalfHooks : ClipMediaHooks {
    ClipMediaHooks &all;
    bool tiles;
    HalfHooks(ClipMediaHooks &all, bool tiles) : all(all), tiles(tiles) {}
    void paintThumbnails(QPainter &p, const CanvasClip &c, const QRectF &box) override
    {
        if (tiles)
            all.paintThumbnails(p, c, box);
    }
    void paintWaveform(QPainter &p, const CanvasClip &c, const QRectF &box) override
    {
        if (!tiles)
            all.paintWaveform(p, c, box);
    }
};

// The 1,000-clip frame over 40 video and 90 audio sources (within the cache limits), each with
// a 1920 x 1080 media record, and its media hooks with every strip and waveform stored.
struct MediaTimeline {
    Timeline timeline{1000, 1000};
    ReadyMedia source;
    MediaCache cache;
    CachedMediaHooks hooks{cache, timeline.state};
    HalfHooks tilesOnly{hooks, true};
    HalfHooks wavesOnly{hooks, false};

    MediaTimeline()
    {
        WorkspaceDto ws = *timeline.state.ws;
        for (CanvasLane *lane : timeline.lanes) {
            for (int i = 0; i < lane->clips.size(); ++i) {
                CanvasClip *c = lane->clips[i];
                const bool video = c->kind == kinds::kVideo;
                const int n = i % (video ? 40 : 90);
                c->sourceId = QString(video ? "v%1" : "a%1").arg(n);
                MediaDto m;
                m.id = c->sourceId;
                m.width = video ? 1920 : 0;
                m.height = video ? 1080 : 0;
                m.hasAudio = !video;
                ws.media.insert(m.id, m);
            }
        }
        timeline.state.ws = std::make_shared<const WorkspaceDto>(std::move(ws));
        timeline.painter.invalidate();
        cache.setSource(&source);
        int requests = 0;
        QObject::connect(&cache, &MediaCache::stripRequested, [&requests] { ++requests; });
        for (int before = -1; before != requests;) {
            before = requests;
            cache.scheduleStripFetch(timeline.state, kFrame.width());
        }
        // Strips are decoded on the cache's own threads.
        while (!cache.stripsIdle())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        timeline.paint(&hooks);  // asks for every waveform
        std::printf("media frame: %lld strips, %d waveforms cached\n", (long long)cache.stripKeys().size(),
                    cache.waveCount());
    }
};

MediaTimeline &shownWithMedia()
{
    static MediaTimeline t;
    return t;
}

void mediaFrames(benchmark::State &state)
{
    MediaTimeline &m = shownWithMedia();
    m.timeline.paint();
    m.timeline.paint(&m.hooks);
    for (auto _ : state) {
        timed("mediaNone", [&] { m.timeline.paint(); });
        timed("mediaCached", [&] { m.timeline.paint(&m.hooks); });
        timed("mediaTiles", [&] { m.timeline.paint(&m.tilesOnly); });
        timed("mediaWaves", [&] { m.timeline.paint(&m.wavesOnly); });
    }
}
BENCHMARK(mediaFrames)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void printRatio(const char *what, const std::string &a, const std::string &b, const char *goal)
{
    const Best x = g_best[a], y = g_best[b];
    std::printf("%s: %.2f / %.2f ms CPU, ratio %.2f; %.2f / %.2f ms real, ratio %.2f (goal %s)\n", what, x.cpuMs,
                y.cpuMs, x.cpuMs / y.cpuMs, x.realMs, y.realMs, x.realMs / y.realMs, goal);
}

int visibleClips(Timeline &t)
{
    int n = 0;
    for (const CanvasLane *lane : t.lanes) {
        for (const CanvasClip *c : lane->clips) {
            const double x0 = t.state.view.xAtTime(c->start()), x1 = t.state.view.xAtTime(c->end());
            n += (x1 >= kHeaderWidth && x0 <= kFrame.width()) ? 1 : 0;
        }
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    zelkor::bench::defaultToOffscreen();
    QGuiApplication app(argc, argv);
    zelkor::bench::BenchmarkProgram program;
    program.describe = [] {
        std::printf("visible clips: %d of 1000, %d of 100000\n", visibleClips(shown1k()), visibleClips(shown1kOf100k()));
    };
    program.report = [](const zelkor::bench::FigureReporter &) {
        if (g_best.count("canvas1k") && g_best.count("boxes")) {
            printRatio("1,000 labelled clips with badges vs the same boxes without text", "canvas1k", "boxes", "<= 1.6");
            printRatio("100,000-clip timeline showing 1,000 vs the 1,000-clip timeline", "canvas100k", "canvas1k",
                       "<= 1.5");
            printRatio("first frame with an empty label cache vs a cached frame", "canvas1kCold", "canvas1k", "none");
            if (g_best.count("canvas1kGesture")) {
                printRatio("1,000 labelled clips with a move's snap guide and readout vs the boxes", "canvas1kGesture",
                           "boxes", "<= 1.6");
                std::printf("one canvas frame during a move: %.2f ms CPU (goal <= 4 ms)\n",
                            g_best["canvas1kGesture"].cpuMs);
            }
            std::printf("one canvas frame: %.2f ms CPU, %.2f ms real (goal <= 4 ms)\n", g_best["canvas1k"].cpuMs,
                        g_best["canvas1k"].realMs);
        }
        if (g_best.count("mediaCached") && g_best.count("mediaNone")) {
            printRatio("1,000 clips with every strip and waveform cached vs the same frame without media", "mediaCached",
                       "mediaNone", "<= 1.5");
            printRatio("  of which thumbnail tiles only", "mediaTiles", "mediaNone", "none");
            printRatio("  of which waveforms only", "mediaWaves", "mediaNone", "none");
        }
    };
    return zelkor::bench::runBenchmarks(argc, argv, program);
}
