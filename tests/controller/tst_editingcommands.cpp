/*
 * Runs the whole application against a scripted HTTP server and checks what key presses lead to:
 * operations posted, lines logged, the playhead, the zoom and the undo history. init() builds a
 * new server and application for each test and each data row, and cleanup() takes them down again.
 * A typical test sets the playhead or selection on the canvas, presses a key and polls until the
 * request has reached the server. Where nothing may be sent, flushRequests() first saves and waits
 * for the answer, so that an operation on its way would have been seen.
 */
#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "controller/commandcontroller.h"
#include "controller/commandregistry.h"
#include "controller/keyfilter.h"
#include "controller/editingcontroller.h"
#include "controller/playheadcontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/presentationcontroller.h"
#include "model/reader.h"
#include "player/playerpane.h"
#include "session/workspacesession.h"
#include "support/activewindow.h"
#include "support/scriptedserver.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QLabel>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace zelkor;
using zelkor::testsupport::RecordedRequest;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

namespace {

// An upper limit only: the QTRY macros return as soon as their condition holds, so a large value
// costs time just when a test fails.
constexpr int kTimeoutMs = 15000;

QJsonObject clipJson(const QString &id, const QString &track, const QString &kind, double start,
                     double dur, const QString &link = QString())
{
    return {{"id", id},         {"trackId", track},         {"kind", kind},
            {"sourceId", "m1"}, {"label", id},              {"linkId", link},
            {"tlStart", qint64(start * 120000)}, {"tlDur", qint64(dur * 120000)},
            {"srcStart", 0},    {"speed", 1}};
}

QJsonObject trackJson(const QString &id, const QString &kind, const QJsonArray &clips)
{
    return {{"id", id}, {"name", id}, {"kind", kind}, {"clips", clips}};
}

// t1: v1 V 0-4 (linked A1), W 4-8; v2 X 10-12, Y 12.5-13.5; a1 A1 0-4 (linked V); a2 U 2-6.
QJsonObject snapshot()
{
    // The gaps matter to the tests: nothing lies between 8 and 10 s, where splitInGapLogs puts the
    // playhead, and the half second between X and Y must survive a paste.
    const QJsonArray tracks{
        trackJson("v1", "video", {clipJson("V", "v1", "video", 0, 4, "A1"), clipJson("W", "v1", "video", 4, 4)}),
        trackJson("v2", "video", {clipJson("X", "v2", "video", 10, 2), clipJson("Y", "v2", "video", 12.5, 1)}),
        trackJson("a1", "audio", {clipJson("A1", "a1", "audio", 0, 4, "V")}),
        trackJson("a2", "audio", {clipJson("U", "a2", "audio", 2, 4)}),
    };
    // The duration is the end of Y, 13.5 s, which is where the End key must land. Tests that push
    // a later snapshot set a revision other than 3 to make it distinct.
    const QJsonObject t1{{"id", "t1"}, {"name", "主线"}, {"revision", 3}, {"fps", 25},
                         {"duration", qint64(13.5 * 120000)}, {"tracks", tracks}};
    // Selecting this group leaves the session without a current timeline, which is how the tests
    // reach the group view.
    const QJsonObject g1{{"id", "g1"}, {"kind", "turn"}, {"title", "组"},
                         {"members", QJsonArray{QJsonObject{{"timelineId", "t1"}}}}};
    // The one task gives the task selector an entry that editAnsweredAfterTaskSwitchRecordsNothing
    // can activate.
    return {{"name", "ws"},
            {"media", QJsonObject{{"m1", QJsonObject{{"id", "m1"}, {"duration", 1200000}}}}},
            {"timelines", QJsonObject{{"t1", t1}}},
            {"order", QJsonArray{"t1"}},
            {"groups", QJsonObject{{"g1", g1}}},
            {"groupOrder", QJsonArray{"g1"}},
            {"tasks", QJsonArray{QJsonObject{{"id", "k1"}, {"name", "任务"}}}},
            {"task", QJsonObject{{"id", "k1"}, {"name", "任务"}}}};
}

// One result per operation of the request, all applied.
ScriptedReply allApplied(const RecordedRequest &request)
{
    // The ids are made by the client at run time, so they are read from the request and echoed; a
    // fixed reply could not name them.
    QJsonArray results;
    for (const QJsonValue &op : request.json().value("operations").toArray())
        results.append(QJsonObject{{"opId", op.toObject().value("id")}, {"ok", true}});
    return ScriptedReply::json({{"results", results}});
}

// The reply is well formed and refuses each operation by itself, unlike the HTTP error and the
// broken body that opsFailuresRecordNoStep also tries.
ScriptedReply allRefused(const RecordedRequest &request)
{
    QJsonArray results;
    for (const QJsonValue &op : request.json().value("operations").toArray())
        results.append(QJsonObject{{"opId", op.toObject().value("id")}, {"ok", false}, {"error", "refused"}});
    return ScriptedReply::json({{"results", results}});
}

// A focusable widget that records the keys that reach it.
class KeySink : public QWidget {
public:
    KeySink() { setFocusPolicy(Qt::StrongFocus); }
    QList<int> keys;

protected:
    // The base class is not called, so the event stays accepted and does not travel on to the
    // dialog around the widget.
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no test sees
// the requests, log or history of another.
class TestEditingCommands : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keysReachTheirCommands_data();
    void keysReachTheirCommands();
    void everyKeyNamesARegisteredCommand();
    void toolbarFollowsItsCommands();
    void opsFailuresRecordNoStep_data();
    void opsFailuresRecordNoStep();
    void editAnsweredAfterTaskSwitchRecordsNothing();
    void canvasEditAppliesWaitingSnapshotAndBecomesStep();
    void splitOverLinkedPairSendsOne();
    void splitInGapLogs();
    void groupViewSplitDoesNothing();
    void deleteOfLinkedPairSendsOne();
    void rippleDeleteAndShiftBackspace();
    void copyCountsMissingClipOut();
    void pasteLandsAtPlayhead();
    void upOnEdgeGoesToPreviousEdge();
    void endWithoutTimelineIsConsumed();
    void textFieldsKeepTheirKeys_data();
    void textFieldsKeepTheirKeys();
    void spaceTakenOnFocusedDialogButton();

private:
    // The operations of all requests since init(), flattened in order of arrival. The count is
    // cumulative: a second edit in the same test makes it 2, not 1.
    QList<QJsonObject> opsSent() const;
    QStringList log() const;
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Saves (which posts no operation) and waits for all earlier requests to land.
    void flushRequests();

