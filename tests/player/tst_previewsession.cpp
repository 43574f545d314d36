/*
 * Runs a PreviewSession against two scripted media players and a scripted backend, and checks what
 * it does and in what order. Each row of the table pairs a list of steps with log entries expected
 * to follow from them. Player calls, backend reports and session signals go into one shared log,
 * so order can be checked across all three. No media is decoded: load results and errors come from
 * the steps, while the session's own waiting runs on the real event loop. A separate test asks the
 * session directly whether its clock and timers run.
 */
#include "model/workspace.h"
#include "player/mediaport.h"
#include "player/playertexts.h"
#include "player/previewsession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace zelkor;

namespace {

constexpr qint64 S = kTicksPerSecond;
const QString kProxyBase = QStringLiteral("http://127.0.0.1:1/api/media/proxy?assetId=");

// A media player that does what it is told and says what the script makes it say. Its calls
// and the session's answers are written to one log, in the order they happen.
class ScriptedPort : public MediaPort {
public:
    ScriptedPort(int index, QStringList *log) : m_index(index), m_log(log) {}

    void open(quint64 load, const QUrl &url) override
    {
        // Events sent later carry this number, so they count as coming from the newest load, even
        // when a row means a late event of the file before it.
        m_load = load;
        // A new load starts out paused; without this reset, the first play after an open at an
        // unchanged rate would be missing from the log.
        m_playing = false;
        write(QStringLiteral("open %1").arg(nameOf(url)));
    }
    void seek(qint64 ms) override { write(QStringLiteral("seek %1").arg(ms)); }
    void play(double rate) override
    {
        // Only changes are logged, so the session may repeat a call without adding entries. Play
        // at 1 and then at 2 gives two entries, play at 1 twice gives one.
        if (m_playing && m_rate == rate)
            return;
        m_playing = true;
        m_rate = rate;
        write(QStringLiteral("play %1").arg(rate));
    }
    void pause() override
    {
        // Pausing a player that isn't playing leaves no entry, so "pause" in the log means
        // playback really stopped.
        if (!m_playing)
            return;
        m_playing = false;
        write(QStringLiteral("pause"));
    }

    void say(MediaState state, bool seekable) { emit stateChanged(m_load, state, seekable); }
    void fail(const QString &error) { emit errorRaised(m_load, error); }
    void refuseBackward() { emit backwardRefused(m_load); }

private:
    // Short names keep the temporary directory out of the log: an empty URL, which lets the media
    // go, becomes "-", a local file becomes "a.mp4", and a URL ending in "?assetId=b" becomes
    // "proxy:b".
    static QString nameOf(const QUrl &url)
    {
        if (url.isEmpty())
            return QStringLiteral("-");
        if (url.isLocalFile())
            return url.fileName();
        return QStringLiteral("proxy:") + url.query().section(QLatin1Char('='), 1);
    }
    void write(const QString &what) { m_log->append(QStringLiteral("p%1 %2").arg(m_index).arg(what)); }

    int m_index;
    // Not owned; the log has to outlive the port.
    QStringList *m_log;
    quint64 m_load = 0;
    bool m_playing = false;
    double m_rate = 1;
};

// Proxy URLs resolve on the next turn of the loop, or are refused with `refusal`.
struct ScriptedBackend : PlayerBackend {
    explicit ScriptedBackend(QStringList *log) : log(log) {}
    QString proxyUrl(const QString &assetId) const override { return kProxyBase + assetId; }
    void resolveProxy(const QString &assetId, ResolvedCallback done) override
    {
        // The answer never comes inside the call, so a script has to wait with an "until" step
        // before it can expect the proxy to be opened. The refusal is read when the timer fires.
        QTimer::singleShot(0, [this, assetId, done] {
            if (refusal.isEmpty())
                done(QUrl(proxyUrl(assetId)), QString());
            else
                done(QUrl(), refusal);
        });
    }
    void postClientLog(const QString &level, const QString &message) override
    {
        // Both values go in with one arg call, so a percent sign in the message isn't taken for a
        // placeholder.
        log->append(QStringLiteral("report %1 %2").arg(level, message));
    }
    QStringList *log;
    // Empty means that proxies resolve.
    QString refusal;
};

} // namespace

class TestPreviewSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void script_data();
    void script();
    void timersRunOnlyWhilePlaying();

