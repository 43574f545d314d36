/*
 * Tests the controller rules as plain functions that turn workspace data and events into texts,
 * list rows, indices and actions, with no controller, widget or server involved. The helpers at
 * the top build DTOs with just the fields a test cares about, and most tests take their cases from
 * a _data slot. LinkWatch is the one object with state, and it gets its clock as plain numbers.
 * Expected texts are mostly written out in full, so a change of wording, spacing or rounding shows
 * up here.
 */
#include "controller/eventrules.h"
#include "controller/linkwatch.h"
#include "controller/messagelogrules.h"
#include "controller/presentationrules.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zelkor;

namespace {

ClipDto clip(const QString &id, const QString &kind, const QString &sourceId)
{
    ClipDto c;
    c.id = id;
    c.kind = kind;
    c.sourceId = sourceId;
    return c;
}

TrackDto track(const QString &kind, QList<ClipDto> clips)
{
    TrackDto t;
    // Reads the clip count before the list is moved away below. Two tracks of one kind with
    // equally many clips get the same id, which the tests here do not depend on.
    t.id = kind + QString::number(clips.size());
    t.kind = kind;
    t.clips = std::move(clips);
    return t;
}

MediaDto media(const QString &id, const QString &proxyState)
{
    MediaDto m;
    m.id = id;
    m.proxyState = proxyState;
    return m;
}

TimelineDto timeline(const QString &id, const QString &name, qint64 duration,
                     QList<TrackDto> tracks = {})
{
    TimelineDto t;
    t.id = id;
    t.name = name;
    t.duration = duration;
    t.tracks = std::move(tracks);
    return t;
}

AnchorDto anchor(const QString &timelineId, const QString &clipId = QString())
{
    AnchorDto a;
    a.timelineId = timelineId;
    a.clipId = clipId;
    return a;
}

// The defaults give an open note at revision 1 whose content is its own id, so a listed line tells
// which note it came from.
NoteDto note(const QString &id, const AnchorDto &a, QList<AnchorDto> anchors = {},
             const QString &status = QStringLiteral("open"), qint32 rev = 1,
             const QString &content = QString())
{
    NoteDto n;
    n.id = id;
    n.anchor = a;
    n.anchors = std::move(anchors);
    n.status = status;
    n.rev = rev;
    n.content = content.isEmpty() ? id : content;
    n.author = QStringLiteral("agent");
    return n;
}

TaskDto task(const QString &id, const QString &name)
{
    TaskDto t;
    t.id = id;
    t.name = name;
    return t;
}

// Invalid text or a non-object gives an empty object and no error, so a typo in a row's JSON shows
// up as missing fields.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// QtTest runs the slots in declaration order and calls a test once for each row of the _data slot
// that carries its name. Some slots share a name with the function they test, which is why those
// calls are written with zelkor:: in front; the bare name would find the slot.
class ControllerRulesTest : public QObject {
    Q_OBJECT
private slots:
    void linkLoss_data();
    void linkLoss();
    void ticksText_data();
    void ticksText();
    void proxyMark_data();
    void proxyMark();
    void timelineRows();
    void groupRows();
    void activeTask_data();
    void activeTask();
    void titleAndStatus_data();
    void titleAndStatus();
    void inspector_data();
    void inspector();
    void notes_data();
    void notes();
    void asrPanel_data();
    void asrPanel();
    void logStyle_data();
    void logStyle();
    void events_data();
    void events();
    void messageAndPlayheadEvents();
};

// A second has 120000 ticks, so 10800000 / 120000 = 90 s gives 01:30.0. Below one hour the text
// has minutes, seconds and tenths; from one hour on it has hours, minutes and whole seconds.
// Fractions are cut, not rounded: 59.95 s stays 00:59.9 and does not become 01:00.0.
void ControllerRulesTest::ticksText_data()
{
    QTest::addColumn<qint64>("ticks");
    QTest::addColumn<QString>("text");
    QTest::addRow("zero") << qint64(0) << "00:00.0";
    QTest::addRow("90 s") << qint64(10800000) << "01:30.0";
    QTest::addRow("59.95 s cuts tenths") << qint64(7194000) << "00:59.9";
    QTest::addRow("3723.5 s drops tenths") << qint64(446820000) << "01:02:03";
    QTest::addRow("100 hours") << qint64(100) * 3600 * 120000 << "100:00:00";
    QTest::addRow("just under an hour") << qint64(3599) * 120000 + 119999 << "59:59.9";
    QTest::addRow("negative 1.5 s") << qint64(-180000) << "-00:01.5";
    QTest::addRow("negative 2 hours") << qint64(-7200) * 120000 << "-02:00:00";
    // Whole seconds stop at 2147483647, the largest signed 32-bit value: 596523 h take 2147482800
    // s, and the remaining 847 s are 14 min 7 s.
    QTest::addRow("beyond 32-bit seconds saturates")
        << std::numeric_limits<qint64>::max() << "596523:14:07";
    // The lowest qint64 has no positive counterpart, so simply negating it would overflow; the
    // expected text is the same cap with a minus.
    QTest::addRow("most negative") << std::numeric_limits<qint64>::min() << "-596523:14:07";
}

void ControllerRulesTest::ticksText()
{
    QFETCH(qint64, ticks);
    QFETCH(QString, text);
    QCOMPARE(zelkor::ticksText(ticks), text);
}

// The mark goes by the first video clip in the first video track that has one. Later clips do not
// count: c1 with none and c2 with done gives no mark. In v() the second argument is both the media
// id and the state wanted.
void ControllerRulesTest::proxyMark_data()
{
    QTest::addColumn<QList<TrackDto>>("tracks");
    QTest::addColumn<bool>("marked");
    const auto v = [](const QString &id, const QString &src) {
        return clip(id, QStringLiteral("video"), src);
    };
    QTest::addRow("first video clip has proxy")
        << QList<TrackDto>{track("video", {v("c1", "done"), v("c2", "none")})} << true;
    QTest::addRow("only the first video clip counts")
        << QList<TrackDto>{track("video", {v("c1", "none"), v("c2", "done")})} << false;
    QTest::addRow("audio track and non-video clips skipped")
        << QList<TrackDto>{track("audio", {v("a", "none")}),
                           track("video", {clip("t", "title", "none"), v("c", "done")})}
        << true;
    QTest::addRow("empty video track then next track")
        << QList<TrackDto>{track("video", {}), track("video", {v("c", "done")})} << true;
    QTest::addRow("missing media") << QList<TrackDto>{track("video", {v("c", "ghost")})} << false;
    QTest::addRow("proxy still running")
        << QList<TrackDto>{track("video", {v("c", "running")})} << false;
    // A clip of kind video on an audio track is not looked at, even with its proxy done.
    QTest::addRow("no video clip") << QList<TrackDto>{track("audio", {v("c", "done")})} << false;
}

void ControllerRulesTest::proxyMark()
{
    QFETCH(QList<TrackDto>, tracks);
    QFETCH(bool, marked);
    WorkspaceDto ws;
    // Media ids double as their proxy state to keep rows short.
    for (const char *state : {"done", "none", "running"})
        ws.media.insert(state, media(state, state));
    const TimelineDto t = timeline("t1", "剪辑", 0, tracks);
    QCOMPARE(timelineHasProxy(ws, t), marked);
    QCOMPARE(timelineRowText(ws, t).endsWith(QStringLiteral("  代理✓")), marked);
}

void ControllerRulesTest::timelineRows()
{
    WorkspaceDto ws;
    ws.timelines.insert("a", timeline("a", "甲", 10800000));
    ws.timelines.insert("b", timeline("b", "乙", 0, {track("video", {clip("c", "video", "m")})}));
    ws.timelines.insert("hidden", timeline("hidden", "不在顺序里", 0));
    ws.media.insert("m", media("m", "done"));
    // An asr entry earns the mark when its flag says done: a gets it, b does not.
    ws.asr.insert("a", AsrDto{"a", "字", true});
    ws.asr.insert("b", AsrDto{"b", "字", false});
    // This list decides which timelines get a row and in what order: missing has no timeline and
    // is skipped, hidden is not named here and stays out, which leaves b and then a.
    ws.order = {"b", "missing", "a"};

    const QList<ListRow> rows = zelkor::timelineRows(ws, "a");
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].text, QStringLiteral("乙 · 00:00.0  代理✓"));
    QCOMPARE(rows[0].id, QStringLiteral("b"));
    QVERIFY(!rows[0].selected);
    QCOMPARE(rows[1].text, QStringLiteral("甲 · 01:30.0  ASR✓"));
    QVERIFY(rows[1].selected);

    for (const ListRow &row : zelkor::timelineRows(ws, "gone"))
        QVERIFY(!row.selected);
}

