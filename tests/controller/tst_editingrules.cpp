/*
 * Checks the rules behind timeline editing without opening a window: how clip lists compare, when
 * an edit becomes an undo step, and which operations a selection and playhead give for split,
 * delete, copy, paste and link. The history tests drive an UndoHistory by hand: startEdit and
 * editSent, then editReplied, then snapshotKnown if the reply came too early. Hand-built
 * workspaces serve as its snapshots, told apart by their revision. The operation tests lay out one
 * small fixture timeline as lanes and compare the results as short strings. Tests share no history
 * or workspace, so their order does not matter.
 */
#include "controller/cliplists.h"
#include "controller/editcommandrules.h"
#include "controller/edittexts.h"
#include "controller/undohistory.h"
#include "editfixture.h"
#include "timeline/canvaslane.h"

#include <QTest>

#include <functional>

using namespace zelkor;
using namespace zelkor::editfx;

namespace {

// The rows of one viewed timeline, as the canvas lays them out.
struct ViewedLanes {
    // Must stay declared before list: members are initialised in declaration order, and list is
    // bound to what layout.lanes() returns.
    CanvasLayout layout;
    // A reference, so a copy of this struct would still point at the lanes of the object it was
    // copied from. Keep it as a local and pass list on.
    const QList<CanvasLane *> &list;
    ViewedLanes(const WorkspaceDto &ws, const QString &timelineId)
        : layout(buildCanvasLanes(ws, timelineId, QString())), list(layout.lanes()) {}
};

// v1: a 0-4, b 4-8; a1 (audio, linked to a) 0-4; a2 (audio, unlinked) 2-6.
WorkspaceDto editWorkspace()
{
    // clip() takes a start and a length in seconds, so a2 with 2, 4 ends at 6. The link is written
    // on both sides, a naming a1 and a1 naming a. Many expected strings below depend on these
    // times and on the track order.
    return workspaceWith({timeline(QStringLiteral("t1"),
        {track(QStringLiteral("v1"), QStringLiteral("video"),
               {clip(QStringLiteral("a"), 0, 4, QStringLiteral("video"), QStringLiteral("a1")),
                clip(QStringLiteral("b"), 4, 4)}),
         track(QStringLiteral("au1"), QStringLiteral("audio"),
               {clip(QStringLiteral("a1"), 0, 4, QStringLiteral("audio"), QStringLiteral("a"))}),
         track(QStringLiteral("au2"), QStringLiteral("audio"),
               {clip(QStringLiteral("a2"), 2, 4, QStringLiteral("audio"))})})});
}

// Joins the clip ids in operation order, with "-" for an operation that names no clip. One string
// then checks count, order and targets together, and an empty list gives an empty string.
QString clipIdsOf(const QList<Operation> &ops)
{
    QStringList ids;
    for (const Operation &op : ops)
        ids << op.clipId.value_or(QStringLiteral("-"));
    return ids.join(QLatin1Char(','));
}

// The timeline "t1" holding `clips` on track v1, at `revision`.
WorkspaceDto stateOf(const QList<ClipSpecDto> &clips, qint32 revision)
{
    // Only id, start, length and label are carried over. A track, kind, link or source set on the
    // given clips is dropped, so lists that differ only in those give the same timeline here.
    QList<ClipDto> dtos;
    for (const ClipSpecDto &c : clips) {
        ClipDto d;
        d.id = c.id;
        d.tlStart = c.tlStart;
        d.tlDur = c.tlDur;
        d.label = c.label;
        dtos.append(d);
    }
    return workspaceWith({timeline(QStringLiteral("t1"), {track(QStringLiteral("v1"), QStringLiteral("video"), dtos)},
                                   revision)});
}

// Every clip of t1 as last changed by the operation `opId`.
WorkspaceDto stamped(WorkspaceDto ws, const QString &opId)
{
    // ws is taken by value, so the caller's workspace keeps its old marks. It must already hold
    // t1, since operator[] would otherwise insert a blank timeline.
    TimelineDto &tl = ws.timelines[QStringLiteral("t1")];
    for (TrackDto &t : tl.tracks) {
        // A timeline without clips comes back unmarked, so after a delete of the last clip only
        // the revision can show that something changed.
        for (ClipDto &c : t.clips)
            c.opId = opId;
    }
    return ws;
}

Operation opOn(const QString &type, const QString &clipId, const QString &timelineId = QStringLiteral("t1"))
{
    // newOperation supplies the id that resultOf and stamped later use to tie a reply and a
    // snapshot to this operation.
    Operation op = newOperation(type);
    op.timelineId = timelineId;
    op.clipId = clipId;
    return op;
}

OpResultDto resultOf(const Operation &op, bool ok = true)
{
    OpResultDto r;
    // The operation's own id goes into the result, so the reply says which operation it answers.
    r.opId = op.id;
    r.ok = ok;
    r.timelineId = op.timelineId.value_or(QString());
    return r;
}

// The human moves clip c of t1, starting from `before`; the backend applies it and, when the
// reply is handled, `newest` is the newest snapshot, holding the move when its revision differs.
UndoHistory::Outcome answeredEdit(UndoHistory &h, const QString &label, const WorkspaceDto &before,
                                  const WorkspaceDto &newest)
{
    const Operation op = opOn(QStringLiteral("clip.move"), QStringLiteral("c"));
    // startEdit gets the workspace as it was before the edit, and editSent returns the key under
    // which the reply must be handed in.
    const quint64 key = h.editSent(UndoHistory::startEdit(label, QStringLiteral("t1"), {op}, &before));
    // The clips are marked even when newest has the same revision as before. The edit then still
    // ends up waiting, which waitingEditsAreBoundedAndReported relies on.
    const WorkspaceDto shown = stamped(newest, op.id);
    return h.editReplied(key, {resultOf(op)}, &shown);
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// test of the same name, which then runs once per row, so the two names must stay in step.
class TestEditingRules : public QObject {
    Q_OBJECT
private slots:
    void sameClipListsCompares_data();
    void sameClipListsCompares();
    void snapshotTimelineKeepsTrackAndClipOrder();
    void snapshotTimelineOfMissingTimelineIsEmpty();

    void editRecordsStepFromNewestSnapshot();
    void editWaitsForSnapshotThatShowsIt();
    void editThatChangesNoComparedFieldRecordsNothing();
    void fiftyFirstStepDropsOldest();
    void waitingEditsAreBoundedAndReported();
    void newStepEmptiesRedo();
    void editUndoRedoUndoEndsAtPreEditClips();
    void undoOverwritingLaterChangesIsFlaggedAndRedoBringsThemBack();
    void quickUndosAndRedosBuildOnRestoresNotYetSeen();
    void undoAndRedoOnEmptyStacksDoNothing();
    void clearEmptiesEverything();

    void splitTargets_data();
    void splitTargets();
    void splitOperationFields();
    void deleteTargets_data();
    void deleteTargets();
    void copyCountsOnlyLaidOutClips();
    void copyWithoutPrimaryKeepsClipboard();
    void pasteKeepsDistancesFromPlayhead();
    void pasteLinksCopiedPairs_data();
    void pasteLinksCopiedPairs();
    void pasteWithoutClipboardOrTimelineSendsNothing();
    void linkTogglesByLinkState();
    void cutTarget_data();
    void cutTarget();
    void endOfTimeline();
};

// Each row changes one field of one clip. Placement, identity, kind and link count as a
// difference, while label, color, sourceId and speed do not. This decides what undo records: an
// edit that touches only ignored fields leaves no step.
void TestEditingRules::sameClipListsCompares_data()
{
    QTest::addColumn<std::function<void(ClipSpecDto &)>>("change");
    QTest::addColumn<bool>("same");
    using F = std::function<void(ClipSpecDto &)>;
    // The wrapper F is needed because a table cell must have exactly the column's type, and a bare
    // lambda has a type of its own.
    QTest::addRow("nothing changed") << F([](ClipSpecDto &) {}) << true;
    QTest::addRow("id") << F([](ClipSpecDto &c) { c.id = c.id.toString() + u'x'; }) << false;
    QTest::addRow("trackId") << F([](ClipSpecDto &c) { c.trackId = QStringLiteral("v9"); }) << false;
    // One tick is the smallest possible shift, so times are compared exactly, with no tolerance.
    QTest::addRow("tlStart by one tick") << F([](ClipSpecDto &c) { c.tlStart += 1; }) << false;
    QTest::addRow("tlDur") << F([](ClipSpecDto &c) { c.tlDur += 1; }) << false;
    QTest::addRow("srcStart") << F([](ClipSpecDto &c) { c.srcStart += 1; }) << false;
    QTest::addRow("linkId") << F([](ClipSpecDto &c) { c.linkId = QStringLiteral("z"); }) << false;
    QTest::addRow("kind") << F([](ClipSpecDto &c) { c.kind = QStringLiteral("audio"); }) << false;
    QTest::addRow("label ignored") << F([](ClipSpecDto &c) { c.label = QStringLiteral("new"); }) << true;
    QTest::addRow("color ignored") << F([](ClipSpecDto &c) { c.color = QStringLiteral("#ff0000"); }) << true;
    QTest::addRow("sourceId ignored") << F([](ClipSpecDto &c) { c.sourceId = QStringLiteral("m9"); }) << true;
    QTest::addRow("speed ignored") << F([](ClipSpecDto &c) { c.speed = 2.0; }) << true;
}

void TestEditingRules::sameClipListsCompares()
{
    QFETCH(std::function<void(ClipSpecDto &)>, change);
    QFETCH(bool, same);
    const QList<ClipSpecDto> a = {clipAt(QStringLiteral("c1"), 0, 2), clipAt(QStringLiteral("c2"), 2, 3)};
    QList<ClipSpecDto> b = a;
    // Changes the second clip, so a comparison that stopped after the first would fail the rows
    // that expect a difference.
    change(b[1]);
    // Compared both ways round, because the answer must not depend on which list comes first.
    QCOMPARE(sameClipLists(a, b), same);
    QCOMPARE(sameClipLists(b, a), same);
}

void TestEditingRules::snapshotTimelineKeepsTrackAndClipOrder()
{
    const WorkspaceDto ws = editWorkspace();
    const QList<ClipSpecDto> clips = snapshotTimeline(&ws, QStringLiteral("t1"));
    // The text reads id@start+length in seconds. Tracks come in timeline order and clips in track
    // order, so both clips of v1 precede a1 and a2.
    QCOMPARE(describe(clips), QStringLiteral("a@0+4 b@4+4 a1@0+4 a2@2+4"));
    QCOMPARE(clips.at(2).trackId, QStringLiteral("au1"));
    QCOMPARE(clips.at(2).kind, QStringLiteral("audio"));
    QCOMPARE(clips.at(2).linkId, QStringLiteral("a"));
    QCOMPARE(clips.at(0).sourceId, QStringLiteral("m1"));

    QVERIFY(sameClipLists({}, {}));
    QVERIFY(!sameClipLists(clips, clips.mid(1)));
    // The same clips in another order count as different. Snapshots must therefore list clips in a
    // stable order, or an untouched timeline would look edited.
    QList<ClipSpecDto> swapped = clips;
    swapped.swapItemsAt(0, 1);
    QVERIFY(!sameClipLists(clips, swapped));
}

void TestEditingRules::snapshotTimelineOfMissingTimelineIsEmpty()
{
    const WorkspaceDto ws = editWorkspace();
    // An unknown timeline, an empty id and a null workspace all give an empty list, so the result
    // alone cannot tell them from a timeline that has no clips.
    QVERIFY(snapshotTimeline(&ws, QStringLiteral("nope")).isEmpty());
    QVERIFY(snapshotTimeline(&ws, QString()).isEmpty());
    QVERIFY(snapshotTimeline(nullptr, QStringLiteral("t1")).isEmpty());
}

void TestEditingRules::editRecordsStepFromNewestSnapshot()
{
    const WorkspaceDto before = stateOf({clipAt(QStringLiteral("c"), 0, 4)}, 1);
    const WorkspaceDto after = stateOf({clipAt(QStringLiteral("c"), 1, 4)}, 2);
    UndoHistory h;
    // The snapshot at hand when the reply arrives already has revision 2 against 1 before, so the
    // step is recorded at once without waiting.
    QCOMPARE(answeredEdit(h, QStringLiteral("分割"), before, after), UndoHistory::Outcome::Recorded);
    QCOMPARE(h.undoEntries().size(), 1);
    const UndoEntry &e = h.undoEntries().first();
    QCOMPARE(e.timelineId, QStringLiteral("t1"));
    QCOMPARE(e.label, QStringLiteral("分割"));
    // restoreClips is what an undo sends back, here c at 0. otherClips is the state the edit left,
    // c at 1, against which a later undo can see whether anything else has changed.
    QCOMPARE(describe(e.restoreClips), QStringLiteral("c@0+4"));
    QCOMPARE(describe(e.otherClips), QStringLiteral("c@1+4"));
    QVERIFY(h.waitingEdits().isEmpty());
}

void TestEditingRules::editWaitsForSnapshotThatShowsIt()
{
    const WorkspaceDto before = stateOf({clipAt(QStringLiteral("c"), 0, 4)}, 1);
    UndoHistory h;
    const Operation del = opOn(QStringLiteral("clip.delete"), QStringLiteral("c"));
    // The workspace passed here fixes the revision that a later snapshot of t1 has to differ from.
    const quint64 key = h.editSent(UndoHistory::startEdit(QStringLiteral("删除"), QStringLiteral("t1"), {del}, &before));
    // The reply came before the changed snapshot.
    QCOMPARE(h.editReplied(key, {resultOf(del)}, &before), UndoHistory::Outcome::Waiting);
    QVERIFY(h.undoEntries().isEmpty());
    // A snapshot of another timeline or of the same revision leaves it waiting.
    WorkspaceDto other = before;
    // Adding t2 makes the workspace differ while t1 keeps revision 1, so the wait is judged by the
    // edited timeline and not by the workspace as a whole.
    other.timelines.insert(QStringLiteral("t2"), timeline(QStringLiteral("t2"), {}));
    QCOMPARE(h.snapshotKnown(other), 0);
    QCOMPARE(h.waitingEdits().size(), 1);
    // The snapshot with the edit completes the step.
    QCOMPARE(h.snapshotKnown(stateOf({}, 2)), 1);
    QVERIFY(h.waitingEdits().isEmpty());
    QCOMPARE(h.undoEntries().size(), 1);
    QCOMPARE(describe(h.undoEntries().first().restoreClips), QStringLiteral("c@0+4"));
    QVERIFY(h.undoEntries().first().otherClips.isEmpty());
}

void TestEditingRules::editThatChangesNoComparedFieldRecordsNothing()
{
    QList<ClipSpecDto> clips = {clipAt(QStringLiteral("c"), 0, 4)};
    const WorkspaceDto before = stateOf(clips, 1);
    // The label is a field sameClipLists ignores, so revision 2 is newer than revision 1 but equal
    // in every compared field.
    clips[0].label = QStringLiteral("renamed");
    const WorkspaceDto relabelled = stateOf(clips, 2);

    UndoHistory h;
    QCOMPARE(answeredEdit(h, QStringLiteral("画布操作"), before, relabelled), UndoHistory::Outcome::Unchanged);
    const Operation op = opOn(QStringLiteral("clip.move"), QStringLiteral("c"));
    const quint64 key = h.editSent(UndoHistory::startEdit(QStringLiteral("画布操作"), QStringLiteral("t1"), {op}, &before));
    QCOMPARE(h.editReplied(key, {resultOf(op)}, &before), UndoHistory::Outcome::Waiting);
    // Same edit by the other route, waiting first. The return value counts recorded steps, not
    // settled edits: it is 0 although the edit has left the waiting list.
    QCOMPARE(h.snapshotKnown(stamped(relabelled, op.id)), 0);
    QVERIFY(h.waitingEdits().isEmpty());
    QVERIFY(h.undoEntries().isEmpty());

    // An edit without a timeline (group view) never records.
    const Operation groupDelete = opOn(QStringLiteral("clip.delete"), QStringLiteral("c"));
    const quint64 groupKey = h.editSent(UndoHistory::startEdit(QStringLiteral("删除"), QString(), {groupDelete}, &before));
    // The clip really is gone at a newer revision, which would record a step if the edit named t1.
    // Only the empty timeline id prevents it.
    const WorkspaceDto emptied = stateOf({}, 2);
    QCOMPARE(h.editReplied(groupKey, {resultOf(groupDelete)}, &emptied), UndoHistory::Outcome::Unchanged);
    QVERIFY(h.undoEntries().isEmpty());
}

void TestEditingRules::fiftyFirstStepDropsOldest()
{
    UndoHistory h;
    // Runs 51 edits, labelled 0 to 50. Edit i moves c from i to i + 1 and raises the revision from
    // i + 1 to i + 2, so each one is a real change and is recorded.
    for (int i = 0; i <= 50; ++i) {
        const WorkspaceDto before = stateOf({clipAt(QStringLiteral("c"), i, 1)}, i + 1);
        const WorkspaceDto after = stateOf({clipAt(QStringLiteral("c"), i + 1, 1)}, i + 2);
        answeredEdit(h, QString::number(i), before, after);
    }
    QCOMPARE(h.undoEntries().size(), UndoHistory::kMaxUndo);
    // Step "0" was pushed out, leaving "1" to "50", which is 50 steps. These labels are tied to
    // the present kMaxUndo and must change with it.
    QCOMPARE(h.undoEntries().first().label, QStringLiteral("1"));
    QCOMPARE(h.undoEntries().last().label, QStringLiteral("50"));
}

void TestEditingRules::waitingEditsAreBoundedAndReported()
{
    const WorkspaceDto ws = stateOf({clipAt(QStringLiteral("c"), 0, 4)}, 1);
    UndoHistory h;
    // Each edit gets the same workspace before and after, so none can finish. The loop runs
    // kMaxWaiting + 1 times, one more than fits, which pushes out the oldest edit, "0".
    for (int i = 0; i <= UndoHistory::kMaxWaiting; ++i)
        answeredEdit(h, QString::number(i), ws, ws);
    QCOMPARE(h.waitingEdits().size(), UndoHistory::kMaxWaiting);
    const QList<EditInFlight> dropped = h.takeDropped();
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.first().label, QStringLiteral("0"));
    // takeDropped hands over each dropped edit once; the first call has emptied the list.
    QVERIFY(h.takeDropped().isEmpty());
}

void TestEditingRules::newStepEmptiesRedo()
{
    const WorkspaceDto s0 = stateOf({clipAt(QStringLiteral("c"), 0, 4)}, 1);
    const WorkspaceDto s1 = stateOf({clipAt(QStringLiteral("c"), 1, 4)}, 2);
    // Has the clips of s0 at a newer revision, which is how the timeline looks once the undo of e1
    // has been applied.
    const WorkspaceDto s2 = stateOf({clipAt(QStringLiteral("c"), 0, 4)}, 3);
    const WorkspaceDto s3 = stateOf({clipAt(QStringLiteral("c"), 2, 4)}, 4);
    UndoHistory h;
    answeredEdit(h, QStringLiteral("e1"), s0, s1);
    QVERIFY(h.undo(&s1));
    QCOMPARE(h.redoEntries().size(), 1);
    // Moves c from 0 to 2. The pending redo of e1 would put c at 1, a state that no longer follows
    // from this one, so recording e2 discards it.
    answeredEdit(h, QStringLiteral("e2"), s2, s3);
    QVERIFY(h.redoEntries().isEmpty());
    QVERIFY(!h.redo(&s3));
}

void TestEditingRules::editUndoRedoUndoEndsAtPreEditClips()
{
    const QList<ClipSpecDto> pre = {clipAt(QStringLiteral("c"), 0, 4)};
    // A split at 2 seconds: c is shortened to 0-2 and d covers 2-4. The four snapshots switch
    // between the two lists with a rising revision, as edit, undo and redo would leave them.
    const QList<ClipSpecDto> post = {clipAt(QStringLiteral("c"), 0, 2), clipAt(QStringLiteral("d"), 2, 2)};
    const WorkspaceDto s1 = stateOf(pre, 1), s2 = stateOf(post, 2), s3 = stateOf(pre, 3),
                       s4 = stateOf(post, 4);
    UndoHistory h;
    answeredEdit(h, QStringLiteral("分割"), s1, s2);

    // undo only returns the request. Nothing is sent here, so the test plays the effect by passing
    // the next snapshot to the following call.
    const std::optional<RestoreRequest> u1 = h.undo(&s2);
    QVERIFY(u1);
    QCOMPARE(describe(u1->clips), describe(pre));
    // s2 holds exactly the clips the edit left, so restoring overwrites nothing that came later.
    QVERIFY(!u1->overwritesLaterChanges);

    const std::optional<RestoreRequest> r = h.redo(&s3);
    QVERIFY(r);
    QCOMPARE(describe(r->clips), describe(post));
    QVERIFY(!r->overwritesLaterChanges);

    const std::optional<RestoreRequest> u2 = h.undo(&s4);
    QVERIFY(u2);
    QCOMPARE(describe(u2->clips), describe(pre));
    QCOMPARE(u2->label, QStringLiteral("分割"));
    QVERIFY(h.undoEntries().isEmpty());
}

void TestEditingRules::undoOverwritingLaterChangesIsFlaggedAndRedoBringsThemBack()
{
    const QList<ClipSpecDto> pre = {clipAt(QStringLiteral("c"), 0, 4)};
    const QList<ClipSpecDto> post = {clipAt(QStringLiteral("c"), 1, 4)};
    // The edited state plus clip n at 6-7, a change made after the edit that the history never
    // recorded.
    const QList<ClipSpecDto> agent = {clipAt(QStringLiteral("c"), 1, 4), clipAt(QStringLiteral("n"), 6, 1)};
    const WorkspaceDto s1 = stateOf(pre, 1), s2 = stateOf(post, 2), s3 = stateOf(agent, 3),
                       s4 = stateOf(pre, 4), s5 = stateOf(agent, 5), s6 = stateOf({}, 6);
    UndoHistory h;
    answeredEdit(h, QStringLiteral("画布操作"), s1, s2);

    const std::optional<RestoreRequest> u = h.undo(&s3);
    QVERIFY(u);
    // s3 contains n, which the recorded step does not, so the undo still goes ahead but reports
    // that it will remove a later change.
    QVERIFY(u->overwritesLaterChanges);
    QCOMPARE(describe(u->clips), describe(pre));

    const std::optional<RestoreRequest> r = h.redo(&s4);
    QVERIFY(r);
    QVERIFY(!r->overwritesLaterChanges);
    // The redo brings back n as well, because undo saves the clips it found in s3 and not the ones
    // recorded with the edit.
    QCOMPARE(describe(r->clips), describe(agent));

    // Someone changed the timeline between undo and redo: the redo overwrites that too.
    QVERIFY(h.undo(&s5));
    // The redo expected the clips of pre and finds an empty timeline, hence the flag.
    const std::optional<RestoreRequest> r2 = h.redo(&s6);
    QVERIFY(r2);
    QVERIFY(r2->overwritesLaterChanges);
    // The redo also saved what it found, here no clips, so undoing it would lead back to the empty
    // timeline of s6.
    QVERIFY(h.undoEntries().last().restoreClips.isEmpty());
}

void TestEditingRules::quickUndosAndRedosBuildOnRestoresNotYetSeen()
{
    QList<WorkspaceDto> s;
    // Snapshot i has c at i seconds and revision i + 1, so the three edits below move c from 0 to
    // 1, 2 and 3.
    for (int i = 0; i < 4; ++i)
        s << stateOf({clipAt(QStringLiteral("c"), i, 4)}, i + 1);
    UndoHistory h;
    for (int i = 0; i < 3; ++i)
        answeredEdit(h, QString::number(i), s[i], s[i + 1]);

    // Three undos before any snapshot comes back: each starts from what the one before sent.
    for (int i = 3; i > 0; --i) {
        // The snapshot stays s[3] throughout. The second undo still builds on c at 2 and the third
        // on c at 1, as the redo entries checked below show.
        const std::optional<RestoreRequest> u = h.undo(&s[3]);
        QVERIFY(u);
        QVERIFY(!u->overwritesLaterChanges);
        QCOMPARE(describe(u->clips), describe(snapshotTimeline(&s[i - 1], QStringLiteral("t1"))));
        QCOMPARE(describe(h.redoEntries().last().restoreClips), describe(snapshotTimeline(&s[i], QStringLiteral("t1"))));
        // Needed in every round: it tells the history which clips are on their way. Without it the
        // next undo would compare its step with the old s[3] and flag a change nobody made.
        h.restoreSent(QStringLiteral("t1"), u->clips);
    }
    QVERIFY(h.restoresUnsettled());
    // Being accepted is not enough to settle the restores, since s[3] still shows c at 3 and not
    // the 0 sent last.
    for (int i = 0; i < 3; ++i)
        h.restoreAnswered(QStringLiteral("t1"), true, &s[3]);
    QVERIFY(h.restoresUnsettled());
    // The snapshot with the last restore ends the wait; redos start from it again.
    const WorkspaceDto back = stateOf({clipAt(QStringLiteral("c"), 0, 4)}, 9);
    h.snapshotKnown(back);
    QVERIFY(!h.restoresUnsettled());
    for (int i = 1; i <= 3; ++i) {
        const std::optional<RestoreRequest> r = h.redo(&back);
        QVERIFY(r);
        QVERIFY(!r->overwritesLaterChanges);
        QCOMPARE(describe(r->clips), describe(snapshotTimeline(&s[i], QStringLiteral("t1"))));
        h.restoreSent(QStringLiteral("t1"), r->clips);
    }
    // A refused restore leaves the timeline to the snapshots.
    h.restoreAnswered(QStringLiteral("t1"), false, &back);
    QVERIFY(!h.restoresUnsettled());
    QCOMPARE(describe(h.currentClips(&back, QStringLiteral("t1"))), describe(snapshotTimeline(&back, QStringLiteral("t1"))));
}

void TestEditingRules::undoAndRedoOnEmptyStacksDoNothing()
{
    UndoHistory h;
    const WorkspaceDto ws = editWorkspace();
    QVERIFY(!h.undo(&ws));
    QVERIFY(!h.redo(&ws));
    // With nothing to undo, a null workspace is accepted too.
    QVERIFY(!h.undo(nullptr));
}

void TestEditingRules::clearEmptiesEverything()
{
    const WorkspaceDto s0 = stateOf({clipAt(QStringLiteral("c"), 0, 4)}, 1);
    const WorkspaceDto s1 = stateOf({clipAt(QStringLiteral("c"), 1, 4)}, 2);
    UndoHistory h;
    answeredEdit(h, QStringLiteral("a"), s0, s1);
    // Same snapshot before and after, so "b" stays waiting. With "a" recorded and "c" moved to
    // redo by the undo below, all three lists have content before clear.
    answeredEdit(h, QStringLiteral("b"), s1, s1);
    answeredEdit(h, QStringLiteral("c"), s0, s1);
    QVERIFY(h.undo(&s1));
    h.clear();
    QVERIFY(h.undoEntries().isEmpty());
    QVERIFY(h.redoEntries().isEmpty());
    QVERIFY(h.waitingEdits().isEmpty());
    // Revision 9 without clips would complete "b" if it were still waiting, so 0 shows that it was
    // really forgotten.
    QCOMPARE(h.snapshotKnown(stateOf({}, 9)), 0);
}

// When applies is false there is no result at all. When it is true with an empty clipIds, the
// split applies but finds nothing to cut, and the two cases must stay distinct.
void TestEditingRules::splitTargets_data()
{
    QTest::addColumn<QString>("timelineId");
    QTest::addColumn<QString>("primary");
    QTest::addColumn<double>("sec");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<QString>("clipIds");
    QTest::addRow("linked pair under playhead splits the video only; unlinked audio its own")
        << "t1" << "" << 3.0 << true << "a,a2";
    // At 4.0 clip a has just ended and b just starts, so neither has material on both sides. Only
    // a2, 2-6, does.
    QTest::addRow("a clip starting at the playhead is not split") << "t1" << "" << 4.0 << true << "a2";
    QTest::addRow("a cut with nothing after it: nothing to split") << "t1" << "" << 8.0 << true << "";
    QTest::addRow("gap logs: no operation") << "t1" << "" << 9.0 << true << "";
    QTest::addRow("primary under the playhead: only it") << "t1" << "a2" << 3.0 << true << "a2";
    QTest::addRow("primary away from the playhead: what lies under it") << "t1" << "b" << 1.0 << true << "a";
    QTest::addRow("primary starting at the playhead: what else lies under it") << "t1" << "b" << 4.0 << true << "a2";
    QTest::addRow("primary away from the playhead over a gap: nothing") << "t1" << "b" << 9.0 << true << "";
    QTest::addRow("primary linked audio is split itself") << "t1" << "a1" << 1.0 << true << "a1";
    QTest::addRow("primary not laid out: what lies under the playhead") << "t1" << "gone" << 1.0 << true << "a";
    // At 25 frames a second 4.01 is frame 100.25, which rounds to 100, the start of b. So b cannot
    // be cut and a2 is taken instead. In the next row 4.03 is frame 100.75, rounds to 101 and lies
    // inside b.
    QTest::addRow("within half a frame of a clip's start is its start") << "t1@25" << "b" << 4.01 << true << "a2";
    QTest::addRow("half a frame and more inside is a frame inside") << "t1@25" << "" << 4.03 << true << "b,a2";
    QTest::addRow("group view does nothing") << "" << "" << 3.0 << false << "";
    QTest::addRow("unknown timeline does nothing") << "t9" << "" << 3.0 << false << "";
}

void TestEditingRules::splitTargets()
{
    QFETCH(QString, timelineId);
    QFETCH(QString, primary);
    QFETCH(double, sec);
    QFETCH(bool, applies);
    QFETCH(QString, clipIds);
    WorkspaceDto ws = editWorkspace();
    // "t1@25": t1 at 25 frames a second, where the backend cuts on frames.
    if (timelineId.endsWith(QLatin1String("@25"))) {
        // Removes the "@25" suffix, so that the real id t1 is used for the lookup and the call
        // below.
        timelineId.chop(3);
        ws.timelines[timelineId].fps = 25;
    }
    // The lanes are those of t1 even in the rows with an empty or unknown id, so the refusal there
    // comes from the id and not from missing lanes.
    const ViewedLanes lanes(ws, QStringLiteral("t1"));
    const auto ops = splitOperations(&ws, timelineId, lanes.list, primary, sec);
    QCOMPARE(ops.has_value(), applies);
    if (ops)
        QCOMPARE(clipIdsOf(*ops), clipIds);
}

void TestEditingRules::splitOperationFields()
{
    const WorkspaceDto ws = editWorkspace();
    const ViewedLanes lanes(ws, QStringLiteral("t1"));
    // 5.5 lies inside b, 4-8, and a2, 2-6, which gives two operations with the video clip first.
    const auto ops = splitOperations(&ws, QStringLiteral("t1"), lanes.list, QString(), 5.5);
    QVERIFY(ops && ops->size() == 2);
    const QJsonObject json = operationToJson(ops->first());
    QCOMPARE(json.value("type").toString(), QStringLiteral("clip.split"));
    QCOMPARE(json.value("timelineId").toString(), QStringLiteral("t1"));
    QCOMPARE(json.value("clipId").toString(), QStringLiteral("b"));
    QCOMPARE(json.value("start").toDouble(), 5.5);
    // Set even though b has no linked partner.
    QCOMPARE(json.value("linked").toBool(), true);
    // The exact number of keys makes the test fail if a split starts to carry another field.
    QCOMPARE(json.size(), 6);
}

void TestEditingRules::deleteTargets_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("ripple");
    QTest::addColumn<QString>("clipIds");
    QTest::addRow("linked pair: one delete, video first") << QStringList{"a", "a1"} << false << "a";
    // Whichever half of a pair is selected first gets the delete and the other is skipped: a1, a,
    // b gives a1, b.
    QTest::addRow("linked pair: one delete, audio first") << QStringList{"a1", "a", "b"} << false << "a1,b";
    QTest::addRow("missing clip skipped") << QStringList{"gone", "b"} << false << "b";
    QTest::addRow("ripple") << QStringList{"b", "a2"} << true << "b,a2";
    QTest::addRow("nothing selected") << QStringList{} << false << "";
}

