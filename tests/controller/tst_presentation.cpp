/*
 * Runs the presentation, live-event, message-log and playhead controllers together with real
 * widgets and a workspace session. Snapshots built as JSON go through readWorkspace() into the
 * session, which applies them later in the event loop; live events are handed straight to
 * LiveEventsController. The tests then read what the widgets show. init() builds a new Rig with
 * the base snapshot before a test or data row, and stream() delivers later snapshots and waits for
 * them. Further cases cover shuttle keys, held snapshots and the row sizes of ListRowDelegate.
 */
#include "api/agentevent.h"
#include "api/apiclient.h"
#include "controller/apiplayerbackend.h"
#include "controller/commandregistry.h"
#include "controller/keyfilter.h"
#include "controller/listrowdelegate.h"
#include "controller/liveeventscontroller.h"
#include "controller/messagelogcontroller.h"
#include "controller/messagelogmodel.h"
#include "controller/playheadcontroller.h"
#include "controller/presentationcontroller.h"
#include "model/reader.h"
#include "model/timelinefps.h"
#include "player/playerpane.h"
#include "session/workspacesession.h"
#include "support/scriptedserver.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace zelkor;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

namespace {

// Start and duration are in ticks, 120000 to the second: a start of 240000 shows as 00:02.0. The
// label repeats the id, so the inspector shows the id twice.
QJsonObject clipJson(const QString &id, qint64 start, qint64 dur, const QString &source = "m1")
{
    return {{"id", id},        {"kind", "video"}, {"sourceId", source}, {"label", id},
            {"tlStart", start}, {"tlDur", dur},    {"srcStart", 0},      {"speed", 1}};
}

// Wraps the clips in a single video track. The duration is fixed at 10800000 ticks, shown as
// 01:30.0, and does not follow from the clips given.
QJsonObject timelineJson(const QString &id, const QString &name, const QJsonArray &clips,
                         int revision = 1)
{
    const QJsonObject track{{"id", id + "-v"}, {"kind", "video"}, {"name", "V1"}, {"clips", clips}};
    return {{"id", id},
            {"name", name},
            {"revision", revision},
            {"duration", 10800000},
            {"tracks", QJsonArray{track}}};
}

// Two timelines, one group, a note each way, ASR for the first, two tasks.
QJsonObject baseSnapshot(const QString &version = "1")
{
    // In seconds, c1 covers 0 to 2 and c2 covers 2 to 5 on t1, while d1 covers only 0 to 1 on t2
    // and uses the other medium.
    const QJsonObject timelines{
        {"t1", timelineJson("t1", "主线",
                            {clipJson("c1", 0, 240000), clipJson("c2", 240000, 360000)}, 4)},
        {"t2", timelineJson("t2", "备选", {clipJson("d1", 0, 120000, "m2")})}};
    // The title is empty, so the group list has to fall back to the id.
    const QJsonObject groups{
        {"g1", QJsonObject{{"id", "g1"},
                           {"kind", "turn"},
                           {"title", ""},
                           {"members", QJsonArray{QJsonObject{{"timelineId", "t1"}},
                                                  QJsonObject{{"timelineId", "t2"}}}}}}};
    const QJsonObject notes{
        {"n1", QJsonObject{{"content", "整体节奏"},
                           {"status", "open"},
                           {"rev", 0},
                           {"author", "agent"},
                           {"anchor", QJsonObject{{"timelineId", "t1"}}}}},
        {"n2", QJsonObject{{"content", "删掉了"},
                           {"status", "deleted"},
                           {"rev", 2},
                           {"author", "human"},
                           {"anchor", QJsonObject{{"timelineId", "t1"}}}}}};
    // Only m1 has a finished proxy, so only t1 gets the proxy mark in the timeline list.
    const QJsonObject media{{"m1", QJsonObject{{"proxyState", "done"}}},
                            {"m2", QJsonObject{{"proxyState", "none"}}}};
    // The version ends up at the end of the window title, which lets a test tell which snapshot
    // has been applied. The active task is the second in the list, so a selector left at its first
    // entry would be noticed.
    return {{"name", "ws"},
            {"media", media},
            {"timelines", timelines},
            {"order", QJsonArray{"t1", "t2"}},
            {"groups", groups},
            {"groupOrder", QJsonArray{"g1"}},
            {"notes", notes},
            {"asr", QJsonObject{{"t1", QJsonObject{{"text", "大家好"}, {"done", true}}}}},
            {"tasks", QJsonArray{QJsonObject{{"id", "k1"}, {"name", "任务一"}},
                                 QJsonObject{{"id", "k2"}, {"name", "任务二"}}}},
            {"task", QJsonObject{{"id", "k2"}, {"name", "任务二"}}},
            {"playhead", 360000},
            {"instance", QJsonObject{{"id", "inst"},
                                     {"addr", "127.0.0.1:1"},
                                     {"wsRoot", "/ws"},
                                     {"pid", 77},
                                     {"ver", version}}}};
}

WorkspacePtr snapshot(const QJsonObject &obj)
{
    return std::make_shared<const WorkspaceDto>(readWorkspace(obj));
}

// Sets hasData even for an empty object, so "data without fields" and "no data" stay two different
// inputs.
AgentEventDto dataEvent(const QString &type, const QJsonObject &data)
{
    AgentEventDto ev;
    ev.type = type;
    ev.data = data;
    ev.hasData = true;
    return ev;
}

// Leaves hasData at its default, for events that come without a payload.
AgentEventDto dataless(const QString &type)
{
    AgentEventDto ev;
    ev.type = type;
    return ev;
}

// Chat messages carry their id, author and text in fields of the event itself, not in its data
// object.
AgentEventDto message(const QString &id, const QString &author, const QString &text)
{
    AgentEventDto ev;
    ev.type = QStringLiteral("message");
    ev.id = id;
    ev.author = author;
    ev.text = text;
    return ev;
}

// The widgets the presentation, live-event, message-log and playhead controllers drive, the
// controllers, and a session, connected as the application connects them.
struct Rig {
    // Parent of the widgets below and declared first. Members are destroyed in reverse order, so
    // the controllers and the session go before the widgets they point to.
    QWidget window;
    TimelineCanvas *canvas = new TimelineCanvas(&window);
    PlayerPane *player = new PlayerPane(&window);
    QListWidget *timelineList = new QListWidget(&window);
    QListWidget *groupList = new QListWidget(&window);
    QComboBox *taskSelector = new QComboBox(&window);
    QLabel *statusLabel = new QLabel(QStringLiteral("等待"), &window);
    QLabel *inspector = new QLabel(&window);
    QListWidget *notesList = new QListWidget(&window);
    QLabel *asrText = new QLabel(&window);
    QListView *messageLog = new QListView(&window);
    QWidget *progressRow = new QWidget(&window);
    QLabel *progressLabel = new QLabel(progressRow);
    QProgressBar *progressBar = new QProgressBar(progressRow);

