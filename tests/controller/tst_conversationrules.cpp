/*
 * Checks the rules that turn what is being viewed into the context line of a message, a note's
 * anchor and the timelines a job works on, and the bookkeeping that shows a sent intent once. Each
 * _data method fills rows which Qt Test hands one at a time to the method of the same name, so a
 * column's name and type must match the QFETCH that reads it. The rules are called as plain
 * functions on values built in the test, without a window or a server. Only the bookkeeping has
 * state, and each row starts it anew.
 */
#include "controller/conversationrules.h"

#include <QtTest>

using namespace zelkor;

namespace {

// g1 lists t3 before t1, against the order of the workspace, so a result in member order can be
// told from one in workspace order. g0 exists but has no members, which is a different case from
// an id the map does not hold.
WorkspaceDto workspace()
{
    WorkspaceDto ws;
    ws.order = {"t1", "t2", "t3"};
    GroupDto g;
    g.id = "g1";
    g.members = {GroupMemberDto{"t3", ""}, GroupMemberDto{"t1", ""}};
    ws.groups.insert(g.id, g);
    GroupDto empty;
    empty.id = "g0";
    ws.groups.insert(empty.id, empty);
    return ws;
}

} // namespace

class TestConversationRules : public QObject {
    Q_OBJECT
private slots:
    void uiContext_data();
    void uiContext();
    void anchor_data();
    void anchor();
    void targets_data();
    void targets();
    void withoutContext_data();
    void withoutContext();
    void oneLinePerIntent_data();
    void oneLinePerIntent();
};

void TestConversationRules::uiContext_data()
{
    QTest::addColumn<QString>("timeline");
    QTest::addColumn<QString>("group");
    QTest::addColumn<double>("sec");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("expected");
    // The 3.0 leaves no trace in the text: the playhead is written only together with a timeline.
    QTest::addRow("nothing viewed: header alone") << "" << "" << 3.0 << "" << "\n[界面上下文]";
    QTest::addRow("timeline, playhead rounded to two decimals, clip")
        << "tl1" << "" << 12.3456 << "c7" << "\n[界面上下文] viewing=tl1@12.35s selectedClip=c7";
    QTest::addRow("timeline at zero") << "tl1" << "" << 0.0 << "" << "\n[界面上下文] viewing=tl1@0.00s";
    QTest::addRow("group part") << "" << "g1" << 5.0 << "" << "\n[界面上下文] group=g1";
    QTest::addRow("group with a selected clip") << "" << "g1" << 5.0 << "c2"
                                                << "\n[界面上下文] group=g1 selectedClip=c2";
}

void TestConversationRules::uiContext()
{
    QFETCH(QString, timeline);
    QFETCH(QString, group);
    QFETCH(double, sec);
    QFETCH(QString, clip);
    QFETCH(QString, expected);
    QCOMPARE(uiContextText(UiView{timeline, group, sec, clip}), expected);
}

void TestConversationRules::anchor_data()
{
    QTest::addColumn<QString>("timeline");
    QTest::addColumn<double>("sec");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<bool>("laidOut");
    QTest::addColumn<QString>("wantTimeline");
    QTest::addColumn<QString>("wantClip");
    QTest::addColumn<qint64>("wantFrame");
    // A laid-out clip and a playhead at 2 s are given on purpose: without a timeline neither
    // reaches the anchor.
    QTest::addRow("group view: empty anchor") << "" << 2.0 << "c1" << true << "" << "" << qint64(0);
    // Frame times are in ticks of 1/120000 s, so 1.5 s gives 180000.
    QTest::addRow("timeline and frame") << "tl1" << 1.5 << "" << false << "tl1" << "" << qint64(180000);
    QTest::addRow("selected clip laid out") << "tl1" << 2.0 << "c1" << true << "tl1" << "c1" << qint64(240000);
    // Only the clip id is dropped; the anchor keeps its timeline and its time.
    QTest::addRow("selected clip missing from the rows: no clip id")
        << "tl1" << 2.0 << "c9" << false << "tl1" << "" << qint64(240000);
    QTest::addRow("negative playhead raised to 0 with a clip")
        << "tl1" << -1.0 << "c1" << true << "tl1" << "c1" << qint64(0);
    // Without a clip the time is converted as it stands: -1.0 * 120000 = -120000, where the row
    // above gives 0.
    QTest::addRow("negative playhead kept without a clip")
        << "tl1" << -1.0 << "" << false << "tl1" << "" << qint64(-120000);
}

void TestConversationRules::anchor()
{
    QFETCH(QString, timeline);
    QFETCH(double, sec);
    QFETCH(QString, clip);
    QFETCH(bool, laidOut);
    QFETCH(QString, wantTimeline);
    QFETCH(QString, wantClip);
    QFETCH(qint64, wantFrame);
    // The group stays empty in all rows, so the group view is stood for by an empty timeline
    // alone.
    const AnchorDto a = noteAnchor(UiView{timeline, "", sec, clip}, laidOut);
    QCOMPARE(a.timelineId, wantTimeline);
    QCOMPARE(a.clipId, wantClip);
    QCOMPARE(a.frameTime, wantFrame);
    QVERIFY(a.groupId.isEmpty() && a.trackId.isEmpty() && !a.region);
}