    // Owned by the test and deleted in cleanup(), after the application that talks to it.
    ScriptedServer *m_server = nullptr;
    std::unique_ptr<AppComposition> m_app;
    // Belongs to the window of the application built in init(). A test that replaces m_app must
    // not use this pointer afterwards.
    TimelineCanvas *m_canvas = nullptr;
};

// The server comes first because its URL goes into the environment, and the environment must be
// set before the application is built. The test starts only once the first snapshot is shown and
// the event stream is open.
void TestEditingCommands::init()
{
    m_server = new ScriptedServer;
    m_server->route("GET", "/healthz", ScriptedReply::json({{"ok", true}}));
    m_server->route("GET", "/api/workspace", ScriptedReply::json(snapshot()));
    m_server->route("GET", "/api/events", ScriptedReply::eventStream());
    // Answers requests that have no route of their own. A test that adds a route for POST /api/ops
    // overrides this reply.
    m_server->setHandler([](const RecordedRequest &r) {
        return r.path == QLatin1String("/api/ops") ? allApplied(r) : ScriptedReply::json({{"ok", true}});
    });
    qputenv("ORVEX_BACKEND", m_server->baseUrl().toUtf8());
    qputenv("ORVEX_NO_AUTOSTART", "1");
    m_app = std::make_unique<AppComposition>();
    m_app->window()->show();
    QVERIFY(makeActiveWindow(m_app->window()));
    m_canvas = m_app->window()->canvas();
    QTRY_COMPARE_WITH_TIMEOUT(m_app->session()->currentTimelineId(), QStringLiteral("t1"), kTimeoutMs);
    // pushEvent() needs a listener: a snapshot pushed before the stream is open would have nobody
    // to receive it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openStreamCount(), 1, kTimeoutMs);
    // press() sends keys to the focus widget, so tests that do not move the focus start from the
    // canvas.
    m_canvas->setFocus(Qt::OtherFocusReason);
    m_canvas->clearSelection();
}

void TestEditingCommands::cleanup()
{
    // The application goes first, while the server it is connected to still exists. If init()
    // stopped early, resetting an empty pointer does no harm.
    m_app.reset();
    delete m_server;
    m_server = nullptr;
}

QList<QJsonObject> TestEditingCommands::opsSent() const
{
    QList<QJsonObject> ops;
    // One request can carry several operations, so the number of requests and the number of
    // operations may differ.
    for (const RecordedRequest &r : m_server->requestsTo(QStringLiteral("/api/ops"))) {
        for (const QJsonValue &op : r.json().value("operations").toArray())
            ops.append(op.toObject());
    }
    return ops;
}

QStringList TestEditingCommands::log() const
{
    return m_app->messageLog()->lines();
}

void TestEditingCommands::press(int key, Qt::KeyboardModifiers modifiers)
{
    // Keys go to whichever widget has the focus, also one in a dialog. The canvas is the fallback,
    // since focusWidget() is null when no widget has it.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : m_canvas;
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void TestEditingCommands::flushRequests()
{
    // Saving is answered by the scripted server; once its line is in, earlier requests are too.
    const qsizetype before = log().size();
    // The line count was taken before saving, so the line of an earlier save cannot end the wait.
    // On a timeout the macro returns from this helper only: the test is marked as failed, but its
    // caller runs on.
    m_app->commands()->saveNow();
    QTRY_VERIFY_WITH_TIMEOUT(log().size() > before && log().last() == QStringLiteral("[系] 已保存（Ctrl+S）"),
                             kTimeoutMs);
}

// A key row naming a command nobody registered would be swallowed silently.
void TestEditingCommands::everyKeyNamesARegisteredCommand()
{
    const CommandRegistry *registry = m_app->commandRegistry();
    for (const KeyBinding &row : m_app->keyFilter()->keyMap().rows())
        QVERIFY2(registry->contains(row.command), qPrintable(row.command));
}

// With a client every toolbar command may run; before the first connection attempt has made
// one, only the notes manager may.
void TestEditingCommands::toolbarFollowsItsCommands()
{
    MainWindow *w = m_app->window();
    const QList<QPushButton *> jobs = {w->importButton(), w->asrButton(), w->proxyButton(),
                                       w->renderButton(), w->taskNewButton(), w->taskPurgeButton()};
    for (QPushButton *button : jobs)
        QVERIFY2(button->isEnabled(), qPrintable(button->text()));
    QVERIFY(w->notesManagerButton()->isEnabled());

    // The application from init() is destroyed together with its window, so w and the buttons in
    // jobs are dangling from here on. That is why w is fetched again and the button list is
    // written out a second time.
    m_app.reset();
    qputenv("ORVEX_BACKEND", "http://127.0.0.1:1");
    // Nothing below waits or runs the event loop, so the buttons are seen in the state they have
    // right after construction.
    m_app = std::make_unique<AppComposition>();
    w = m_app->window();
    for (QPushButton *button : {w->importButton(), w->asrButton(), w->proxyButton(),
                                w->renderButton(), w->taskNewButton(), w->taskPurgeButton()})
        QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
    QVERIFY(w->notesManagerButton()->isEnabled());
    // trigger() reports false for a command that may not run now, so the shortcut path is barred
    // as well as the button.
    QVERIFY(!m_app->commandRegistry()->trigger(QStringLiteral("renderCurrent")));
}

void TestEditingCommands::keysReachTheirCommands_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("selected");  // also the primary clip; empty: nothing selected
    QTest::addColumn<QString>("effect");

    // Plain ints, so that they fit the int column; the test turns them back into modifier flags.
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const int ctrlShift = ctrl | shift;
    // From a zoom of 200 pixels per second, the playhead at 2 s of a 25 fps timeline.
    QTest::addRow("Space plays") << int(Qt::Key_Space) << none << "" << "playing";
    QTest::addRow("Ctrl+Shift+Space plays") << int(Qt::Key_Space) << ctrlShift << "" << "playing";
    // One step is a factor of 1.25: 200 * 1.25 = 250 going in, and 200 / 1.25 = 160 going out.
    QTest::addRow("Plus zooms in") << int(Qt::Key_Plus) << none << "" << "zoom 250";
    QTest::addRow("Shift+Equal zooms in") << int(Qt::Key_Equal) << shift << "" << "zoom 250";
    QTest::addRow("Minus zooms out") << int(Qt::Key_Minus) << none << "" << "zoom 160";
    QTest::addRow("Ctrl+0 resets zoom") << int(Qt::Key_0) << ctrl << "" << "zoom 100";
    QTest::addRow("Shift+Z zooms to fit") << int(Qt::Key_Z) << shift << "" << "zoom fit";
    // V lies under the playhead as well, but the primary clip A1 decides which id is sent.
    QTest::addRow("Ctrl+B splits the primary clip under the playhead") << int(Qt::Key_B) << ctrl << "A1" << "op clip.split A1";
    // The selected W starts at 4 s, so it is not under the playhead at 2 s and V is split instead.
    // A1 goes along as V's linked partner, and U, which starts exactly at 2 s, gives no operation.
    QTest::addRow("Shift+S splits what lies under the playhead, away from the primary") << int(Qt::Key_S) << shift << "W" << "op clip.split V";
    QTest::addRow("Ctrl+S saves") << int(Qt::Key_S) << ctrl << "" << "save";
    // The same key does both: W has no linked clip and gets linked, while V in the next row is
    // linked to A1 and gets unlinked.
    QTest::addRow("Ctrl+Shift+S links") << int(Qt::Key_S) << ctrlShift << "W" << "op clip.link W";
    QTest::addRow("Ctrl+Shift+S unlinks") << int(Qt::Key_S) << ctrlShift << "V" << "op clip.unlink V";
    QTest::addRow("Ctrl+X cuts") << int(Qt::Key_X) << ctrl << "W" << "op clip.delete W";
    QTest::addRow("Backspace deletes") << int(Qt::Key_Backspace) << none << "W" << "op clip.delete W";
    QTest::addRow("Ctrl+Delete deletes") << int(Qt::Key_Delete) << ctrl << "W" << "op clip.delete W";
    QTest::addRow("Home seeks to 0") << int(Qt::Key_Home) << none << "" << "player 0.00";
    // Shift is held although the row's name leaves it out: the key works with it too. Other rows
    // add an unnamed modifier in the same way.
    QTest::addRow("End seeks to the end") << int(Qt::Key_End) << shift << "" << "player 13.50";
    // A frame at 25 fps lasts 0.04 s: one back from 2 s is 1.96, ten back 1.60 and thirty back
    // 0.80.
    QTest::addRow("Left steps a frame back") << int(Qt::Key_Left) << none << "" << "player 1.96";
    QTest::addRow("Shift+Left steps ten back") << int(Qt::Key_Left) << shift << "" << "player 1.60";
    QTest::addRow("Right steps a frame") << int(Qt::Key_Right) << ctrl << "" << "player 2.04";
    QTest::addRow("Shift+Right steps ten") << int(Qt::Key_Right) << shift << "" << "player 2.40";
    QTest::addRow("PageUp steps thirty back") << int(Qt::Key_PageUp) << none << "" << "player 0.80";
    QTest::addRow("PageDown steps thirty") << int(Qt::Key_PageDown) << shift << "" << "player 3.20";
    // The stops around 2 s are the ends of V at 0 and 4 s. U's start at 2 s is not one of them.
    QTest::addRow("Up jumps to the previous cut") << int(Qt::Key_Up) << none << "" << "player 0.00";
    QTest::addRow("Down jumps to the next cut") << int(Qt::Key_Down) << shift << "" << "player 4.00";
    // A marker has no clip, so the text ends with the space that comes before the empty clip id.
    QTest::addRow("M adds a marker") << int(Qt::Key_M) << shift << "" << "op note.add ";
}

// Each key of the map, pressed on the window, does what its row says and nothing else.
void TestEditingCommands::keysReachTheirCommands()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, selected);
    QFETCH(QString, effect);

    PlayerPane *player = m_app->window()->player();
    m_canvas->resetZoom();
    // Measures the fitting zoom first, because it depends on the size of the canvas and cannot be
    // written into the table.
    m_canvas->zoomToFit();
    const double fitted = m_canvas->view().pixelsPerSecond;
    m_canvas->resetZoom();
    // The reset gives 100 pixels per second and this doubles it to the 200 from which the zoom
    // rows are worked out.
    m_canvas->zoomBy(2.0);
    const double zoom = m_canvas->view().pixelsPerSecond;
    m_app->playhead()->seekAll(2.0);
    if (!selected.isEmpty())
        m_canvas->selectClips({selected}, selected);
    // Only lines logged after this point count as an effect of the key.
    const qsizetype lines = log().size();

    // Gathers every watched difference from the starting state into one text. Comparing it whole
    // with the expected effect also catches a side effect, such as a seek that comes with a split.
    const auto observed = [&] {
        QStringList parts;
        const double pps = m_canvas->view().pixelsPerSecond;
        // Comparing doubles exactly is fine here: an untouched zoom is still the very same value.
        if (pps != zoom)
            parts << (pps == fitted ? QStringLiteral("zoom fit") : QStringLiteral("zoom %1").arg(pps));
        // Playing moves the position on its own.
        if (!player->isPlaying() && player->playheadSeconds() != 2.0)
            parts << QStringLiteral("player %1").arg(player->playheadSeconds(), 0, 'f', 2);
        if (player->isPlaying())
            parts << QStringLiteral("playing");
        for (const QJsonObject &op : opsSent())
            parts << QStringLiteral("op %1 %2").arg(op.value("type").toString(), op.value("clipId").toString());
        if (log().mid(lines).contains(QStringLiteral("[系] 已保存（Ctrl+S）")))
            parts << QStringLiteral("save");
        return parts.join(QStringLiteral(", "));
    };
    press(key, Qt::KeyboardModifiers(modifiers));
    // Polled, because a request or a log line can arrive later than the key press; observed() is
    // evaluated anew on each try.
    QTRY_COMPARE_WITH_TIMEOUT(observed(), effect, kTimeoutMs);
    if (player->isPlaying())
        player->togglePlay();
}

