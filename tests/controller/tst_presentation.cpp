#include "app/mainwindow.h"
#include "support/scriptedserver.h"
#include "timeline/timelinecanvas.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

using namespace zelkor;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

namespace {

QJsonObject clipJson(const QString &id, qint64 start, qint64 dur, const QString &source = "m1")
{
    return {{"id", id},        {"kind", "video"}, {"sourceId", source}, {"label", id},
            {"tlStart", start}, {"tlDur", dur},    {"srcStart", 0},      {"speed", 1}};
}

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
    const QJsonObject timelines{
        {"t1", timelineJson("t1", "主线",
                            {clipJson("c1", 0, 240000), clipJson("c2", 240000, 360000)}, 4)},
        {"t2", timelineJson("t2", "备选", {clipJson("d1", 0, 120000, "m2")})}};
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
    const QJsonObject media{{"m1", QJsonObject{{"proxyState", "done"}}},
                            {"m2", QJsonObject{{"proxyState", "none"}}}};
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

QByteArray compact(const QJsonObject &obj)
{
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

QByteArray eventBytes(const QByteArray &name, const QByteArray &data)
{
    return "event: " + name + "\ndata: " + data + "\n\n";
}

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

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
    void logKeepsNewest300();
    void selectGroupAndVanishedTimeline();

private:
    template <typename T> T *child(const char *name) const
    {
        T *w = m_window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    QListWidget *log() const { return child<QListWidget>("messageLog"); }
    QString lastLog() const { return log()->count() ? log()->item(log()->count() - 1)->text() : QString(); }
    // Pushes the bytes followed by a marker message, and waits until the marker is shown,
    // so that everything before it has been handled.
    void pushAndSettle(const QByteArray &bytes);

    ScriptedServer *m_server = nullptr;
    MainWindow *m_window = nullptr;
    TimelineCanvas *m_canvas = nullptr;
    int m_marker = 0;
};

void PresentationTest::init()
{
    m_server = new ScriptedServer;
    m_server->route("GET", "/healthz", ScriptedReply::json({{"ok", true}}));
    m_server->route("GET", "/api/workspace", ScriptedReply::json(baseSnapshot()));
    m_server->route("GET", "/api/events", ScriptedReply::eventStream());
    m_server->setHandler([](const auto &) { return ScriptedReply::json({{"ok", true}}); });
    qputenv("ORVEX_BACKEND", m_server->baseUrl().toUtf8());
    qputenv("ORVEX_NO_AUTOSTART", "1");

    m_window = new MainWindow;
    m_window->show();
    m_canvas = m_window->findChild<TimelineCanvas *>();
    QVERIFY(m_canvas);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->workspace().has_value(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openStreamCount(), 1, 15000);
    QCOMPARE(m_window->currentTimelineId(), QStringLiteral("t1"));
}

void PresentationTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_server;
    m_server = nullptr;
}

void PresentationTest::pushAndSettle(const QByteArray &bytes)
{
    const QString id = QStringLiteral("marker-%1").arg(++m_marker);
    const QByteArray marker =
        compact({{"id", id}, {"author", "system"}, {"text", id}});
    m_server->pushRaw(bytes + eventBytes("message", marker));
    QTRY_COMPARE_WITH_TIMEOUT(lastLog(), QStringLiteral("[系] ") + id, 10000);
}

void PresentationTest::firstSnapshotFillsViews()
{
    QCOMPARE(m_window->windowTitle(),
             QStringLiteral("ZelkorTandemcut (Qt) · /ws · 127.0.0.1:1 · pid 77 · #inst · v1"));
    QCOMPARE(child<QLabel>("statusLabel")->text(), QStringLiteral("活动任务 任务二"));

    auto *timelines = child<QListWidget>("timelineList");
    QCOMPARE(itemTexts(timelines),
             QStringList({"主线 · 01:30.0  ASR✓  代理✓", "备选 · 01:30.0"}));
    QCOMPARE(selectedIds(timelines), QStringList{"t1"});
    auto *groups = child<QListWidget>("groupList");
    QCOMPARE(itemTexts(groups), QStringList{"g1（turn · 2 条）"});
    QVERIFY(selectedIds(groups).isEmpty());

    auto *tasks = child<QComboBox>("taskSelector");
    QCOMPARE(tasks->count(), 2);
    QCOMPARE(tasks->currentIndex(), 1);
    QCOMPARE(tasks->itemData(0).toString(), QStringLiteral("k1"));

    // Nothing selected yet: the timeline; the deleted note stays out.
    QCOMPARE(child<QLabel>("inspector")->text(), QStringLiteral("主线 · r4 · 01:30.0"));
    QCOMPARE(itemTexts(child<QListWidget>("notesList")), QStringList{"r1 [open] 整体节奏 agent"});
    QCOMPARE(child<QLabel>("asrText")->text(), QStringLiteral("大家好"));
    m_canvas->selectClips({"c2"}, "c2");
    QCOMPARE(child<QLabel>("inspector")->text(),
             QStringLiteral("c2 · video → c2\n起点 00:02.0 · 时长 00:03.0 · 源入点 00:00.0 · 速度 1"));
    QCOMPARE(m_canvas->playheadSeconds(), 3.0);
    QVERIFY(lastLog().startsWith(QStringLiteral("[系] 已连接后端 ")));
}

void PresentationTest::burstAppliedOnceWithNewest()
{
    QSignalSpy titles(m_window, &QWidget::windowTitleChanged);
    QByteArray burst;
    for (const char *v : {"2", "3", "4"})
        burst += eventBytes("workspace", compact(baseSnapshot(v)));
    m_server->pushRaw(burst);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->windowTitle().right(2), QStringLiteral("v4"), 10000);
    // Let a second apply, were there one, happen before counting.
    pushAndSettle(QByteArray());
    QCOMPARE(titles.count(), 1);
    QVERIFY(titles.first().first().toString().endsWith(QStringLiteral("v4")));
}