void TestEditingRules::deleteTargets()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, ripple);
    QFETCH(QString, clipIds);
    const WorkspaceDto ws = editWorkspace();
    const ViewedLanes lanes(ws, QStringLiteral("t1"));
    const QList<Operation> ops = deleteOperations(lanes.list, selected, ripple);
    QCOMPARE(clipIdsOf(ops), clipIds);
    for (const Operation &op : ops) {
        QCOMPARE(op.type, QStringLiteral("clip.delete"));
        // deleteOperations is given no timeline id, so it has to take it from the lanes.
        QCOMPARE(op.timelineId.value_or(QString()), QStringLiteral("t1"));
        // Without ripple the field is left unset instead of being set to false.
        QCOMPARE(op.ripple.has_value(), ripple);
        if (ripple)
            QVERIFY(*op.ripple);
    }
}

void TestEditingRules::copyCountsOnlyLaidOutClips()
{
    const WorkspaceDto ws = editWorkspace();
    const ViewedLanes lanes(ws, QStringLiteral("t1"));
    const auto copied = copiedClips(lanes.list, QStringLiteral("b"),
                                    {QStringLiteral("b"), QStringLiteral("gone"), QStringLiteral("a1")});
    QVERIFY(copied);
    QCOMPARE(copied->size(), 2);
    QCOMPARE(describe(*copied), QStringLiteral("b@4+4 a1@0+4"));
    // The link to a is kept although a was not copied. Whether it still means a pair is decided
    // when pasting.
    QCOMPARE(copied->at(1).linkId, QStringLiteral("a"));
    QCOMPARE(copied->at(1).trackId, QStringLiteral("au1"));
    QCOMPARE(edittext::kCopied.arg(copied->size()), QStringLiteral("已复制 2 个片段"));
}