void TestEditingCommands::opsFailuresRecordNoStep_data()
{
    QTest::addColumn<int>("reply");  // 0: HTTP 500, 1: all refused, 2: unreadable body
    QTest::addColumn<QStringList>("lines");
    QTest::addRow("HTTP 500") << 0 << QStringList{"[!] 分割 失败：HTTP 500: disk full"};
    // %1 and %2 are filled in by the test with the ids of the two operations, which are known only
    // after they were sent.
    QTest::addRow("all results ok false") << 1 << QStringList{"[!] %1: refused", "[!] %2: refused"};
    QTest::addRow("unreadable body") << 2 << QStringList{"[!] 分割 失败：后端的回复里没有操作结果"};
}

void TestEditingCommands::opsFailuresRecordNoStep()
{
    QFETCH(int, reply);
    QFETCH(QStringList, lines);
    // Refusals must echo the ids of the request, so they need a handler; the other two replies are
    // fixed and can be routes.
    if (reply == 1) {
        m_server->setHandler([](const RecordedRequest &r) {
            return r.path == QLatin1String("/api/ops") ? allRefused(r) : ScriptedReply::json({{"ok", true}});
        });
    } else {
        // The second body breaks off in the middle of a value, so it is not valid JSON even though
        // the status is 200.
        m_server->route("POST", "/api/ops",
                        reply == 0 ? ScriptedReply::raw(500, "disk full")
                                   : ScriptedReply::raw(200, "{\"results\": [tru"));
    }
    // At 5 s W and the unlinked audio U lie under the playhead: two operations.
    m_canvas->setPlayhead(5.0, false);
    const qsizetype before = log().size();
    press(Qt::Key_S);
    // A request that fails as a whole logs one line for both operations, while refusals log one
    // line for each operation.
    QTRY_COMPARE_WITH_TIMEOUT(log().size(), before + lines.size(), kTimeoutMs);
    const QList<QJsonObject> ops = opsSent();
    // Checked before the ids are used below, since ops.at(1) needs a second operation.
    QCOMPARE(ops.size(), 2);
    QStringList expected = lines;
    if (reply == 1) {
        expected[0] = expected[0].arg(ops.at(0).value("id").toString());
        expected[1] = expected[1].arg(ops.at(1).value("id").toString());
    }
    QCOMPARE(log().mid(before), expected);
    // A failed edit may be left neither as a finished step nor as one still waiting for its
    // snapshot; otherwise Ctrl+Z would offer to undo something that did not happen.
    QVERIFY(m_app->editing()->history().undoEntries().isEmpty());
    QVERIFY(m_app->editing()->history().waitingEdits().isEmpty());
}