    // The session, and after it the log and the presentation, must stay ahead of the controllers
    // that take their addresses in the initialisers.
    WorkspaceSession session;
    MessageLogController log{messageLog};
    PresentationController presentation{&session, &log,
                                        PresentationWidgets{&window, canvas, player, timelineList,
                                                            groupList, taskSelector, statusLabel,
                                                            inspector, notesList, asrText}};
    LiveEventsController live{&session, &presentation, &log, canvas, player,
                              ProgressWidgets{progressRow, progressLabel, progressBar}};
    PlayheadController playhead{&session, canvas, player};

    Rig()
    {
        // Hidden from the start; the event tests check this before the first progress event shows
        // the row.
        progressRow->hide();
        canvas->resize(1200, 300);
        // While this returns true, the session keeps a snapshot waiting instead of replacing the
        // clips under the user's drag.
        session.setHoldPredicate([this] { return canvas->isDragging(); });
        QObject::connect(canvas, &TimelineCanvas::selectionChanged, &presentation,
                         &PresentationController::refreshInspector);
        // Movement on the canvas and progress in the player both go through the playhead
        // controller, which connects the two.
        QObject::connect(canvas, &TimelineCanvas::playheadMoved, &playhead,
                         &PlayheadController::onCanvasPlayhead);
        QObject::connect(player, &PlayerPane::playheadAdvanced, &playhead,
                         &PlayheadController::onPlayerAdvanced);
    }
    // Hands over a streamed snapshot and waits until it is applied.
    bool stream(const QJsonObject &obj)
    {
        // The spy is set up before the offer, so the signal cannot be missed. The result is false
        // if nothing is applied within 10 seconds.
        QSignalSpy applied(&session, &WorkspaceSession::workspaceApplied);
        session.offerStreamed(snapshot(obj));
        return applied.wait(10000);
    }
    QString lastLog() const
    {
        // An empty log gives an empty string, where last() on an empty list would be an error.
        const QStringList lines = log.lines();
        return lines.isEmpty() ? QString() : lines.last();
    }
};

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Reads the ids stored under Qt::UserRole, in list order. An empty result means that nothing is
// selected.
QStringList selectedIds(const QListWidget *list)
{
    QStringList ids;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected())
            ids.append(list->item(i)->data(Qt::UserRole).toString());
    }
    return ids;
}

} // namespace

class PresentationTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstSnapshotFillsViews();
    void burstAppliedOnceWithNewest();
    void snapshotHeldDuringDrag();
    void events_data();
    void events();
    void playheadEvents_data();
    void playheadEvents();
    void messagesShownOnce();
    void taskRefillNeverSwitches();
    void selectGroupAndVanishedTimeline();
    void listClicksSwitchTheView();
    void choosingATimelineShowsTheFrameUnderThePlayhead();
    void manyNotesAreAllReachable();
    void shuttleKeys();
    void snapshotWhilePlayingLeavesThePlayhead();
    void listRowsMeasureAsTheStyleDoes_data();
    void listRowsMeasureAsTheStyleDoes();

private:
    // Replaced in init() and released in cleanup(), which Qt Test calls around a test function and
    // around each of its data rows.
    std::unique_ptr<Rig> m_rig;
};

void PresentationTest::init()
{
    m_rig = std::make_unique<Rig>();
    m_rig->window.show();
    // Sets the snapshot directly, without the scheduled apply that offerStreamed() uses, so the
    // views can be filled at once.
    m_rig->session.setCurrent(snapshot(baseSnapshot()));
    m_rig->presentation.showInitialView();
    // The initial view opens the first timeline of the order. If this check fails, Qt Test does
    // not run the test function itself.
    QCOMPARE(m_rig->session.currentTimelineId(), QStringLiteral("t1"));
}

