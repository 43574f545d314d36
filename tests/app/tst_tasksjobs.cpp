/*
 * Runs the whole application against a live backend process and synthetic media, clicking the
 * window's buttons and watching the log, the widgets and the session's current snapshot. Qt Test
 * calls the private slots in declaration order, and the order matters: the import supplies the
 * talk and tone timelines that later steps look up by name. Replies arrive through the event loop,
 * so results are polled with the QTRY macros, while plain checks right after a click cover what
 * must have changed by the time the click returns.
 */
#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "api/agentevent.h"
#include "controller/connectioncontroller.h"
#include "controller/editingcontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/presentationcontroller.h"
#include "scripteddialogs.h"
#include "session/workspacesession.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace zelkor;

namespace {

// Two minutes, the ceiling for the import, speech index, proxy and render waits. The QTRY macros
// stop as soon as their condition holds, so only a failing job takes the full time.
constexpr int kJobTimeoutMs = 120000;

// Blocks until ffmpeg exits. A failed start or a crash yields a negative result, so comparing with
// 0 covers those as well as ffmpeg's own errors.
bool makeMedia(const QStringList &args)
{
    return QProcess::execute("ffmpeg", QStringList{"-hide_banner", "-v", "error", "-nostdin", "-y"} + args) == 0;
}

} // namespace

// The toolbar and the conversation against the real stand-in backend: one backend and one
// window for the whole run, each step building on the state the previous one left.
class TestTasksJobs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void intentComesBackThroughTheStream();
    void importFolderAddsTwoTimelines();
    void noteOnSelectedClip();
    void asrAndProxyOfViewedTimeline();
    void renderViewedTimeline();
    void createSwitchAndPurgeTasks();

private:
    QStringList log() const;
    WorkspacePtr ws() const { return m_app->session()->current(); }
    QString timelineNamed(const QString &prefix) const;

    // Declared first and therefore destroyed last: the application and the process object are gone
    // before the directory is deleted.
    QTemporaryDir m_tmp;
    QProcess m_backend;
    ScriptedDialogs *m_dialogs = nullptr;
    std::unique_ptr<AppComposition> m_app;
};

void TestTasksJobs::initTestCase()
{
    // Without a backend executable nothing here can run, and a skip in initTestCase skips the test
    // functions too.
    const QString exe = qEnvironmentVariable("ZELKOR_SERVER_EXE");
    if (exe.isEmpty())
        QSKIP("ZELKOR_SERVER_EXE is not set");
    const QString media = m_tmp.filePath("media");
    QVERIFY(QDir().mkpath(media));
    QVERIFY(QDir().mkpath(m_tmp.filePath("ws")));
    // Written beside the media folder, not into it, so the folder import finds just the two mp4
    // files.
    const QString wav = m_tmp.filePath("speech.wav");
    QCOMPARE(QProcess::execute("espeak-ng", {"-v", "en-us+klatt", "-s", "140", "-w", wav,
                                             "hello world this is a test"}),
             0);
    const QStringList video{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    // The test picture has no end of its own, so -shortest cuts it to the audio: the speech plus
    // half a second of padding silence.
    QVERIFY(makeMedia(QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-i", "file:" + wav,
                                  "-af", "apad=pad_dur=0.5", "-shortest"}
                      + video + QStringList{"-c:a", "aac", "file:" + media + "/talk.mp4"}));
    // Two seconds long, which leaves the later splits at 0.5 and 1.0 inside the clip.
    QVERIFY(makeMedia(QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi",
                                  "-i", "sine=frequency=300:duration=2", "-shortest"}
                      + video + QStringList{"-c:a", "aac", "file:" + media + "/tone.mp4"}));

    m_backend.setProgram(exe);
    // Port 0 lets the system pick a free port, so the real address has to be read from the
    // backend's output.
    m_backend.setArguments({"-ws", m_tmp.filePath("ws"), "-addr", "127.0.0.1:0"});
    m_backend.start();
    QVERIFY(m_backend.waitForStarted(10000));
    const QRegularExpression listening("listening on (http://[^ \\n]+)");
    QString base;
    QByteArray out;
    QDeadlineTimer deadline(20000);
    // Ends on a match, after 20 seconds or when the backend exits. Output is accumulated because
    // one read may stop partway through the announcement, and it doubles as the failure message.
    while (base.isEmpty() && !deadline.hasExpired() && m_backend.state() == QProcess::Running) {
        m_backend.waitForReadyRead(200);
        out += m_backend.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch())
            base = m.captured(1);
    }
    QVERIFY2(!base.isEmpty(), out.constData());
    // Both variables must be in the environment before AppComposition is constructed below.
    qputenv("ORVEX_NO_AUTOSTART", "1");
    qputenv("ORVEX_BACKEND", base.toUtf8());
    // The composition takes ownership through the unique_ptr; m_dialogs is only a way to script
    // answers and must not be deleted here.
    m_dialogs = new ScriptedDialogs;
    m_app = std::make_unique<AppComposition>(std::unique_ptr<DialogProvider>(m_dialogs));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->window()->overlay()->isHidden(), 20000);
}

