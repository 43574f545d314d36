/*
 * Drives the window's conversation box, note box, toolbar and task selector against a scripted
 * HTTP server, and checks the requests sent, the message log and the editors. Each test builds a
 * Harness, adds the routes and dialog answers it needs, calls connect() and then operates the
 * widgets. Replies arrive through the event loop, so checks placed right after a click see what
 * the window does at once, while QTRY checks wait for the reply's effects.
 */
#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "controller/conversationcontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/tasksjobscontroller.h"
#include "scripteddialogs.h"
#include "session/workspacesession.h"
#include "support/scriptedserver.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

using namespace zelkor;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

namespace {

constexpr int kTimeoutMs = 10000;

// The workspace the scripted backend serves: timelines t1 and t2 with identical content, group g1
// holding just t2, and tasks k1 and k2. Because g1 differs from the full order, a test can tell
// "members of the group" from "every timeline".
QJsonObject snapshot(bool withActiveTask = true)
{
    const QJsonObject clip{{"id", "c1"}, {"kind", "video"}, {"sourceId", "m1"},
                           {"tlStart", 0}, {"tlDur", 240000}, {"srcStart", 0}, {"speed", 1}};
    const QJsonObject track{{"id", "v1"}, {"kind", "video"}, {"name", "V1"},
                            {"clips", QJsonArray{clip}}};
    const auto timeline = [&](const QString &id) {
        return QJsonObject{{"id", id}, {"name", id}, {"revision", 1}, {"duration", 240000},
                           {"tracks", QJsonArray{track}}};
    };
    QJsonObject ws{{"name", "ws"},
                   {"timelines", QJsonObject{{"t1", timeline("t1")}, {"t2", timeline("t2")}}},
                   {"order", QJsonArray{"t1", "t2"}},
                   {"groups", QJsonObject{{"g1", QJsonObject{{"id", "g1"},
                                                              {"members", QJsonArray{QJsonObject{{"timelineId", "t2"}}}}}}}},
                   {"groupOrder", QJsonArray{"g1"}},
                   {"tasks", QJsonArray{QJsonObject{{"id", "k1"}, {"name", "任务一"}},
                                        QJsonObject{{"id", "k2"}, {"name", "任务二"}}}}};
    // The task list stays the same either way; the separate "task" entry is what marks k1 as
    // active. Without it the workspace has tasks but none is current.
    if (withActiveTask)
        ws.insert("task", QJsonObject{{"id", "k1"}, {"name", "任务一"}});
    return ws;
}

// The whole window against a scripted backend, with the toolbar's questions answered by the test.
struct Harness {
    // Declared before app, so it is destroyed after it: the window never outlives the server it
    // talks to.
    ScriptedServer server;
    // Ownership passes to the composition in the constructor. This plain pointer stays for
    // queueing answers and reading the recorded questions while app lives.
    ScriptedDialogs *dialogs = new ScriptedDialogs;
    std::unique_ptr<AppComposition> app;

    // Sets up the routes every test needs before the window exists, including those for its
    // background posts. The environment must be set before AppComposition is built. Nothing is
    // exchanged until the event loop runs, so a test can still add routes and answers before
    // connect().
    explicit Harness(const QJsonObject &ws = snapshot())
    {
        server.route("GET", "/healthz", ScriptedReply::raw(200, "ok", "text/plain"));
        server.route("GET", "/api/workspace", ScriptedReply::json(ws));
        server.route("GET", "/api/events", ScriptedReply::eventStream());
        server.route("POST", "/api/ui/ping", ScriptedReply::json({}));
        server.route("POST", "/api/playhead", ScriptedReply::json({}));
        qputenv("ORVEX_NO_AUTOSTART", "1");
        qputenv("ORVEX_BACKEND", server.baseUrl().toUtf8());
        app = std::make_unique<AppComposition>(std::unique_ptr<DialogProvider>(dialogs));
    }
    bool connect()
    {
        // The overlay disappears once the window is connected. isHidden() reads the overlay's own
        // state; isVisible() would be false from the start, because the harness never shows the
        // window.
        return QTest::qWaitFor([&] { return app->window()->overlay()->isHidden(); }, kTimeoutMs);
    }
    MainWindow &w() const { return *app->window(); }
    QStringList log() const
    {
        return app->messageLog()->lines();
    }
    QList<testsupport::RecordedRequest> posts(const QString &path) const
    {
        return server.requestsTo(path);
    }
};

} // namespace