void PresentationTest::cleanup()
{
    m_rig.reset();
}

void PresentationTest::firstSnapshotFillsViews()
{
    Rig &r = *m_rig;
    QCOMPARE(r.window.windowTitle(),
             QStringLiteral("ZelkorTandemcut (Qt) · /ws · 127.0.0.1:1 · pid 77 · #inst · v1"));
    QCOMPARE(r.statusLabel->text(), QStringLiteral("活动任务 任务二"));

    // t1 has finished speech text and a finished proxy and gets both marks; t2 has neither.
    QCOMPARE(itemTexts(r.timelineList), QStringList({"主线 · 01:30.0  ASR✓  代理✓", "备选 · 01:30.0"}));
    QCOMPARE(selectedIds(r.timelineList), QStringList{"t1"});
    QCOMPARE(itemTexts(r.groupList), QStringList{"g1（turn · 2 条）"});
    QVERIFY(selectedIds(r.groupList).isEmpty());

    QCOMPARE(r.taskSelector->count(), 2);
    // Index 1 is k2, the task that the snapshot names as active.
    QCOMPARE(r.taskSelector->currentIndex(), 1);
    QCOMPARE(r.taskSelector->itemData(0).toString(), QStringLiteral("k1"));

    // Nothing selected yet: the timeline; the deleted note stays out.
    QCOMPARE(r.inspector->text(), QStringLiteral("主线 · r4 · 01:30.0\n播放头 00:00:03:00"));
    // Of the two notes on t1 only n1 is listed, since n2 has the status "deleted".
    QCOMPARE(itemTexts(r.notesList), QStringList{"r1 [open] 整体节奏 agent"});
    QCOMPARE(r.asrText->text(), QStringLiteral("大家好"));
    QCOMPARE(r.canvas->timelineId(), QStringLiteral("t1"));
    // The timeline has one track, hence one lane.
    QCOMPARE(r.canvas->lanes().size(), 1);
    QCOMPARE(r.player->timelineId(), QStringLiteral("t1"));
    // The selection signal leads to refreshInspector(), so the text changes from the timeline to
    // the clip with no further call.
    r.canvas->selectClips({"c2"}, "c2");
    QCOMPARE(r.inspector->text(),
             QStringLiteral("c2 · video → c2\n起点 00:02.0 · 时长 00:03.0 · 源入点 00:00.0 · 速度 1\n播放头 00:00:03:00"));
    // The snapshot's 360000 ticks divided by 120000 give 3.0 seconds, in the canvas and in the
    // player alike.
    QCOMPARE(r.canvas->playheadSeconds(), 3.0);
    QCOMPARE(r.player->playheadSeconds(), 3.0);
}

void PresentationTest::burstAppliedOnceWithNewest()
{
    Rig &r = *m_rig;
    // Counts title changes as well as applied snapshots, so a view refreshed with versions 2 or 3
    // in between would show.
    QSignalSpy titles(&r.window, &QWidget::windowTitleChanged);
    QSignalSpy applied(&r.session, &WorkspaceSession::workspaceApplied);
    // All three offers come before the event loop turns, so the later ones replace those still
    // waiting and only version 4 is applied.
    for (const char *v : {"2", "3", "4"})
        r.session.offerStreamed(snapshot(baseSnapshot(v)));
    QVERIFY(applied.wait(10000));
    QVERIFY(!r.session.hasPending());
    QVERIFY(!r.session.isApplyScheduled());  // nothing left that could apply again
    QCOMPARE(applied.count(), 1);
    QCOMPARE(titles.count(), 1);
    QVERIFY(titles.first().first().toString().endsWith(QStringLiteral("v4")));
}

void PresentationTest::snapshotHeldDuringDrag()
{
    Rig &r = *m_rig;
    // Press on the middle of clip c2 and move: a drag gesture, if the canvas offers one.
    const double x = r.canvas->xAtTime(3.5);
    const int y = 26 + 20;
    // Half a second short of 4, time 3.5 is the middle of c2, which covers 2 to 5. Moving 30
    // pixels with the button down should start the drag.
    QTest::mousePress(r.canvas, Qt::LeftButton, {}, QPoint(int(x), y));
    QTest::mouseMove(r.canvas, QPoint(int(x) + 30, y));
    if (!r.canvas->isDragging()) {
        // Lets go of the button first, so a skipped test does not leave a gesture open on the
        // canvas.
        QTest::mouseRelease(r.canvas, Qt::LeftButton, {}, QPoint(int(x) + 30, y));
        QSKIP("the canvas offers no drag gesture to hold a snapshot under");
    }
    QSignalSpy applied(&r.session, &WorkspaceSession::workspaceApplied);
    r.session.offerStreamed(snapshot(baseSnapshot("held")));
    // The interval changes to the recheck time once the session has met the hold. Waiting for that
    // shows the snapshot was tried and put off, so the zero count below means something.
    QTRY_COMPARE_WITH_TIMEOUT(r.session.applyIntervalMs(), int(WorkspaceSession::kHoldRecheckMs), 10000);
    QCOMPARE(applied.count(), 0);
    QVERIFY(!r.window.windowTitle().endsWith(QStringLiteral("vheld")));
    QVERIFY(r.canvas->isDragging());
    // Ending the drag makes the predicate false, and a later recheck applies the waiting snapshot
    // without a new offer.
    QTest::mouseRelease(r.canvas, Qt::LeftButton, {}, QPoint(int(x) + 30, y));
    QTRY_VERIFY_WITH_TIMEOUT(r.window.windowTitle().endsWith(QStringLiteral("vheld")), 10000);
}

