/*
 * Writes short colour clips with ffmpeg, lays them on two in-memory timelines and drives a player
 * pane through them in this thread's event loop. Pictures the pane presents are stamped with a
 * wall clock that starts with playback, and are matched to the cuts afterwards. A meter watches
 * the same event loop during playback, during seeks over the mixed timeline, and while a plain
 * media player is given the same sources. The exit code depends on the pictures alone: a missing
 * or wrongly coloured clip gives 1, while a missed timing goal is only printed.
 */
#include "api/apiclient.h"
#include "controller/apiplayerbackend.h"
#include "model/workspace.h"
#include "player/playerpane.h"
#include "support/scriptedserver.h"

#include <QApplication>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QImage>
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

// Playback of a timeline of ten cuts between three real files (640x360 H.264 with sound, 25 fps):
// at each cut, the time from the playhead crossing it to the first picture of the next clip on
// screen, as a ratio to one frame. Then the longest time the GUI thread is kept from its event
// loop during that playback and during a run of source changes (files, a file that cannot be
// decoded, a missing file, a proxy the backend holds, a proxy it refuses), against the same
// source changes made on a media player of the GUI thread, and as a ratio to a 16 ms frame.
namespace {

using zelkor::testsupport::RecordedRequest;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

constexpr double kFps = 25;
constexpr int kClips = 11;
// At 25 fps a clip is exactly 20 frames, so the cuts fall on frame boundaries; eleven clips make
// 8.8 s.
constexpr double kClipSec = 0.8;

// Blocks until the tool ends. False covers a tool that cannot be started, a run over 120 s, a
// crash and a non-zero exit code.
bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Waits by running an event loop rather than sleeping, so the pane, the players, the server's
// sockets and the meter's timer go on working meanwhile.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Nanoseconds this thread has waited for a CPU while it could run (Linux; 0 elsewhere).
qint64 runQueueWaitNs()
{
    // The kernel writes the time on a CPU first and the time spent waiting on a run queue second,
    // hence field 1. The path names the calling thread, so this must run on the thread being
    // measured.
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

// The longest gap between the turns of the event loop while it runs; also without the time the
// system kept the thread waiting for a CPU (what a loaded machine adds, not what the thread waited
// for).
class BlockMeter : public QObject {
public:
    BlockMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // Each tick measures from the end of the previous one and takes off the 1 ms interval. A
        // tick 21 ms after the last, with 5 ms of waiting for a CPU, gives a gap of 20 ms and an
        // own gap of 15 ms. The two maxima are kept apart and may come from different gaps.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 waited = runQueueWaitNs();
            if (m_clock.isValid()) {
                const double gapMs = m_clock.nsecsElapsed() / 1e6 - 1.0;
                m_longestMs = std::max(m_longestMs, gapMs);
                m_longestOwnMs = std::max(m_longestOwnMs, gapMs - (waited - m_waited) / 1e6);
            }
            m_waited = waited;
            m_clock.start();
        });
    }
    void start()
    {
        m_longestMs = 0;
        m_longestOwnMs = 0;
        // An invalid clock makes the first tick set the base line only, so the time between two
        // measured runs never counts as a gap.
        m_clock.invalidate();
        m_timer.start();
    }
    std::pair<double, double> stop()
    {
        m_timer.stop();
        return {m_longestMs, m_longestOwnMs};
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_waited = 0;
    double m_longestMs = 0;
    double m_longestOwnMs = 0;
};

// Judges by the strongest channel of the centre pixel, so the shifts of a YUV round trip do not
// matter. Red must beat both others; a tie between green and blue reads as blue.
QString colourOf(const QVideoFrame &frame)
{
    const QImage image = frame.toImage();
    if (image.isNull())
        return QStringLiteral("none");
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    if (c.red() > c.green() && c.red() > c.blue())
        return QStringLiteral("red");
    return c.green() > c.blue() ? QStringLiteral("green") : QStringLiteral("blue");
}