class TestConversation : public QObject {
    Q_OBJECT
private slots:
    void sendCarriesContextAndLogsPlainText();
    void enterSendsShiftEnterBreaksLine_data();
    void enterSendsShiftEnterBreaksLine();
    void storedCopyOfAnIntentIsNoSecondLine();
    void failedSendPutsTextBack();
    void typingDuringFailedSendIsKept();
    void failedNoteComesBack();
    void toolbarEdgeCases_data();
    void toolbarEdgeCases();
    void taskSwitchClearsLogEvenWhenItFails();
    void refillOfTaskSelectorSendsNothing();
    void purgeAsksAndSendsOnlyOnYes();
};

void TestConversation::sendCarriesContextAndLogsPlainText()
{
    Harness h;
    h.server.route("POST", "/api/messages", ScriptedReply::json({}));
    QVERIFY(h.connect());
    // The context line names the viewed timeline, so it must be current before sending.
    QTRY_COMPARE(h.app->session()->currentTimelineId(), QString("t1"));
    h.w().canvas()->selectClips({"c1"}, "c1");
    // The surrounding blanks are deliberate: the request and the log must both carry the trimmed
    // text.
    h.w().intentEditor()->setPlainText("  把开头剪短  ");
    h.w().sendButton()->click();
    // Checked without running the event loop: the box is emptied by the click itself, not by the
    // reply.
    QVERIFY(h.w().intentEditor()->toPlainText().isEmpty());
    QTRY_COMPARE(h.posts("/api/messages").size(), 1);
    const QJsonObject body = h.posts("/api/messages").first().json();
    QCOMPARE(body["author"].toString(), QString("human"));
    // The backend gets the intent plus a second line with the view and the selected clip, while
    // the log shows the intent alone.
    QCOMPARE(body["text"].toString(),
             QString("把开头剪短\n[界面上下文] viewing=t1@0.00s selectedClip=c1"));
    QTRY_VERIFY(h.log().contains("[你] 把开头剪短"));
}

void TestConversation::enterSendsShiftEnterBreaksLine_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("sends");
    QTest::addRow("Enter sends") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    // The keypad key has its own key code and also carries KeypadModifier, so a test for "no
    // modifiers at all" would miss it.
    QTest::addRow("keypad Enter sends") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::addRow("Ctrl+Enter sends") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    QTest::addRow("Shift+Enter breaks the line") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
    QTest::addRow("Shift+keypad Enter breaks the line") << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier) << false;
}

// Each row ends in exactly one request. In the Shift rows the first key press adds a line break,
// then a second line is inserted and a plain Enter sends both.
void TestConversation::enterSendsShiftEnterBreaksLine()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, sends);
    Harness h;
    h.server.route("POST", "/api/messages", ScriptedReply::json({}));
    QVERIFY(h.connect());
    QTextEdit *editor = h.w().intentEditor();
    editor->setFocus();
    editor->setPlainText("第一行");
    // setPlainText() leaves the cursor at the start; without this move the line break would land
    // before the text.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (!sends) {
        QCOMPARE(editor->toPlainText(), QString("第一行\n"));
        // The line break is part of the intent the next Enter sends, and of its line in the log.
        editor->insertPlainText("第二行");
        QTest::keyClick(editor, Qt::Key_Return);
    }
    const QString text = sends ? QString("第一行") : QString("第一行\n第二行");
    QTRY_COMPARE(h.posts("/api/messages").size(), 1);
    QCOMPARE(h.posts("/api/messages").first().json()["text"].toString(),
             text + "\n[界面上下文] viewing=t1@0.00s");
    QVERIFY(editor->toPlainText().isEmpty());
    // The filter drops system lines. Comparing the whole list also shows that a two-line intent
    // makes a single log entry.
    QTRY_COMPARE(h.log().filter("[你]"), QStringList{"[你] " + text});
}

void TestConversation::storedCopyOfAnIntentIsNoSecondLine()
{
    Harness h;
    h.server.route("POST", "/api/messages", ScriptedReply::json({}));
    QVERIFY(h.connect());
    QTRY_COMPARE(h.app->session()->currentTimelineId(), QString("t1"));
    h.w().intentEditor()->setPlainText("剪短开头");
    h.w().sendButton()->click();
    // The own line must be in the log before the copies are pushed, so that the first event meets
    // an intent already shown.
    QTRY_COMPARE(h.log().filter("[你]"), QStringList{"[你] 剪短开头"});
    const auto message = [](const QString &id, const QString &text) {
        // The compact form keeps the event data on one line: the line break inside the text is
        // written as an escape, and a raw one would split the data of the event stream.
        return QJsonDocument(QJsonObject{{"id", id}, {"author", "human"}, {"text", text}}).toJson(QJsonDocument::Compact);
    };
    // The backend streams the stored copy back, context and all: it is the same intent.
    h.server.pushEvent("message", message("m1", "剪短开头\n[界面上下文] viewing=t1@0.00s"));
    // Another writer's message with the same words is a line of its own, without its context.
    h.server.pushEvent("message", message("m2", "剪短开头\n[界面上下文] viewing=t2@3.00s"));
    QTRY_COMPARE(h.log().filter("[你]"), (QStringList{"[你] 剪短开头", "[你] 剪短开头"}));
}

