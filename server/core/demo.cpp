/*
 * Builds a small workspace in a directory: ffmpeg makes four media files, then a store is filled
 * with two timelines, a group and a note, and saved. createDemoWorkspace runs these steps in order
 * and stops at the first failure with `*error` set, leaving on disk what was already written. The
 * helpers above it run ffmpeg or build JSON, taking times in seconds and storing ticks. The parts
 * refer to each other by literal ids, so renaming one means changing its references too.
 */
#include "core/demo.h"

#include "core/store.h"
#include "core/timelinedata.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>

namespace zelkor::server {

namespace {

// Only the first entry of `video` is used. The char pointers refer to string literals, so copies
// of the struct stay valid.
struct DemoMedia {
    const char* id;
    const char* file;
    const char* name;
    QStringList video;  // lavfi source, empty for sound only
    QString audio;
    double seconds;
};

bool generate(const QString& ffmpeg, const QString& out, const DemoMedia& m, QString* error)
{
    // -y lets a rerun overwrite files left by a failed attempt, and -nostdin keeps ffmpeg from
    // reading the terminal.
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    if (!m.video.isEmpty())
        args << "-f" << "lavfi" << "-i" << m.video.first();
    args << "-f" << "lavfi" << "-i" << m.audio;
    // ffmpeg applies options to the file named next, so these must follow both inputs to describe
    // the output. The sound-only file gets none: its .wav name selects pcm_s16le, the codec
    // recorded for it below.
    if (!m.video.isEmpty())
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac";
    // The generated sources have no end of their own; without -t ffmpeg would run until the
    // timeout.
    args << "-t" << QString::number(m.seconds) << out;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ffmpeg, args);
    // waitForFinished also returns false when the program cannot start or runs past two minutes. A
    // crash shows in exitStatus, a refused command in exitCode.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("ffmpeg could not make %1: %2").arg(out, QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

qint64 sec(double s) { return secondsToTicks(s); }

// For c3 in tl1, start 3, dur 2 and srcStart 1 show seconds 1 to 3 of the source at 3 to 5 on the
// timeline. linkId names the partner clip and has to be set on both: c3 names c4 and c4 names c3.
QJsonObject clip(const QString& id, const QString& track, const QString& source, const QString& kind,
                 const QString& label, double start, double dur, double srcStart, const QString& linkId = {})
{
    return QJsonObject{{"id", id}, {"trackId", track}, {"sourceId", source}, {"kind", kind}, {"label", label},
                       {"color", ""}, {"opId", ""}, {"linkId", linkId}, {"tlStart", sec(start)},
                       {"tlDur", sec(dur)}, {"srcStart", sec(srcStart)}, {"speed", 1.0}};
}

QJsonObject track(const QString& id, const QString& name, const QString& kind, const QJsonArray& clips)
{
    return QJsonObject{{"id", id}, {"name", name}, {"kind", kind}, {"clips", clips}};
}

QJsonObject timeline(const QString& id, const QString& name, const QJsonArray& tracks, const QString& now)
{
    QJsonObject tl{{"id", id}, {"name", name}, {"createdAt", now}, {"updatedAt", now}, {"revision", 1},
                   {"fps", 25}, {"tracks", tracks}, {"meta", QJsonObject{{"origin", "demo"}}}};
    // Derived from the finished object, so "tracks" must already be in it.
    tl.insert("duration", Timeline::fromJson(tl).duration());
    return tl;
}

}  // namespace

bool createDemoWorkspace(const QString& dirPath, QString* error)
{
    QDir dir(dirPath);
    // Tested before anything is written, so an existing workspace stays as it was. Other contents
    // are accepted, but media files of the same names and a .env are overwritten.
    if (dir.exists(QStringLiteral(".zelkor"))) {
        *error = QStringLiteral("%1 already holds a workspace").arg(dir.absolutePath());
        return false;
    }
    // Looked up before mkpath, so a missing ffmpeg leaves no new directory behind.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        *error = QStringLiteral("ffmpeg was not found on PATH; it is needed to make the demo media");
        return false;
    }
    if (!dir.mkpath(QStringLiteral("media"))) {
        *error = QStringLiteral("cannot create %1/media").arg(dir.absolutePath());
        return false;
    }
    // The lengths limit the clips below, since srcStart plus dur has to fit the source: c3 in tl2
    // uses seconds 2 to 5 of the 6 in "bars".
    const QList<DemoMedia> media = {
        {"bars", "bars.mp4", "彩条", {"smptebars=size=640x360:rate=25"}, "sine=frequency=440:sample_rate=48000", 6},
        {"pattern", "pattern.mp4", "测试图", {"testsrc2=size=640x360:rate=25"}, "sine=frequency=660:sample_rate=48000", 5},
        {"fractal", "fractal.mp4", "分形", {"mandelbrot=size=640x360:rate=25"}, "sine=frequency=880:sample_rate=48000", 5},
        {"bed", "bed.wav", "音乐垫", {}, "sine=frequency=220:sample_rate=48000", 10},
    };
    QJsonObject mediaJson;
    for (const DemoMedia& m : media) {
        const QString path = dir.absoluteFilePath(QStringLiteral("media/") + QLatin1String(m.file));
        if (!generate(ffmpeg, path, m, error))
            return false;
        // The frame rate and size recorded here repeat those in the lavfi sources above and must
        // change with them; sound only records zeros.
        const bool video = !m.video.isEmpty();
        mediaJson.insert(QLatin1String(m.id), QJsonObject{
            {"id", QLatin1String(m.id)}, {"path", path}, {"name", QString::fromUtf8(m.name)},
            {"duration", sec(m.seconds)}, {"fps", video ? 25 : 0}, {"width", video ? 640 : 0},
            {"height", video ? 360 : 0}, {"hasAudio", true}, {"codec", video ? "h264" : "pcm_s16le"},
            {"indexState", "none"}, {"proxyState", ""}});
    }

