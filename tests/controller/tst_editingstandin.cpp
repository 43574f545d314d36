#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "controller/cliplists.h"
#include "controller/commandcontroller.h"
#include "controller/editcommandrules.h"
#include "controller/editingcontroller.h"
#include "controller/presentationcontroller.h"
#include "session/workspacesession.h"
#include "standinrig.h"
#include "timeline/timelinecanvas.h"

#include "serverprocess.h"

#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QRandomGenerator>
#include <QtTest>

using namespace zelkor;

namespace {

// Operations built here name this timeline, and the view has to return to it when an undo or redo
// changes it.
const QString kTl = QStringLiteral("tl");

// Sets no trackId, so the request gives only a new start; randomEdit() adds a track when it wants
// one. The start is in seconds, while clips keep their times in ticks.
Operation moveOp(const QString &clipId, double start)
{
    Operation op = newOperation(QStringLiteral("clip.move"));
    op.timelineId = kTl;
    op.clipId = clipId;
    op.start = start;
    return op;
}

// One random edit of the kinds a user makes, built from the clips the client shows.
QList<Operation> randomEdit(QRandomGenerator &rng, const QList<ClipSpecDto> &clips,
                            const QList<ClipSpecDto> &pasteSource, QString *label)
{
    // Draws from 0 up to but not including 1, so each range below is a base plus a scaled draw
    // that never quite reaches its upper end.
    const auto unit = [&rng] { return rng.generateDouble(); };
    // Without clips only a paste is possible, since it draws from pasteSource and not from the
    // current list. Otherwise kinds 0 to 7 are equally likely; 4 and 5 both delete, and 7 falls to
    // the default branch.
    const int kind = clips.isEmpty() ? 6 : int(rng.bounded(8));
    const ClipSpecDto c = clips.isEmpty() ? ClipSpecDto() : clips.at(rng.bounded(int(clips.size())));
    const double start = ticksToSeconds(c.tlStart);
    const double dur = ticksToSeconds(c.tlDur);
    Operation op;
    switch (kind) {
    case 0: {
        *label = QStringLiteral("move");
        // Shifts the clip by -2 to 2 seconds but never below zero: a clip at 0.5 s with a draw of
        // 0.1 would land at -1.1 s, so 0 is sent.
        op = moveOp(c.id.toString(), std::max(0.0, start + (unit() * 4.0 - 2.0)));
        QList<QString> tracks;
        for (const ClipSpecDto &other : clips) {
            if (other.kind == c.kind && !tracks.contains(other.trackId))
                tracks << other.trackId;
        }
        // The list holds at least the clip's own track, because c is itself in clips, so bounded()
        // never gets zero here. The pick may be that same track, which leaves a move in time only.
        if (rng.bounded(3) == 0)
            op.trackId = tracks.at(rng.bounded(int(tracks.size())));
        return {op};
    }
    case 1:
        *label = QStringLiteral("trim start");
        op = newOperation(QStringLiteral("clip.trim"));
        op.timelineId = kTl;
        op.clipId = c.id.toString();
        // Puts the new start between 30% of the length before the old one and 70% into the clip:
        // for a clip at 4 s lasting 2 s, from 3.4 s to 5.4 s. The backend may refuse it; the
        // caller compares states and does not expect a change.
        op.start = std::max(0.0, start + dur * (unit() - 0.3));
        return {op};
    case 2:
        *label = QStringLiteral("trim end");
        op = newOperation(QStringLiteral("clip.trim"));
        op.timelineId = kTl;
        op.clipId = c.id.toString();
        // Asks for 40% to 140% of the present length, so the end can move inwards or outwards,
        // while srcStart is sent with its present value.
        op.dur = dur * (0.4 + unit());
        op.srcStart = ticksToSeconds(c.srcStart);
        return {op};
    case 3:
        *label = QStringLiteral("split");
        op = newOperation(QStringLiteral("clip.split"));
        op.timelineId = kTl;
        op.clipId = c.id.toString();
        // Keeps the cut between 20% and 80% of the length, clear of both edges: for a clip at 4 s
        // lasting 2 s, between 4.4 s and 5.6 s.
        op.start = start + dur * (0.2 + 0.6 * unit());
        op.linked = true;
        return {op};
    case 4:
    case 5:
        *label = kind == 5 ? QStringLiteral("ripple delete") : QStringLiteral("delete");
        op = newOperation(QStringLiteral("clip.delete"));
        op.timelineId = kTl;
        op.clipId = c.id.toString();
        if (kind == 5)
            op.ripple = true;
        return {op};
    case 6: {
        *label = QStringLiteral("paste");
        QList<ClipSpecDto> board;
        // Needs a pasteSource with at least one clip, since one is taken without a check.
        const int first = int(rng.bounded(int(pasteSource.size())));
        board << pasteSource.at(first);
        // Half the time the next entry joins the first, if there is one, so boards of one and of
        // two clips both occur.
        if (first + 1 < pasteSource.size() && rng.bounded(2))
            board << pasteSource.at(first + 1);
        return pasteOperations(board, kTl, unit() * 8.0);
    }
    default:
        *label = c.linkId.isEmpty() ? QStringLiteral("link") : QStringLiteral("unlink");
        // The clip's present link state picks the direction, so this one kind covers both
        // commands.
        op = newOperation(c.linkId.isEmpty() ? QStringLiteral("clip.link") : QStringLiteral("clip.unlink"));
        op.timelineId = kTl;
        op.clipId = c.id.toString();
        return {op};
    }
}

} // namespace