// A refused send must lose nothing: the box is emptied on the click, then filled again when the
// error reply arrives. The log line joins the response body as the reason with the unsent text,
// and no "[你]" line appears.
void TestConversation::failedSendPutsTextBack()
{
    Harness h;
    h.server.route("POST", "/api/messages", ScriptedReply::raw(500, "store down", "text/plain"));
    QVERIFY(h.connect());
    h.w().intentEditor()->setPlainText("保留这句");
    h.w().sendButton()->click();
    QVERIFY(h.w().intentEditor()->toPlainText().isEmpty());
    QTRY_COMPARE(h.w().intentEditor()->toPlainText(), QString("保留这句"));
    QCOMPARE(h.log().last(), QString("[!] 发送失败：store down（未发送：保留这句）"));
    QVERIFY(!h.log().contains("[你] 保留这句"));
}

void TestConversation::typingDuringFailedSendIsKept()
{
    Harness h;
    // The 23-character body goes out in pieces of 2 with 40 ms pauses, which stretches the failing
    // reply to over 400 ms and leaves the send pending while the next text is typed.
    ScriptedReply slow = ScriptedReply::raw(500, "store down, retry later", "text/plain");
    slow.chunkSize = 2;
    slow.chunkPauseMs = 40;
    h.server.route("POST", "/api/messages", slow);
    QVERIFY(h.connect());
    h.w().intentEditor()->setPlainText("第一条");
    h.w().sendButton()->click();
    h.w().intentEditor()->setPlainText("正在写第二条");
    QTRY_VERIFY_WITH_TIMEOUT(!h.log().isEmpty() && h.log().last().startsWith("[!] 发送失败："), kTimeoutMs);
    // Putting the failed text back here would overwrite the newer one, so it survives in the log
    // line instead.
    QCOMPARE(h.w().intentEditor()->toPlainText(), QString("正在写第二条"));
    QVERIFY(h.log().last().endsWith("（未发送：第一条）"));
}

void TestConversation::failedNoteComesBack()
{
    Harness h;
    h.server.route("POST", "/api/ops", ScriptedReply::raw(500, "no", "text/plain"));
    QVERIFY(h.connect());
    // The note is anchored to the viewed timeline and the selected clip, so both must be set
    // before the button is pressed.
    QTRY_COMPARE(h.app->session()->currentTimelineId(), QString("t1"));
    h.w().canvas()->selectClips({"c1"}, "c1");
    h.w().noteEditor()->setPlainText("这里太长");
    h.w().addNoteButton()->click();
    QVERIFY(h.w().noteEditor()->toPlainText().isEmpty());
    QTRY_COMPARE(h.posts("/api/ops").size(), 1);
    const QJsonObject op = h.posts("/api/ops").first().json()["operations"].toArray().first().toObject();
    QCOMPARE(op["type"].toString(), QString("note.add"));
    QCOMPARE(op["content"].toString(), QString("这里太长"));
    QCOMPARE(op["anchor"].toObject()["timelineId"].toString(), QString("t1"));
    QCOMPARE(op["anchor"].toObject()["clipId"].toString(), QString("c1"));
    // The box was empty right after the click; the text reappears only when the 500 reply has come
    // in.
    QTRY_COMPARE(h.w().noteEditor()->toPlainText(), QString("这里太长"));
}