void ControllerRulesTest::groupRows()
{
    WorkspaceDto ws;
    GroupDto titled;
    titled.id = "g1";
    titled.title = "第一轮";
    titled.kind = "turn";
    titled.members = {{"a", ""}, {"b", "B"}};
    GroupDto untitled;
    untitled.id = "g2";
    untitled.kind = "variants";
    ws.groups.insert("g1", titled);
    // Without a title the row text falls back to the group id. The same object also goes in under
    // g3, which groupOrder leaves out, so it must not be listed.
    ws.groups.insert("g2", untitled);
    ws.groups.insert("g3", untitled);
    // nope has no group and is skipped; the rows follow this order, not the order of insertion.
    ws.groupOrder = {"g2", "nope", "g1"};

    const QList<ListRow> rows = zelkor::groupRows(ws, "g1");
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].text, QStringLiteral("g2（variants · 0 条）"));
    QCOMPARE(rows[0].id, QStringLiteral("g2"));
    QVERIFY(!rows[0].selected);
    QCOMPARE(rows[1].text, QStringLiteral("第一轮（turn · 2 条）"));
    QVERIFY(rows[1].selected);
}

void ControllerRulesTest::activeTask_data()
{
    QTest::addColumn<QList<TaskDto>>("tasks");
    QTest::addColumn<QString>("active");  // empty = no active task
    QTest::addColumn<int>("index");
    // Two tasks share the id t2 on purpose: the last match counts, so t2 gives index 2, not 1.
    const QList<TaskDto> three{task("t1", "一"), task("t2", "二"), task("t2", "二又")};
    QTest::addRow("no active task") << three << QString() << -1;
    QTest::addRow("active task first") << three << "t1" << 0;
    QTest::addRow("several match: last wins") << three << "t2" << 2;
    QTest::addRow("active task not listed") << three << "t9" << -1;
    QTest::addRow("no tasks") << QList<TaskDto>{} << "t1" << -1;
}