void TestTasksJobs::cleanupTestCase()
{
    // The client goes first, while its backend is still running. After a skipped setup m_app is
    // null and reset does nothing.
    m_app.reset();
    m_backend.terminate();
    m_backend.waitForFinished(10000);
}

QStringList TestTasksJobs::log() const
{
    return m_app->messageLog()->lines();
}

// Returns the id of the first timeline, in the container's order, whose name has this prefix, or
// an empty string if there is none. Prefixes must therefore be distinct, as talk and tone are.
QString TestTasksJobs::timelineNamed(const QString &prefix) const
{
    const WorkspacePtr w = ws();
    for (const TimelineDto &t : w->timelines)
        if (t.name.startsWith(prefix))
            return t.id;
    return QString();
}

void TestTasksJobs::intentComesBackThroughTheStream()
{
    MainWindow *w = m_app->window();
    bool copyStreamed = false;
    // Connected before the click so that the event cannot slip by; the flag stays set once a
    // matching message has been seen.
    connect(m_app->connection(), &ConnectionController::eventReceived, this, [&](const AgentEventDto &ev) {
        copyStreamed = copyStreamed || (ev.type == "message" && ev.text.startsWith("hello agents\n[界面上下文]"));
    });
    w->intentEditor()->setPlainText("hello agents");
    w->sendButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("[你] hello agents"), 10000);
    // The stored copy carries the context the agent reads; the log shows the intent once.
    QTRY_VERIFY_WITH_TIMEOUT(copyStreamed, 10000);
    // Compared only after the streamed copy has arrived, since a duplicate line could not show up
    // earlier.
    QCOMPARE(log().filter("hello agents"), QStringList{"[你] hello agents"});
}

void TestTasksJobs::importFolderAddsTwoTimelines()
{
    MainWindow *w = m_app->window();
    // Counting from the present size keeps the check independent of timelines that already exist.
    const int before = w->timelineList()->count();
    // The answer is queued before the click that asks for the folder.
    m_dialogs->directories << m_tmp.filePath("media");
    w->importButton()->click();
    QVERIFY(!w->progressRow()->isHidden());
    QCOMPARE(w->progressLabel()->text(), QString("导入中…"));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("[系] 导入完成：2 条落地"), kJobTimeoutMs);
    QTRY_VERIFY(w->progressRow()->isHidden());
    QTRY_COMPARE(w->timelineList()->count(), before + 2);
}

void TestTasksJobs::noteOnSelectedClip()
{
    MainWindow *w = m_app->window();
    const QString talk = timelineNamed("talk");
    QVERIFY(!talk.isEmpty());
    m_app->presentation()->selectTimeline(talk);
    const TimelineDto &timeline = ws()->timelines[talk];
    QString clipId;
    // Takes the first clip of a video track that has clips; with several such tracks the last one
    // wins.
    for (const TrackDto &track : timeline.tracks)
        if (track.kind == "video" && !track.clips.isEmpty())
            clipId = track.clips.first().id.toString();
    QVERIFY(!clipId.isEmpty());
    w->canvas()->selectClips({clipId}, clipId);
    w->noteEditor()->setPlainText("开头的问候保留");
    w->addNoteButton()->click();
    // The lambda fetches the snapshot anew on each poll, and the note counts only if its text,
    // timeline and clip all match.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const NoteDto &n : ws()->notes)
                if (n.content == "开头的问候保留" && n.anchor.timelineId == talk && n.anchor.clipId == clipId)
                    return true;
            return false;
        }(),
        10000);
    QTRY_VERIFY(!w->notesList()->findItems("开头的问候保留", Qt::MatchContains).isEmpty());
}

void TestTasksJobs::asrAndProxyOfViewedTimeline()
{
    MainWindow *w = m_app->window();
    const QString talk = timelineNamed("talk");
    m_app->presentation()->selectTimeline(talk);
    w->asrButton()->click();
    QCOMPARE(w->progressLabel()->text(), QString("语音索引中…"));
    // Matches just the fixed start of the line, then checks the recognized text in the snapshot
    // and in the label separately.
    QTRY_VERIFY_WITH_TIMEOUT(!log().filter("[系] 语音索引完成：").isEmpty(), kJobTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(ws()->asr.value(talk).text.contains("hello"), 10000);
    QTRY_VERIFY(w->asrText()->text().contains("hello"));

    w->proxyButton()->click();
    QCOMPARE(w->progressLabel()->text(), QString("转剪辑格式…"));
    QTRY_VERIFY_WITH_TIMEOUT(!log().filter("[系] 剪辑代理完成：成功 1 / 共 1").isEmpty(), kJobTimeoutMs);
    // Each clip's source must be done, on audio and video tracks alike. A timeline without clips
    // would pass, but noteOnSelectedClip has already found one in talk.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const TrackDto &track : ws()->timelines[talk].tracks)
                for (const ClipDto &clip : track.clips)
                    if (ws()->media.value(clip.sourceId).proxyState != "done")
                        return false;
            return true;
        }(),
        10000);
}