void TestConversationRules::targets_data()
{
    QTest::addColumn<QString>("timeline");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("asr");
    QTest::addColumn<bool>("proxyAll");
    const QStringList all{"t1", "t2", "t3"};
    // The lists differ here: the job targets stay empty, while ASR falls back to the workspace
    // order t1, t2, t3.
    QTest::addRow("nothing viewed: ASR of every timeline, proxy of all media")
        << "" << "" << QStringList() << all << true;
    QTest::addRow("one timeline") << "t2" << "" << QStringList{"t2"} << QStringList{"t2"} << false;
    QTest::addRow("group members in member order")
        << "" << "g1" << QStringList{"t3", "t1"} << QStringList{"t3", "t1"} << false;
    QTest::addRow("empty group falls back") << "" << "g0" << QStringList() << all << true;
    QTest::addRow("missing group counts as nothing viewed")
        << "" << "gone" << QStringList() << all << true;
}

void TestConversationRules::targets()
{
    QFETCH(QString, timeline);
    QFETCH(QString, group);
    QFETCH(QStringList, targets);
    QFETCH(QStringList, asr);
    QFETCH(bool, proxyAll);
    const WorkspaceDto ws = workspace();
    QCOMPARE(jobTargetTimelines(ws, timeline, group), targets);
    QCOMPARE(asrTimelineIds(ws, timeline, group), asr);
    const ProxyRequest proxy = proxyRequest(ws, timeline, group);
    QCOMPARE(proxy.all, proxyAll);
    // With proxy.all set this list is empty, so a reader of the request has to look at the flag
    // before the list.
    QCOMPARE(proxy.timelineIds, targets);
}

void TestConversationRules::withoutContext_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addRow("the context goes") << "剪短\n[界面上下文] viewing=t1@2.00s selectedClip=c1" << "剪短";
    // Only the last line break and the header behind it are cut; the break inside the intent
    // survives.
    QTest::addRow("line breaks of the intent stay") << "第一行\n第二行\n[界面上下文]" << "第一行\n第二行";
    QTest::addRow("no context: as it is") << "第一行\n第二行" << "第一行\n第二行";
    // The header counts as context only on the last line of the message. Here a line follows it,
    // so nothing is cut.
    QTest::addRow("the header followed by more lines is the writer's text") << "看\n[界面上下文]\n真的" << "看\n[界面上下文]\n真的";
}

void TestConversationRules::withoutContext()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(withoutUiContext(stored), shown);
}

void TestConversationRules::oneLinePerIntent_data()
{
    // Steps "what:text"; the lines shown, as the steps that showed them.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("shown");
    QTest::addRow("answer, then the stored copy") << "send:a answer:a stored:a" << "answer:a";
    QTest::addRow("the stored copy, then the answer") << "send:a stored:a answer:a" << "stored:a";
    // Each send pays for one line: the first answer is shown and its stored copy dropped, then the
    // same again for the second pair. Matching by words alone would leave one line.
    QTest::addRow("the same words sent twice are two lines")
        << "send:a send:a answer:a stored:a answer:a stored:a" << "answer:a answer:a";
    QTest::addRow("someone else's words are shown") << "stored:a" << "stored:a";
    // A copy stored before the send does not use that send up, so the later answer is still shown.
    QTest::addRow("an old message with the words about to be sent") << "stored:a send:a answer:a" << "stored:a answer:a";
    // The failure takes the send back, so the stored copy finds nothing to match and counts as a
    // new line.
    QTest::addRow("a copy stored though the send failed is shown") << "send:a failed:a stored:a" << "stored:a";
    QTest::addRow("another intent's copy is its own line") << "send:a answer:a stored:b" << "answer:a stored:b";
}

void TestConversationRules::oneLinePerIntent()
{
    QFETCH(QString, steps);
    QFETCH(QString, shown);
    SentIntents sent;
    QStringList lines;
    // Steps are separated by single spaces, so the texts in the rows must not contain any.
    for (const QString &step : steps.split(QLatin1Char(' '))) {
        const QString what = step.section(QLatin1Char(':'), 0, 0);
        const QString text = step.section(QLatin1Char(':'), 1);
        // answered() and stored() return whether the line is to be shown and also update the
        // bookkeeping, so exactly one of them runs, once per step. A word other than send, failed
        // or answer is taken as stored.
        if (what == QLatin1String("send"))
            sent.sending(text);
        else if (what == QLatin1String("failed"))
            sent.failed(text);
        else if (what == QLatin1String("answer") ? sent.answered(text) : sent.stored(text))
            lines << step;
    }
    QCOMPARE(lines.join(QLatin1Char(' ')), shown);
}

// No widgets are used, so the main without a GUI is enough. The moc include below is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestConversationRules)
#include "tst_conversationrules.moc"