void ControllerRulesTest::activeTask()
{
    QFETCH(QList<TaskDto>, tasks);
    QFETCH(QString, active);
    QFETCH(int, index);
    WorkspaceDto ws;
    ws.tasks = tasks;
    if (!active.isEmpty())
        ws.task = task(active, "x");
    QCOMPARE(activeTaskIndex(ws), index);
}

void ControllerRulesTest::titleAndStatus_data()
{
    QTest::addColumn<bool>("instance");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status");  // "<unchanged>" = label keeps its text
    QTest::addRow("instance and task")
        << true << true << "ZelkorTandemcut (Qt) · /ws · 127.0.0.1:9 · pid 4242 · #inst-1 · v0.3"
        << "活动任务 剪辑任务";
    QTest::addRow("instance without task")
        << true << false << "ZelkorTandemcut (Qt) · /ws · 127.0.0.1:9 · pid 4242 · #inst-1 · v0.3"
        << "活动任务 -";
    // Without an instance the status is left alone even though a task is active, so a task by
    // itself is not enough to fill the label.
    QTest::addRow("no instance") << false << true << "ZelkorTandemcut (Qt)" << "<unchanged>";
}

void ControllerRulesTest::titleAndStatus()
{
    QFETCH(bool, instance);
    QFETCH(bool, active);
    QFETCH(QString, title);
    QFETCH(QString, status);
    WorkspaceDto ws;
    if (instance) {
        InstanceDto in;
        in.id = "inst-1";
        in.addr = "127.0.0.1:9";
        in.wsRoot = "/ws";
        in.ver = "0.3";
        in.pid = 4242;
        ws.instance = in;
    }
    if (active)
        ws.task = task("t1", "剪辑任务");
    QCOMPARE(windowTitleText(ws), title);
    // statusLabelText() returns no value when the label should keep its text; the marker keeps
    // that apart from an empty string.
    QCOMPARE(statusLabelText(ws).value_or("<unchanged>"), status);
}