void PresentationTest::snapshotHeldDuringDrag()
{
    // Press on the middle of clip c2 and move: a drag gesture, if the canvas offers one.
    m_canvas->resize(1200, 300);
    const double x = m_canvas->xAtTime(3.5);
    const int y = 26 + 20;
    QTest::mousePress(m_canvas, Qt::LeftButton, {}, QPoint(int(x), y));
    QTest::mouseMove(m_canvas, QPoint(int(x) + 30, y));
    if (!m_canvas->isDragging()) {
        QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, QPoint(int(x) + 30, y));
        QSKIP("the canvas offers no drag gesture to hold a snapshot under");
    }
    m_server->pushRaw(eventBytes("workspace", compact(baseSnapshot("held"))));
    pushAndSettle(QByteArray());
    QTest::qWait(0);
    QVERIFY(!m_window->windowTitle().endsWith(QStringLiteral("vheld")));
    QVERIFY(m_canvas->isDragging());
    QTest::mouseRelease(m_canvas, Qt::LeftButton, {}, QPoint(int(x) + 30, y));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->windowTitle().endsWith(QStringLiteral("vheld")), 10000);
}

void PresentationTest::events_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("rowVisible");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("barMax");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<QString>("logged");  // empty = only the marker line follows
    QTest::addColumn<QColor>("color");

    const QColor sys(139, 147, 161), err(233, 30, 99);
    // Every row starts from a shown row: "导入 1/4", maximum 4, value 1.
    QTest::addRow("import progress truncates") << QByteArray("import_progress")
                                               << QByteArray(R"({"index":2.9,"total":"10"})")
                                               << true << "导入 2/10" << 10 << 2 << "" << sys;
    QTest::addRow("import progress total 0") << QByteArray("import_progress")
                                             << QByteArray(R"({"index":0,"total":0})") << true
                                             << "导入 0/0" << 1 << 0 << "" << sys;
    QTest::addRow("import progress without data")
        << QByteArray("import_progress") << QByteArray("oops") << true << "导入 1/4" << 4 << 1
        << "" << sys;
    QTest::addRow("import done") << QByteArray("import_done")
                                 << QByteArray(R"({"ok":true,"count":3})") << false << "导入 1/4"
                                 << 4 << 0 << "[系] 导入完成：3 条落地" << sys;
    QTest::addRow("import failed") << QByteArray("import_done")
                                   << QByteArray(R"({"ok":false,"error":"无权限"})") << false
                                   << "导入 1/4" << 4 << 0 << "[!] 导入失败：无权限" << err;
    QTest::addRow("asr done") << QByteArray("asr_done") << QByteArray(R"({"total":8.6})") << false
                              << "导入 1/4" << 4 << 0 << "[系] 语音索引完成：8 条" << sys;
    QTest::addRow("proxy progress keeps the bar")
        << QByteArray("proxy_progress") << QByteArray(R"({"index":2,"total":5})") << true
        << "转剪辑格式 2/5" << 4 << 1 << "" << sys;
    QTest::addRow("proxy done") << QByteArray("proxy_done")
                                << QByteArray(R"({"count":4,"total":5})") << false << "导入 1/4"
                                << 4 << 0 << "[系] 剪辑代理完成：成功 4 / 共 5" << sys;
    QTest::addRow("render done") << QByteArray("render_done")
                                 << QByteArray(R"({"ok":true,"out":"/out/a.mp4"})") << false
                                 << "导入 1/4" << 4 << 0 << "[系] 渲染完成 → /out/a.mp4" << sys;
    QTest::addRow("render failed") << QByteArray("render_done")
                                   << QByteArray(R"({"ok":false,"error":"ffmpeg 退出"})") << false
                                   << "导入 1/4" << 4 << 0 << "[!] 渲染失败：ffmpeg 退出" << err;
    QTest::addRow("render done without data changes nothing")
        << QByteArray("render_done") << QByteArray("[1]") << true << "导入 1/4" << 4 << 1 << ""
        << sys;
    QTest::addRow("unknown event changes nothing")
        << QByteArray("tick") << QByteArray("{}") << true << "导入 1/4" << 4 << 1 << "" << sys;
}

