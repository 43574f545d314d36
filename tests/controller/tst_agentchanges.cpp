#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "controller/agentchangescontroller.h"
#include "controller/editingcontroller.h"
#include "session/workspacesession.h"
#include "standinrig.h"
#include "timeline/timelinecanvas.h"

#include "serverprocess.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QListView>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QLabel>
#include <QtTest>

using namespace zelkor;

namespace {

// Also the default timeline of StandInRig::clips(), so the positions read back belong to the
// timeline the operations address.
const QString kTl = QStringLiteral("tl");

// Returns ticks, so expected values go through secondsToTicks. The -1 for an absent clip lets a
// test poll until a deletion has arrived.
qint64 startOf(const QList<ClipSpecDto> &clips, const QString &id)
{
    for (const ClipSpecDto &c : clips)
        if (c.id == id)
            return c.tlStart;
    return -1;
}

// The start is in seconds here, while startOf reports ticks. Each call within a request gets its
// own operation id.
QJsonObject agentMove(const QString &opId, const QString &clipId, double start)
{
    return QJsonObject{{"id", opId}, {"type", "clip.move"}, {"timelineId", kTl}, {"clipId", clipId}, {"start", start}};
}

} // namespace

// The fixture: v1 holds P 1-2 s (linked to aP on a1) and Q 4-5 s; a1 holds aP and U 4-5 s.
class TestAgentChanges : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void agentChangeIsNamedShownAndRevertible();
    void ownEditsAreNotTheAgents();
    void inspectorFollowsTheSelectedClipsChanges();
    void aRemovalsLineShowsWhereTheClipWas();
    void demoAgentMakesTwoVersionsFromTheWindow();

private:
    std::unique_ptr<StandInRig> m_rig;
};

// Tests move and delete fixture clips and fill the change history, so none of them may reuse a
// rig. A failed start keeps the test function from running.
void TestAgentChanges::init()
{
    m_rig = std::make_unique<StandInRig>();
    QVERIFY(m_rig->start());
}

// Without the reset, the assignment in init would build the next rig while the old client and
// backend were still alive.
void TestAgentChanges::cleanup()
{
    m_rig.reset();
}