void ControllerRulesTest::inspector_data()
{
    QTest::addColumn<bool>("withClip");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("text");
    // A clip takes precedence over the timeline: with current t1 the text still describes c7. Its
    // start of 180000 ticks reads 00:01.5 and its length of 10800000 ticks reads 01:30.0.
    QTest::addRow("clip with label, speed 1")
        << true << "开场" << 1.0 << "t1"
        << "c7 · video → 开场\n起点 00:01.5 · 时长 01:30.0 · 源入点 00:00.0 · 速度 1";
    QTest::addRow("clip without label, speed 1.5")
        << true << "" << 1.5 << ""
        << "c7 · video → -\n起点 00:01.5 · 时长 01:30.0 · 源入点 00:00.0 · 速度 1.5";
    // Speed is printed with up to six significant digits: 1/3 gives 0.333333, 1 has no trailing
    // zeros, and 1234567 turns into 1.23457e+06.
    QTest::addRow("speed one third has six digits")
        << true << "x" << 1.0 / 3 << "t1"
        << "c7 · video → x\n起点 00:01.5 · 时长 01:30.0 · 源入点 00:00.0 · 速度 0.333333";
    QTest::addRow("speed large switches to exponent")
        << true << "x" << 1234567.0 << "t1"
        << "c7 · video → x\n起点 00:01.5 · 时长 01:30.0 · 源入点 00:00.0 · 速度 1.23457e+06";
    QTest::addRow("timeline with revision") << false << "" << 1.0 << "t1" << "主线 · r7 · 01:30.0";
    QTest::addRow("timeline gone") << false << "" << 1.0 << "gone" << "未选中";
    QTest::addRow("nothing") << false << "" << 1.0 << "" << "未选中";
}

void ControllerRulesTest::inspector()
{
    QFETCH(bool, withClip);
    QFETCH(QString, label);
    QFETCH(double, speed);
    QFETCH(QString, current);
    QFETCH(QString, text);
    WorkspaceDto ws;
    TimelineDto t = timeline("t1", "主线", 10800000);
    t.revision = 7;
    ws.timelines.insert("t1", t);
    std::optional<InspectedClip> clip;
    if (withClip)
        clip = InspectedClip{"c7", "video", label, 180000, 10800000, 0, speed};
    QCOMPARE(inspectorText(ws, clip, current), text);
}