void TestEditingRules::copyWithoutPrimaryKeepsClipboard()
{
    const WorkspaceDto ws = editWorkspace();
    const ViewedLanes lanes(ws, QStringLiteral("t1"));
    // Clip b is laid out and selected, but without a primary clip that is laid out there is no
    // result. That is not an empty list, so a caller can leave the old clipboard alone.
    QVERIFY(!copiedClips(lanes.list, QString(), {QStringLiteral("b")}));
    QVERIFY(!copiedClips(lanes.list, QStringLiteral("gone"), {QStringLiteral("b")}));
}

void TestEditingRules::pasteKeepsDistancesFromPlayhead()
{
    ClipSpecDto first = clipAt(QStringLiteral("x"), 10, 2);
    first.sourceId = QStringLiteral("m1");
    first.label = QStringLiteral("开场");
    first.color = QStringLiteral("#336699");
    // Names y, but y does not name x back, so the two are not pasted as a pair.
    first.linkId = QStringLiteral("y");
    first.srcStart = secondsToTicks(1.5);
    first.speed = 2.0;
    ClipSpecDto second = clipAt(QStringLiteral("y"), 12.5, 1);
    second.trackId = QStringLiteral("au1");
    second.kind = QStringLiteral("audio");

    const QList<Operation> ops = pasteOperations({first, second}, QStringLiteral("t1"), 3.0);
    QCOMPARE(ops.size(), 2);
    QCOMPARE(*ops.at(0).start, 3.0);
    // The clips started at 10 and 12.5. With the first placed at the playhead, 3.0, the second
    // keeps its distance of 2.5 and lands at 5.5.
    QCOMPARE(*ops.at(1).start, 5.5);
    const QJsonObject json = operationToJson(ops.at(0));
    QCOMPARE(json.value("type").toString(), QStringLiteral("clip.add"));
    QCOMPARE(json.value("timelineId").toString(), QStringLiteral("t1"));
    QCOMPARE(json.value("trackId").toString(), QStringLiteral("v1"));
    QCOMPARE(json.value("sourceId").toString(), QStringLiteral("m1"));
    QCOMPARE(json.value("kind").toString(), QStringLiteral("video"));
    QCOMPARE(json.value("label").toString(), QStringLiteral("开场"));
    QCOMPARE(json.value("color").toString(), QStringLiteral("#336699"));
    QCOMPARE(json.value("dur").toDouble(), 2.0);
    QCOMPARE(json.value("srcStart").toDouble(), 1.5);
    QCOMPARE(json.value("speed").toDouble(), 2.0);
    QCOMPARE(json.value("push").toBool(), true);
    // The pasted clip is a new one, so the operation must not name the id of the clip it was
    // copied from.
    QVERIFY(!json.contains("clipId"));
    QVERIFY(!json.contains("linkTo"));
    QCOMPARE(ops.at(1).trackId.value_or(QString()), QStringLiteral("au1"));
    QCOMPARE(ops.at(1).kind.value_or(QString()), QStringLiteral("audio"));
}