void PresentationTest::events_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<bool>("rowVisible");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("barMax");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<QString>("logged");  // empty = nothing logged
    QTest::addColumn<QColor>("color");

    const QColor sys(139, 147, 161), err(233, 30, 99);
    // Parses the raw strings in the rows, which keeps the JSON types visible: a total can be given
    // as 10 or as "10".
    const auto obj = [](const char *json) { return QJsonDocument::fromJson(json).object(); };
    // Every row starts from a shown row: "导入 1/4", maximum 4, value 1.
    QTest::addRow("import progress truncates") << "import_progress" << obj(R"({"index":2.9,"total":"10"})")
                                               << true << true << "导入 2/10" << 10 << 2 << "" << sys;
    // The maximum becomes 1 although the total is 0, because a QProgressBar with both ends at 0
    // shows a busy indicator instead of an empty bar.
    QTest::addRow("import progress total 0") << "import_progress" << obj(R"({"index":0,"total":0})") << true
                                             << true << "导入 0/0" << 1 << 0 << "" << sys;
    // Without data the event is ignored and the row keeps its earlier label, maximum and value.
    QTest::addRow("import progress without data")
        << "import_progress" << QJsonObject() << false << true << "导入 1/4" << 4 << 1 << "" << sys;
    // A finished job hides the row and sets the value to 0, but leaves the label and the maximum
    // from the last progress.
    QTest::addRow("import done") << "import_done" << obj(R"({"ok":true,"count":3})") << true << false
                                 << "导入 1/4" << 4 << 0 << "[系] 导入完成：3 条落地" << sys;
    // Failures are logged with the error prefix and colour, and the error text from the event is
    // appended.
    QTest::addRow("import failed") << "import_done" << obj(R"({"ok":false,"error":"无权限"})") << true
                                   << false << "导入 1/4" << 4 << 0 << "[!] 导入失败：无权限" << err;
    // The fraction is cut off and not rounded: 8.6 is logged as 8.
    QTest::addRow("asr done") << "asr_done" << obj(R"({"total":8.6})") << true << false << "导入 1/4" << 4
                              << 0 << "[系] 语音索引完成：8 条" << sys;
    // Proxy progress changes only the label; the bar stays at 1 of 4 although the event says 2 of
    // 5.
    QTest::addRow("proxy progress keeps the bar") << "proxy_progress" << obj(R"({"index":2,"total":5})")
                                                  << true << true << "转剪辑格式 2/5" << 4 << 1 << "" << sys;
    QTest::addRow("proxy done") << "proxy_done" << obj(R"({"count":4,"total":5})") << true << false
                                << "导入 1/4" << 4 << 0 << "[系] 剪辑代理完成：成功 4 / 共 5" << sys;
    QTest::addRow("render done") << "render_done" << obj(R"({"ok":true,"out":"/out/a.mp4"})") << true
                                 << false << "导入 1/4" << 4 << 0 << "[系] 渲染完成 → /out/a.mp4" << sys;
    QTest::addRow("render failed") << "render_done" << obj(R"({"ok":false,"error":"ffmpeg 退出"})") << true
                                   << false << "导入 1/4" << 4 << 0 << "[!] 渲染失败：ffmpeg 退出" << err;
    // Without data it is not known whether the render succeeded, so nothing is logged and the row
    // stays visible.
    QTest::addRow("render done without data changes nothing")
        << "render_done" << QJsonObject() << false << true << "导入 1/4" << 4 << 1 << "" << sys;
    QTest::addRow("unknown event changes nothing")
        << "tick" << QJsonObject() << true << true << "导入 1/4" << 4 << 1 << "" << sys;
}

void PresentationTest::events()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, data);
    QFETCH(bool, hasData);
    QFETCH(bool, rowVisible);
    QFETCH(QString, label);
    QFETCH(int, barMax);
    QFETCH(int, barValue);
    QFETCH(QString, logged);
    QFETCH(QColor, color);
    Rig &r = *m_rig;

    QVERIFY(r.progressRow->isHidden());
    // Brings the row into the known state that the expected values build on: visible, 1 of 4.
    r.live.onEvent(dataEvent("import_progress", QJsonObject{{"index", 1}, {"total", 4}}));
    // isHidden() reports whether the row itself was hidden, so the answer does not depend on its
    // parents being on screen.
    QVERIFY(!r.progressRow->isHidden());
    // Lines already in the log are counted here, so the checks below concern only the event under
    // test.
    const qsizetype linesBefore = r.log.lines().size();

    r.live.onEvent(hasData ? dataEvent(type, data) : dataless(type));
    QCOMPARE(!r.progressRow->isHidden(), rowVisible);
    QCOMPARE(r.progressLabel->text(), label);
    QCOMPARE(r.progressBar->maximum(), barMax);
    QCOMPARE(r.progressBar->value(), barValue);
    if (logged.isEmpty()) {
        QCOMPARE(r.log.lines().size(), linesBefore);
    } else {
        QCOMPARE(r.log.lines().size(), linesBefore + 1);
        QCOMPARE(r.lastLog(), logged);
        // Indexes start at 0, so the old number of lines is the index of the new one.
        QCOMPARE(r.log.model()->colorAt(int(linesBefore)), color);
    }
}