void ControllerRulesTest::notes_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("clipId");  // "-" = no inspected clip
    QTest::addColumn<QStringList>("ids");
    // n1 and n4 match by their main anchor, n3 by the second entry in its anchors list.
    QTest::addRow("timeline anchors") << "t1" << "-" << QStringList{"n1", "n3", "n4"};
    // The clip adds to the timeline's notes and does not narrow them: n2 names c1 with no timeline
    // and joins the three above.
    QTest::addRow("clip adds clip anchors") << "t1" << "c1" << QStringList{"n1", "n2", "n3", "n4"};
    // Clip anchors match whatever the timeline: n4 is anchored to t1 but names c1, so it is listed
    // beside n5, which belongs to t2.
    QTest::addRow("clip on another timeline") << "t2" << "c1" << QStringList{"n2", "n4", "n5"};
    // An empty current id matches anchors with an empty timelineId. That takes in n2, which still
    // names a clip, as well as n6.
    QTest::addRow("nothing viewed lists unanchored")
        << "" << "-" << QStringList{"n2", "n6"};
}

void ControllerRulesTest::notes()
{
    QFETCH(QString, current);
    QFETCH(QString, clipId);
    QFETCH(QStringList, ids);
    WorkspaceDto ws;
    const auto add = [&](const NoteDto &n) { ws.notes.insert(n.id, n); };
    add(note("n1", anchor("t1")));
    add(note("n2", anchor("", "c1")));
    add(note("n3", anchor("t9"), {anchor("t9"), anchor("t1")}));
    add(note("n4", anchor("t1", "c1")));
    add(note("n5", anchor("t2")));
    add(note("n6", AnchorDto{}));
    // n7 and n8 have anchors that match in the rows for t1, t2 and c1, so the deleted status alone
    // keeps them out.
    add(note("n7", anchor("t1", "c1"), {anchor("t1")}, "deleted"));
    add(note("n8", anchor("t2"), {anchor("", "c1")}, "deleted"));

    std::optional<QString> clip;
    if (clipId != "-")
        clip = clipId;
    QStringList got;
    for (const QString &line : noteLines(ws, current, clip))
        got.append(line);
    QStringList want;
    for (const QString &id : ids)
        want.append(QStringLiteral("r1 [open] %1 agent").arg(id));
    QCOMPARE(got, want);  // deleted notes never listed

    // Line format: rev floor, status, 80-character cut, author.
    WorkspaceDto one;
    // 79 characters plus two make 81, one over the cut: 尾 is the 80th and stays, 巴 goes. Revision
    // 0 is shown as r1, revision 3 as it is.
    const QString longText = QString(79, u'字') + QStringLiteral("尾巴");
    one.notes.insert("a", note("a", anchor("t1"), {}, "resolved", 0, longText));
    one.notes.insert("b", note("b", anchor("t1"), {}, "open", 3, "短"));
    QCOMPARE(noteLines(one, "t1", std::nullopt),
             QStringList({"r1 [resolved] " + QString(79, u'字') + "尾 agent", "r3 [open] 短 agent"}));
}

void ControllerRulesTest::asrPanel_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("text");
    QTest::addRow("done entry") << "t1" << "你好";
    // The done flag decides the ASR mark in the timeline list, but this panel shows the text
    // either way.
    QTest::addRow("entry not done still shown") << "t2" << "进行中";
    QTest::addRow("no entry") << "t3" << "（本时间线尚未语音索引）";
    // asrPanel() stores an entry under the empty key to prove that an empty current id does not
    // find it.
    QTest::addRow("nothing viewed ignores empty key") << "" << "（本时间线尚未语音索引）";
}

void ControllerRulesTest::asrPanel()
{
    QFETCH(QString, current);
    QFETCH(QString, text);
    WorkspaceDto ws;
    ws.asr.insert("t1", AsrDto{"t1", "你好", true});
    ws.asr.insert("t2", AsrDto{"t2", "进行中", false});
    ws.asr.insert("", AsrDto{"", "空键", true});
    QCOMPARE(asrPanelText(ws, current), text);

    ws.asr.insert("long", AsrDto{"long", QString(2100, u'a'), true});
    QCOMPARE(asrPanelText(ws, "long").size(), 2000);
}