void TestEditingRules::pasteLinksCopiedPairs_data()
{
    // The clipboard as "id>linkId" per clip; the "linkWith" each add gets, "-" for none.
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("linkWith");
    QTest::addRow("a pair copied whole names each other") << "x>y y>x" << "1,0";
    QTest::addRow("one half copied alone is a plain clip") << "x>y" << "-";
    // Each number is the partner's position in the list of adds, counted from 0: x at 0 names y at
    // 2, and p at 1 names q at 3. Positions are used because the adds carry no clip ids.
    QTest::addRow("two pairs interleaved") << "x>y p>q y>x q>p" << "2,3,0,1";
    // y has an empty link, so x pointing at y is not enough; both halves must name each other.
    QTest::addRow("a link one way only is no pair") << "x>y y>" << "-,-";
    QTest::addRow("an unlinked clip beside a pair") << "c> x>y y>x" << "-,2,1";
}

void TestEditingRules::pasteLinksCopiedPairs()
{
    QFETCH(QString, clipboard);
    QFETCH(QString, linkWith);
    QList<ClipSpecDto> clips;
    for (const QString &entry : clipboard.split(QLatin1Char(' '))) {
        ClipSpecDto c = clipAt(entry.section(QLatin1Char('>'), 0, 0), 2, 1);
        // Takes everything after the first ">", which is empty for entries such as "c>" and so
        // makes an unlinked clip.
        c.linkId = entry.section(QLatin1Char('>'), 1);
        clips.append(c);
    }
    QStringList got;
    for (const Operation &op : pasteOperations(clips, QStringLiteral("t1"), 0))
        got << (op.linkWith ? QString::number(*op.linkWith) : QStringLiteral("-"));
    QCOMPARE(got.join(QLatin1Char(',')), linkWith);
}