void PresentationTest::playheadEvents_data()
{
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("timeline");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("primary");  // the primary clip afterwards
    // The event names the timeline already shown, so the playhead moves and the selected clip
    // stays selected.
    QTest::addRow("viewed timeline keeps the view") << QJsonObject{{"timelineId", "t1"}, {"sec", 4.25}}
                                                    << "t1" << 4.25 << "c2";
    // The position arrives as a string and is still read as 0.5. Switching to t2 drops the
    // selection, as c2 belongs to t1.
    QTest::addRow("other timeline switches first") << QJsonObject{{"timelineId", "t2"}, {"sec", "0.5"}}
                                                   << "t2" << 0.5 << "";
    // An empty timeline id makes the event void: its 9 seconds are ignored and the playhead stays
    // at the snapshot's 3.0.
    QTest::addRow("empty id changes nothing") << QJsonObject{{"timelineId", ""}, {"sec", 9}} << "t1" << 3.0
                                              << "c2";
    QTest::addRow("missing id changes nothing") << QJsonObject{{"sec", 9}} << "t1" << 3.0 << "c2";
}

void PresentationTest::playheadEvents()
{
    QFETCH(QJsonObject, data);
    QFETCH(QString, timeline);
    QFETCH(double, seconds);
    QFETCH(QString, primary);
    Rig &r = *m_rig;
    ScriptedServer server;
    // Accepts any request, so the reports are recorded and none of them fails.
    server.setHandler([](const auto &) { return ScriptedReply::json({{"ok", true}}); });
    ApiClient client(server.baseUrl());
    r.playhead.setClient(&client);
    // Selects a clip first, so it can be seen whether the event keeps or clears the selection.
    r.canvas->selectClips({"c2"}, "c2");

    r.live.onEvent(dataEvent("playhead", data));
    QCOMPARE(r.session.currentTimelineId(), timeline);
    QCOMPARE(r.canvas->timelineId(), timeline);
    QCOMPARE(r.canvas->playheadSeconds(), seconds);
    QCOMPARE(r.player->playheadSeconds(), seconds);
    QCOMPARE(r.canvas->primaryClipId(), primary);
    // The list on the side has to follow the switch too, not only the canvas and the player.
    QCOMPARE(selectedIds(r.timelineList), QStringList{timeline});

    // A position that came from the backend is not sent back to it. Reports are paced, so had
    // the event been echoed, this report would wait behind it instead of arriving first.
    r.playhead.reportPlayhead(99);
    QTRY_VERIFY_WITH_TIMEOUT(!server.requestsTo("/api/playhead").isEmpty(), 10000);
    // Looks at the first report received: had the event's own position been sent, it would stand
    // here instead of 99.
    QCOMPARE(server.requestsTo("/api/playhead").first().json().value("sec").toDouble(), 99.0);
}

void PresentationTest::messagesShownOnce()
{
    Rig &r = *m_rig;
    const auto msg = [](const char *id, const char *author, const char *text) {
        return QJsonObject{{"id", id}, {"author", author}, {"text", text}};
    };
    // The log may already hold lines, so the comparison below starts after them.
    const int before = int(r.log.lines().size());
    r.live.onEvent(message("m1", "agent", "先剪开头"));
    // A live message without an id leaves no line in the log, as the expected list below shows.
    r.live.onEvent(message("", "agent", "无编号"));
    QJsonObject ws = baseSnapshot("2");
    // m1 was already shown by its live event and must not come again. The author of m3 is unknown,
    // and its line is logged under the system prefix.
    ws["messages"] = QJsonArray{msg("m1", "agent", "先剪开头"), msg("m2", "human", "好的"),
                                msg("m3", "robot", "未知作者")};
    QVERIFY(r.stream(ws));
    // The same messages come once more in a newer snapshot, and none may be repeated.
    ws["instance"] = QJsonObject{{"id", "inst"}, {"ver", "3"}};
    QVERIFY(r.stream(ws));
    // The other direction: a live event for a message that a snapshot has already brought is
    // dropped as well.
    r.live.onEvent(message("m2", "human", "好的"));
    QCOMPARE(r.log.lines().mid(before), QStringList({"[A] 先剪开头", "[你] 好的", "[系] 未知作者"}));

    // After a task switch every message may be shown again, in an emptied log.
    r.log.reset();
    QCOMPARE(r.log.lines(), QStringList());
    // reset() also forgets the ids shown so far, otherwise m1 would be held back as a repeat.
    r.live.onEvent(message("m1", "agent", "先剪开头"));
    QCOMPARE(r.log.lines(), QStringList{"[A] 先剪开头"});
}