private:
    WorkspaceDto workspace(bool proxiesReady) const;
    // Shared by all rows. It holds a.mp4 and b.mkv but no gone.mp4, which is what makes that media
    // missing.
    QTemporaryDir m_dir;
};

void TestPreviewSession::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The session looks for files before it opens them; the scripted ports never read them.
    for (const char *name : {"a.mp4", "b.mkv"}) {
        // Opening for writing creates the file, and it stays empty; existing is all that's needed.
        QFile f(m_dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

// 25 fps. a: h264, b: a codec that fails here, gone: a file that is not there.
//   c1 a   0.0-0.4 (src 0)      c2 b   0.4-0.8 (src 0.5)   gap 0.8-1.0
//   c3 a   1.0-1.4 (src 1.0)    c4 gone 1.4-1.6
WorkspaceDto TestPreviewSession::workspace(bool proxiesReady) const
{
    WorkspaceDto ws;
    const auto addMedia = [&](const QString &id, const QString &file, const QString &codec) {
        MediaDto m;
        m.id = id;
        m.path = m_dir.filePath(file);
        m.codec = codec;
        // Applies to all three media alike; an empty state stands for no proxy.
        m.proxyState = proxiesReady ? QStringLiteral("done") : QString();
        ws.media.insert(id, m);
    };
    addMedia("a", "a.mp4", "h264");
    addMedia("b", "b.mkv", "snow");
    addMedia("gone", "gone.mp4", "h264");
    TimelineDto tl;
    tl.id = QStringLiteral("tl");
    tl.fps = 25;
    TrackDto track;
    // Times are given in seconds and stored as ticks. The source position follows from them: 0.5
    // on the timeline is 0.1 into c2, whose source starts at 0.5, so the player is sent to 600 ms.
    const auto addClip = [&](const char *id, const char *source, double start, double dur, double src) {
        ClipDto c;
        c.id = QString::fromLatin1(id);
        c.sourceId = QString::fromLatin1(source);
        c.tlStart = secondsToTicks(start);
        c.tlDur = secondsToTicks(dur);
        c.srcStart = secondsToTicks(src);
        track.clips.append(c);
    };
    addClip("c1", "a", 0.0, 0.4, 0.0);
    addClip("c2", "b", 0.4, 0.4, 0.5);
    addClip("c3", "a", 1.0, 0.4, 1.0);
    addClip("c4", "gone", 1.4, 0.2, 0.0);
    // The lambda fills the local track, so the track is added only once its clips are in, and the
    // timeline only once it has its track.
    tl.tracks.append(track);
    ws.timelines.insert(tl.id, tl);
    return ws;
}

void TestPreviewSession::script_data()
{
    QTest::addColumn<bool>("proxiesReady");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");  // appear in the log in this order

    // Entries match by their beginning, so this one also fits a report whose error text goes on
    // after "boom".
    const QString nativeB = QStringLiteral("report ERROR 播放失败 asset=b source=native codec=snow err=boom");
    const QString overlayNative = QStringLiteral("overlay ") + playertext::kNativeFailed.arg("snow");
    const QString gonePath = m_dir.filePath("gone.mp4");

    // 0.2 lies in c1, whose source starts at 0, hence 200 ms. The open comes at once, the seek
    // only after the load is reported.
    QTest::addRow("a seek waits for the load, a second one while loading is dropped, then seeks go straight")
        << false << QString() << QStringList{"seek 0.2", "seek 0.3", "p0 loaded", "seek 0.1"}
        << QStringList{"p0 open a.mp4", "shown p0", "p0 seek 200", "p0 seek 100"};
    QTest::addRow("loaded but not seekable yet: the seek waits for seekability")
        << false << QString() << QStringList{"seek 0.2", "p0 loaded unseekable", "p0 loaded"}
        << QStringList{"p0 open a.mp4", "shown p0", "p0 seek 200"};
    // The wait asks for the second open because the first is already in the log. The expected list
    // needs no "#2", as each search starts behind the previous match.
    QTest::addRow("a load that stays unseekable is opened again")
        << false << QString()
        << QStringList{"seek 0.2", "p0 loaded unseekable", "until p0 open a.mp4 #2", "p0 loaded"}
        << QStringList{"p0 open a.mp4", "p0 open a.mp4", "p0 seek 200"};
    // Both errors belong to the same load. Seeking to 0.1 moves to a.mp4 and clears the message;
    // 0.6 returns to b, whose failure is remembered, and the text now asks for a proxy.
    QTest::addRow("native failure without a proxy: reported once, said, later seeks ask for one")
        << false << QString()
        << QStringList{"seek 0.5", "p0 error boom", "p0 error boom again", "seek 0.1", "seek 0.6"}
        << QStringList{"p0 open b.mkv", nativeB, overlayNative, "p0 open a.mp4", "overlay -",
                       "overlay " + playertext::kProxyMissing.arg("snow")};
    // The failed file is let go before the proxy URL has arrived, so an open of "-" comes in
    // between. The seek to 600 ms is 0.5 + (0.5 - 0.4).
    QTest::addRow("native failure with a ready proxy: the proxy takes over where the playhead is")
        << true << QString() << QStringList{"seek 0.5", "p0 error boom", "until p0 open proxy:b", "p0 loaded"}
        << QStringList{"p0 open b.mkv", nativeB, overlayNative, "p0 open -", "overlay -",
                       "p0 open proxy:b", "p0 seek 600"};
    // The scripted port stamps this second "boom" with the proxy's load number, so the number
    // alone can't tell whose error it is. The load that follows shows that the proxy works.
    QTest::addRow("the failed file's late error after the proxy took over is not the proxy's")
        << true << QString()
        << QStringList{"seek 0.5", "p0 error boom", "until p0 open proxy:b", "p0 error boom", "p0 loaded"}
        << QStringList{nativeB, "p0 open proxy:b", "p0 seek 600", "!report ERROR 播放失败 asset=b source=proxy"};
    // Starts like the row above, but no load follows the error. The session therefore has to blame
    // the proxy by itself after a while, which the last step waits for.
    QTest::addRow("another error before the proxy loads: the proxy's own once it shows no progress")
        << true << QString()
        << QStringList{"seek 0.5", "p0 error boom", "until p0 open proxy:b", "p0 error unreadable",
                       "until report ERROR 播放失败 asset=b source=proxy codec=snow err=unreadable"}
        << QStringList{nativeB, "p0 open proxy:b", "overlay " + playertext::kProxyFailed.arg("unreadable")};
    // The refusal takes the place of a URL, so the failure is reported for the proxy although no
    // player opened it.
    QTest::addRow("a proxy URL redirected elsewhere is never handed to the player")
        << true << QStringLiteral("redirect elsewhere")
        << QStringList{"seek 0.5", "p0 error boom",
                       "until overlay " + playertext::kProxyFailed.arg("redirect elsewhere")}
        << QStringList{nativeB, "p0 open -",
                       "report ERROR 播放失败 asset=b source=proxy codec=snow err=redirect elsewhere",
                       "!p0 open proxy:b"};
    // Both positions lie in c4, from 1.4 to 1.6. The session finds the file missing by itself,
    // without an error from the port.
    QTest::addRow("a missing file: said and reported at once, once, and never opened")
        << false << QString() << QStringList{"seek 1.5", "seek 1.45"}
        << QStringList{"report ERROR 播放失败 asset=gone source=native codec=h264 err="
                           + playertext::kMissingFile.arg(gonePath),
                       "p0 open -", "shown p0", "overlay " + playertext::kMissingFile.arg(gonePath),
                       "!p0 open gone.mp4", "!report ERROR 播放失败 asset=gone source=native codec=h264 err=#2"};
    QTest::addRow("a seek into a gap lets the media go and shows black")
        << false << QString() << QStringList{"seek 0.2", "p0 loaded", "seek 0.9"}
        << QStringList{"p0 open a.mp4", "p0 seek 200", "p0 open -", "shown -1", "overlay " + playertext::kGap};
    // While p0 plays c1, p1 loads b and is moved to 500 ms, the source start of c2, before it is
    // shown. Meanwhile p0 keeps a.mp4 and only seeks to 1000 ms for c3, so a second open would be
    // wrong. The end is 1.4 + 0.2 = 1.6, past the missing c4.
    QTest::addRow("playback runs through the cuts and the gap to the end, the next media prepared")
        << false << QString()
        << QStringList{"seek 0.1", "p0 loaded", "play", "until p1 open b.mkv", "p1 loaded",
                       "until shown p1", "until shown p0", "until stop 1.600"}
        << QStringList{"p0 seek 100", "p0 play 1", "p1 open b.mkv", "p1 seek 500", "p0 pause", "shown p1",
                       "p1 play 1", "p0 seek 1000", "shown -1", "overlay " + playertext::kGap, "shown p0",
                       "overlay -", "p0 play 1", "!p0 open a.mp4 #2", "stop 1.600"};
    // The failure happens on the hidden player, so it is reported to the backend but its message
    // must not cover the clip being shown.
    QTest::addRow("prepared media that fails is prepared again from its proxy, unseen")
        << true << QString()
        << QStringList{"seek 0.1", "p0 loaded", "play", "until p1 open b.mkv", "p1 error boom",
                       "until p1 open proxy:b", "p1 loaded", "until shown p1"}
        << QStringList{"p0 play 1", "p1 open b.mkv", nativeB, "p1 open proxy:b", "p1 seek 500",
                       "shown p1", "p1 play 1", "!" + overlayNative};
    // 0.9 is in the gap, so the next clip is c3, prepared at its source start of 1000 ms.
    QTest::addRow("starting in a gap plays; the clip after it is prepared")
        << false << QString() << QStringList{"seek 0.9", "play", "until p0 open a.mp4", "p0 loaded", "until shown p0"}
        << QStringList{"overlay " + playertext::kGap, "p0 open a.mp4", "p0 seek 1000", "shown p0", "p0 play 1"};
    QTest::addRow("L twice doubles the speed, K pauses where the clock stopped")
        << false << QString() << QStringList{"seek 0.1", "p0 loaded", "shuttle 1", "shuttle 1", "pause"}
        << QStringList{"p0 play 1", "p0 play 2", "p0 pause"};
    // A frame lasts 40 ms at 25 fps, so a seek to 240 ms, the start of frame 6, would mean
    // stepping instead of real backward playback.
    QTest::addRow("J plays backward on a media player that can, to the start")
        << false << QString() << QStringList{"seek 0.3", "p0 loaded", "shuttle -1", "until stop 0.000"}
        << QStringList{"p0 seek 300", "p0 play -1", "!p0 seek 240", "stop 0.000"};
    // Backward playback is tried once; after the refusal the player is paused and moved by seeks,
    // and a second try at rate -1 fails the row.
    QTest::addRow("on a media player that cannot, J steps back frame by frame")
        << false << QString()
        << QStringList{"seek 0.3", "p0 loaded", "shuttle -1", "p0 refuses backward", "until stop 0.000"}
        << QStringList{"p0 seek 300", "p0 play -1", "p0 pause", "p0 seek 240", "!p0 play -1 #2", "stop 0.000"};
    // One frame back from 0.01 would be 0.01 - 0.04 = -0.03, which is held at 0.
    QTest::addRow("a step never goes below zero")
        << false << QString() << QStringList{"seek 0.01", "step -1"}
        << QStringList{"stop 0.000"};
}

void TestPreviewSession::script()
{
    QFETCH(bool, proxiesReady);
    QFETCH(QString, refusal);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    // Declared first because the backend, the ports and the lambdas below all point to it. The
    // session comes after the ports and the backend, so it is destroyed before them.
    QStringList log;
    ScriptedBackend backend(&log);
    backend.refusal = refusal;
    ScriptedPort p0(0, &log);
    ScriptedPort p1(1, &log);
    ScriptedPort *ports[] = {&p0, &p1};
    PreviewSession session({&p0, &p1});
    session.setBackend(&backend);
    session.setWorkspace(std::make_shared<const WorkspaceDto>(workspace(proxiesReady)));
    session.setTimeline(QStringLiteral("tl"));
    // Connected after the setup, so signals sent while the workspace and timeline are set aren't
    // logged, whereas port calls are logged from the start. Port -1, meaning that no player is
    // shown, is written without the "p".
    connect(&session, &PreviewSession::shownChanged, this,
            [&log](int port) { log.append(QStringLiteral("shown p%1").arg(port).replace("p-1", "-1")); });
    connect(&session, &PreviewSession::overlayChanged, this, [&log](const QString &text) {
        log.append(QStringLiteral("overlay ") + (text.isEmpty() ? QStringLiteral("-") : text));
    });
    connect(&session, &PreviewSession::playheadAdvanced, this, [&log](double sec, bool playing) {
        // Positions during playback depend on timing and would differ from run to run; only those
        // where playback isn't running are logged, with three decimals.
        if (!playing)
            log.append(QStringLiteral("stop %1").arg(sec, 0, 'f', 3));
    });

    // "#2" at the end of an entry: its second occurrence.
    const auto occurs = [&log](QString entry, qsizetype from = 0) -> qsizetype {
        // Gives the index of the first match at or after `from`, or -1 if there is none.
        int nth = 1;
        if (entry.endsWith(QLatin1String(" #2"))) {
            entry.chop(3);
            nth = 2;
        }
        for (qsizetype i = from; i < log.size(); ++i) {
            // The count goes down only on a match, because the right side of && isn't evaluated
            // otherwise.
            if (log[i].startsWith(entry) && --nth == 0)
                return i;
        }
        return -1;
    };
    for (const QString &step : std::as_const(steps)) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString rest = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("seek")) {
            session.seekTo(rest.toDouble());
        } else if (verb == QLatin1String("play")) {
            // This toggles, so a "play" step during playback would pause.
            session.togglePlay();
        } else if (verb == QLatin1String("pause")) {
            session.pause();
        } else if (verb == QLatin1String("step")) {
            session.step(rest.toInt());
        } else if (verb == QLatin1String("shuttle")) {
            session.shuttle(rest.toInt());
        } else if (verb == QLatin1String("until")) {
            // Turns the event loop until the entry shows up, for at most 10 seconds. It searches
            // the whole log, so an entry written before this step ends the wait at once.
            QTRY_VERIFY2_WITH_TIMEOUT(occurs(rest) >= 0, qPrintable(rest + "\nlog:\n" + log.join('\n')), 10000);
        } else {
            // The digit after "p" picks the port.
            ScriptedPort *port = ports[verb.mid(1).toInt()];
            if (rest == QLatin1String("loaded"))
                port->say(MediaState::Loaded, true);
            else if (rest == QLatin1String("loaded unseekable"))
                port->say(MediaState::Loaded, false);
            else if (rest == QLatin1String("refuses backward"))
                port->refuseBackward();
            else if (rest.startsWith(QLatin1String("error ")))
                port->fail(rest.mid(6));
            else
                QFAIL(qPrintable("unknown step " + step));
        }
    }
    // Index in the log from which the next expected entry is searched. Other entries may lie
    // between the expected ones.
    qsizetype at = 0;
    for (const QString &entry : std::as_const(expected)) {
        if (entry.startsWith(QLatin1Char('!'))) {
            // A forbidden entry is looked for in the whole log, wherever it stands in the list,
            // and leaves the search position alone.
            QVERIFY2(occurs(entry.mid(1)) < 0, qPrintable("unexpected " + entry + "\nlog:\n" + log.join('\n')));
            continue;
        }
        const qsizetype found = occurs(entry, at);
        QVERIFY2(found >= 0, qPrintable("missing (in order) " + entry + "\nlog:\n" + log.join('\n')));
        // Moves past the match, so one log entry can't satisfy two expected ones.
        at = found + 1;
    }
}

