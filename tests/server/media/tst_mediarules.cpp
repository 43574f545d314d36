/*
 * Checks the rules by which the server reads media requests, builds tool command lines, lays out
 * timelines, picks files and runs external programs. Data-driven tests come in pairs: a _data slot
 * fills a table and the slot of the same name runs once per row, fetching the columns by name. Two
 * helpers feed the tables and timelines, one turning sample values into PCM bytes and the other
 * turning seconds into timeline clips. Most rule tests call a function and compare its result
 * directly, while the tool and job queue tests wait on the event loop for callbacks. Tests that
 * touch the disk each make their own temporary folder, so no state passes between them.
 */
#include "media/jobqueue.h"
#include "media/mediafiles.h"
#include "media/mediarules.h"
#include "media/timelineplan.h"
#include "media/toolrunner.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace zelkor;

// peaks_data() has a QList<int> column, and QTest keeps column values by meta-type.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Packs samples as signed 16-bit little-endian, two bytes each, whatever the byte order of the
// host. For example 8192 (0x2000) becomes the bytes 00 20. Values must lie in -32768..32767, since
// the cast to qint16 does not clamp.
QByteArray pcm(const QList<int>& samples)
{
    QByteArray out;
    for (int s : samples) {
        char b[2];
        qToLittleEndian<qint16>(qint16(s), b);
        out.append(b, 2);
    }
    return out;
}

// Takes times in seconds and stores them as timeline ticks, 120000 to the second, so a start of
// 1.5 becomes 180000. The speed is a plain factor and is not scaled. The clip has no id or
// trackId.
QJsonObject clip(const QString& src, double start, double dur, double from = 0, double speed = 1)
{
    return {{"sourceId", src}, {"tlStart", start * 120000}, {"tlDur", dur * 120000}, {"srcStart", from * 120000},
            {"speed", speed}};
}

}  // namespace