// The slots share only m_rig, which Qt Test renews by calling init() before and cleanup() after
// each of them. A test may therefore leave timeline, selection and history in any condition.
class TestEditingStandIn : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void splitUndoRedoUndoWithKeys();
    void partlyFailedEditRecordsStepAndLogsFailure();
    void undoOverAgentChangeSaysSoAndRedoKeepsIt();
    void noteThenAgentMoveLeavesAgentsClipToIt();
    void undoAndRedoShowTheTimelineTheyChange();
    void pastedPairLandsLinkedAndInSync();
    void fiftyFirstStepDropsOldest();
    void quickUndosAndRedosWithKeys();
    void randomEditsUndoneEndAtStart();

private:
    std::unique_ptr<StandInRig> m_rig;
};

void TestEditingStandIn::init()
{
    // A skip or a failed check in init() keeps the test function itself from running, so no test
    // body gets to dereference an empty m_rig.
    if (qEnvironmentVariableIsEmpty("ZELKOR_SERVER_EXE"))
        QSKIP("the stand-in backend was not built");
    m_rig = std::make_unique<StandInRig>();
    QVERIFY(m_rig->start());
}

void TestEditingStandIn::cleanup()
{
    // Resetting an empty pointer does nothing, which covers a test that was skipped before its rig
    // was made.
    m_rig.reset();
}

void TestEditingStandIn::splitUndoRedoUndoWithKeys()
{
    StandInRig &rig = *m_rig;
    TimelineCanvas *canvas = rig.canvas();
    const QList<ClipSpecDto> pre = rig.clips();
    QVERIFY(!pre.isEmpty());

    // No clip is selected when S is pressed, so the playhead is all that says where to cut.
    canvas->clearSelection();
    canvas->setPlayhead(1.5, false);
    QTest::keyClick(canvas, Qt::Key_S);
    QVERIFY(rig.settle());
    const QList<ClipSpecDto> post = rig.clips();
    // Without this check the comparison after the undo would also pass for an edit that did
    // nothing.
    QVERIFY2(!sameClipLists(pre, post), qPrintable(rig.log().join('\n')));
    QCOMPARE(rig.editing()->history().undoEntries().size(), 1);
    QCOMPARE(rig.app()->window()->undoHint()->text(), QStringLiteral("Ctrl+Z 可撤销：分割（fixture）"));

    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), fullClipText(pre));
    QCOMPARE(rig.log().last(), QStringLiteral("[系] 已撤销：分割（fixture）"));

    QTest::keyClick(canvas, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), fullClipText(post));
    QCOMPARE(rig.log().last(), QStringLiteral("[系] 已重做：分割（fixture）"));

    // Ctrl+Shift+Z undoes like Ctrl+Z.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), fullClipText(pre));
    QCOMPARE(rig.log().last(), QStringLiteral("[系] 已撤销：分割（fixture）"));
    // The single step has moved from the undo list to the redo list, and the hint shows its text
    // for an empty history.
    QVERIFY(rig.editing()->history().undoEntries().isEmpty());
    QCOMPARE(rig.editing()->history().redoEntries().size(), 1);
    QCOMPARE(rig.app()->window()->undoHint()->text(), QStringLiteral("Ctrl+Z：没有可撤销的修改"));
    for (const QString &line : rig.log())
        QVERIFY2(!line.startsWith(QStringLiteral("[!]")), qPrintable(line));
}