void TestEditingCommands::editAnsweredAfterTaskSwitchRecordsNothing()
{
    // The split's reply trickles in while the user switches tasks and the new task's snapshot,
    // with other clips on a timeline of the same id, arrives.
    ScriptedReply slow = ScriptedReply::json(
        {{"results", QJsonArray{QJsonObject{{"opId", "late"}, {"ok", true}}}}});
    // Two bytes every 60 ms stretch a body of about 40 bytes over more than a second, which leaves
    // time for the switch and the new snapshot.
    slow.chunkSize = 2;
    slow.chunkPauseMs = 60;
    m_server->route("POST", "/api/ops", slow);
    m_canvas->setPlayhead(1.0, false);
    press(Qt::Key_S);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/api/ops")).size(), 1, kTimeoutMs);
    // Makes sure the reply is still on its way; had it already been handled, the rest would not
    // test a late answer.
    QCOMPARE(m_app->editing()->repliesOutstanding(), 1);

    QVERIFY(m_app->window()->taskSelector()->count() > 0);
    // QComboBox emits activated() only when the user picks an entry, not when code changes the
    // index, so the signal is emitted directly.
    emit m_app->window()->taskSelector()->activated(0);
    QJsonObject next = snapshot();
    QJsonObject timelines = next.value("timelines").toObject();
    QJsonObject t1 = timelines.value("t1").toObject();
    // Lower than the revision 3 on screen: the snapshot must be taken over all the same, and the
    // wait below recognises it by this number.
    t1["revision"] = 1;
    // V is gone and N stands in its place, so a step recorded for the late split would refer to a
    // clip of the previous task.
    t1["tracks"] = QJsonArray{trackJson("v1", "video", {clipJson("N", "v1", "video", 0, 2)})};
    timelines["t1"] = t1;
    next["timelines"] = timelines;
    m_server->pushEvent("workspace", QJsonDocument(next).toJson(QJsonDocument::Compact));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->session()->newest()
                                 && m_app->session()->newest()->timelines.value("t1").revision == 1,
                             kTimeoutMs);

    // Waits until the late reply has been dealt with; the history is worth checking only after
    // that.
    QTRY_COMPARE_WITH_TIMEOUT(m_app->editing()->repliesOutstanding(), 0, kTimeoutMs);
    QVERIFY(m_app->editing()->history().undoEntries().isEmpty());
    QVERIFY(m_app->editing()->history().waitingEdits().isEmpty());
    QCOMPARE(m_app->window()->undoHint()->text(), QStringLiteral("Ctrl+Z：没有可撤销的修改"));
}