void ControllerRulesTest::logStyle_data()
{
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("messageAuthor");
    QTest::addRow("human") << "human" << "[你] hi" << QColor(79, 195, 247) << "human";
    QTest::addRow("agent") << "agent" << "[A] hi" << QColor(38, 166, 154) << "agent";
    QTest::addRow("system") << "system" << "[系] hi" << QColor(139, 147, 161) << "system";
    QTest::addRow("error") << "error" << "[!] hi" << QColor(233, 30, 99) << "system";
    // Unknown authors get an empty tag with the system colour. The match is exact, so Human ends
    // up in the same case as robot.
    QTest::addRow("unknown") << "robot" << "[] hi" << QColor(139, 147, 161) << "system";
    QTest::addRow("case matters") << "Human" << "[] hi" << QColor(139, 147, 161) << "system";
}

void ControllerRulesTest::logStyle()
{
    QFETCH(QString, author);
    QFETCH(QString, line);
    QFETCH(QColor, color);
    QFETCH(QString, messageAuthor);
    QCOMPARE(logLineText(author, "hi"), line);
    QCOMPARE(zelkor::logStyle(author).color, color);
    QCOMPARE(messageLogAuthor(author), messageAuthor);
}

void ControllerRulesTest::events_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("data");  // "-" = no data object
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<int>("barMax");    // -1 = untouched
    QTest::addColumn<int>("barValue");  // -1 = untouched
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("log");
    const int progress = int(EventAction::Kind::Progress);
    const int ignore = int(EventAction::Kind::Ignore);

    QTest::addRow("import progress") << "import_progress" << R"({"index":3,"total":10})" << progress
                                     << true << "导入 3/10" << 10 << 3 << "" << "";
    // The bar maximum is at least 1, because a Qt progress bar with a range of 0 to 0 shows a busy
    // state; the text still says 0/0.
    QTest::addRow("import progress total 0 gives max 1")
        << "import_progress" << R"({"index":0,"total":0})" << progress << true << "导入 0/0" << 1
        << 0 << "" << "";
    // Values may come as JSON numbers or as numeric strings and are cut to whole ones: 2.9 gives
    // 2, "7.8" gives 7.
    QTest::addRow("import progress truncates")
        << "import_progress" << R"({"index":2.9,"total":"7.8"})" << progress << true << "导入 2/7"
        << 7 << 2 << "" << "";
    QTest::addRow("import progress missing fields")
        << "import_progress" << "{}" << progress << true << "导入 0/0" << 1 << 0 << "" << "";
    // No data object is not the same as an empty one: {} gives a progress action with zeros, while
    // an absent object makes the event ignored.
    QTest::addRow("import progress without data") << "import_progress" << "-" << ignore << false
                                                  << "" << -1 << -1 << "" << "";
    QTest::addRow("import done ok") << "import_done" << R"({"ok":true,"count":4.7})" << progress
                                    << false << "" << -1 << -1 << "system" << "导入完成：4 条落地";
    // Three of the skipped files are named; skippedCount is 5, so 等 (and others) closes the list.
    // c.png comes without a reason and gets no brackets.
    QTest::addRow("import done names the first files it skipped")
        << "import_done"
        << R"({"ok":true,"count":1,"skippedCount":5,"skipped":[{"name":"a.txt","why":"无法读取"},
              {"name":"b.wav","why":"没有视频流"},{"name":"c.png"},{"name":"d.mp4","why":"无法读取"}]})"
        << progress << false << "" << -1 << -1 << "system"
        << "导入完成：1 条落地；跳过 5 个：a.txt（无法读取）、b.wav（没有视频流）、c.png 等";
    QTest::addRow("import done with every skipped file named")
        << "import_done" << R"({"ok":true,"count":2,"skippedCount":1,"skipped":[{"name":"x.mov","why":"格式不受支持"}]})"
        << progress << false << "" << -1 << -1 << "system" << "导入完成：2 条落地；跳过 1 个：x.mov（格式不受支持）";
    QTest::addRow("render progress") << "render_progress" << R"({"percent":42.7})" << progress << true
                                     << "渲染 42%" << 100 << 42 << "" << "";
    // 130 is capped at 100 in the text as well as in the bar, unlike the import counts further
    // down.
    QTest::addRow("speech indexing progress past the end") << "asr_progress" << R"({"percent":130})" << progress
                                                           << true << "语音索引 100%" << 100 << 100 << "" << "";
    QTest::addRow("import done failed") << "import_done" << R"({"ok":false,"error":"磁盘满"})"
                                        << progress << false << "" << -1 << -1 << "error"
                                        << "导入失败：磁盘满";
    // The string "true" does not count as success, and the number 5 is turned into text for the
    // message.
    QTest::addRow("import done ok must be a boolean")
        << "import_done" << R"({"ok":"true","error":5})" << progress << false << "" << -1 << -1
        << "error" << "导入失败：5";
    QTest::addRow("asr done") << "asr_done" << R"({"total":"12"})" << progress << false << "" << -1
                              << -1 << "system" << "语音索引完成：12 条";
    QTest::addRow("proxy progress leaves the bar")
        << "proxy_progress" << R"({"index":1,"total":3})" << progress << true << "转剪辑格式 1/3"
        << -1 << -1 << "" << "";
    QTest::addRow("proxy done") << "proxy_done" << R"({"count":2,"total":3})" << progress << false
                                << "" << -1 << -1 << "system" << "剪辑代理完成：成功 2 / 共 3";
    QTest::addRow("render done ok") << "render_done" << R"({"ok":true,"out":"/o/a.mp4"})"
                                    << progress << false << "" << -1 << -1 << "system"
                                    << "渲染完成 → /o/a.mp4";
    QTest::addRow("render done failed") << "render_done" << R"({"ok":false,"error":"x"})"
                                        << progress << false << "" << -1 << -1 << "error"
                                        << "渲染失败：x";
    QTest::addRow("render done without data")
        << "render_done" << "-" << ignore << false << "" << -1 << -1 << "" << "";
    QTest::addRow("unknown type") << "weird" << "{}" << ignore << false << "" << -1 << -1 << ""
                                  << "";
    QTest::addRow("playhead without data")
        << "playhead" << "-" << ignore << false << "" << -1 << -1 << "" << "";
    QTest::addRow("playhead empty timeline") << "playhead" << R"({"timelineId":"","sec":3})"
                                             << ignore << false << "" << -1 << -1 << "" << "";
    QTest::addRow("playhead missing timeline")
        << "playhead" << R"({"sec":3})" << ignore << false << "" << -1 << -1 << "" << "";
    // 1e300 is far outside qint64, and a plain cast would be undefined behaviour, so both numbers
    // stop at the ends of the range. The negative total then gives a bar maximum of 1, and the
    // huge index is capped to that.
    QTest::addRow("huge numbers saturate")
        << "import_progress" << R"({"index":1e300,"total":-1e300})" << progress << true
        << "导入 9223372036854775807/-9223372036854775808" << 1 << 1 << "" << "";
    // Text and bar part ways here: the text keeps 5/3 as sent, while the bar value is held between
    // 0 and its maximum, so 5 becomes 3 and, in the next row, -2 becomes 0.
    QTest::addRow("index past total fills the bar")
        << "import_progress" << R"({"index":5,"total":3})" << progress << true << "导入 5/3" << 3
        << 3 << "" << "";
    QTest::addRow("negative index empties the bar")
        << "import_progress" << R"({"index":-2,"total":3})" << progress << true << "导入 -2/3" << 3
        << 0 << "" << "";
}