    Store store(dir.absolutePath());
    if (!store.load(error))
        return false;
    const QString now = Store::nowText();
    // A reference into the store: the inserts below change its data directly, after load has run.
    QJsonObject& snap = store.snapshot();
    snap.insert("name", QStringLiteral("演示工作区"));
    snap.insert("media", mediaJson);

    // Tracks in display order; the last video track ("v2") is the magnetic main track.
    const QJsonArray tl1Tracks{
        track("v1", "V1 叠加", "video", {clip("c7", "v1", "pattern", "video", "画中画", 2, 2, 0)}),
        track("v2", "V2 主轨", "video", {clip("c1", "v2", "bars", "video", "开场彩条", 0, 3, 0, "c2"),
                                          clip("c3", "v2", "pattern", "video", "测试图", 3, 2, 1, "c4"),
                                          clip("c5", "v2", "fractal", "video", "分形", 5, 3, 0, "c6")}),
        track("a1", "A1 音乐", "audio", {clip("c8", "a1", "bed", "audio", "音乐垫", 0, 8, 0)}),
        track("a2", "A2 同期声", "audio", {clip("c2", "a2", "bars", "audio", "开场彩条", 0, 3, 0, "c1"),
                                            clip("c4", "a2", "pattern", "audio", "测试图", 3, 2, 1, "c3"),
                                            clip("c6", "a2", "fractal", "audio", "分形", 5, 3, 0, "c5")}),
    };
    // Clip ids repeat those of tl1 with other content, so a clip is identified only together with
    // its timeline, as the note's anchor does.
    const QJsonArray tl2Tracks{
        track("v1", "V1 主轨", "video", {clip("c1", "v1", "fractal", "video", "分形", 0, 2, 1, "c2"),
                                          clip("c3", "v1", "bars", "video", "彩条", 2, 3, 2, "c4")}),
        track("a1", "A1 同期声", "audio", {clip("c2", "a1", "fractal", "audio", "分形", 0, 2, 1, "c1"),
                                            clip("c4", "a1", "bars", "audio", "彩条", 2, 3, 2, "c3")}),
    };
    snap.insert("timelines", QJsonObject{{"tl1", timeline("tl1", "演示：主序列", tl1Tracks, now)},
                                         {"tl2", timeline("tl2", "演示：备选版本", tl2Tracks, now)}});
    snap.insert("order", QJsonArray{"tl1", "tl2"});
    snap.insert("groups", QJsonObject{{"g1", QJsonObject{
        {"id", "g1"}, {"kind", "turn"}, {"title", "第一轮：两个版本"}, {"lifetime", "session"}, {"basedOn", ""},
        {"createdBy", "agent"}, {"summary", "主序列与备选版本"}, {"createdAt", now},
        {"members", QJsonArray{QJsonObject{{"timelineId", "tl1"}, {"label", "主序列"}},
                               QJsonObject{{"timelineId", "tl2"}, {"label", "备选"}}}}}}});
    snap.insert("groupOrder", QJsonArray{"g1"});
    // Clip c3 covers 3 to 5 s of tl1, so 3.5 lies inside it; moving the clip means moving this
    // time.
    const QJsonObject anchor{{"timelineId", "tl1"}, {"clipId", "c3"}, {"frameTime", sec(3.5)}};
    snap.insert("notes", QJsonObject{{"n1", QJsonObject{
        {"id", "n1"}, {"kind", "note"}, {"content", "测试图这一段可以再短一点。"}, {"author", "human"},
        {"status", "open"}, {"createdAt", now}, {"updatedAt", now}, {"rev", 1}, {"anchor", anchor},
        {"anchors", QJsonArray()},
        {"history", QJsonArray{QJsonObject{{"rev", 1}, {"action", "add"}, {"content", "测试图这一段可以再短一点。"},
                                           {"status", "open"}, {"author", "human"}, {"at", now}}}}}}});
    snap.insert("playheadTimelineId", "tl1");
    // The inserts bypassed the store's own methods, so it is told of the change before the save.
    store.markChangedQuietly();
    if (!store.persistNow(error))
        return false;

    // Written last, once the workspace has been saved; a failure here still returns false although
    // the workspace exists.
    QFile env(dir.absoluteFilePath(QStringLiteral(".env")));
    if (!env.open(QIODevice::WriteOnly | QIODevice::Truncate) || env.write("ORVEX_BACKEND=http://127.0.0.1:8617\n") < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(env.fileName(), env.errorString());
        return false;
    }
    return true;
}

}  // namespace zelkor::server