void TestEditingCommands::canvasEditAppliesWaitingSnapshotAndBecomesStep()
{
    WorkspaceSession *session = m_app->session();
    // A streamed snapshot still waits for its timer when the canvas posts a move of W.
    session->offerStreamed(std::make_shared<const WorkspaceDto>(readWorkspace(snapshot())));
    Operation move = newOperation(QStringLiteral("clip.move"));
    move.timelineId = QStringLiteral("t1");
    move.clipId = QStringLiteral("W");
    move.start = 5.0;
    // Emitted by hand in place of a drag, so the test enters where the canvas hands its operations
    // over.
    emit m_canvas->submitOps({move});
    // The interval is down to 0 but the snapshot is still only scheduled: it is applied by the
    // event loop, which first runs in the wait below, and not inside the emit.
    QCOMPARE(session->applyIntervalMs(), 0);
    QVERIFY(session->isApplyScheduled());
    QTRY_VERIFY_WITH_TIMEOUT(!session->hasPending(), kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 1, kTimeoutMs);
    QCOMPARE(opsSent().first().value("clipId").toString(), QStringLiteral("W"));

    // The backend streams the moved clip, carrying the move's id, after its reply: that completes
    // the step, named after the canvas and kept for the first operation's timeline.
    QTRY_COMPARE_WITH_TIMEOUT(m_app->editing()->repliesOutstanding(), 0, kTimeoutMs);
    // Starts from the same snapshot and changes only W, the id of its operation and the revision,
    // so the move is the one difference the history can find.
    QJsonObject moved = snapshot();
    QJsonObject timelines = moved.value("timelines").toObject();
    QJsonObject t1 = timelines.value("t1").toObject();
    QJsonArray tracks = t1.value("tracks").toArray();
    QJsonObject movedW = clipJson("W", "v1", "video", 5, 4);
    // The id the client gave its move. It ties the changed clip to the edit waiting in the
    // history.
    movedW["opId"] = opsSent().first().value("id").toString();
    tracks[0] = trackJson("v1", "video", {clipJson("V", "v1", "video", 0, 4, "A1"), movedW});
    t1["tracks"] = tracks;
    t1["revision"] = 4;
    timelines["t1"] = t1;
    moved["timelines"] = timelines;
    m_server->pushEvent("workspace", QJsonDocument(moved).toJson(QJsonDocument::Compact));
    QTRY_COMPARE_WITH_TIMEOUT(m_app->window()->undoHint()->text(), QStringLiteral("Ctrl+Z 可撤销：画布操作（主线）"),
                              kTimeoutMs);
    // The hint shows just the latest step, so the count is what rules out a second one.
    QCOMPARE(m_app->editing()->history().undoEntries().size(), 1);
}