void PresentationTest::taskRefillNeverSwitches()
{
    Rig &r = *m_rig;
    // QComboBox emits activated only when the user picks an entry, so it must stay silent while
    // the code refills the list.
    QSignalSpy activated(r.taskSelector, &QComboBox::activated);
    // Every change of the selector's entry during a refill happens under the guard.
    QList<bool> guarded;
    connect(r.taskSelector, &QComboBox::currentIndexChanged, this,
            [&] { guarded.append(r.presentation.isRefillingTasks()); });
    QJsonObject ws = baseSnapshot("2");
    // New tasks in a new order, with the formerly active k2 gone, so the old index cannot simply
    // be kept.
    ws["tasks"] = QJsonArray{QJsonObject{{"id", "k3"}, {"name", "新任务"}},
                             QJsonObject{{"id", "k1"}, {"name", "任务一"}}};
    // With no active task, the status shows "-" and the selector stands on its first entry.
    ws.remove("task");
    QVERIFY(r.stream(ws));
    QCOMPARE(r.taskSelector->itemText(0), QStringLiteral("新任务"));
    QCOMPARE(r.taskSelector->currentIndex(), 0);
    QCOMPARE(r.statusLabel->text(), QStringLiteral("活动任务 -"));

    // Now k1 is active, and it sits at index 1 of the new list.
    ws["task"] = QJsonObject{{"id", "k1"}, {"name", "任务一"}};
    ws["instance"] = QJsonObject{{"id", "inst"}, {"ver", "3"}};
    QVERIFY(r.stream(ws));
    QCOMPARE(r.taskSelector->currentIndex(), 1);
    QCOMPARE(activated.count(), 0);
    // Makes sure index changes were recorded at all; an empty list would pass the next check
    // without proof.
    QVERIFY(!guarded.isEmpty());
    QVERIFY(!guarded.contains(false));
    QVERIFY(!r.presentation.isRefillingTasks());

    // A snapshot whose tasks are unchanged leaves the selector as it is.
    QSignalSpy removed(r.taskSelector->model(), &QAbstractItemModel::rowsRemoved);
    ws["timelines"] = ws.value("timelines");
    ws["revisionNote"] = QStringLiteral("another edit");
    QVERIFY(r.stream(ws));
    // No row was removed, so the selector was not emptied and filled again.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(r.taskSelector->currentIndex(), 1);
}

void PresentationTest::selectGroupAndVanishedTimeline()
{
    Rig &r = *m_rig;
    // A group and a single timeline exclude each other as the current view, so choosing the group
    // clears the timeline id.
    r.presentation.selectGroup("g1");
    QVERIFY(r.session.currentTimelineId().isEmpty());
    QCOMPARE(r.session.currentGroupId(), QStringLiteral("g1"));
    QCOMPARE(r.canvas->groupId(), QStringLiteral("g1"));
    QCOMPARE(r.canvas->lanes().size(), 2);  // one row per member timeline
    QCOMPARE(r.player->timelineId(), QStringLiteral("t1"));  // the player keeps its timeline
    QCOMPARE(selectedIds(r.groupList), QStringList{"g1"});
    QVERIFY(selectedIds(r.timelineList).isEmpty());
    r.canvas->clearSelection();
    // With no clip selected and no single timeline in view, the inspector and the speech text show
    // their placeholders.
    QCOMPARE(r.inspector->text(), QStringLiteral("未选中"));
    QCOMPARE(r.asrText->text(), QStringLiteral("（本时间线尚未语音索引）"));

    // A snapshot without the viewed timeline keeps the id but selects and shows nothing of it.
    r.presentation.selectTimeline("t2");
    QJsonObject ws = baseSnapshot("2");
    QJsonObject timelines = ws["timelines"].toObject();
    timelines.remove("t2");
    // toObject() returned a copy, so the shortened object has to be stored back to have an effect.
    ws["timelines"] = timelines;
    QVERIFY(r.stream(ws));
    // The id is kept although the timeline is gone; the list, the canvas and the inspector simply
    // find nothing to show for it.
    QCOMPARE(r.session.currentTimelineId(), QStringLiteral("t2"));
    QCOMPARE(itemTexts(r.timelineList).size(), 1);
    QVERIFY(selectedIds(r.timelineList).isEmpty());
    QVERIFY(r.canvas->lanes().isEmpty());
    QCOMPARE(r.inspector->text(), QStringLiteral("未选中"));
    QCOMPARE(r.asrText->text(), QStringLiteral("（本时间线尚未语音索引）"));

    // A task switch leaves nothing viewed; the next snapshot shows nothing on the canvas.
    r.session.resetView();
    QVERIFY(r.stream(baseSnapshot("3")));
    // After resetView() both ids are empty, and an incoming snapshot must not pick a timeline by
    // itself.
    QVERIFY(r.canvas->timelineId().isEmpty());
    QVERIFY(r.canvas->groupId().isEmpty());
    QVERIFY(r.canvas->lanes().isEmpty());
    QVERIFY(selectedIds(r.timelineList).isEmpty());
}