void TestEditingRules::pasteWithoutClipboardOrTimelineSendsNothing()
{
    QVERIFY(pasteOperations({}, QStringLiteral("t1"), 1).isEmpty());
    QVERIFY(pasteOperations({clipAt(QStringLiteral("x"), 1, 1)}, QString(), 1).isEmpty());
}

void TestEditingRules::linkTogglesByLinkState()
{
    const WorkspaceDto ws = editWorkspace();
    const ViewedLanes lanes(ws, QStringLiteral("t1"));
    // The clip's present link decides the operation: b has none and gets a link, while a1 is
    // linked to a and gets an unlink.
    const auto link = linkOperation(lanes.list, QStringLiteral("b"), QStringLiteral("t1"));
    QVERIFY(link);
    QCOMPARE(link->op.type, QStringLiteral("clip.link"));
    QCOMPARE(link->op.clipId.value_or(QString()), QStringLiteral("b"));
    QCOMPARE(link->op.timelineId.value_or(QString()), QStringLiteral("t1"));
    QCOMPARE(link->label, QStringLiteral("音画绑定"));
    const auto unlink = linkOperation(lanes.list, QStringLiteral("a1"), QStringLiteral("t1"));
    QVERIFY(unlink);
    QCOMPARE(unlink->op.type, QStringLiteral("clip.unlink"));
    QCOMPARE(unlink->label, QStringLiteral("解除音画绑定"));
    QVERIFY(!linkOperation(lanes.list, QString(), QStringLiteral("t1")));
    QVERIFY(!linkOperation(lanes.list, QStringLiteral("gone"), QStringLiteral("t1")));
}