// Takes a copy, so the caller's order survives the sort. An even count gives the upper middle
// value: of ten ratios, the sixth smallest.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin while it is constructed. A
    // value already set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QStringList colours = {"red", "green", "blue"};
    for (const QString &c : colours) {
        // Six seconds are enough for the clips below: the latest one starts 1.2 s into its file
        // and ends at 2.0 s.
        if (!ffmpeg({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=640x360:rate=25:duration=6").arg(c),
                     "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset",
                     "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                     dir.filePath(c + ".mp4")})) {
            std::fprintf(stderr, "ffmpeg could not write the media\n");
            return 1;
        }
    }
    // Undecodable here: a container whose video stream names a codec no decoder knows.
    QFile broken(dir.filePath("broken.mkv"));
    if (!broken.open(QIODevice::WriteOnly) || broken.write(QByteArray(200000, '\x1a')) < 0)
        return 1;
    broken.close();

    ScriptedServer server;
    server.route("POST", "/api/clientlog", ScriptedReply::json({}));
    // A request for "held" stays open without a reply, which keeps that load pending; others that
    // reach this handler get a 404.
    server.setHandler([](const RecordedRequest &request) {
        if (request.queryValue("assetId") == QLatin1String("held"))
            return ScriptedReply::never();
        return ScriptedReply::raw(404, "no proxy", "text/plain");
    });
    zelkor::ApiClient api(server.baseUrl());
    zelkor::ApiPlayerBackend backend(&api);

    zelkor::WorkspaceDto ws;
    const auto addMedia = [&ws](const QString &id, const QString &path, const QString &proxyState) {
        zelkor::MediaDto m;
        m.id = id;
        m.path = path;
        m.codec = QStringLiteral("h264");
        m.proxyState = proxyState;
        ws.media.insert(id, m);
    };
    for (const QString &c : colours)
        addMedia(c, dir.filePath(c + ".mp4"), QString());
    addMedia("broken", dir.filePath("broken.mkv"), QString());
    // Nothing creates the "away" folder, so these paths do not exist on disk. The two marked
    // "done" differ from "missing" in their proxy state only.
    addMedia("held", dir.filePath("away/held.mp4"), QStringLiteral("done"));
    addMedia("refused", dir.filePath("away/refused.mp4"), QStringLiteral("done"));
    addMedia("missing", dir.filePath("away/missing.mp4"), QString());
    zelkor::TimelineDto tl;
    tl.id = QStringLiteral("cuts");
    tl.fps = kFps;
    zelkor::TrackDto track;
    // Neighbours differ in colour, so a stale picture after a cut can be told from the right one.
    // Clip c5, for example, starts at 4.0 s, is blue (5 % 3 = 2) and reads its file from 0.4 s.
    // Each return to a file, three clips later, lands on another offset.
    for (int i = 0; i < kClips; ++i) {
        zelkor::ClipDto clip;
        clip.id = QStringLiteral("c%1").arg(i);
        clip.sourceId = colours[i % 3];
        clip.tlStart = zelkor::secondsToTicks(i * kClipSec);
        clip.tlDur = zelkor::secondsToTicks(kClipSec);
        clip.srcStart = zelkor::secondsToTicks(0.4 * (i % 4));
        track.clips.append(clip);
    }
    tl.tracks.append(track);
    ws.timelines.insert(tl.id, tl);
    zelkor::TimelineDto mixed = tl;
    mixed.id = QStringLiteral("mixed");
    const QStringList others = {"broken", "held", "refused", "missing"};
    for (int i = 0; i < others.size(); ++i) {
        // Copying an existing clip brings its length and source offset along. The four extra clips
        // follow the first eleven: x0 starts at 8.8 s and x3 ends at 12.0 s.
        zelkor::ClipDto clip = tl.tracks[0].clips[i];
        clip.id = QStringLiteral("x%1").arg(i);
        clip.sourceId = others[i];
        clip.tlStart = zelkor::secondsToTicks((kClips + i) * kClipSec);
        mixed.tracks[0].clips.append(clip);
    }
    ws.timelines.insert(mixed.id, mixed);
    // The pane gets a constant copy, so both timelines have to be in ws by now; ws itself is used
    // again below to look up paths.
    auto snapshot = std::make_shared<const zelkor::WorkspaceDto>(ws);

    zelkor::PlayerPane pane;
    pane.resize(640, 360);
    pane.show();
    pane.setBackend(&backend);
    pane.setWorkspace(snapshot);
    pane.setTimeline(tl.id);
    pane.seekTo(0);
    spin(1500);

    // Playback across the ten cuts.
    struct Presented {
        qint64 ns;
        QString clip;
        QVideoFrame frame;
    };
    QList<Presented> presented;
    QElapsedTimer wall;
    // Pictures from before playback are dropped because the clock is not yet valid. The frame is
    // only stored here; turning it into an image would hold up the very thread being measured, so
    // that waits until playback is over.
    QObject::connect(&pane, &zelkor::PlayerPane::framePresented, &pane, [&](int, const QVideoFrame &f) {
        if (wall.isValid())
            presented.append({wall.nsecsElapsed(), pane.session()->shownClipId(), f});
    });
    BlockMeter meter;
    meter.start();
    // The wall clock stands in for the playhead when the cut times are worked out, so it starts
    // right before play and a slow start counts in the ratios.
    wall.start();
    pane.togglePlay();
    // Nothing here stops playback; the loop ends when the pane reports that it no longer plays.
    while (pane.isPlaying())
        spin(50);
    const auto playbackBlock = meter.stop();

    QList<double> ratios;
    QStringList wrong;
    const double frameNs = 1e9 / kFps;
    for (int i = 1; i < kClips; ++i) {
        const double cutNs = i * kClipSec * 1e9;
        const QString next = QStringLiteral("c%1").arg(i);
        // The cut to c1 is at 800 ms; if its first picture from then on comes at 830 ms, the ratio
        // is 30 / 40 = 0.75.
        const auto first = std::find_if(presented.cbegin(), presented.cend(), [&](const Presented &p) {
            return p.ns >= cutNs && p.clip == next;
        });
        if (first == presented.cend()) {
            wrong.append(next + QStringLiteral(" never shown"));
            continue;
        }
        ratios.append((first->ns - cutNs) / frameNs);
        // The clip id comes from the session and the colour from the picture itself, so an old
        // picture presented under the new id is caught.
        if (colourOf(first->frame) != colours[i % 3])
            wrong.append(next + QStringLiteral(" shown as ") + colourOf(first->frame));
    }

    // Source changes, each left 150 ms to settle: ours, then a media player of the GUI thread.
    QList<double> sources;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kClips + others.size(); ++i)
            sources.append((i + 0.5) * kClipSec);
    pane.setTimeline(mixed.id);
    meter.start();
    for (double sec : std::as_const(sources)) {
        // Time spent inside seekTo() holds back the meter's timer, so it shows as a gap once the
        // meter has had its first tick.
        pane.seekTo(sec);
        spin(150);
    }
    const auto changesBlock = meter.stop();

    QMediaPlayer bare;
    QAudioOutput audio;
    QVideoSink sink;
    bare.setAudioOutput(&audio);
    bare.setVideoSink(&sink);
    meter.start();
    for (double sec : std::as_const(sources)) {
        // Turns a position back into its clip index. Positions lie half a clip from any boundary,
        // so rounding cannot tip the cast: 11.6 s gives 14.5, index 14, "missing".
        const int i = int(sec / kClipSec);
        const QString id = i < kClips ? colours[i % 3] : others[i - kClips];
        const QString path = ws.media[id].path;
        bare.setSource(id == "held" || id == "refused"
                           ? QUrl(QStringLiteral("%1/api/media/proxy?assetId=%2").arg(server.baseUrl(), id))
                           : QUrl::fromLocalFile(path));
        // Pausing makes the player load the source and show a picture without playing on.
        bare.pause();
        spin(150);
    }
    const auto bareBlock = meter.stop();

    std::printf("timeline: %d clips of %.1f s, %d cuts, %.0f fps; %lld source changes\n", kClips, kClipSec,
                kClips - 1, kFps, static_cast<long long>(sources.size()));
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        std::printf("load average %.1f on %d cores\n", load[0], QThread::idealThreadCount());
    if (!ratios.isEmpty())
        std::printf("cut -> next clip's first picture / one frame: median %.2f, worst %.2f (goal <= 1.0)\n",
                    median(ratios), *std::max_element(ratios.cbegin(), ratios.cend()));
    for (const QString &w : std::as_const(wrong))
        std::printf("wrong: %s\n", qPrintable(w));
    // The pair is the longest gap first, then the longest without CPU waits; 24 ms prints as 1.50
    // of a frame.
    const auto block = [](const char *what, std::pair<double, double> ms) {
        std::printf("longest GUI-thread block, %s: %.1f ms = %.2f of a 16 ms frame; without waits for a "
                    "CPU %.1f ms = %.2f (goal <= 1.0)\n",
                    what, ms.first, ms.first / 16.0, ms.second, ms.second / 16.0);
    };
    block("playback", playbackBlock);
    block("source changes", changesBlock);
    block("same source changes, media player on the GUI thread", bareBlock);
    std::printf("source changes, ours / media player on the GUI thread: %.3f\n",
                bareBlock.first > 0 ? changesBlock.first / bareBlock.first : 0.0);
    return wrong.isEmpty() ? 0 : 1;
}