void PresentationTest::listClicksSwitchTheView()
{
    Rig &r = *m_rig;
    const auto click = [](QListWidget *list, int row) {
        const QRect rect = list->visualItemRect(list->item(row));
        // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not
        // to the list widget around it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    };
    click(r.groupList, 0);
    QCOMPARE(r.session.currentGroupId(), QStringLiteral("g1"));
    QCOMPARE(r.canvas->groupId(), QStringLiteral("g1"));
    click(r.timelineList, 1);
    QCOMPARE(r.session.currentTimelineId(), QStringLiteral("t2"));
    // Clicking a timeline clears the group chosen before, the reverse of what selecting a group
    // does.
    QVERIFY(r.session.currentGroupId().isEmpty());
    QCOMPARE(r.canvas->timelineId(), QStringLiteral("t2"));
    QCOMPARE(r.player->timelineId(), QStringLiteral("t2"));
    // The playhead stays at 3 seconds while the timeline changes.
    QCOMPARE(r.inspector->text(), QStringLiteral("备选 · r1 · 01:30.0\n播放头 00:00:03:00"));
}

void PresentationTest::choosingATimelineShowsTheFrameUnderThePlayhead()
{
    Rig &r = *m_rig;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The base snapshot has no media paths, so they are added here; without them there is no
    // source to compare.
    QJsonObject ws = baseSnapshot("2");
    QJsonObject media = ws["media"].toObject();
    for (const QString id : {"m1", "m2"}) {
        const QString path = dir.filePath(id + ".mp4");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));  // only handed over here, never decoded
        QJsonObject asset = media[id].toObject();
        asset["path"] = path;
        media[id] = asset;
    }
    ws["media"] = media;
    // A local object that the player uses through a pointer. The player lives longer, so the test
    // detaches it at the end.
    ApiPlayerBackend backend;
    r.player->setBackend(&backend);
    QVERIFY(r.stream(ws));
    const auto fileUrl = [&](const QString &id) {
        return QUrl::fromLocalFile(dir.filePath(id + ".mp4")).toString();
    };
    QCOMPARE(r.player->currentSource(), fileUrl("m1"));

    // 0.5 s lies in a clip of both timelines, c1 and d1. The snapshot's 3.0 would lie past the end
    // of d1.
    r.canvas->setPlayhead(0.5, false);
    r.presentation.selectTimeline("t2");
    QCOMPARE(r.player->timelineId(), QStringLiteral("t2"));
    QCOMPARE(r.player->playheadSeconds(), 0.5);
    QCOMPARE(r.player->currentSource(), fileUrl("m2"));
    // The player has to be told the position as well as the file, or the new source would start at
    // its beginning.
    QCOMPARE(r.player->pendingSeek(), 0.5);

    // And back: the first timeline's clip under the playhead, not a black preview.
    r.presentation.selectTimeline("t1");
    QCOMPARE(r.player->currentSource(), fileUrl("m1"));
    QCOMPARE(r.player->pendingSeek(), 0.5);
    r.player->setBackend(nullptr);
}

// L plays forward and each L more doubles the speed up to 4x; K pauses; J plays backward; with
// K held, L and J step one frame.
void PresentationTest::shuttleKeys()
{
    Rig &r = *m_rig;
    ApiPlayerBackend backend;
    r.player->setBackend(&backend);
    QVERIFY(r.stream(baseSnapshot("2")));
    CommandRegistry registry;
    r.playhead.registerCommands(registry);
    KeyFilter filter(&registry);
    // Lets the playhead controller ask at the time of a keystroke whether K is down, which turns L
    // and J into single steps.
    r.playhead.setPauseHeld([&filter] { return filter.isHeld(Qt::Key_K); });
    // Installed on the application, so the filter sees the keys sent to the canvas before the
    // canvas does.
    qApp->installEventFilter(&filter);
    r.window.show();
    r.canvas->setFocus();
    r.playhead.seekAll(0.5);

    // A click is a press and a release, so K pressed this way pauses but does not count as held.
    const auto press = [&](Qt::Key key) { QTest::keyClick(r.canvas, key); };
    press(Qt::Key_L);
    QVERIFY(r.player->isPlaying());
    QCOMPARE(r.player->rate(), 1.0);
    press(Qt::Key_L);
    QCOMPARE(r.player->rate(), 2.0);
    press(Qt::Key_L);
    // The fourth L changes nothing: the rates run 1, 2, 4 and stay at 4.
    press(Qt::Key_L);
    QCOMPARE(r.player->rate(), 4.0);
    press(Qt::Key_K);
    QVERIFY(!r.player->isPlaying());

    const double fps = timelineFps(r.session.current().get(), r.session.currentTimelineId());
    // Playback may have moved the playhead, so the frame steps start again from a known position.
    r.playhead.seekAll(0.5);
    // Pressed without a release, which keeps K held until keyRelease further down.
    QTest::keyPress(r.canvas, Qt::Key_K);
    press(Qt::Key_L);
    QVERIFY(!r.player->isPlaying());
    QCOMPARE(r.player->playheadSeconds(), 0.5 + 1 / fps);
    press(Qt::Key_J);
    // Two steps back after one forward: 0.5 + 1/fps - 2/fps = 0.5 - 1/fps.
    press(Qt::Key_J);
    QCOMPARE(r.player->playheadSeconds(), 0.5 - 1 / fps);
    QCOMPARE(r.canvas->playheadSeconds(), 0.5 - 1 / fps);
    QTest::keyRelease(r.canvas, Qt::Key_K);
    press(Qt::Key_J);
    // With K released, the same J plays backward again instead of stepping.
    QCOMPARE(r.player->rate(), -1.0);
    press(Qt::Key_K);
    QVERIFY(!r.player->isPlaying());
    // The application outlives this local filter, so it is taken off before the test returns.
    qApp->removeEventFilter(&filter);
    r.player->setBackend(nullptr);
}