void TestEditingRules::cutTarget_data()
{
    QTest::addColumn<QString>("timelineId");
    QTest::addColumn<double>("playhead");
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("expected");  // negative: no move
    // Video edges 0, 4, 4, 8 (audio a2's 2 and 6 do not count).
    QTest::addRow("up exactly on an edge goes to the one before") << "t1" << 4.0 << -1 << 0.0;
    // 4.0000005 is half a microsecond past the edge and counts as standing on it, so the jump goes
    // on to 0. In the next row, 2 microseconds past, the edge at 4 is itself the target. Without
    // this margin a rounding error could make repeated jumps stick at one edge.
    QTest::addRow("up within a microsecond of an edge") << "t1" << 4.0000005 << -1 << 0.0;
    QTest::addRow("up just past the microsecond") << "t1" << 4.000002 << -1 << 4.0;
    QTest::addRow("down exactly on an edge goes to the next") << "t1" << 4.0 << 1 << 8.0;
    QTest::addRow("down ignores audio edges") << "t1" << 1.0 << 1 << 4.0;
    QTest::addRow("up before the first edge") << "t1" << 0.0 << -1 << -1.0;
    QTest::addRow("down past the last edge") << "t1" << 8.0 << 1 << -1.0;
    QTest::addRow("no timeline") << "" << 3.0 << 1 << -1.0;
}