void TestAgentChanges::agentChangeIsNamedShownAndRevertible()
{
    StandInRig &rig = *m_rig;
    TimelineCanvas *canvas = rig.canvas();
    // An agent moves Q and U in one request.
    const QList<QJsonObject> results =
        rig.server()->ops({agentMove("agent-1", "Q", 7), agentMove("agent-2", "U", 8)}, QStringLiteral("agent"));
    // The second result stands for the move of U. A missing result yields an empty object and so a
    // plain failure instead of an index out of range.
    QCOMPARE(results.value(1).value("ok").toBool(), true);
    // The client did not send this edit itself, so the test first waits for it to arrive and
    // settles afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(startOf(rig.clips(), "U"), secondsToTicks(8), 10000);
    QVERIFY(rig.settle());
    QTRY_VERIFY(rig.log().last().startsWith(QStringLiteral("[A] 改了 2 个片段：移动「Q」4.00→7.00 s；移动「U」4.00→8.00 s")));
    QVERIFY(canvas->changeOverlay().changedAtMs.contains("Q"));
    QVERIFY(canvas->changeOverlay().marked.contains("U"));

    // A click on the line selects the clips it names and moves the playhead to the first.
    QListView *logView = rig.app()->window()->messageLog();
    QModelIndex line;
    // Searches from the newest row up and stops at the first match. Without a match the index
    // stays invalid, and the check below fails before anything is clicked.
    for (int row = logView->model()->rowCount() - 1; row >= 0 && !line.isValid(); --row)
        if (logView->model()->index(row, 0).data().toString().startsWith(QStringLiteral("[A] 改了 2 个片段")))
            line = logView->model()->index(row, 0);
    QVERIFY(line.isValid());
    // The click needs a position inside the viewport, so the row has to be scrolled into view
    // before its rectangle is read.
    logView->scrollTo(line);
    QTest::mouseClick(logView->viewport(), Qt::LeftButton, {}, logView->visualRect(line).center());
    QTRY_COMPARE(canvas->selectedIds(), (QList<QString>{"Q", "U"}));
    // The playhead goes to where Q is now, 7 s, and not to the 4 s it came from.
    QTRY_COMPARE(canvas->playheadSeconds(), 7.0);
    canvas->clearSelection();

    // Selecting a clip clears its mark and names its last change in the inspector.
    canvas->selectClips({"Q"}, "Q");
    // The mark has to be gone as soon as selectClips returns, hence no polling here; the inspector
    // text may come later.
    QVERIFY(!canvas->changeOverlay().marked.contains("Q"));
    QTRY_VERIFY(rig.app()->window()->inspector()->text().contains(QStringLiteral("上次修改：agent · 移动 4.00→7.00 s")));

    // The human moves U after the agent did.
    Operation mine = newOperation(QStringLiteral("clip.move"));
    // U went from 4 to 8 s by the agent and now goes to 9 s by the human, which makes the human
    // the last to change it.
    mine.timelineId = kTl;
    mine.clipId = QStringLiteral("U");
    mine.start = 9;
    rig.editing()->execOp(mine, QStringLiteral("移动"), kTl);
    QVERIFY(rig.settle());
    QTRY_COMPARE(startOf(rig.clips(), "U"), secondsToTicks(9));

    // Ctrl+Alt+Z takes back the agent's move of Q, leaves U as the human put it, and says so.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY(rig.settle());
    // Q returns to its start before the agent's move. U stays at 9 s and goes neither to the
    // agent's 8 nor to the original 4.
    QTRY_COMPARE(startOf(rig.clips(), "Q"), secondsToTicks(4));
    QCOMPARE(startOf(rig.clips(), "U"), secondsToTicks(9));
    QTRY_VERIFY(rig.log().contains(QStringLiteral("[系] 「U」在 agent 之后被你改过，保持不动。")));
    // Names Q alone, since the move of U was not taken back.
    QVERIFY(rig.log().contains(QStringLiteral("[系] 已撤回 agent 的修改：移动「Q」4.00→7.00 s")));

    // The revert is an edit of the human's: Ctrl+Z brings the agent's change back.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(rig.settle());
    QTRY_COMPARE(startOf(rig.clips(), "Q"), secondsToTicks(7));
    // The undone step held nothing about U, so it is still where the human put it.
    QCOMPARE(startOf(rig.clips(), "U"), secondsToTicks(9));
    // Neither the revert nor the undo counts as an agent's change.
    for (const QString &line : rig.log().mid(rig.log().indexOf(QStringLiteral("[系] 已撤回 agent 的修改：移动「Q」4.00→7.00 s"))))
        QVERIFY2(!line.startsWith(QStringLiteral("[A]")), qPrintable(line));
}