void TestTasksJobs::renderViewedTimeline()
{
    MainWindow *w = m_app->window();
    m_app->presentation()->selectTimeline(timelineNamed("tone"));
    w->renderButton()->click();
    QCOMPARE(w->progressLabel()->text(), QString("渲染中…"));
    QTRY_VERIFY_WITH_TIMEOUT(!log().filter("[系] 渲染完成 → ").isEmpty(), kJobTimeoutMs);
    // Looks on disk under the workspace given to the backend. Exactly one file is expected because
    // this is the run's only render.
    const QFileInfoList outputs = QDir(m_tmp.filePath("ws/renders")).entryInfoList({"*.mp4"}, QDir::Files);
    QCOMPARE(outputs.size(), 1);
    QVERIFY(outputs.first().size() > 0);
}

void TestTasksJobs::createSwitchAndPurgeTasks()
{
    MainWindow *w = m_app->window();
    QComboBox *selector = w->taskSelector();
    QTRY_COMPARE(selector->count(), 1);
    const QString firstId = ws()->task->id;

    // An undo step of the first task, which a new task and a task switch must forget.
    const QString tone = timelineNamed("tone");
    // Splits the video clip that strictly contains the given time; a time on a clip's edge matches
    // nothing. The snapshot is read on each call, so once tone is cut at 0.5, a split at 1.0 picks
    // the piece from 0.5 to 2.
    const auto splitTone = [this, tone](double at) {
        QString clipId;
        for (const TrackDto &track : ws()->timelines[tone].tracks)
            for (const ClipDto &c : track.clips)
                if (track.kind == "video" && c.tlStart < secondsToTicks(at) && c.tlStart + c.tlDur > secondsToTicks(at))
                    clipId = c.id.toString();
        Operation split = newOperation("clip.split");
        split.timelineId = tone;
        split.clipId = clipId;
        split.start = at;
        split.linked = true;
        m_app->editing()->execOp(split, "split", tone);
    };
    splitTone(0.5);
    // The undo entry has to exist first, or an empty history later would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_app->editing()->history().undoEntries().size(), 1, 10000);
    const auto forgotten = [this] {
        return log().isEmpty() && m_app->editing()->history().undoEntries().isEmpty()
            && m_app->session()->currentTimelineId().isEmpty() && m_app->window()->canvas()->selectedIds().isEmpty();
    };

    // A new task is a task switch: the old task's log, history and view go at once.
    m_app->window()->canvas()->ensurePrimarySelection();
    // Shows that the condition is false beforehand, so its turning true is the work of the switch.
    QVERIFY(!forgotten());
    m_dialogs->texts << QString("第二轮");
    m_dialogs->multiLineTexts << QString("只剪访谈");
    w->taskNewButton()->click();
    // Only the last two questions are compared, whatever was asked before them.
    QCOMPARE(m_dialogs->asked.mid(m_dialogs->asked.size() - 2),
             (QStringList{"text:任务名", "multi:任务描述（agent 会读它，经 brief.taskInfo 与你确认步骤）"}));
    QVERIFY(forgotten());
    QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 2, 10000);
    QTRY_COMPARE(ws()->task->name, QString("第二轮"));
    QCOMPARE(ws()->task->description, QString("只剪访谈"));

    // Back to the first task, a new step there, and over to the second: the log goes at once,
    // the views with the next snapshot.
    const int firstIndex = selector->findData(firstId);
    QVERIFY(firstIndex >= 0);
    // Emitted by hand because QComboBox sends activated for a user's choice, not when code sets
    // the index.
    emit selector->activated(firstIndex);
    QVERIFY(forgotten());
    QTRY_COMPARE_WITH_TIMEOUT(ws()->task->id, firstId, 10000);
    splitTone(1.0);
    // One entry, not two: the split at 0.5 made before the switch has not come back.
    QTRY_COMPARE_WITH_TIMEOUT(m_app->editing()->history().undoEntries().size(), 1, 10000);
    const int secondIndex = selector->findText("第二轮");
    QVERIFY(secondIndex >= 0);
    emit selector->activated(secondIndex);
    QVERIFY(log().isEmpty());
    QVERIFY(m_app->editing()->history().undoEntries().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(ws()->task->name, QString("第二轮"), 10000);

    // Purge the second task from inside it: No keeps it, Yes removes it.
    m_dialogs->answers = {false};
    w->taskPurgeButton()->click();
    // A refusal gives no event to wait for, so a fixed pause allows an unwanted purge time to
    // show.
    QTest::qWait(300);
    QCOMPARE(selector->count(), 2);
    m_dialogs->answers = {true};
    w->taskPurgeButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 1, 10000);
    QCOMPARE(ws()->task->id, firstId);
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTasksJobs)
#include "tst_tasksjobs.moc"