void TestEditingRules::cutTarget()
{
    QFETCH(QString, timelineId);
    QFETCH(double, playhead);
    QFETCH(int, direction);
    QFETCH(double, expected);
    const WorkspaceDto ws = editWorkspace();
    // The namespace is needed because inside the class the plain name finds the test method, which
    // hides the free function.
    const std::optional<double> target = zelkor::cutTarget(&ws, timelineId, playhead, direction);
    // 0.0 is a valid target, so only negative values can mean that there is no move.
    QCOMPARE(target.has_value(), expected >= 0);
    if (target)
        QCOMPARE(*target, expected);
}

void TestEditingRules::endOfTimeline()
{
    const WorkspaceDto ws = editWorkspace();
    // Clip b ends last, at 4 + 4 = 8, after a2 at 6. The fallback of -1 makes a missing value fail
    // the comparison.
    QCOMPARE(timelineEnd(&ws, QStringLiteral("t1")).value_or(-1), 8.0);
    QVERIFY(!timelineEnd(&ws, QString()));
    QVERIFY(!timelineEnd(nullptr, QStringLiteral("t1")));
}

// Starts a QCoreApplication, so the tests can run on a machine without a display.
QTEST_GUILESS_MAIN(TestEditingRules)
#include "tst_editingrules.moc"