void TestEditingCommands::splitOverLinkedPairSendsOne()
{
    // At 1 s both V and its partner A1 lie under the playhead. One operation for V with linked set
    // covers the two; a second one for A1 would split the pair twice.
    m_canvas->setPlayhead(1.0, false);
    press(Qt::Key_S);
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 1, kTimeoutMs);
    const QJsonObject op = opsSent().first();
    QCOMPARE(op.value("type").toString(), QStringLiteral("clip.split"));
    QCOMPARE(op.value("clipId").toString(), QStringLiteral("V"));
    QCOMPARE(op.value("timelineId").toString(), QStringLiteral("t1"));
    QCOMPARE(op.value("start").toDouble(), 1.0);
    QCOMPARE(op.value("linked").toBool(), true);
    // The author stands once on the request, not on each operation.
    QCOMPARE(m_server->requestsTo(QStringLiteral("/api/ops")).first().json().value("author").toString(),
             QStringLiteral("human"));

    // Ctrl+B splits too; plain B is passed on.
    press(Qt::Key_B);
    // The scripted server streams no snapshot after the first split, so V still spans 0 to 4 s
    // here and can be split again.
    press(Qt::Key_B, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 2, kTimeoutMs);
    // The count is already 2 here; the flush gives a stray operation from the plain B time to show
    // up before it is checked again.
    flushRequests();
    QCOMPARE(opsSent().size(), 2);
}

void TestEditingCommands::splitInGapLogs()
{
    // W ends at 8 s and X starts at 10 s, so no clip of any track lies under 9 s.
    m_canvas->setPlayhead(9.0, false);
    press(Qt::Key_S);
    // The line is written during the key press, before any request, so no wait is needed.
    QCOMPARE(log().last(), QStringLiteral("[系] 播放头不在任何片段上，无法分割。"));
    flushRequests();
    QVERIFY(opsSent().isEmpty());
}

void TestEditingCommands::groupViewSplitDoesNothing()
{
    m_app->presentation()->selectGroup(QStringLiteral("g1"));
    QCOMPARE(m_app->session()->currentTimelineId(), QString());
    m_canvas->setPlayhead(1.0, false);
    const QStringList before = log();
    press(Qt::Key_S);
    // Without a current timeline not even the line about the empty playhead position is written,
    // unlike in splitInGapLogs.
    QCOMPARE(log(), before);
    flushRequests();
    QVERIFY(opsSent().isEmpty());
}