void TestEditingStandIn::partlyFailedEditRecordsStepAndLogsFailure()
{
    StandInRig &rig = *m_rig;
    const QList<ClipSpecDto> pre = rig.clips();
    const Operation missing = moveOp(QStringLiteral("no-such-clip"), 3);
    // Both operations go out in one call, so the move of Q and the failing one share a single
    // history step.
    rig.editing()->execOps({moveOp(QStringLiteral("Q"), 7), missing}, QStringLiteral("移动"), kTl);
    QVERIFY(rig.settle());
    QCOMPARE(rig.editing()->history().undoEntries().size(), 1);
    const QString failure = rig.log().last();
    // The size condition asks for text after the colon, so a bare prefix without a reason does not
    // pass.
    QVERIFY2(failure.startsWith(QStringLiteral("[!] %1: ").arg(missing.id))
                 && failure.size() > QStringLiteral("[!] %1: ").arg(missing.id).size(),
             qPrintable(failure));

    rig.editing()->undo();
    QVERIFY(rig.settle());
    // The step covers what did happen: undo takes Q back although the other half of the edit
    // failed.
    QCOMPARE(fullClipText(rig.clips()), fullClipText(pre));
}

void TestEditingStandIn::undoOverAgentChangeSaysSoAndRedoKeepsIt()
{
    StandInRig &rig = *m_rig;
    rig.editing()->execOp(moveOp(QStringLiteral("Q"), 7), QStringLiteral("移动"), kTl);
    QVERIFY(rig.settle());
    const QList<ClipSpecDto> afterEdit = rig.clips();

    // An agent deletes U on the same timeline.
    QJsonObject agentOp{{"id", "agent-1"}, {"type", "clip.delete"}, {"timelineId", kTl}, {"clipId", "U"}};
    // Goes straight to the server and not through the editing controller, so the client learns of
    // the change from outside.
    QCOMPARE(rig.server()->ops({agentOp}, QStringLiteral("agent")).value(0).value("ok").toBool(), true);
    QVERIFY(rig.settle());
    const QList<ClipSpecDto> withAgent = rig.clips();
    QVERIFY(!sameClipLists(afterEdit, withAgent));

    rig.editing()->undo();
    QVERIFY(rig.settle());
    // The undo is reported first, then the notice that it overwrote something: restoring the list
    // from before the move also takes back the delete of U.
    QCOMPARE(rig.log().mid(rig.log().size() - 2),
             (QStringList{QStringLiteral("[系] 已撤销：移动（fixture）"), QStringLiteral("[系] 撤销覆盖了之后的其他修改（fixture）")}));

    // Redo brings back the list the undo replaced, the agent's delete included; nothing else
    // changed the timeline since the undo, so it overwrites nothing.
    const qsizetype lines = rig.log().size();
    rig.editing()->redo();
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), fullClipText(withAgent));
    // mid(lines) holds only what was logged since the redo, so an extra overwrite notice would
    // fail the comparison.
    QCOMPARE(rig.log().mid(lines), QStringList{QStringLiteral("[系] 已重做：移动（fixture）")});
}