class MediaRulesTest : public QObject {
    Q_OBJECT

private slots:
    // The accepted rows sit on the limits and the refused rows step just past them: count 1 to 48,
    // w and h from 4 to 1024. Each refused row has a single fault, so a failure points at one
    // rule.
    void stripQuery_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("client url") << "assetId=a%20b%2F%26&start=12.500&interval=0.500000&count=24&w=96&h=54" << true;
        QTest::addRow("smallest") << "assetId=x&start=0&interval=0.000001&count=1&w=4&h=4" << true;
        QTest::addRow("largest") << "assetId=x&start=0&interval=1&count=48&w=1024&h=1024" << true;
        QTest::addRow("no asset") << "start=0&interval=1&count=1&w=4&h=4" << false;
        QTest::addRow("count 0") << "assetId=x&start=0&interval=1&count=0&w=4&h=4" << false;
        QTest::addRow("count 49") << "assetId=x&start=0&interval=1&count=49&w=4&h=4" << false;
        QTest::addRow("w 3") << "assetId=x&start=0&interval=1&count=1&w=3&h=4" << false;
        QTest::addRow("h 1025") << "assetId=x&start=0&interval=1&count=1&w=4&h=1025" << false;
        QTest::addRow("negative start") << "assetId=x&start=-0.001&interval=1&count=1&w=4&h=4" << false;
        QTest::addRow("zero interval") << "assetId=x&start=0&interval=0&count=1&w=4&h=4" << false;
        QTest::addRow("not a number") << "assetId=x&start=nan&interval=1&count=1&w=4&h=4" << false;
        QTest::addRow("count not integer") << "assetId=x&start=0&interval=1&count=2.5&w=4&h=4" << false;
    }

    void stripQuery()
    {
        QFETCH(QString, query);
        QFETCH(bool, accepted);
        StripParams p;
        const QString error = parseStripQuery(QUrlQuery(query), &p);
        QCOMPARE(error.isEmpty(), accepted);
        // Only the first row has an id starting with "a". Its %2F and %26 must be decoded after
        // the query is split at "&", otherwise the encoded ampersand would cut the id short.
        if (accepted && query.startsWith("assetId=a"))
            QCOMPARE(p.assetId, QString("a b/&"));
    }

    // A strip is cached under this key, so two requests that differ in any parameter, or in the
    // stamp, must not share one. The same input must also give the same key twice, or the cache
    // would never hit.
    void stripCacheKeyFollowsEveryParameter()
    {
        StripParams p{"m1", 1.0, 0.25, 24, 96, 54};
        const QString base = stripCacheKey(p, "stamp");
        QCOMPARE(stripCacheKey(p, "stamp"), base);
        QVERIFY(stripCacheKey(p, "other") != base);
        // The unary plus turns each captureless lambda into a plain function pointer. Every lambda
        // has a type of its own, and the braced list needs one common type.
        for (auto change : {+[](StripParams& q) { q.assetId = "m2"; }, +[](StripParams& q) { q.start = 1.5; },
                            +[](StripParams& q) { q.interval = 0.5; }, +[](StripParams& q) { q.count = 12; },
                            +[](StripParams& q) { q.w = 95; }, +[](StripParams& q) { q.h = 53; }}) {
            // Each change starts from a fresh copy, so exactly one field differs from the base key
            // at a time.
            StripParams q = p;
            change(q);
            QVERIFY(stripCacheKey(q, "stamp") != base);
        }
    }

    void toolsReadPathsOnlyAsFiles()
    {
        // A name that looks like an option or a protocol stays a file name, read as a container.
        for (const QString& path : {QString("/w/-y.mp4"), QString("/w/http:x.mp4")}) {
            StripParams strip;
            // The strip, segment and plan hold just enough plausible values for the argument
            // builders to run; the assertions look only at how the input path is passed.
            strip.count = 1;
            strip.interval = 1;
            strip.w = strip.h = 16;
            Segment segment;
            segment.path = path;
            segment.tlDur = 1;
            RenderPlan plan;
            plan.video = plan.audio = {segment};
            plan.width = plan.height = 16;
            plan.fps = 25;
            plan.durationSec = 1;
            for (const QStringList& args : {probeArgs(path), waveArgs(path), proxyArgs(path, true, "/o/p.mp4"),
                                            stripArgs(path, strip, 2, "/o/s.jpg"), renderArgs(plan, "/o/r.mp4"),
                                            asrExtractArgs({segment}, "/o/a.wav")}) {
                // QStringList compares whole elements, so these two lines together demand that the
                // path appears with the "file:" prefix and never as a bare argument, which a tool
                // could take for an option or a protocol.
                QVERIFY(args.contains("file:" + path));
                QVERIFY(!args.contains(path));
                const qsizetype at = args.indexOf("file:" + path);
                // ffmpeg applies input options to the input that follows them, so the search runs
                // backwards from the path to the nearest whitelist in front of it. An option
                // placed after the input would not be found.
                QVERIFY(args.lastIndexOf("-protocol_whitelist", at) >= 0);
                QCOMPARE(args.at(args.lastIndexOf("-protocol_whitelist", at) + 1), QString("file"));
                // Read only by a container demuxer: no playlist, list file or image sequence.
                QVERIFY(args.lastIndexOf("-format_whitelist", at) >= 0);
                const QString formats = args.at(args.lastIndexOf("-format_whitelist", at) + 1);
                QCOMPARE(formats, kMediaFormatWhitelist);
                // The list is split at commas so that a name is matched as a whole; a longer
                // format name that merely contains "data" would not trip the check.
                for (const char* indirect : {"hls", "concat", "ffconcat", "image2", "image2pipe", "tee", "data"})
                    QVERIFY(!formats.split(',').contains(QLatin1String(indirect)));
            }
        }
    }

    // Both ends of a range are inclusive, so a 1000-byte file ends at 999 and the suffix "-10"
    // starts at 1000 - 10 = 990. A malformed header falls back to the whole file with partial
    // false, while a start beyond the end is the one invalid case. Values are wrapped in
    // QByteArray and written with ll because a row's types must match its columns exactly.
    void byteRange_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addRow("no header") << QByteArray() << 1000ll << true << false << 0ll << 999ll;
        QTest::addRow("closed range") << QByteArray("bytes=100-199") << 1000ll << true << true << 100ll << 199ll;
        QTest::addRow("open range") << QByteArray("bytes=900-") << 1000ll << true << true << 900ll << 999ll;
        QTest::addRow("suffix") << QByteArray("bytes=-10") << 1000ll << true << true << 990ll << 999ll;
        QTest::addRow("suffix longer than file") << QByteArray("bytes=-5000") << 1000ll << true << true << 0ll << 999ll;
        QTest::addRow("end past size is cut") << QByteArray("bytes=500-5000") << 1000ll << true << true << 500ll << 999ll;
        QTest::addRow("first of several") << QByteArray("bytes=0-9,20-29") << 1000ll << true << true << 0ll << 9ll;
        QTest::addRow("start past end") << QByteArray("bytes=1000-") << 1000ll << false << true << 1000ll << 999ll;
        QTest::addRow("reversed is ignored") << QByteArray("bytes=50-10") << 1000ll << true << false << 0ll << 999ll;
        QTest::addRow("other unit is ignored") << QByteArray("items=0-1") << 1000ll << true << false << 0ll << 999ll;
        QTest::addRow("garbage is ignored") << QByteArray("bytes=x-y") << 1000ll << true << false << 0ll << 999ll;
    }

    void byteRange()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, size);
        QFETCH(bool, valid);
        QFETCH(bool, partial);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const ByteRange r = parseRange(header, size);
        QCOMPARE(r.valid, valid);
        QCOMPARE(r.partial, partial);
        // For an invalid range the bounds carry no meaning, so the first and last values of the
        // "start past end" row are not compared.
        if (valid) {
            QCOMPARE(r.first, first);
            QCOMPARE(r.last, last);
        }
    }

    void probe_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isVideo");
        QTest::addColumn<bool>("hasAudio");
        QTest::addColumn<double>("fps");
        // The rows are assembled from these fragments. Every accepted row uses the same video
        // stream and format block, which is why probe() can compare width, codec and duration with
        // fixed values.
        const QByteArray fmt = R"("format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"3.000000"})";
        const QByteArray video = R"({"codec_type":"video","codec_name":"h264","width":160,"height":120,"avg_frame_rate":"30000/1001","r_frame_rate":"30000/1001"})";
        const QByteArray audio = R"({"codec_type":"audio","codec_name":"aac"})";
        QTest::addRow("video with sound") << "{\"streams\":[" + video + "," + audio + "]," + fmt + "}" << true << true << 30000.0 / 1001;
        QTest::addRow("video only") << "{\"streams\":[" + video + "]," + fmt + "}" << true << false << 30000.0 / 1001;
        QTest::addRow("sound only") << "{\"streams\":[" + audio + "]," + fmt + "}" << false << true << 0.0;
        // Cover art arrives as a stream of type video, so the type alone does not decide; the
        // attached_pic disposition marks it as a picture that belongs to a sound file.
        QTest::addRow("cover art is not video")
            << "{\"streams\":[" + audio + R"(,{"codec_type":"video","codec_name":"mjpeg","width":300,"height":300,"disposition":{"attached_pic":1}}],)" + fmt + "}"
            << false << true << 0.0;
        // A still image also has a video stream and even a short duration, yet it must be refused.
        QTest::addRow("still image")
            << QByteArray(R"({"streams":[{"codec_type":"video","codec_name":"png","width":10,"height":10}],"format":{"format_name":"png_pipe","duration":"0.04"}})")
            << false << false << 0.0;
        QTest::addRow("no duration") << "{\"streams\":[" + video + R"(],"format":{"format_name":"mpegts"}})" << false << false << 0.0;
        QTest::addRow("not json") << QByteArray("{\n\n") << false << false << 0.0;
    }

    void probe()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, isVideo);
        QFETCH(bool, hasAudio);
        QFETCH(double, fps);
        const ProbeInfo p = readProbe(json);
        QCOMPARE(p.isVideo, isVideo);
        // An error is set exactly when the input is not usable video. The hasAudio and fps columns
        // matter only for accepted rows, as refused ones are not compared further.
        QCOMPARE(p.error.isEmpty(), isVideo);
        if (isVideo) {
            QCOMPARE(p.hasAudio, hasAudio);
            QCOMPARE(p.fps, fps);
            QCOMPARE(p.width, 160);
            QCOMPARE(p.codec, QString("h264"));
            QCOMPARE(p.durationSec, 3.0);
        }
    }

    // Each window of 320 samples yields one pair: the size of its lowest negative sample, then its
    // highest positive one, both as a fraction of full scale. In the mixed window -16384 gives 0.5
    // and 32767 is printed as 1.
    void peaks_data()
    {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        const QList<int> full(320, 0);
        QList<int> mixed = full;
        mixed[5] = -16384;
        mixed[9] = 32767;
        QList<int> two = mixed + QList<int>(320, 8192);
        QTest::addRow("silence") << full << 10 << "[[0,0]]";
        QTest::addRow("both extremes") << mixed << 10 << "[[0.5,1]]";
        // The magnitude 32768 does not fit a signed 16-bit value, so negating the sample in that
        // type would go wrong; the expected result is a full 1.
        QTest::addRow("most negative sample") << QList<int>{-32768} << 10 << "[[1,0]]";
        // The second window holds only 8192, which gives 0.25 on the positive side. The negative
        // side stays 0 rather than taking the lowest sample.
        QTest::addRow("positive only window") << two << 10 << "[[0.5,1],[0,0.25]]";
        // 400 samples are one full window and 80 left over; finish() must still report those 80 as
        // a pair of their own.
        QTest::addRow("partial last window") << two.mid(0, 400) << 10 << "[[0.5,1],[0,0.25]]";
        QTest::addRow("limit drops the rest") << two << 1 << "[[0.5,1]]";
    }

    void peaks()
    {
        QFETCH(QList<int>, samples);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        // Fed in odd-sized pieces, so samples split across chunks.
        const QByteArray bytes = pcm(samples);
        PeakAccumulator acc(limit);
        // For a 320-sample window, 640 bytes arrive as 91 pieces of 7 and a last one of 3. The
        // accumulator therefore has to keep a lone byte from one call and join it with the first
        // byte of the next.
        for (qsizetype i = 0; i < bytes.size(); i += 7)
            acc.feed(bytes.mid(i, 7));
        QCOMPARE(QString::fromUtf8(QJsonDocument(acc.finish()).toJson(QJsonDocument::Compact)), expected);
    }

    // The factors of a chain multiply to the speed: 4 is split into 2 and a remaining 2, and 0.25
    // into 0.5 and a remaining 0.5. Only the last factor is written with six decimals. Normal
    // speed gives an empty string, so no filter is added.
    void atempo_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("chain");
        QTest::addRow("normal") << 1.0 << "";
        QTest::addRow("double") << 2.0 << "atempo=2.000000";
        QTest::addRow("fourfold is chained") << 4.0 << "atempo=2,atempo=2.000000";
        QTest::addRow("quarter is chained") << 0.25 << "atempo=0.5,atempo=0.500000";
    }

    void atempo()
    {
        QFETCH(double, speed);
        QFETCH(QString, chain);
        QCOMPARE(atempoChain(speed), chain);
    }

    void renderPlanFollowsTheTimeline()
    {
        const QHash<QString, QJsonObject> media = {
            {"v", {{"path", "/m/v.mp4"}, {"width", 640}, {"height", 360}, {"fps", 25}, {"hasAudio", true}}},
            {"mute", {{"path", "/m/mute.mp4"}, {"width", 320}, {"height", 240}, {"fps", 30}, {"hasAudio", false}}}};
        // An unknown id gives an empty object, which is how the "gone" clip below comes to have no
        // media.
        const MediaLookup lookup = [&](const QString& id) { return media.value(id); };
        // The overlay clips are listed out of time order on purpose. In seconds they cover 2 to 3,
        // 0 to 1.5 and 1 to 2.5, so once sorted each one overlaps the next by half a second.
        const QJsonObject tl{
            {"tracks",
             QJsonArray{QJsonObject{{"kind", "video"}, {"clips", QJsonArray{clip("v", 2, 1, 0.5), clip("mute", 0, 1.5),
                                                                           clip("v", 1, 1.5, 0, 2)}}},
                        QJsonObject{{"kind", "video"}, {"clips", QJsonArray{clip("v", 0, 9)}}},
                        QJsonObject{{"kind", "audio"}, {"clips", QJsonArray{clip("v", 0.5, 4), clip("mute", 5, 1)}}}}}};
        RenderPlan plan;
        QCOMPARE(buildRenderPlan(tl, lookup, &plan), QString());
        // The last video track is the bottom picture; the one before it lies over it, in time
        // order, the second overlapping clip losing its covered head.
        QCOMPARE(plan.video.size(), 1);
        QCOMPARE(plan.video.at(0).tlDur, 9.0);
        QCOMPARE(plan.overlays.size(), 3);
        QCOMPARE(plan.overlays.at(0).path, QString("/m/mute.mp4"));
        // The clip from 1 to 2.5 loses the half second already covered up to 1.5. It runs at speed
        // 2, so that half second on the timeline uses up 0.5 * 2 = 1 second of source, and
        // srcStart moves from 0 to 1.
        QCOMPARE(plan.overlays.at(1).tlStart, 1.5);
        QCOMPARE(plan.overlays.at(1).tlDur, 1.0);
        QCOMPARE(plan.overlays.at(1).srcStart, 1.0);
        // The clip from 2 to 3 is covered until 2.5, where the trimmed clip before it ends, so
        // only its last half second is left.
        QCOMPARE(plan.overlays.at(2).tlStart, 2.5);
        QCOMPARE(plan.overlays.at(2).tlDur, 0.5);
        // The silent asset has no sound to mix.
        QCOMPARE(plan.audio.size(), 1);
        // The plan lasts until the latest end on the timeline: the bottom clip ends at 9, later
        // than the sound at 4.5 and the silent clip at 6.
        QCOMPARE(plan.durationSec, 9.0);
        // The frame takes the size of the bottom picture.
        QCOMPARE(plan.width, 640);

        const QJsonObject empty{{"tracks", QJsonArray{QJsonObject{{"kind", "video"}, {"clips", QJsonArray{}}}}}};
        QVERIFY(!buildRenderPlan(empty, lookup, &plan).isEmpty());
        // This track has no kind, but its clip is still looked up, and the error must name the id
        // that has no media.
        const QJsonObject missing{{"tracks", QJsonArray{QJsonObject{{"clips", QJsonArray{clip("gone", 0, 1)}}}}}};
        QVERIFY(buildRenderPlan(missing, lookup, &plan).contains("gone"));
    }

    void importedTimelineLinksPictureAndSound_data()
    {
        QTest::addColumn<bool>("hasAudio");
        QTest::addRow("with sound") << true;
        QTest::addRow("silent file") << false;
    }

    void importedTimelineLinksPictureAndSound()
    {
        QFETCH(bool, hasAudio);
        ProbeInfo probe;
        probe.isVideo = true;
        probe.durationSec = 2.5;
        probe.fps = 25;
        probe.width = 64;
        probe.height = 48;
        probe.hasAudio = hasAudio;
        probe.codec = "h264";
        int n = 0;
        const QJsonObject m = importedMedia("m1", "/in/take 1.mp4", probe);
        // The probe's 2.5 seconds become 2.5 * 120000 = 300000 ticks.
        QCOMPARE(m.value("duration").toDouble(), 300000.0);
        QCOMPARE(m.value("name").toString(), QString("take 1.mp4"));
        QCOMPARE(m.value("indexState").toString(), QString("none"));
        // The id maker appends a rising counter to the prefix it is given, so all ids differ and
        // the link checks below cannot pass by two ids being equal by chance.
        const QJsonObject tl = importedTimeline(m, [&](const QString& p) { return p + QString::number(++n); }, "now");
        const QJsonArray tracks = tl.value("tracks").toArray();
        // A silent file still gets its sound track; that track is just left without clips.
        QCOMPARE(tracks.size(), 2);
        const QJsonArray v = tracks.at(0)["clips"].toArray();
        const QJsonArray a = tracks.at(1)["clips"].toArray();
        QCOMPARE(v.size(), 1);
        QCOMPARE(a.size(), hasAudio ? 1 : 0);
        QCOMPARE(v.at(0)["tlDur"].toDouble(), 300000.0);
        QCOMPARE(v.at(0)["trackId"].toString(), tracks.at(0)["id"].toString());
        if (hasAudio) {
            // The two clips point at each other by id. Without sound the picture clip must have no
            // link, since it would name a clip that does not exist; a missing key also reads as an
            // empty string.
            QCOMPARE(v.at(0)["linkId"].toString(), a.at(0)["id"].toString());
            QCOMPARE(a.at(0)["linkId"].toString(), v.at(0)["id"].toString());
        } else {
            QCOMPARE(v.at(0)["linkId"].toString(), QString());
        }
    }

    void importCandidatesStayInsideTheFolder()
    {
        QTemporaryDir tmp;
        const QString in = tmp.path() + "/in";
        QVERIFY(QDir().mkpath(in + "/sub"));
        for (const QString& f : {in + "/b.mp4", in + "/a.mov", in + "/.hidden.mp4", in + "/sub/c.mp4",
                                 tmp.path() + "/secret.mp4"}) {
            // The files stay empty, so candidates are chosen by name and location, not by content.
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // QFile::link() takes the target first and the new link second. The three links cover a
        // target outside the folder, one inside it, and one that does not exist.
        QVERIFY(QFile::link(tmp.path() + "/secret.mp4", in + "/escape.mp4"));
        QVERIFY(QFile::link(in + "/b.mp4", in + "/alias.mp4"));
        QVERIFY(QFile::link(in + "/missing.mp4", in + "/dangling.mp4"));
        QStringList skipped;
        // The temporary path may itself run through a symbolic link, so it is resolved first; the
        // returned files are canonical paths and would not match otherwise.
        const QString dir = QDir(in).canonicalPath();
        const QStringList files = importCandidates(dir, &skipped, 100);
        // The alias resolves to b.mp4, which is taken once.
        QCOMPARE(files, QStringList({dir + "/a.mov", dir + "/b.mp4"}));
        // Links that lead outside or nowhere are reported by name. The hidden file, the one in the
        // subfolder and the duplicate alias are left out without a report.
        QCOMPARE(skipped, QStringList({"dangling.mp4", "escape.mp4"}));
    }

    void cachePruningDropsTheOldest()
    {
        QTemporaryDir tmp;
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 8; ++i) {
            QFile f(tmp.path() + QStringLiteral("/%1.jpg").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100, 'x'));
            // The data has to reach the disk before the time is set, because a later write on
            // close would replace the modification time with the current one.
            QVERIFY(f.flush());
            QVERIFY(f.setFileTime(now.addSecs(i - 100), QFileDevice::FileModificationTime));
        }
        // Eight files of 100 bytes are exactly at the limit, and a cache that is not over its
        // limit loses nothing.
        QCOMPARE(pruneCache(tmp.path(), 800), 0);
        QFile extra(tmp.path() + "/8.jpg");
        QVERIFY(extra.open(QIODevice::WriteOnly));
        // The ninth file keeps its natural time, which makes it the newest. It is closed before
        // pruning so that its 100 bytes count on disk.
        extra.write(QByteArray(100, 'x'));
        extra.close();
        // 900 bytes against 800: down to at most 600, oldest first.
        QCOMPARE(pruneCache(tmp.path(), 800), 3);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files, QDir::Name),
                 QStringList({"3.jpg", "4.jpg", "5.jpg", "6.jpg", "7.jpg", "8.jpg"}));
    }

    void renderTarget_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("name");  // empty = refused
        QTest::addRow("plain name") << "cut.mp4" << "cut.mp4";
        // The "@" stands for the render folder, whose path is known only once renderTarget() has
        // created it.
        QTest::addRow("absolute inside") << "@/cut.mp4" << "cut.mp4";
        QTest::addRow("dash name") << "-y.mp4" << "-y.mp4";
        QTest::addRow("parent escape") << "../cut.mp4" << "";
        QTest::addRow("subfolder") << "sub/cut.mp4" << "";
        QTest::addRow("elsewhere") << "/tmp/cut.mp4" << "";
        QTest::addRow("the folder itself") << "." << "";
    }

    void renderTarget()
    {
        QFETCH(QString, out);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        // The subfolder really exists, so "sub/cut.mp4" is refused because it is not directly in
        // the render folder, not because a folder is missing.
        QVERIFY(QDir().mkpath(tmp.path() + "/renders/sub"));
        const QString renders = QDir(tmp.path() + "/renders").canonicalPath();
        out.replace("@", renders);
        QString path;
        const QString error = resolveRenderTarget(renders, out, "tl", &path);
        QCOMPARE(error.isEmpty(), !name.isEmpty());
        if (!name.isEmpty())
            QCOMPARE(path, renders + "/" + name);
    }

    void renderTargetDefaultsToTheTimelineName()
    {
        QTemporaryDir tmp;
        QString path;
        QCOMPARE(resolveRenderTarget(tmp.path(), "", "采访 / A:1", &path), QString());
        // Letters of any script are kept, while the space, slash, space and colon each become an
        // underscore. The rest of the name is not fixed, so only its start and ending are
        // compared.
        QVERIFY2(QFileInfo(path).fileName().startsWith("采访___A_1_"), qPrintable(path));
        QVERIFY(path.endsWith(".mp4"));
        // The slash in the timeline name must not create a folder level; the file lands directly
        // in the render folder.
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(tmp.path()).canonicalPath());
    }

    void toolFailuresCarryTheirReason_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("error");
        // The error is the last line on stderr when there is one. Otherwise it is built from the
        // program name and the exit code, the time limit, or the failure to start.
        QTest::addRow("last stderr line") << "sh" << QStringList{"-c", "echo first >&2; echo 'last line' >&2; exit 3"}
                                          << 10000 << "last line";
        QTest::addRow("silent failure") << "false" << QStringList{} << 10000 << "false 退出码 1";
        // The limit is reported in whole seconds, so 200 ms shows as 0.
        QTest::addRow("killed past its time") << "sleep" << QStringList{"30"} << 200 << "sleep 超过 0 秒未完成，已终止";
        QTest::addRow("missing program") << "zelkor-no-such-tool" << QStringList{} << 10000 << "无法启动 zelkor-no-such-tool";
    }

    void toolFailuresCarryTheirReason()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, timeoutMs);
        QFETCH(QString, error);
        bool called = false;
        ToolResult result;
        // The result comes through a callback that writes to these locals, so the test has to keep
        // the event loop turning until it has been called. The wait of 20 seconds exceeds the
        // longest tool limit of 10, leaving a timed-out tool room to report.
        runTool(ToolCall(program, args, timeoutMs), this, [&](const ToolResult& r) {
            called = true;
            result = r;
        });
        QTRY_VERIFY_WITH_TIMEOUT(called, 20000);
        QCOMPARE(result.ok, false);
        QCOMPARE(result.error, error);
    }

    void toolOutputIsCollected()
    {
        bool called = false;
        ToolResult result;
        // Text on stderr is neither a failure by itself nor part of the output; printf adds no
        // newline, so the bytes can be compared exactly.
        runTool(ToolCall("sh", {"-c", "printf 'a b'; echo noise >&2"}, 10000), this, [&](const ToolResult& r) {
            called = true;
            result = r;
        });
        QTRY_VERIFY_WITH_TIMEOUT(called, 20000);
        QVERIFY(result.ok);
        QCOMPARE(result.output, QByteArray("a b"));
        // Line breaks, blank lines and runs of spaces all shrink to single spaces, and the
        // trailing newline disappears.
        QCOMPARE(readAsrOutput("hello world\n\nthis is   a test\n"), QString("hello world this is a test"));
    }

    // A job counts as running until its Done is called, not until its function returns. The test
    // stores each Done and so decides itself when the next job may start.
    void jobsRunOneAtATimeInOrder()
    {
        JobQueue queue(3);
        QStringList log;
        QList<JobQueue::Done> finishers;
        for (const char* name : {"a", "b", "c"})
            QVERIFY(queue.enqueue([&, name](JobQueue::Done done) {
                log << QStringLiteral("start ") + QLatin1String(name);
                finishers << done;
            }));
        QVERIFY(!queue.enqueue([](JobQueue::Done) {}));  // full
        QTRY_COMPARE(log, QStringList({"start a"}));
        finishers.at(0)();
        // Were the repeated call counted, it would end job b in place of a and let c start while b
        // is still running.
        finishers.at(0)();  // a second call is ignored
        QTRY_COMPARE(log, QStringList({"start a", "start b"}));
        // The spy's wait() counts only signals that arrive while it is waiting, so idle has to be
        // emitted from the event loop after the last Done has returned.
        QSignalSpy idle(&queue, &JobQueue::idle);
        finishers.at(1)();
        QTRY_COMPARE(log.size(), 3);
        finishers.at(2)();
        QVERIFY(idle.wait(5000));
        QCOMPARE(queue.pending(), 0);
    }
};

// Runs the slots under a QCoreApplication, which supplies the event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file rather than in a header.
QTEST_GUILESS_MAIN(MediaRulesTest)
#include "tst_mediarules.moc"