void ControllerRulesTest::events()
{
    QFETCH(QString, type);
    QFETCH(QString, data);
    QFETCH(int, kind);
    QFETCH(bool, visible);
    QFETCH(QString, progress);
    QFETCH(int, barMax);
    QFETCH(int, barValue);
    QFETCH(QString, author);
    QFETCH(QString, log);
    const bool hasData = data != "-";
    // hasData is passed on its own because an empty QJsonObject cannot tell {} from no data at
    // all.
    const EventAction a = eventAction(type, data, "", "", hasData ? json(data.toUtf8().constData()) : QJsonObject(),
                                      hasData);
    QCOMPARE(int(a.kind), kind);
    QCOMPARE(a.progressVisible, visible);
    QCOMPARE(a.progressText, progress);
    QCOMPARE(a.barMaximum.value_or(-1), barMax);
    QCOMPARE(a.barValue.value_or(-1), barValue);
    QCOMPARE(a.logAuthor, author);
    QCOMPARE(a.logText, log);
}

void ControllerRulesTest::messageAndPlayheadEvents()
{
    // A message needs no data object: its id, author and text come from the other arguments, and
    // createdAt stays empty.
    const EventAction msg = eventAction("message", "你好", "agent", "m1", QJsonObject(), false);
    QCOMPARE(msg.kind, EventAction::Kind::Message);
    QCOMPARE(msg.message.id, QStringLiteral("m1"));
    QCOMPARE(msg.message.author, QStringLiteral("agent"));
    QCOMPARE(msg.message.text, QStringLiteral("你好"));
    QVERIFY(msg.message.createdAt.isEmpty());

    // Seconds are not cut; a numeric string is read as a number.
    const EventAction ph = eventAction("playhead", "", "", "", json(R"({"timelineId":"t2","sec":"2.75"})"), true);
    QCOMPARE(ph.kind, EventAction::Kind::Playhead);
    QCOMPARE(ph.timelineId, QStringLiteral("t2"));
    QCOMPARE(ph.seconds, 2.75);
    QVERIFY(ph.logAuthor.isEmpty());
}