void TestEditingCommands::deleteOfLinkedPairSendsOne()
{
    // Both halves of the pair are selected, with A1 as the primary clip. One operation is enough
    // because deleting one half takes the linked half along.
    m_canvas->selectClips({QStringLiteral("A1"), QStringLiteral("V")}, QStringLiteral("A1"));
    press(Qt::Key_Delete);
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 1, kTimeoutMs);
    const QJsonObject op = opsSent().first();
    QCOMPARE(op.value("type").toString(), QStringLiteral("clip.delete"));
    QCOMPARE(op.value("clipId").toString(), QStringLiteral("A1"));
    // A plain delete leaves the field out altogether instead of sending false.
    QVERIFY(!op.contains("ripple"));
    QVERIFY(m_canvas->selectedIds().isEmpty());
}

void TestEditingCommands::rippleDeleteAndShiftBackspace()
{
    m_canvas->selectClips({QStringLiteral("W")}, QStringLiteral("W"));
    // Shift+Backspace must do nothing, neither a plain nor a ripple delete. W stays selected, so
    // the Shift+Delete that follows can use it.
    press(Qt::Key_Backspace, Qt::ShiftModifier);
    flushRequests();
    QVERIFY(opsSent().isEmpty());
    press(Qt::Key_Delete, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 1, kTimeoutMs);
    QCOMPARE(opsSent().first().value("clipId").toString(), QStringLiteral("W"));
    QCOMPARE(opsSent().first().value("ripple").toBool(), true);
}

void TestEditingCommands::copyCountsMissingClipOut()
{
    // The id "gone" is selected but belongs to no clip: of three selected ids, two are copied and
    // counted.
    m_canvas->selectClips({QStringLiteral("V"), QStringLiteral("gone"), QStringLiteral("W")}, QStringLiteral("V"));
    press(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(log().last(), QStringLiteral("[系] 已复制 2 个片段"));
    QCOMPARE(m_app->commands()->clipboard().size(), 2);

    // Ctrl+X copies, then deletes the selection.
    m_canvas->selectClips({QStringLiteral("W")}, QStringLiteral("W"));
    press(Qt::Key_X, Qt::ControlModifier);
    // The copy is logged during the key press, while the delete has to travel to the server and is
    // waited for.
    QCOMPARE(log().last(), QStringLiteral("[系] 已复制 1 个片段"));
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 1, kTimeoutMs);
    QCOMPARE(opsSent().first().value("type").toString(), QStringLiteral("clip.delete"));
}

void TestEditingCommands::pasteLandsAtPlayhead()
{
    m_canvas->selectClips({QStringLiteral("X"), QStringLiteral("Y")}, QStringLiteral("X"));
    press(Qt::Key_C, Qt::ControlModifier);
    m_canvas->setPlayhead(3.0, false);
    press(Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 2, kTimeoutMs);
    const QList<QJsonObject> ops = opsSent();
    QCOMPARE(ops.at(0).value("type").toString(), QStringLiteral("clip.add"));
    // The earliest copied clip lands on the playhead and the others keep their distance: X moves
    // from 10 to 3 s, a shift of -7, so Y goes from 12.5 to 5.5 s.
    QCOMPARE(ops.at(0).value("start").toDouble(), 3.0);
    QCOMPARE(ops.at(1).value("start").toDouble(), 5.5);
    // The pasted clip goes back to the track it was copied from.
    QCOMPARE(ops.at(0).value("trackId").toString(), QStringLiteral("v2"));
    QCOMPARE(ops.at(0).value("push").toBool(), true);
}

void TestEditingCommands::upOnEdgeGoesToPreviousEdge()
{
    // The playhead sits exactly on the cut between V and W. Up must leave it for 0 s; counting the
    // present position as the previous cut would leave the playhead stuck.
    m_canvas->setPlayhead(4.0, false);
    press(Qt::Key_Up);
    QCOMPARE(m_canvas->playheadSeconds(), 0.0);
    press(Qt::Key_Down);
    QCOMPARE(m_canvas->playheadSeconds(), 4.0);
    press(Qt::Key_Down);
    // The stops are 0, 4 and 8 s. U's edges at 2 and 6 s on the second audio track are passed
    // over.
    QCOMPARE(m_canvas->playheadSeconds(), 8.0);
    press(Qt::Key_End);
    QCOMPARE(m_canvas->playheadSeconds(), 13.5);
    press(Qt::Key_Home);
    QCOMPARE(m_canvas->playheadSeconds(), 0.0);
}