// An agent's edit streamed while the timeline plays does not send the playhead back to the one
// the snapshot holds.
void PresentationTest::snapshotWhilePlayingLeavesThePlayhead()
{
    Rig &r = *m_rig;
    ApiPlayerBackend backend;
    r.player->setBackend(&backend);
    QJsonObject ws = baseSnapshot("2");
    QVERIFY(r.stream(ws));
    r.playhead.seekAll(0.5);
    r.player->togglePlay();
    // Waits until playback has clearly left the 0.5 it started from, so the snapshot arrives while
    // the timeline is running.
    QTRY_VERIFY(r.player->playheadSeconds() > 0.7);
    ws["name"] = QStringLiteral("edited while playing");
    QVERIFY(r.stream(ws));
    // Applying the snapshot must not stop playback either.
    QVERIFY(r.player->isPlaying());
    QVERIFY(r.player->playheadSeconds() > 0.7);
    QVERIFY(r.canvas->playheadSeconds() > 0.7);
    r.player->togglePlay();
    r.player->setBackend(nullptr);
}

// Hundreds of notes are laid out over a few event-loop turns; then every row is in its place.
void PresentationTest::manyNotesAreAllReachable()
{
    Rig &r = *m_rig;
    // Only a few rows fit in this height, so most of the 500 have to be placed without being seen.
    r.notesList->resize(240, 200);
    QJsonObject ws = baseSnapshot("2");
    QJsonObject notes;
    const int count = 500;
    for (int i = 0; i < count; ++i) {
        // Padded to three digits because QJsonObject keeps its keys sorted: without the zeros n10
        // would come before n2, and the last row would not be note 499.
        notes.insert(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')),
                     QJsonObject{{"content", QStringLiteral("第 %1 条 keep the intro 节奏").arg(i)},
                                 {"status", "open"},
                                 {"rev", 1},
                                 {"author", "agent"},
                                 {"anchor", QJsonObject{{"timelineId", "t1"}}}});
    }
    ws.insert("notes", notes);
    QVERIFY(r.stream(ws));
    QCOMPARE(r.notesList->count(), count);
    QListWidgetItem *last = r.notesList->item(count - 1);
    QCOMPARE(last->text(), QStringLiteral("r1 [open] 第 499 条 keep the intro 节奏 agent"));
    // A row has an empty rectangle until the list has laid it out, so this waits for the layout to
    // reach the last one.
    QTRY_VERIFY(!r.notesList->visualItemRect(last).isEmpty());
    r.notesList->scrollToItem(last);
    // Polls until the last row lies wholly inside the viewport, as scrolling may take effect only
    // after more layout.
    QTRY_VERIFY(r.notesList->visualItemRect(last).top() >= 0
                && r.notesList->visualItemRect(last).bottom() < r.notesList->viewport()->height());
    const int rowHeight = r.notesList->visualItemRect(r.notesList->item(0)).height();
    QVERIFY(rowHeight > 0);
    // Goes through neighbouring pairs: a row must start right below the one before it and have the
    // height of row 0.
    for (int i = 1; i < count; ++i) {
        const QRect above = r.notesList->visualItemRect(r.notesList->item(i - 1));
        const QRect row = r.notesList->visualItemRect(r.notesList->item(i));
        QCOMPARE(row.top(), above.bottom() + 1);
        QCOMPARE(row.height(), rowHeight);
    }
}

void PresentationTest::listRowsMeasureAsTheStyleDoes_data()
{
    QTest::addColumn<int>("pixelSize");  // of the list's font once filled; 0 keeps it
    QTest::addRow("as filled") << 0;
    QTest::addRow("larger font afterwards") << 30;
    QTest::addRow("smaller font afterwards") << 8;
}

// Rows measured once per text still get the style's size, and a new font measures them again.
void PresentationTest::listRowsMeasureAsTheStyleDoes()
{
    QFETCH(int, pixelSize);
    QListWidget list;
    // A view does not take ownership of its delegate; the list is passed as parent so that it gets
    // deleted.
    list.setItemDelegate(new ListRowDelegate(&list));
    list.resize(200, 300);
    // The first and third texts are the same, so a size remembered per text is used again within
    // one list.
    const QStringList texts = {"Cut 0 · 21:26.0", "主线 · 3:00.0 ✓", "Cut 0 · 21:26.0",
                               "r2 [active] 节奏 keep the intro 字幕 agent"};
    list.addItems(texts);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // The font changes only after the list has been shown, when sizes for the old font may already
    // be stored.
    if (pixelSize > 0) {
        QFont font = list.font();
        font.setPixelSize(pixelSize);
        list.setFont(font);
    }
    // A plain delegate with the list's own font and style gives the size to compare with.
    QStyledItemDelegate plain;
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.font = list.font();
    option.widget = &list;
    option.features = QStyleOptionViewItem::HasDisplay;
    for (int i = 0; i < texts.size(); ++i) {
        const QModelIndex index = list.model()->index(i, 0);
        const QSize expected = plain.sizeHint(option, index);
        // Polls, since a new font leads to another layout that may come in a later turn.
        QTRY_COMPARE(list.visualItemRect(list.item(i)).height(), expected.height());
        // Only a lower limit, because a row may be stretched to the width of the list.
        QVERIFY(list.visualItemRect(list.item(i)).width() >= expected.width());
    }
}

// Widgets and key events need the QApplication that this macro sets up in a widgets build.
QTEST_MAIN(PresentationTest)
#include "tst_presentation.moc"