// Each row sets a view, queues dialog answers and names the button to press, then gives the one
// request expected, or none, and the last log line where it matters.
void TestConversation::toolbarEdgeCases_data()
{
    QTest::addColumn<QString>("view");     // "t1", "g:<id>" or ""
    QTest::addColumn<QString>("button");   // import, asr, proxy, render, new
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QStringList>("texts");  // "<cancel>" for a cancelled dialog
    QTest::addColumn<QString>("path");      // request expected, or "" for none
    QTest::addColumn<QString>("body");      // expected JSON body (compact) or ""
    QTest::addColumn<QString>("logLine");   // expected last log line, or ""
    QTest::addRow("import cancelled sends nothing") << "t1" << "import" << QStringList() << QStringList()
                                                    << "" << "" << "";
    QTest::addRow("import of a folder") << "t1" << "import" << QStringList{"/media/day1"} << QStringList()
                                        << "/api/import/scan" << R"({"dir":"/media/day1"})" << "";
    // With no timeline viewed the request lists both timelines in workspace order; the group row
    // below lists t2 alone, the single member of g1.
    QTest::addRow("ASR with nothing viewed indexes every timeline")
        << "" << "asr" << QStringList() << QStringList() << "/api/asr/index"
        << R"({"timelineIds":["t1","t2"]})" << "";
    QTest::addRow("ASR of a group's members") << "g:g1" << "asr" << QStringList() << QStringList()
                                               << "/api/asr/index" << R"({"timelineIds":["t2"]})" << "";
    QTest::addRow("proxy with nothing viewed asks for all media")
        << "" << "proxy" << QStringList() << QStringList() << "/api/proxy/build" << R"({"all":true})" << "";
    QTest::addRow("proxy of the viewed timeline") << "t1" << "proxy" << QStringList() << QStringList()
                                                  << "/api/proxy/build" << R"({"timelineIds":["t1"]})" << "";
    QTest::addRow("render in a group view asks for a timeline")
        << "g:g1" << "render" << QStringList() << QStringList() << "" << ""
        << "[系] 先选择一条时间线再渲染。";
    QTest::addRow("render of the viewed timeline") << "t1" << "render" << QStringList() << QStringList()
                                                   << "/api/render" << R"({"timelineId":"t1"})" << "";
    QTest::addRow("new task: name cancelled sends nothing")
        << "t1" << "new" << QStringList() << QStringList{"<cancel>"} << "" << "" << "";
    // A description is queued as well, so the blank name alone is what stops the request.
    QTest::addRow("new task: blank name sends nothing")
        << "t1" << "new" << QStringList() << QStringList{"   ", "desc"} << "" << "" << "";
    // Cancelling the second question is not cancelling the task: the name is trimmed and the
    // "description" key is left out altogether.
    QTest::addRow("new task: description cancelled still creates")
        << "t1" << "new" << QStringList() << QStringList{" 粗剪 ", "<cancel>"} << "/api/tasks"
        << R"({"action":"create","name":"粗剪"})" << "";
    // The keys stand in alphabetical order because QJsonObject writes them sorted.
    QTest::addRow("new task with a description")
        << "t1" << "new" << QStringList() << QStringList{"粗剪", " 先排顺序 "} << "/api/tasks"
        << R"({"action":"create","description":"先排顺序","name":"粗剪"})" << "";
}

void TestConversation::toolbarEdgeCases()
{
    QFETCH(QString, view);
    QFETCH(QString, button);
    QFETCH(QStringList, dirs);
    QFETCH(QStringList, texts);
    QFETCH(QString, path);
    QFETCH(QString, body);
    QFETCH(QString, logLine);
    Harness h;
    for (const char *p : {"/api/import/scan", "/api/asr/index", "/api/proxy/build", "/api/render", "/api/tasks"})
        h.server.route("POST", p, ScriptedReply::json({{"ok", true}}));
    h.dialogs->directories = dirs;
    // The first text answers the single-line question and the second the multi-line one. For
    // example {" 粗剪 ", "<cancel>"} queues " 粗剪 " as the name and an empty optional as the
    // description.
    if (!texts.isEmpty())
        h.dialogs->texts << (texts[0] == "<cancel>" ? std::nullopt : std::optional<QString>(texts[0]));
    if (texts.size() > 1)
        h.dialogs->multiLineTexts << (texts[1] == "<cancel>" ? std::nullopt : std::optional<QString>(texts[1]));
    QVERIFY(h.connect());
    QTRY_COMPARE(h.app->session()->currentTimelineId(), QString("t1"));
    // A "t1" row needs no step here, as t1 is already the current timeline after connecting. For
    // "g:g1", mid(2) drops the "g:" and leaves the group id.
    if (view.isEmpty())
        h.app->session()->resetView();
    else if (view.startsWith("g:"))
        h.app->session()->setGroupView(view.mid(2));
    MainWindow &w = h.w();
    QPushButton *b = button == "import" ? w.importButton()
                     : button == "asr"  ? w.asrButton()
                     : button == "proxy" ? w.proxyButton()
                     : button == "render" ? w.renderButton()
                                          : w.taskNewButton();
    QVERIFY(b->isEnabled());
    b->click();
    if (path.isEmpty()) {
        // Give a request that should not exist the chance to arrive.
        QTest::qWait(200);
        for (const char *p : {"/api/import/scan", "/api/asr/index", "/api/proxy/build", "/api/render", "/api/tasks"})
            QVERIFY2(h.posts(p).isEmpty(), p);
        QVERIFY(w.progressRow()->isHidden());
    } else {
        QTRY_COMPARE(h.posts(path).size(), 1);
        // The recorded body is parsed and written again in compact form, so spacing and key order
        // in the request don't affect the comparison.
        QCOMPARE(QString::fromUtf8(QJsonDocument(h.posts(path).first().json()).toJson(QJsonDocument::Compact)), body);
        // Creating a task is left out of the progress check; the other four buttons must show the
        // progress row.
        if (button != "new")
            QVERIFY(!w.progressRow()->isHidden());
    }
    if (!logLine.isEmpty())
        QCOMPARE(h.log().last(), logLine);
}