void TestPreviewSession::timersRunOnlyWhilePlaying()
{
    QStringList log;
    ScriptedBackend backend(&log);
    ScriptedPort p0(0, &log);
    ScriptedPort p1(1, &log);
    PreviewSession session({&p0, &p1});
    session.setBackend(&backend);
    session.setWorkspace(std::make_shared<const WorkspaceDto>(workspace(false)));
    session.setTimeline(QStringLiteral("tl"));
    session.seekTo(0.2);
    // Finishes the load, so that nothing is left to wait for when the timers are checked.
    p0.say(MediaState::Loaded, true);
    QVERIFY(session.timersIdle());
    session.togglePlay();
    QVERIFY(session.clockRunning());
    session.togglePlay();
    QVERIFY(session.timersIdle());
    // 1.3 is in c3, which uses a.mp4 again, so the script reports no further load. Playback then
    // covers 0.1 s of c3 and the 0.2 s of the missing c4.
    session.seekTo(1.3);
    session.togglePlay();
    QTRY_VERIFY_WITH_TIMEOUT(!session.isPlaying(), 5000);
    // Playback has to stop at the timeline's end, 1.4 + 0.2, and not at the last clip that could
    // be played.
    QCOMPARE(session.playheadSeconds(), 1.6);
    QVERIFY(session.timersIdle());
}

// Provides an application object without a GUI, which is enough for the event loop that the timers
// need.
QTEST_GUILESS_MAIN(TestPreviewSession)
#include "tst_previewsession.moc"