void TestEditingStandIn::noteThenAgentMoveLeavesAgentsClipToIt()
{
    StandInRig &rig = *m_rig;
    MainWindow *w = rig.app()->window();
    rig.canvas()->clearSelection();
    rig.canvas()->setPlayhead(1.5, false);
    QTest::keyClick(rig.canvas(), Qt::Key_S);
    QVERIFY(rig.settle());
    // Kept so that the same text can be expected after the note and the agent's move.
    const QString hint = w->undoHint()->text();
    QVERIFY2(hint.contains(QStringLiteral("分割")), qPrintable(hint));

    // A note changes no clip: it is no step, and it takes none from the agent's move after it.
    w->noteEditor()->setPlainText(QStringLiteral("这里节奏慢"));
    QTest::mouseClick(w->addNoteButton(), Qt::LeftButton);
    QVERIFY(rig.settle());
    QJsonObject agentOp{{"id", "agent-move"}, {"type", "clip.move"}, {"timelineId", kTl}, {"clipId", "Q"}, {"start", 8}};
    QCOMPARE(rig.server()->ops({agentOp}, QStringLiteral("agent")).value(0).value("ok").toBool(), true);
    QVERIFY(rig.settle());
    QCOMPARE(w->undoHint()->text(), hint);
    QCOMPARE(rig.editing()->history().undoEntries().size(), 1);

    // Ctrl+Z undoes the split; the restore of the whole timeline also takes back the agent's
    // move, and says so.
    QTest::keyClick(rig.canvas(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(rig.settle());
    QVERIFY(rig.editing()->history().undoEntries().isEmpty());
    QVERIFY2(rig.log().contains(QStringLiteral("[系] 撤销覆盖了之后的其他修改（fixture）")), qPrintable(rig.log().join('\n')));
}

void TestEditingStandIn::undoAndRedoShowTheTimelineTheyChange()
{
    StandInRig &rig = *m_rig;
    QJsonObject copyOp{{"id", "agent-copy"}, {"type", "timeline.duplicate"}, {"timelineId", kTl}, {"name", "第二条"}};
    const QJsonObject copied = rig.server()->ops({copyOp}, QStringLiteral("agent")).value(0);
    QVERIFY(copied.value("ok").toBool());
    const QString copyId = copied.value("timelineId").toString();
    // The server's reply can arrive before the client has loaded the copy, so this polls for up to
    // 30 seconds until the session knows it.
    QTRY_VERIFY_WITH_TIMEOUT(rig.session()->current() && rig.session()->current()->timelines.contains(copyId), 30000);

    const QList<ClipSpecDto> pre = rig.clips();
    rig.canvas()->clearSelection();
    rig.canvas()->setPlayhead(1.5, false);
    QTest::keyClick(rig.canvas(), Qt::Key_S);
    QVERIFY(rig.settle());
    const QList<ClipSpecDto> post = rig.clips();
    QListWidget *list = rig.app()->window()->timelineList();
    // Gives an empty id unless exactly one row is selected, so no selection or several also fail
    // the comparisons.
    const auto viewed = [list] {
        const QList<QListWidgetItem *> selected = list->selectedItems();
        return selected.size() == 1 ? selected.first()->data(Qt::UserRole).toString() : QString();
    };

    rig.app()->presentation()->selectTimeline(copyId);
    QCOMPARE(viewed(), copyId);
    QTest::keyClick(rig.canvas(), Qt::Key_Z, Qt::ControlModifier);
    // These checks stand before settle() on purpose: the view has to switch back on the key press
    // itself, not once the restored clips arrive.
    QCOMPARE(rig.session()->currentTimelineId(), kTl);
    QCOMPARE(viewed(), kTl);
    QCOMPARE(rig.canvas()->timelineId(), kTl);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), fullClipText(pre));
    // The copy was made before the split, so it must still match pre.
    QCOMPARE(fullClipText(rig.clips(copyId)), fullClipText(pre));
    QCOMPARE(rig.log().last(), QStringLiteral("[系] 已撤销：分割（fixture）"));

    rig.app()->presentation()->selectTimeline(copyId);
    QTest::keyClick(rig.canvas(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(viewed(), kTl);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), fullClipText(post));
    QCOMPARE(rig.log().last(), QStringLiteral("[系] 已重做：分割（fixture）"));
}