void PresentationTest::events()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, rowVisible);
    QFETCH(QString, label);
    QFETCH(int, barMax);
    QFETCH(int, barValue);
    QFETCH(QString, logged);
    QFETCH(QColor, color);

    auto *row = child<QWidget>("progressRow");
    auto *bar = child<QProgressBar>("progressBar");
    QVERIFY(row->isHidden());
    pushAndSettle(eventBytes("import_progress", R"({"index":1,"total":4})"));
    QVERIFY(!row->isHidden());
    const int linesBefore = log()->count();

    pushAndSettle(eventBytes(type, data));
    QCOMPARE(!row->isHidden(), rowVisible);
    QCOMPARE(child<QLabel>("progressLabel")->text(), label);
    QCOMPARE(bar->maximum(), barMax);
    QCOMPARE(bar->value(), barValue);
    if (logged.isEmpty()) {
        QCOMPARE(log()->count(), linesBefore + 1);  // the marker alone
    } else {
        QCOMPARE(log()->count(), linesBefore + 2);
        const QListWidgetItem *line = log()->item(log()->count() - 2);
        QCOMPARE(line->text(), logged);
        QCOMPARE(line->foreground().color(), color);
    }
}

void PresentationTest::playheadEvents_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("timeline");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("primary");  // the primary clip afterwards
    QTest::addRow("viewed timeline keeps the view") << QByteArray(R"({"timelineId":"t1","sec":4.25})")
                                                    << "t1" << 4.25 << "c2";
    QTest::addRow("other timeline switches first") << QByteArray(R"({"timelineId":"t2","sec":"0.5"})")
                                                   << "t2" << 0.5 << "";
    QTest::addRow("empty id changes nothing") << QByteArray(R"({"timelineId":"","sec":9})") << "t1"
                                              << 3.0 << "c2";
    QTest::addRow("missing id changes nothing") << QByteArray(R"({"sec":9})") << "t1" << 3.0
                                                << "c2";
}

void PresentationTest::playheadEvents()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, timeline);
    QFETCH(double, seconds);
    QFETCH(QString, primary);
    m_canvas->selectClips({"c2"}, "c2");
    const int requestsBefore = m_server->requestsTo("/api/playhead").size();

    pushAndSettle(eventBytes("playhead", data));
    QCOMPARE(m_window->currentTimelineId(), timeline);
    QCOMPARE(m_canvas->timelineId(), timeline);
    QCOMPARE(m_canvas->playheadSeconds(), seconds);
    QCOMPARE(m_canvas->primaryClipId(), primary);
    QCOMPARE(selectedIds(child<QListWidget>("timelineList")), QStringList{timeline});
    // A position that came from the backend is not sent back to it.
    QCOMPARE(m_server->requestsTo("/api/playhead").size(), requestsBefore);
}