void TestConversation::taskSwitchClearsLogEvenWhenItFails()
{
    Harness h;
    h.server.route("POST", "/api/tasks", ScriptedReply::raw(500, "locked", "text/plain"));
    QVERIFY(h.connect());
    // The log must hold something first, or finding it empty after the switch would prove nothing.
    QTRY_VERIFY(!h.log().isEmpty());
    h.w().canvas()->selectClips({"c1"}, "c1");
    QComboBox *selector = h.w().taskSelector();
    QCOMPARE(selector->count(), 2);
    // activated() is the signal a user's choice emits, while setCurrentIndex() would not emit it.
    // Index 1 is the second task, k2.
    emit selector->activated(1);
    // No event loop has run since the signal, so the log, selection and current timeline are
    // cleared by the choice itself, before the backend has answered. The failure therefore leaves
    // exactly one line in the log.
    QVERIFY(h.log().isEmpty());
    QVERIFY(h.w().canvas()->selectedIds().isEmpty());
    QVERIFY(h.app->session()->currentTimelineId().isEmpty());
    QTRY_COMPARE(h.posts("/api/tasks").size(), 1);
    QCOMPARE(h.posts("/api/tasks").first().json(), (QJsonObject{{"action", "switch"}, {"id", "k2"}}));
    QTRY_COMPARE(h.log(), QStringList{"[!] 切换任务失败：locked"});
}

void TestConversation::refillOfTaskSelectorSendsNothing()
{
    Harness h;
    h.server.route("POST", "/api/tasks", ScriptedReply::json({{"ok", true}}));
    QVERIFY(h.connect());
    // The event is pushed over the open stream, so wait until the window is listening to it.
    QTRY_COMPARE(h.server.openStreamCount(), 1);
    QComboBox *selector = h.w().taskSelector();
    int activations = 0;
    connect(selector, &QComboBox::activated, this, [&] { ++activations; });
    // The same workspace with k2 active makes the window move the selector by itself. That must
    // not look like a user's choice, or the window would post a task switch back to the backend.
    QJsonObject ws = snapshot();
    ws.insert("task", QJsonObject{{"id", "k2"}, {"name", "任务二"}});
    h.server.pushEvent("workspace", QJsonDocument(ws).toJson(QJsonDocument::Compact));
    QTRY_COMPARE(selector->currentIndex(), 1);
    QTest::qWait(100);
    QCOMPARE(activations, 0);
    QVERIFY(h.posts("/api/tasks").isEmpty());
}

void TestConversation::purgeAsksAndSendsOnlyOnYes()
{
    {
        // Without an active task there is nothing to purge, so not even the question is asked. The
        // block destroys this window before the second Harness sets the same environment
        // variables.
        Harness h(snapshot(false));
        QVERIFY(h.connect());
        h.w().taskPurgeButton()->click();
        QVERIFY(h.dialogs->asked.isEmpty());
    }
    Harness h;
    h.server.route("POST", "/api/tasks", ScriptedReply::json({{"ok", true}}));
    // Taken from the front: the first click is answered no, the second yes.
    h.dialogs->answers = {false, true};
    QVERIFY(h.connect());
    h.w().taskPurgeButton()->click();
    QCOMPARE(h.dialogs->asked, QStringList{"ask:彻底删除任务「任务一」的全部工程数据（不可恢复）？"});
    // A request that must not happen cannot be waited for, so give it time to show up.
    QTest::qWait(200);
    QVERIFY(h.posts("/api/tasks").isEmpty());
    h.w().taskPurgeButton()->click();
    QTRY_COMPARE(h.posts("/api/tasks").size(), 1);
    QCOMPARE(h.posts("/api/tasks").first().json(), (QJsonObject{{"action", "purge"}, {"id", "k1"}}));
}

QTEST_MAIN(TestConversation)
#include "tst_conversation.moc"