void ControllerRulesTest::linkLoss_data()
{
    // Steps at ms since the connection: "a@t" an answer, "f@t" a failure, "?@t" asks whether the
    // link is lost then; the answers to the questions, in order. The limit is 8000 ms.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("lost");
    QTest::addRow("answers every few seconds") << "a@3000 a@6000 ?@9000 a@9000 ?@16000" << "no no";
    // The last answer was at 3000. At 11000 exactly 8000 ms have passed, which is not yet too
    // long; at 11001 it is. Steps are fed in the order written, so the question at 11001 may
    // follow the failure at 12000.
    QTest::addRow("failures for longer than the limit") << "a@3000 f@6000 f@9000 ?@11000 f@12000 ?@11001" << "no yes";
    // Time counts from the answer at 6000, so 13000 is 7000 ms later; counted from the failure at
    // 3000 it would be 10000 ms, over the limit.
    QTest::addRow("a failure and an answer after it") << "f@3000 a@6000 ?@13000" << "no";
    QTest::addRow("one failure long after the last answer") << "a@1000 f@12000 ?@12000" << "yes";
    // With neither an answer nor a failure the wait is longer: 3 * 8000 = 24000 ms from the start
    // still passes, one more is too many.
    QTest::addRow("no answer at all for three times the limit") << "?@24000 ?@24001" << "no yes";
}

void ControllerRulesTest::linkLoss()
{
    QFETCH(QString, steps);
    QFETCH(QString, lost);
    LinkWatch watch(8000);
    watch.start(0);
    QStringList answers;
    for (const QString &step : steps.split(' ')) {
        const qint64 at = step.mid(2).toLongLong();
        if (step.startsWith('a'))
            watch.answered(at);
        else if (step.startsWith('f'))
            watch.failed(at, QStringLiteral("HTTP 0: Connection refused"));
        else
            answers << (watch.lost(at) ? "yes" : "no");
    }
    QCOMPARE(answers.join(' '), lost);
}

QTEST_GUILESS_MAIN(ControllerRulesTest)
#include "tst_controllerrules.moc"