void PresentationTest::messagesShownOnce()
{
    const auto msg = [](const char *id, const char *author, const char *text) {
        return QJsonObject{{"id", id}, {"author", author}, {"text", text}};
    };
    const int before = log()->count();
    pushAndSettle(eventBytes("message", compact(msg("m1", "agent", "先剪开头")))
                  + eventBytes("message", compact(msg("", "agent", "无编号"))));
    QJsonObject ws = baseSnapshot("2");
    ws["messages"] = QJsonArray{msg("m1", "agent", "先剪开头"), msg("m2", "human", "好的"),
                                msg("m3", "robot", "未知作者")};
    pushAndSettle(eventBytes("workspace", compact(ws)));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->windowTitle().endsWith(QStringLiteral("v2")), 10000);
    ws["instance"] = QJsonObject{{"id", "inst"}, {"ver", "3"}};
    pushAndSettle(eventBytes("workspace", compact(ws))
                  + eventBytes("message", compact(msg("m2", "human", "好的"))));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->windowTitle().endsWith(QStringLiteral("v3")), 10000);

    QStringList shown = itemTexts(log()).mid(before);
    shown.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("[系] marker-")); });
    QCOMPARE(shown, QStringList({"[A] 先剪开头", "[你] 好的", "[系] 未知作者"}));
}

void PresentationTest::taskRefillNeverSwitches()
{
    auto *tasks = child<QComboBox>("taskSelector");
    QSignalSpy activated(tasks, &QComboBox::activated);
    QJsonObject ws = baseSnapshot("2");
    ws["tasks"] = QJsonArray{QJsonObject{{"id", "k3"}, {"name", "新任务"}},
                             QJsonObject{{"id", "k1"}, {"name", "任务一"}}};
    ws.remove("task");
    m_server->clearRequests();
    m_server->pushRaw(eventBytes("workspace", compact(ws)));
    QTRY_COMPARE_WITH_TIMEOUT(tasks->itemText(0), QStringLiteral("新任务"), 10000);
    QCOMPARE(tasks->currentIndex(), 0);
    QCOMPARE(child<QLabel>("statusLabel")->text(), QStringLiteral("活动任务 -"));

    ws["task"] = QJsonObject{{"id", "k1"}, {"name", "任务一"}};
    ws["instance"] = QJsonObject{{"id", "inst"}, {"ver", "3"}};
    m_server->pushRaw(eventBytes("workspace", compact(ws)));
    QTRY_COMPARE_WITH_TIMEOUT(tasks->currentIndex(), 1, 10000);
    QCOMPARE(activated.count(), 0);
    for (const auto &request : m_server->requests())
        QVERIFY2(!request.path.contains(QStringLiteral("task")), qPrintable(request.path));
}

void PresentationTest::logKeepsNewest300()
{
    log()->clear();
    for (int i = 1; i <= 300; ++i)
        m_window->appendLog("system", QString::number(i));
    QCOMPARE(log()->count(), 300);
    QCOMPARE(log()->item(0)->text(), QStringLiteral("[系] 1"));
    m_window->appendLog("error", "301");
    QCOMPARE(log()->count(), 300);
    QCOMPARE(log()->item(0)->text(), QStringLiteral("[系] 2"));
    QCOMPARE(lastLog(), QStringLiteral("[!] 301"));
    QCOMPARE(log()->item(299)->foreground().color(), QColor(233, 30, 99));
}

void PresentationTest::selectGroupAndVanishedTimeline()
{
    m_window->selectGroup("g1");
    QVERIFY(m_window->currentTimelineId().isEmpty());
    QCOMPARE(m_canvas->groupId(), QStringLiteral("g1"));
    QCOMPARE(selectedIds(child<QListWidget>("groupList")), QStringList{"g1"});
    QVERIFY(selectedIds(child<QListWidget>("timelineList")).isEmpty());
    m_canvas->clearSelection();
    QCOMPARE(child<QLabel>("inspector")->text(), QStringLiteral("未选中"));
    QCOMPARE(child<QLabel>("asrText")->text(), QStringLiteral("（本时间线尚未语音索引）"));

    // A snapshot without the viewed timeline keeps the id but selects and shows nothing of it.
    m_window->selectTimeline("t2");
    QJsonObject ws = baseSnapshot("2");
    QJsonObject timelines = ws["timelines"].toObject();
    timelines.remove("t2");
    ws["timelines"] = timelines;
    m_server->pushRaw(eventBytes("workspace", compact(ws)));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->windowTitle().endsWith(QStringLiteral("v2")), 10000);
    QCOMPARE(m_window->currentTimelineId(), QStringLiteral("t2"));
    QCOMPARE(itemTexts(child<QListWidget>("timelineList")).size(), 1);
    QVERIFY(selectedIds(child<QListWidget>("timelineList")).isEmpty());
    QCOMPARE(child<QLabel>("inspector")->text(), QStringLiteral("未选中"));
    QCOMPARE(child<QLabel>("asrText")->text(), QStringLiteral("（本时间线尚未语音索引）"));
}

QTEST_MAIN(PresentationTest)
#include "tst_presentation.moc"
