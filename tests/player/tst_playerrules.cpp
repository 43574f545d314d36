/*
 * Checks the player's free functions for clip lookup, time mapping, clip end, load errors, frame
 * stepping and source choice against small workspaces built in memory. Each method ending in _data
 * fills a table of inputs and expected results, and Qt Test runs the method of the same name once
 * per row, where QFETCH reads the columns by name. The PlayerResolve that resolveAt returns is
 * also the input of the time mapping, clip end and source choice, so those tests fill one by hand
 * and don't depend on the lookup. Rows share no state, because workspaces and results are built
 * anew in each run.
 */
#include <cmath>
#include "model/workspace.h"
#include "player/playerrules.h"

#include <QTest>

using namespace zelkor;

namespace {

// Clips are placed in whole ticks, while the functions under test take seconds as double. One tick
// in seconds is written 1.0 / S in the tables; 1 / S would be an integer division and lose the
// fraction.
constexpr qint64 S = kTicksPerSecond;

// Times are in ticks. The default source is the one asset that fixture() defines.
ClipDto clip(const QString &id, const QString &kind, qint64 tlStart, qint64 tlDur,
             qint64 srcStart = 0, double speed = 1.0, const QString &sourceId = QStringLiteral("a1"))
{
    ClipDto c;
    c.id = id;
    c.kind = kind;
    c.sourceId = sourceId;
    c.tlStart = tlStart;
    c.tlDur = tlDur;
    c.srcStart = srcStart;
    c.speed = speed;
    return c;
}

TrackDto track(const QString &kind, QList<ClipDto> clips)
{
    TrackDto t;
    t.kind = kind;
    t.clips = std::move(clips);
    return t;
}

// One timeline per situation the lookup must tell apart.
WorkspaceDto fixture()
{
    WorkspaceDto ws;
    MediaDto a1;
    a1.id = QStringLiteral("a1");
    a1.codec = QStringLiteral("h264");
    ws.media.insert(a1.id, a1);

    auto add = [&ws](const QString &id, QList<TrackDto> tracks, double fps = 0) {
        TimelineDto tl;
        tl.id = id;
        tl.fps = fps;
        tl.tracks = std::move(tracks);
        ws.timelines.insert(id, tl);
    };
    // Covers 1 s to 3 s, with empty time on both sides for the boundary rows.
    add(QStringLiteral("one"), {track("video", {clip("c1", "video", 1 * S, 2 * S)})});
    // At 1 s two clips cover the playhead and neither may be found: one has the right kind on an
    // audio track, the other the wrong kind on a video track. At 2.5 s the mock clip must be found
    // although the audio clip before it in the same track covers that time too, so the lookup has
    // to skip unsuitable clips and go on.
    add(QStringLiteral("audio"), {track("audio", {clip("onAudioTrack", "video", 0, 4 * S)}),
                                  track("video", {clip("audioKind", "audio", 0, 4 * S),
                                                  clip("mockKind", "mock", 2 * S, 2 * S)})});
    // The two clips differ only in id, so track order alone decides between them.
    add(QStringLiteral("overlap"), {track("video", {clip("first", "video", 0, 4 * S)}),
                                    track("video", {clip("second", "video", 0, 4 * S)})});
    // Four clips of one second each, back to back, so that 0.5, 1.5, 2.5 and 3.5 s each fall in
    // exactly one. The last one names a source that is not in ws.media.
    add(QStringLiteral("speed"), {track("video", {clip("zero", "video", 0, S, 0, 0.0),
                                                  clip("negative", "video", S, S, 0, -2.0),
                                                  clip("double", "video", 2 * S, S, 0, 2.0),
                                                  clip("orphan", "video", 3 * S, S, 0, 1.0,
                                                       QStringLiteral("missing"))})});
    return ws;
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs a test with its table by name,
// so renaming one means renaming the other. resolveAtWithoutTimeline has no table and runs once.
class TestPlayerRules : public QObject {
    Q_OBJECT
private slots:
    void resolveAtPicksClip_data();
    void resolveAtPicksClip();
    void resolveAtWithoutTimeline();
    void mediaTimeMapping_data();
    void mediaTimeMapping();
    void clipEnd_data();
    void clipEnd();
    void loadErrors_data();
    void loadErrors();
    void stepping_data();
    void stepping();
    void sourceChoice_data();
    void sourceChoice();
};

void TestPlayerRules::resolveAtPicksClip_data()
{
    QTest::addColumn<QString>("timeline");
    QTest::addColumn<double>("sec");
    QTest::addColumn<QString>("clipId");  // empty = nothing found
    // Rows that find nothing expect speed 1 and an empty codec, which is what an unfound result
    // must hold.
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("codec");

    QTest::addRow("inside the clip") << "one" << 2.0 << "c1" << 1.0 << "h264";
    QTest::addRow("start is inclusive") << "one" << 1.0 << "c1" << 1.0 << "h264";
    // This is tick 3 * S - 1, the last one in the clip's range of S up to but not including 3 * S.
    QTest::addRow("last tick before the end") << "one" << (3.0 - 1.0 / S) << "c1" << 1.0 << "h264";
    QTest::addRow("end is exclusive") << "one" << 3.0 << "" << 1.0 << "";
    QTest::addRow("before the clip") << "one" << 0.5 << "" << 1.0 << "";
    QTest::addRow("negative time") << "one" << -1.0 << "" << 1.0 << "";
    QTest::addRow("audio track and audio clip never shown") << "audio" << 1.0 << "" << 1.0 << "";
    QTest::addRow("mock clip shown") << "audio" << 2.5 << "mockKind" << 1.0 << "h264";
    QTest::addRow("first video track wins") << "overlap" << 2.0 << "first" << 1.0 << "h264";
    QTest::addRow("speed 0 read as 1") << "speed" << 0.5 << "zero" << 1.0 << "h264";
    QTest::addRow("negative speed read as 1") << "speed" << 1.5 << "negative" << 1.0 << "h264";
    QTest::addRow("speed kept") << "speed" << 2.5 << "double" << 2.0 << "h264";
    // A missing asset doesn't hide the clip: it is still found, and just the codec stays empty.
    QTest::addRow("unknown asset has no codec") << "speed" << 3.5 << "orphan" << 1.0 << "";
    QTest::addRow("unknown timeline") << "nope" << 1.0 << "" << 1.0 << "";
    QTest::addRow("no timeline followed") << "" << 1.0 << "" << 1.0 << "";
}

void TestPlayerRules::resolveAtPicksClip()
{
    QFETCH(QString, timeline);
    QFETCH(double, sec);
    QFETCH(QString, clipId);
    QFETCH(double, speed);
    QFETCH(QString, codec);

    const WorkspaceDto ws = fixture();
    const PlayerResolve r = resolveAt(&ws, timeline, sec);
    QCOMPARE(r.found, !clipId.isEmpty());
    QCOMPARE(r.clipId, clipId);
    QCOMPARE(r.speed, speed);
    QCOMPARE(r.codec, codec);
    if (r.found) {
        // The remaining expected values come from the fixture's own clip, found again by id, so
        // the table needn't repeat them. This relies on ids being unique within a timeline.
        const ClipDto *c = nullptr;
        for (const TrackDto &t : ws.timelines[timeline].tracks)
            for (const ClipDto &each : t.clips)
                if (each.id == clipId)
                    c = &each;
        // A failed QVERIFY returns from the method, so the null pointer is not read below.
        QVERIFY(c);
        QCOMPARE(r.sourceId, c->sourceId);
        QCOMPARE(r.tlStart, c->tlStart);
        QCOMPARE(r.tlDur, c->tlDur);
        QCOMPARE(r.srcStart, c->srcStart);
    }
}

void TestPlayerRules::resolveAtWithoutTimeline()
{
    QVERIFY(!resolveAt(nullptr, QStringLiteral("one"), 1.0).found);
}

void TestPlayerRules::mediaTimeMapping_data()
{
    QTest::addColumn<qint64>("tlStart");
    QTest::addColumn<qint64>("srcStart");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("sec");
    QTest::addColumn<double>("mediaSec");

    QTest::addRow("identity") << qint64(0) << qint64(0) << 1.0 << 2.0 << 2.0;
    QTest::addRow("offset in source and timeline") << 2 * S << S / 2 << 1.0 << 3.0 << 1.5;
    // Media time is srcStart + (sec - tlStart) * speed, here 0.5 + (1.5 - 1) * 2 = 1.5.
    QTest::addRow("double speed from half a second in") << S << S / 2 << 2.0 << 1.5 << 1.5;
    QTest::addRow("half speed") << S << 0LL << 0.5 << 3.0 << 1.0;
    // No time has passed in the clip, so the speed has no effect and the result is srcStart.
    QTest::addRow("at the clip start") << 4 * S << 3 * S << 2.0 << 4.0 << 3.0;
}

void TestPlayerRules::mediaTimeMapping()
{
    QFETCH(qint64, tlStart);
    QFETCH(qint64, srcStart);
    QFETCH(double, speed);
    QFETCH(double, sec);
    QFETCH(double, mediaSec);

    PlayerResolve r;
    r.tlStart = tlStart;
    r.srcStart = srcStart;
    r.speed = speed;
    QCOMPARE(mediaSecondsAt(r, sec), mediaSec);
    // The way back must give the same playhead: 1 + (1.5 - 0.5) / 2 = 1.5 for the double speed
    // row. It needs a speed other than 0, which resolveAt provides by reading 0 as 1.
    QCOMPARE(timelineSecondsAt(r, mediaSec), sec);
}

void TestPlayerRules::loadErrors_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("verdict");

    const QStringList burst{"Internal data stream error.", "Could not decode stream."};
    // newRow takes the name as plain text, while addRow would read it as a format string.
    const auto row = [](const char *what) -> QTestData & { return QTest::newRow(what); };
    row("first error of a media") << false << false << false << QStringList() << "boom" << int(LoadError::Failure);
    row("first error of a loaded media") << false << false << true << QStringList() << "boom"
                                          << int(LoadError::Failure);
    row("a failed media's next error") << true << false << true << QStringList{"boom"} << "again"
                                       << int(LoadError::OneMoreOfItsOwn);
    // The text is also among the earlier errors and the media is a proxy, yet the failed flag
    // decides first.
    row("a failed proxy's next error") << true << true << false << QStringList{"boom"} << "boom"
                                       << int(LoadError::OneMoreOfItsOwn);
    // For a proxy, a text already seen is put down to the replaced file, whether or not the proxy
    // has loaded, as the next row shows.
    row("proxy gets an error of the file it replaced") << false << true << false << burst
                                                       << "Could not decode stream."
                                                       << int(LoadError::OfTheReplacedMedia);
    row("proxy gets an error of the file it replaced once loaded") << false << true << true << burst << "Internal data stream error."
                                << int(LoadError::OfTheReplacedMedia);
    // A new text can't be placed yet: with earlier errors on record and nothing loaded, the
    // verdict is to wait. Once loaded, the same error counts as a failure, as in the last row.
    // With no earlier errors there is no other media to blame, so the first row fails at once.
    row("proxy gets another error before loading") << false << true << false << burst << "Not found"
                                                    << int(LoadError::WaitForProgress);
    row("media after a failed one, not loaded yet") << false << false << false << burst << "boom"
                                                    << int(LoadError::WaitForProgress);
    row("media after a failed one, loaded") << false << false << true << burst << "boom"
                                            << int(LoadError::Failure);
    row("proxy with another error once loaded") << false << true << true << burst << "Not found"
                                                << int(LoadError::Failure);
}

// An error is charged to the media now set, unless it can be the failed media's it replaced.
void TestPlayerRules::loadErrors()
{
    QFETCH(bool, failed);
    QFETCH(bool, proxy);
    QFETCH(bool, loaded);
    QFETCH(QStringList, earlier);
    QFETCH(QString, error);
    QFETCH(int, verdict);
    QCOMPARE(int(judgeLoadError(failed, proxy, loaded, earlier, error)), verdict);
}

void TestPlayerRules::stepping_data()
{
    QTest::addColumn<double>("timelineFps");
    QTest::addColumn<double>("playhead");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("expected");

    // One frame at 25 fps lasts 0.04 s, so 0.01 - 0.04 would be -0.03 without the clamp.
    QTest::addRow("back past zero stops at zero") << 25.0 << 0.01 << -1 << 0.0;
    QTest::addRow("one frame forward at 25 fps") << 25.0 << 1.0 << 1 << 1.04;
    QTest::addRow("ten frames back") << 25.0 << 1.0 << -10 << 0.6;
    QTest::addRow("no frame rate uses 30") << 0.0 << 0.0 << 3 << 0.1;
    QTest::addRow("negative frame rate uses 30") << -5.0 << 0.0 << 30 << 1.0;
    // A frame at 0.5 fps would last 2 s, but the step must be 1 s, as if the rate were 1.
    QTest::addRow("frame rate below 1 steps whole seconds") << 0.5 << 2.0 << -1 << 1.0;
}

void TestPlayerRules::clipEnd_data()
{
    QTest::addColumn<double>("sec");
    QTest::addColumn<bool>("reached");

    // The clip runs from 4 s to 6 s.
    QTest::addRow("inside") << 5.5 << false;
    QTest::addRow("last tick before the end") << (6.0 - 1.0 / S) << false;
    // The largest double below 6, far less than a tick away. Times act as if rounded to the
    // nearest tick: this one and 6 - 0.4 / S land on the end, while 6 - 1.0 / S stays one tick
    // before it.
    QTest::addRow("a summing error short of the end") << std::nextafter(6.0, 0.0) << true;
    QTest::addRow("less than half a tick short") << (6.0 - 0.4 / S) << true;
    QTest::addRow("the end") << 6.0 << true;
    QTest::addRow("past the end") << 6.5 << true;
}

// Playback stops at the clip's end exactly where the clip lookup stops finding it; a playhead
// between the two kept playing into the next clip or past the timeline's end.
void TestPlayerRules::clipEnd()
{
    QFETCH(double, sec);
    QFETCH(bool, reached);
    PlayerResolve r;
    r.found = true;
    r.tlStart = 4 * S;
    r.tlDur = 2 * S;
    QCOMPARE(reachedClipEnd(r, sec), reached);
    WorkspaceDto ws;
    TimelineDto tl;
    tl.id = QStringLiteral("t");
    TrackDto track;
    // Track and clip keep their default kinds, so this check also needs the lookup to accept those
    // as showable.
    ClipDto clip;
    clip.id = QStringLiteral("c");
    clip.tlStart = r.tlStart;
    clip.tlDur = r.tlDur;
    track.clips.append(clip);
    tl.tracks.append(track);
    ws.timelines.insert(tl.id, tl);
    // No row lies before the clip's start at 4 s, so an unfound clip can only mean that its end
    // was reached.
    QCOMPARE(resolveAt(&ws, tl.id, sec).found, !reached);
}

void TestPlayerRules::stepping()
{
    QFETCH(double, timelineFps);
    QFETCH(double, playhead);
    QFETCH(int, frames);
    QFETCH(double, expected);

    WorkspaceDto ws;
    TimelineDto tl;
    tl.id = QStringLiteral("t");
    tl.fps = timelineFps;
    ws.timelines.insert(tl.id, tl);
    // The qualifier is needed because the local variable from QFETCH hides the function of the
    // same name.
    const double fps = zelkor::timelineFps(&ws, tl.id);
    // QCOMPARE allows doubles a tiny relative error, so rounding in 1.0 + 0.04 does no harm. An
    // expected 0.0 gets no such margin, so the clamped row must give exactly zero.
    QCOMPARE(steppedPlayhead(playhead, frames, fps), expected);
}

void TestPlayerRules::sourceChoice_data()
{
    QTest::addColumn<QString>("sourceId");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("proxyState");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<int>("kind");

    const QStringList none;
    const QStringList h264 = {QStringLiteral("h264")};
    QTest::addRow("codec never failed opens the file") << "a1" << "h264" << "" << none
                                                       << int(SourceChoice::NativeFile);
    // The proxy's state matters only after the codec has failed.
    QTest::addRow("ready proxy still opens the file first") << "a1" << "h264" << "done" << none
                                                            << int(SourceChoice::NativeFile);
    QTest::addRow("failed codec without proxy") << "a1" << "h264" << "running" << h264
                                                << int(SourceChoice::ProxyMissing);
    QTest::addRow("failed codec with ready proxy") << "a1" << "h264" << "done" << h264
                                                   << int(SourceChoice::Proxy);
    QTest::addRow("other codec failed") << "a1" << "hevc" << "" << h264
                                        << int(SourceChoice::NativeFile);
    // The failed set does contain the empty codec here, so a plain membership test would wrongly
    // ask for a proxy.
    QTest::addRow("empty codec never needs a proxy") << "a1" << "" << "" << QStringList{QString()}
                                                     << int(SourceChoice::NativeFile);
    // Codec and proxy state match the row that yields Proxy, so only the unknown id can lead to
    // Nothing.
    QTest::addRow("unknown asset") << "zz" << "h264" << "done" << h264 << int(SourceChoice::Nothing);
    QTest::addRow("clip without source") << "" << "h264" << "done" << h264
                                         << int(SourceChoice::Nothing);
}

void TestPlayerRules::sourceChoice()
{
    QFETCH(QString, sourceId);
    QFETCH(QString, codec);
    QFETCH(QString, proxyState);
    QFETCH(QStringList, failed);
    QFETCH(int, kind);

    WorkspaceDto ws;
    MediaDto m;
    m.id = QStringLiteral("a1");
    // The space shows that the path must come back unchanged, not encoded as in a URL.
    m.path = QStringLiteral("/media/a 1.mov");
    m.codec = codec;
    m.proxyState = proxyState;
    ws.media.insert(m.id, m);
    PlayerResolve r;
    r.sourceId = sourceId;
    r.codec = codec;
    r.found = true;

    const SourceChoice choice = chooseSource(&ws, r, QSet<QString>(failed.begin(), failed.end()));
    QCOMPARE(int(choice.kind), kind);
    // A path is returned for the native file alone; even the Proxy choice leaves it empty, so
    // callers can't take the proxy's location from here.
    QCOMPARE(choice.path, kind == SourceChoice::NativeFile ? m.path : QString());
    QCOMPARE(int(chooseSource(nullptr, r, {}).kind), int(SourceChoice::Nothing));
}

// Runs the tests without creating an application object, so code tested here must not depend on
// one.
QTEST_APPLESS_MAIN(TestPlayerRules)
#include "tst_playerrules.moc"
