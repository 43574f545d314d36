/*
 * Renders timelines through a MediaService on a MemoryHost and checks the output by decoding it
 * with ffmpeg. The picture, sound and progress tests share one layered timeline, which
 * renderedLayers builds from generated clips and renders on first use. Each source has its own
 * colour and tone, so the mean colour of a frame or the level of a frequency tells which clip is
 * present. The last two tests use services of their own, one with a slowed ffmpeg that is shut
 * down during a render and one that finds leftovers of an earlier run.
 */
#include "media/mediaservice.h"
#include "memoryhost.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace zelkor;
using zelkor::test::MemoryHost;

namespace {

constexpr int kJobWaitMs = 120000;

// False if ffmpeg cannot be started, takes more than a minute or exits with an error.
bool makeMedia(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-v", "error", "-nostdin", "-y"} + args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Returns what ffmpeg wrote to standard output. Failure is not reported separately, so callers
// have to check the size of the result.
QByteArray decode(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-v", "error", "-nostdin"} + args);
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// The mean colour of the rendered frame shown at `sec` (at 25 frames per second).
QColor frameColour(const QString& path, double sec, int w, int h)
{
    // A seek gives the first frame starting at or after the time: ask just before the frame's start.
    const double seek = std::max(0.0, std::floor(sec * 25) / 25 - 0.01);
    // For 2.02 s the frame index is floor(50.5) = 50, which starts at 2.00, so the seek goes to
    // 1.990 and the first frame returned is the wanted one. Seeking to 2.02 itself would give the
    // frame at 2.04.
    const QByteArray rgb = decode({"-ss", QString::number(seek, 'f', 3), "-i", "file:" + path, "-frames:v", "1",
                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // For 160x120 exactly 57600 bytes are expected. Anything else, such as no frame past the end,
    // gives an invalid colour, which the test rejects.
    if (rgb.size() != qsizetype(w) * h * 3)
        return QColor();
    qint64 sum[3] = {0, 0, 0};
    // The bytes come as R, G, B in turn, so the index modulo 3 is the channel. The cast is needed
    // because a plain char may be signed and bright values would then count as negative.
    for (qsizetype i = 0; i < rgb.size(); ++i)
        sum[i % 3] += uchar(rgb[i]);
    const qint64 n = qint64(w) * h;
    return QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

// The amplitude of a tone of `hz` in the rendered sound between two times (Goertzel, mono).
double toneLevel(const QString& path, double from, double to, double hz)
{
    // More than twice the highest frequency measured, 1320 Hz, as sampling requires.
    constexpr int kRate = 16000;
    const QByteArray pcm = decode({"-i", "file:" + path, "-vn", "-ac", "1", "-ar", QString::number(kRate), "-f", "s16le", "-"});
    // The raw output has two bytes per sample, hence the division by 2 below to get the sample
    // count.
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    // Limits the window to the sound that exists. If nothing is left of it, the result is -1,
    // which no real level can be.
    const qsizetype first = qsizetype(from * kRate), last = std::min(qsizetype(to * kRate), pcm.size() / 2);
    if (last <= first)
        return -1;
    // The filter coefficient for the wanted frequency: for 440 Hz the angle per sample is about
    // 0.1728, which makes k about 1.970.
    const double k = 2 * std::cos(2 * M_PI * hz / kRate);
    double s1 = 0, s2 = 0;
    for (qsizetype i = first; i < last; ++i) {
        // Each sample is scaled to the range -1 to 1 and fed into a resonator that builds up only
        // near the wanted frequency. Two past states are all it needs, so no full transform is
        // computed.
        const double s0 = samples[i] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // A sine of amplitude A over N samples builds up a magnitude of about A * N / 2, so
    // multiplying by 2 / N gives A back. The lower limit of 0 keeps a tiny negative rounding error
    // out of the square root.
    return 2 * std::sqrt(std::max(0.0, power)) / double(last - first);
}

}  // namespace

// Rendering a timeline of several picture and sound tracks, read back from the file it makes, and
// what becomes of a render the backend stops.
class MediaRenderTest : public QObject {
    Q_OBJECT

private:
    // Counts events since the host was created, not since the call, so a count of 1 is met at once
    // if an earlier job already sent the event. The wait runs the event loop, and the final count
    // decides the result even if the deadline has passed.
    bool waitFor(const QString& event, int count = 1)
    {
        QDeadlineTimer deadline(kJobWaitMs);
        while (m_host->eventNames().count(event) < count && !deadline.hasExpired())
            QTest::qWait(20);
        return m_host->eventNames().count(event) >= count;
    }

    // Solid-colour sources with a tone each, on three video tracks and two audio tracks; rendered once.
    QString renderedLayers()
    {
        // The path is kept after the first success, so the data rows share one render. After a
        // failure it is still empty and the next caller tries again.
        if (!m_layers.isEmpty())
            return m_layers;
        const QString dir = m_tmp.path() + "/colours";
        QDir().mkpath(dir);
        QMap<QString, QString> ids;
        // "lime" is the full green, 0,255,0, in ffmpeg's colour names; "green" is darker. The 660
        // and 220 Hz tones belong to clips that are placed only on video tracks.
        const QList<std::pair<const char*, int>> sources = {{"red", 440}, {"lime", 660}, {"blue", 1320}, {"yellow", 220}};
        for (const auto& [colour, hz] : sources) {
            const QString path = dir + "/" + colour + ".mp4";
            if (!makeMedia({"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=160x120:r=25:d=10").arg(colour), "-f", "lavfi",
                            "-i", QStringLiteral("sine=frequency=%1:duration=10").arg(hz), "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "file:" + path}))
                return {};
            ids.insert(colour, "colour-" + QString(colour));
            // Times are stored in units of 1/120000 second, so the ten-second source lasts
            // 1200000.
            m_host->addMediaWithTimeline(QJsonObject{{"id", ids.value(colour)}, {"path", path}, {"name", colour},
                                                     {"duration", 10 * 120000}, {"fps", 25}, {"width", 160},
                                                     {"height", 120}, {"hasAudio", true}},
                                         QJsonObject{{"id", QString("own-") + colour}});
        }
        // Takes seconds and stores units of 1/120000 second. For the blue audio clip, start 0.6,
        // duration 4 and source offset 0.5 become 72000, 480000 and 60000. At speed 2 those 4
        // seconds use 8 seconds of source, from 0.5 to 8.5, which fits in the ten that exist.
        auto clip = [&](const char* src, const char* kind, double start, double dur, double from = 0, double speed = 1) {
            return QJsonObject{{"id", QString(src) + kind + QString::number(start)}, {"sourceId", ids.value(src)},
                               {"kind", kind}, {"tlStart", start * 120000}, {"tlDur", dur * 120000},
                               {"srcStart", from * 120000}, {"speed", speed}};
        };
        auto track = [](const char* id, const char* kind, const QJsonArray& clips) {
            return QJsonObject{{"id", id}, {"kind", kind}, {"clips", clips}};
        };
        // Tracks listed earlier lie above later ones. Red runs from 0 to 3 s and lime from 3 to 6,
        // blue covers them from 2 to 4 and returns alone from 7 to 8, and yellow covers all from
        // 2.4 to 2.8. Between 6 and 7 s there is no picture at all.
        m_host->putTimeline(QJsonObject{
            {"id", "layers"}, {"name", "layers"}, {"fps", 25},
            {"tracks", QJsonArray{track("top", "video", {clip("yellow", "video", 2.4, 0.4)}),
                                  track("mid", "video", {clip("blue", "video", 2, 2), clip("blue", "video", 7, 1, 1)}),
                                  track("main", "video", {clip("red", "video", 0, 3), clip("lime", "video", 3, 3)}),
                                  track("a1", "audio", {clip("red", "audio", 0, 3)}),
                                  track("a2", "audio", {clip("blue", "audio", 0.6, 4, 0.5, 2)})}}});
        // This is the first render on the shared host, so waiting for a single "render_done" is
        // enough.
        if (!m_service->startRender({{"timelineId", "layers"}, {"out", "layers.mp4"}}).accepted() || !waitFor("render_done"))
            return {};
        const QJsonObject done = m_host->lastEvent("render_done");
        if (!done.value("ok").toBool())
            qWarning() << done;
        m_layers = done.value("out").toString();
        return m_layers;
    }

    QTemporaryDir m_tmp;
    QString m_layers;
    MemoryHost* m_host = nullptr;
    MediaService* m_service = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_host = new MemoryHost(m_tmp.path() + "/ws");
        // Default tool paths; the shutdown test builds a second service with its own ffmpeg on the
        // same host.
        m_service = new MediaService(m_host, ToolPaths(), this);
    }

    void cleanupTestCase()
    {
        // The service holds a pointer to the host, so it has to go first.
        delete m_service;
        delete m_host;
    }

    void renderCompositesEveryTrack_data()
    {
        QTest::addColumn<double>("sec");
        QTest::addColumn<QColor>("colour");
        // Frames are 40 ms; each time lies inside one, next to a cut where it matters.
        QTest::addRow("main track alone") << 1.02 << QColor(255, 0, 0);
        // The frame shown at 1.98 s runs from 1.96 to 2.00, and the blue clip starts at 2.00. The
        // next row checks the frame after the cut, so a shift by one frame in either direction
        // fails one of the two.
        QTest::addRow("last frame before the upper clip") << 1.98 << QColor(255, 0, 0);
        QTest::addRow("first frame of the upper clip") << 2.02 << QColor(0, 0, 255);
        QTest::addRow("top track over both") << 2.5 << QColor(255, 255, 0);
        // Likewise at the end of the yellow clip at 2.80 s: 2.78 lies in its last frame and 2.82
        // in the first one after it.
        QTest::addRow("last frame of the top clip") << 2.78 << QColor(255, 255, 0);
        QTest::addRow("the middle track after the top clip") << 2.82 << QColor(0, 0, 255);
        QTest::addRow("upper clip over the next main clip") << 3.5 << QColor(0, 0, 255);
        QTest::addRow("main track after the upper clip") << 4.5 << QColor(0, 255, 0);
        // A gap on every track has to be filled with black, not skipped, or the blue clip at 7 s
        // would come too early.
        QTest::addRow("nothing on any track") << 6.5 << QColor(0, 0, 0);
        QTest::addRow("upper clip where the main track has ended") << 7.5 << QColor(0, 0, 255);
    }

    void renderCompositesEveryTrack()
    {
        QFETCH(double, sec);
        QFETCH(QColor, colour);
        const QString out = renderedLayers();
        QVERIFY(!out.isEmpty());
        const QColor got = frameColour(out, sec, 160, 120);
        // Video compression and colour conversion shift the values a little. The expected colours
        // differ from each other by 255 in at least one channel, so a tolerance of 40 cannot mix
        // them up.
        QVERIFY2(got.isValid() && qAbs(got.red() - colour.red()) <= 40 && qAbs(got.green() - colour.green()) <= 40
                     && qAbs(got.blue() - colour.blue()) <= 40,
                 qPrintable(QString("at %1 s: %2").arg(sec).arg(got.name())));
    }

    void renderMixesEveryAudioTrack_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("first");   // 440 Hz, on a1 from 0 to 3 s
        QTest::addColumn<bool>("second");  // 1320 Hz, on a2 from 0.6 to 4.6 s at double speed
        // The windows keep at least 0.1 s away from the clip edges at 0.6, 3 and 4.6 s, so sound
        // near a cut does not affect the level.
        QTest::addRow("before the second track's clip") << 0.1 << 0.5 << true << false;
        QTest::addRow("both tracks") << 1.0 << 2.5 << true << true;
        QTest::addRow("the second track alone") << 3.2 << 4.4 << false << true;
        QTest::addRow("neither") << 5.0 << 7.5 << false << false;
    }

    void renderMixesEveryAudioTrack()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, first);
        QFETCH(bool, second);
        const QString out = renderedLayers();
        QVERIFY(!out.isEmpty());
        // ffmpeg's sine source has amplitude 1/8.
        const double a = toneLevel(out, from, to, 440), b = toneLevel(out, from, to, 1320);
        // The full level is 0.125. A tone counts as present above 0.06, a little under half of it,
        // and as absent below 0.01; anything between fails either way.
        QVERIFY2(first ? a > 0.06 : a < 0.01, qPrintable(QString::number(a)));
        QVERIFY2(second ? b > 0.06 : b < 0.01, qPrintable(QString::number(b)));
    }

    void renderReportsProgressToTheEnd()
    {
        QVERIFY(!renderedLayers().isEmpty());
        QList<int> percents;
        // The host is shared between tests, so the progress of other timelines is left out.
        for (const auto& e : m_host->events)
            if (e.first == QLatin1String("render_progress") && e.second.value("timelineId").toString() == "layers")
                percents << e.second.value("percent").toInt();
        QVERIFY(!percents.isEmpty());
        QCOMPARE(percents.last(), 100);
        // Equal neighbours are allowed, but a step back is not. Together with the next check, 100
        // is reported once and comes last.
        QVERIFY(std::is_sorted(percents.begin(), percents.end()));
        QCOMPARE(percents.count(100), 1);
    }

    void renderCutShortByShutdownLeavesNoPartialFile()
    {
        // ffmpeg reading its first input no faster than it plays, so the render is still running
        // when the backend closes.
        const QString slow = m_tmp.path() + "/slow-ffmpeg";
        QFile script(slow);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec ffmpeg -re \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        ToolPaths tools;
        tools.ffmpeg = slow;
        // Shares the host with m_service but runs the slowed ffmpeg, so its events and records end
        // up in the same lists.
        MediaService service(m_host, tools);
        // Also puts the "colour-red" media into the host, which the clips below refer to, and gets
        // that render's events out of the way before they are counted.
        QVERIFY(!renderedLayers().isEmpty());
        const QString a = "colour-red";
        QJsonArray clips;
        // Three ten-second clips in a row, starting at 0, 1200000 and 2400000, make a 30-second
        // timeline.
        for (int i = 0; i < 3; ++i)
            clips.append(QJsonObject{{"id", QString("p%1").arg(i)}, {"sourceId", a}, {"kind", "video"},
                                     {"tlStart", i * 10 * 120000}, {"tlDur", 10 * 120000}, {"srcStart", 0}, {"speed", 1}});
        m_host->putTimeline(QJsonObject{{"id", "long"}, {"name", "长片"}, {"fps", 25},
                                        {"tracks", QJsonArray{QJsonObject{{"id", "v"}, {"kind", "video"}, {"clips", clips}}}}});
        const int before = m_host->eventNames().count("render_done");
        QVERIFY(service.startRender({{"timelineId", "long"}, {"out", "long.mp4"}}).accepted());
        const QDir renders(m_host->workspaceRoot() + "/renders");
        // Waits until the render is writing to its hidden partial file, so that the shutdown
        // really interrupts something.
        QTRY_VERIFY_WITH_TIMEOUT(!renders.entryList({".long.mp4.*.part"}, QDir::Files | QDir::Hidden).isEmpty(), 30000);
        // No further "render_done" yet, so the one read after the shutdown belongs to the
        // interrupted render.
        QVERIFY(m_host->eventNames().count("render_done") == before);

        // The checks below run without returning to the event loop, so the partial file must be
        // gone, and the event, record and announcement in place, by the time shutdown returns.
        service.shutdown();
        QCOMPARE(renders.entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(!renders.exists("long.mp4"));
        const QJsonObject done = m_host->lastEvent("render_done");
        QCOMPARE(done.value("ok").toBool(), false);
        QCOMPARE(done.value("timelineId").toString(), QString("long"));
        const QJsonObject record = m_host->renders().value(done.value("renderId").toString()).toObject();
        QCOMPARE(record.value("state").toString(), QString("error"));
        QVERIFY(record.value("error").toString().contains("后端关闭"));
        // The user-facing text has to name the timeline by its title and give the closing of the
        // backend as the reason.
        QVERIFY2(m_host->announcements.last().contains("长片") && m_host->announcements.last().contains("后端关闭"),
                 qPrintable(m_host->announcements.last()));
    }

    void renderCutShortByACrashIsCleanedUpAtTheNextStart()
    {
        // A separate host and folder, so that the announcement count at the end includes only what
        // the recovery says.
        MemoryHost host(m_tmp.path() + "/ws3");
        MediaService service(&host, ToolPaths());
        const QString partial = service.rendersDir() + "/.cut.mp4.1234.part";
        QFile f(partial);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("half a file");
        f.close();
        // No render record mentions this partial proxy, so the recovery has to find it in the
        // proxies folder by itself.
        const QString proxy = host.workspaceRoot() + "/.zelkor/proxies/.p.mp4.99.part";
        QVERIFY(QDir().mkpath(QFileInfo(proxy).absolutePath()));
        QFile p(proxy);
        QVERIFY(p.open(QIODevice::WriteOnly));
        p.close();
        // Looks like a render that was running when its process died. The finished one beside it
        // has to keep its state.
        host.setRender("r1", {{"id", "r1"}, {"timelineId", "x"}, {"state", "running"}, {"partial", partial}});
        host.setRender("r2", {{"id", "r2"}, {"timelineId", "x"}, {"state", "done"}});
        service.recoverInterruptedJobs();
        QVERIFY(!QFile::exists(partial));
        QVERIFY(!QFile::exists(proxy));
        QCOMPARE(host.renders().value("r1").toObject().value("state").toString(), QString("error"));
        QVERIFY(!host.renders().value("r1").toObject().value("error").toString().isEmpty());
        QCOMPARE(host.renders().value("r2").toObject().value("state").toString(), QString("done"));
        // One announcement for the interrupted render; the finished render and the leftover proxy
        // add none.
        QCOMPARE(host.announcements.size(), 1);
    }
};

QTEST_GUILESS_MAIN(MediaRenderTest)
#include "tst_mediarender.moc"