void TestEditingStandIn::pastedPairLandsLinkedAndInSync()
{
    StandInRig &rig = *m_rig;
    TimelineCanvas *canvas = rig.canvas();
    // Copy the pair A/aA of the main track and paste it with the playhead inside B.
    canvas->selectClips({QStringLiteral("A"), QStringLiteral("aA")}, QStringLiteral("A"));
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    canvas->clearSelection();
    canvas->setPlayhead(3, false);
    QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(rig.settle());

    const QList<ClipSpecDto> clips = rig.clips();
    QHash<QString, ClipSpecDto> byId;
    QList<ClipSpecDto> added;
    for (const ClipSpecDto &c : clips) {
        byId.insert(c.id.toString(), c);
        // Finds the pasted clips without knowing their new ids: they share the source, last two
        // seconds and are not the originals.
        if (c.id != QLatin1String("A") && c.id != QLatin1String("aA") && c.sourceId == QLatin1String("m1")
            && c.tlDur == secondsToTicks(2))
            added.append(c);
    }
    QCOMPARE(added.size(), 2);
    // The two clips may come in either order, so the kind decides which is which.
    const ClipSpecDto picture = added.at(0).kind == QLatin1String("video") ? added.at(0) : added.at(1);
    const ClipSpecDto sound = added.at(0).kind == QLatin1String("video") ? added.at(1) : added.at(0);
    // Each end must name the other; a pasted clip still linked to A or aA would fail here.
    QCOMPARE(picture.linkId, sound.id);
    QCOMPARE(sound.linkId, picture.id);
    QCOMPARE(picture.tlStart, sound.tlStart);
    // Every linked pair keeps its sync.
    for (const ClipSpecDto &c : clips) {
        if (!c.linkId.isEmpty())
            QVERIFY2(byId.value(c.linkId.toString()).tlStart == c.tlStart, qPrintable(c.id.toString()));
    }
    QCOMPARE(rig.editing()->history().undoEntries().last().label, QStringLiteral("粘贴"));
}

void TestEditingStandIn::fiftyFirstStepDropsOldest()
{
    StandInRig &rig = *m_rig;
    // Q sits alone on v1 from 4 s; each move takes it one second further.
    for (int i = 0; i <= 50; ++i) {
        // Runs 51 times with targets from 10 s to 60 s, one step more than the history keeps, so
        // the step labelled with 0 is the one to go.
        rig.editing()->execOp(moveOp(QStringLiteral("Q"), 10 + i), QStringLiteral("move %1").arg(i), kTl);
        QVERIFY(rig.settle());
    }
    const QList<UndoEntry> &entries = rig.editing()->history().undoEntries();
    QCOMPARE(entries.size(), 50);
    QCOMPARE(entries.first().label, QStringLiteral("move 1"));
    QCOMPARE(entries.last().label, QStringLiteral("move 50"));

    for (int i = 0; i < 50; ++i)
        rig.editing()->undo();
    QVERIFY(rig.settle());
    // The first move has no step left: undoing everything ends right after it.
    for (const ClipSpecDto &c : rig.clips()) {
        // The oldest kept step moved Q from 10 s to 11 s, so undoing it gives 10 s and not Q's
        // first position.
        if (c.id == QLatin1String("Q"))
            QCOMPARE(c.tlStart, secondsToTicks(10));
    }
}