void TestEditingCommands::endWithoutTimelineIsConsumed()
{
    // End has nowhere to go in a group view, which makes it possible to see whether the key is
    // still kept from the widget.
    m_app->presentation()->selectGroup(QStringLiteral("g1"));
    QDialog dialog;
    // Adding the sink to the dialog's layout makes the dialog its parent, so it is deleted with
    // the dialog at the end of the test.
    auto *sink = new KeySink;
    (new QVBoxLayout(&dialog))->addWidget(sink);
    dialog.show();
    QVERIFY(makeActiveWindow(&dialog));
    sink->setFocus();
    // press() looks up the focus widget at the moment of the call, so the sink must have the focus
    // before the first key.
    QTRY_COMPARE(QApplication::focusWidget(), sink);
    const double playhead = m_canvas->playheadSeconds();
    // End is a key of the map and is taken even though it can do nothing. The three presses after
    // it match no row and must reach the sink.
    press(Qt::Key_End);
    press(Qt::Key_A);
    press(Qt::Key_Backspace, Qt::ShiftModifier);
    press(Qt::Key_Z);
    // keyClick presses Shift on its own first; no key of the map, so it is passed on too.
    QCOMPARE(sink->keys, (QList<int>{Qt::Key_A, Qt::Key_Shift, Qt::Key_Backspace, Qt::Key_Z}));
    QCOMPARE(m_canvas->playheadSeconds(), playhead);
}

void TestEditingCommands::textFieldsKeepTheirKeys_data()
{
    QTest::addColumn<QString>("field");
    QTest::addRow("intent editor") << "intent";
    QTest::addRow("note editor") << "note";
    QTest::addRow("editable combo box in a dialog") << "combo";
    QTest::addRow("line edit in a dialog") << "line";
}

void TestEditingCommands::textFieldsKeepTheirKeys()
{
    QFETCH(QString, field);
    QDialog dialog;
    // Both fields are built in every row, also when an editor of the main window is tested; the
    // layout hands them to the dialog, which deletes them.
    auto *combo = new QComboBox;
    combo->setEditable(true);
    auto *line = new QLineEdit;
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(combo);
    layout->addWidget(line);

    QWidget *target = nullptr;
    std::function<QString()> text;
    if (field == QLatin1String("intent") || field == QLatin1String("note")) {
        QTextEdit *edit = field == QLatin1String("intent") ? m_app->window()->intentEditor()
                                                           : m_app->window()->noteEditor();
        target = edit;
        text = [edit] { return edit->toPlainText(); };
    } else {
        dialog.show();
        QVERIFY(makeActiveWindow(&dialog));
        // The cast is needed because the two pointer types have no common type for the
        // conditional; the std::function in the next line is there for the same reason with the
        // two lambdas.
        target = field == QLatin1String("combo") ? static_cast<QWidget *>(combo) : line;
        text = field == QLatin1String("combo") ? std::function<QString()>([combo] { return combo->currentText(); })
                                                : [line] { return line->text(); };
    }
    target->setFocus();
    // Some fields pass the focus to a proxy, so either widget is accepted, and the keys are then
    // sent to the one that holds it.
    QTRY_VERIFY(QApplication::focusWidget() == target || QApplication::focusWidget() == target->focusProxy());

    m_canvas->setPlayhead(1.0, false);
    QWidget *focus = QApplication::focusWidget();
    // After "ab s" Left goes before the s, Delete removes the s and Backspace the space, which
    // leaves "ab". Space, S, Left, Delete and Backspace are also keys of the map, so each would
    // show if it were taken from the field.
    QTest::keyClicks(focus, QStringLiteral("ab s"));
    QTest::keyClick(focus, Qt::Key_Left);
    QTest::keyClick(focus, Qt::Key_Delete);
    QTest::keyClick(focus, Qt::Key_Backspace);
    QCOMPARE(text(), QStringLiteral("ab"));
    // A Left that reached the timeline would have moved the playhead one frame, to 0.96 s.
    QCOMPARE(m_canvas->playheadSeconds(), 1.0);
    flushRequests();
    QVERIFY(opsSent().isEmpty());
}

void TestEditingCommands::spaceTakenOnFocusedDialogButton()
{
    QDialog dialog;
    auto *button = new QPushButton(QStringLiteral("确定"));
    (new QVBoxLayout(&dialog))->addWidget(button);
    dialog.show();
    QVERIFY(makeActiveWindow(&dialog));
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    // A focused QPushButton is normally clicked by Space, so a count of 0 shows that the key was
    // taken before the button got it.
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(clicked.count(), 0);
    // The map's keys work from a dialog too.
    m_canvas->setPlayhead(1.0, false);
    QTest::keyClick(button, Qt::Key_S);
    // At 1 s the split covers V and its linked A1 with one operation, as it does from the canvas.
    QTRY_COMPARE_WITH_TIMEOUT(opsSent().size(), 1, kTimeoutMs);
}

// The tests show real windows and need a QApplication, which this main creates. The moc include
// has to follow because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestEditingCommands)
#include "tst_editingcommands.moc"