void TestAgentChanges::ownEditsAreNotTheAgents()
{
    StandInRig &rig = *m_rig;
    // Lines written during start-up are left out of the check below.
    const qsizetype lines = rig.log().size();
    Operation del = newOperation(QStringLiteral("clip.delete"));
    del.timelineId = kTl;
    del.clipId = QStringLiteral("B");
    del.ripple = true;  // C moves left along with it
    rig.editing()->execOp(del, QStringLiteral("波纹删除"), kTl);
    QVERIFY(rig.settle());
    QTRY_COMPARE(startOf(rig.clips(), "B"), qint64(-1));
    // The absence of a line cannot be polled for, so a late one gets 100 ms to appear.
    QTest::qWait(100);
    for (const QString &line : rig.log().mid(lines))
        QVERIFY2(!line.startsWith(QStringLiteral("[A]")), qPrintable(line));
    QVERIFY(rig.canvas()->changeOverlay().marked.isEmpty());
    // The history is checked as well as the log and the overlay, because Ctrl+Alt+Z depends on
    // there being an agent's set to revert.
    QVERIFY(!rig.app()->agentChanges()->history().newestAgentSet(kTl));
    // Nothing of an agent's to take back: Ctrl+Alt+Z says so and sends nothing.
    QTest::keyClick(rig.canvas(), Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    QTRY_VERIFY(rig.log().contains(QStringLiteral("[系] 这条时间线上没有可撤回的 agent 修改。")));
}

void TestAgentChanges::aRemovalsLineShowsWhereTheClipWas()
{
    StandInRig &rig = *m_rig;
    rig.server()->ops({QJsonObject{{"id", "agent-d"}, {"type", "clip.delete"}, {"timelineId", kTl}, {"clipId", "Q"}}},
                      QStringLiteral("agent"));
    QVERIFY(rig.settle());
    QTRY_VERIFY(rig.log().last().startsWith(QStringLiteral("[A] 删除「Q」")));
    QListView *logView = rig.app()->window()->messageLog();
    // The check above found the removal's line to be the newest, so the last row is the one to
    // click.
    const QModelIndex line = logView->model()->index(logView->model()->rowCount() - 1, 0);
    logView->scrollTo(line);
    QTest::mouseClick(logView->viewport(), Qt::LeftButton, {}, logView->visualRect(line).center());
    // Q no longer exists in the timeline, so the 4 s must come from the recorded change: its start
    // before the removal.
    QTRY_COMPARE(rig.canvas()->playheadSeconds(), 4.0);
}

void TestAgentChanges::inspectorFollowsTheSelectedClipsChanges()
{
    StandInRig &rig = *m_rig;
    QLabel *inspector = rig.app()->window()->inspector();
    // Selects once, before either edit, so both texts below must come from updates to the
    // inspector and not from a new selection.
    rig.canvas()->selectClips({"Q"}, "Q");
    // Each change of the selected clip shows at once, whoever made it, without selecting again.
    rig.server()->ops({agentMove("agent-1", "Q", 7)}, QStringLiteral("agent"));
    QVERIFY(rig.settle());
    QTRY_VERIFY2(inspector->text().contains(QStringLiteral("上次修改：agent · 移动 4.00→7.00 s")),
                 qPrintable(inspector->text()));
    Operation mine = newOperation(QStringLiteral("clip.move"));
    mine.timelineId = kTl;
    mine.clipId = QStringLiteral("Q");
    mine.start = 9;
    rig.editing()->execOp(mine, QStringLiteral("移动"), kTl);
    QVERIFY(rig.settle());
    // The text now starts from 7 s, the agent's result, and no longer from the original 4 s.
    QTRY_VERIFY2(inspector->text().contains(QStringLiteral("上次修改：你 · 移动 7.00→9.00 s")),
                 qPrintable(inspector->text()));
}

void TestAgentChanges::demoAgentMakesTwoVersionsFromTheWindow()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString agent = qEnvironmentVariable("ZELKOR_SOURCE_DIR") + QStringLiteral("/examples/agent/demo_agent.py");
    // With ZELKOR_SOURCE_DIR unset the path starts at /examples, and the test skips unless a
    // script exists there.
    if (python.isEmpty() || !QFileInfo::exists(agent))
        QSKIP("python3 or the demo agent is not here");
    StandInRig &rig = *m_rig;
    QProcess demo;
    // Error output lands in the same buffer, so a script that dies early shows its message in the
    // failure below.
    demo.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray said;
    connect(&demo, &QProcess::readyRead, &demo, [&] { said += demo.readAll(); });
    demo.start(python, {agent, QStringLiteral("--backend"), QStringLiteral("http://127.0.0.1:%1").arg(rig.server()->port())});
    QVERIFY(demo.waitForStarted());
    // The intent is not sent until the agent reports that it is following; the process being
    // started is not enough.
    QTRY_VERIFY2_WITH_TIMEOUT(said.contains("following"), said.constData(), 10000);

    // The human types the intent in the window and sends it.
    MainWindow *w = rig.app()->window();
    w->intentEditor()->setPlainText(QStringLiteral("做两个版本"));
    QTest::mouseClick(w->sendButton(), Qt::LeftButton);
    // Polled while the workspace may still be absent, so a null one counts as not yet shown.
    const auto groupShown = [&] {
        const WorkspacePtr ws = rig.session()->current();
        if (!ws)
            return false;
        for (const GroupDto &g : ws->groups)
            if (g.title.startsWith(QStringLiteral("两个版本")) && g.members.size() == 2)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(groupShown(), 15000);
    // The session having the group does not prove that the window lists it, so the widget is
    // checked separately.
    const auto listed = [&] {
        for (int i = 0; i < w->groupList()->count(); ++i)
            if (w->groupList()->item(i)->text().contains(QStringLiteral("两个版本")))
                return true;
        return false;
    };
    QTRY_VERIFY(listed());
    QTRY_VERIFY(rig.log().join('\n').contains(QStringLiteral("做好了两个版本")));
    demo.kill();
    // Waits for the killed process to end, so that demo is not destroyed while it still runs.
    demo.waitForFinished();
}

// These tests need a full QApplication because the rig opens the real window.
QTEST_MAIN(TestAgentChanges)
#include "tst_agentchanges.moc"