void TestEditingStandIn::quickUndosAndRedosWithKeys()
{
    StandInRig &rig = *m_rig;
    TimelineCanvas *canvas = rig.canvas();
    // Index n holds the text after n splits, from 0 for the untouched timeline to 4.
    QList<QString> states{fullClipText(rig.clips())};
    for (const double sec : {1.5, 4.5, 0.5, 3.2}) {
        canvas->clearSelection();
        canvas->setPlayhead(sec, false);
        QTest::keyClick(canvas, Qt::Key_S);
        QVERIFY(rig.settle());
        states << fullClipText(rig.clips());
    }
    // Shows that each of the four positions gave a step; the numbers of key presses below rely on
    // it.
    QCOMPARE(rig.editing()->history().undoEntries().size(), 4);

    // Keys pressed faster than snapshots come back: each restore builds on the one before.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), states.first());
    // Three of four redos stop at index 3, so the middle of the stack is checked before the last
    // redo reaches index 4.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(canvas, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), states.at(3));
    QTest::keyClick(canvas, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(rig.settle());
    QCOMPARE(fullClipText(rig.clips()), states.at(4));
    // Nobody else touched the timeline: no undo claims to overwrite a later change.
    for (const QString &line : rig.log())
        QVERIFY2(line != QStringLiteral("[系] 撤销覆盖了之后的其他修改（fixture）"), qPrintable(line));
}

void TestEditingStandIn::randomEditsUndoneEndAtStart()
{
    StandInRig &rig = *m_rig;
    // A given seed repeats an earlier run, otherwise a fresh one is drawn. Adding or reordering
    // draws from rng gives the same seed a different run.
    const quint32 seed = qEnvironmentVariableIsSet("ZELKOR_PROPERTY_SEED")
        ? qgetenv("ZELKOR_PROPERTY_SEED").toUInt()
        : QRandomGenerator::global()->generate();
    QRandomGenerator rng(seed);
    EditingController *editing = rig.editing();
    const auto state = [&rig] { return fullClipText(rig.clips()); };
    int action = 0;
    // Captures by reference, so a message carries the action count at the moment of the failure.
    const auto where = [&] {
        return QByteArray("seed ") + QByteArray::number(seed) + " (rerun with ZELKOR_PROPERTY_SEED), action "
            + QByteArray::number(action);
    };

    // The steps as the test sees them: the full clip text before and after each recorded edit.
    struct Step {
        QString before;
        QString after;
    };
    // Both lists are stacks with the newest step last; a step passes from one to the other on undo
    // and redo.
    QList<Step> undoModel;
    QList<Step> redoModel;

    // Also serves as the paste source, so a paste has clips to draw from even after the timeline
    // was emptied.
    const QList<ClipSpecDto> start = rig.clips();
    int edits = 0;
    // Only edits count towards the 220; undos and redos raise action alone.
    for (; edits < 220; ++action) {
        // Rolls 0 to 5 edit, 6 and 7 undo, 8 and 9 redo. At 45 steps every roll becomes an undo,
        // so a redo cannot take the model past 45 either.
        const int roll = int(rng.bounded(10));
        // Stay below the step limit so that undoing everything can reach the start.
        if (undoModel.size() >= 45 || (roll >= 6 && roll < 8)) {
            const QString before = state();
            editing->undo();
            QVERIFY2(rig.settle(), where().constData());
            if (undoModel.isEmpty()) {
                QVERIFY2(state() == before, where().constData());
            } else {
                const Step step = undoModel.takeLast();
                // The timeline must still be as the step left it, which catches a change that
                // slipped in between two actions.
                QVERIFY2(before == step.after, where().constData());
                QVERIFY2(state() == step.before, qPrintable(where() + "\nwant:\n" + step.before + "\ngot:\n" + state()));
                redoModel.append(step);
            }
        } else if (roll >= 8) {
            const QString before = state();
            editing->redo();
            QVERIFY2(rig.settle(), where().constData());
            if (redoModel.isEmpty()) {
                QVERIFY2(state() == before, where().constData());
            } else {
                const Step step = redoModel.takeLast();
                QVERIFY2(state() == step.after, qPrintable(where() + "\nwant:\n" + step.after + "\ngot:\n" + state()));
                undoModel.append(step);
            }
        } else {
            QString label;
            const QString before = state();
            editing->execOps(randomEdit(rng, rig.clips(), start, &label), label, kTl);
            ++edits;
            QVERIFY2(rig.settle(), where().constData());
            const QString after = state();
            // Every edit that changed the timeline is a step; one that changed nothing is none.
            if (after != before) {
                undoModel.append({before, after});
                // A new edit drops the undone steps, while an edit without effect leaves them
                // ready for redo.
                redoModel.clear();
            }
        }
        // Comparing sizes after each action ties a missing or surplus step to the action that
        // caused it.
        QVERIFY2(editing->history().undoEntries().size() == undoModel.size(),
                 qPrintable(where() + " undo entries " + QByteArray::number(editing->history().undoEntries().size())
                            + ", expected " + QByteArray::number(undoModel.size())));
        QVERIFY2(editing->history().redoEntries().size() == redoModel.size(), where().constData());
    }
    const qsizetype depth = undoModel.size();
    // Sends the undos without waiting in between; the loop ends only because undo() takes its
    // entry off the list by the time it returns.
    while (!editing->history().undoEntries().isEmpty())
        editing->undo();
    QVERIFY2(rig.settle(), where().constData());

    const QList<ClipSpecDto> end = rig.clips();
    QVERIFY2(sameClipLists(start, end), where().constData());
    QVERIFY2(fullClipText(start) == fullClipText(end),
             qPrintable(where() + "\nstart:\n" + fullClipText(start) + "\nend:\n" + fullClipText(end)));
    qInfo("seed %u: %d actions, %d edits, %lld steps undone at the end", seed, action, edits,
          static_cast<long long>(depth));
}

// QTEST_MAIN creates the application object that the widgets need, and the moc file is included
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestEditingStandIn)
#include "tst_editingstandin.moc"
