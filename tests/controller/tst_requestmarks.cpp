/*
 * Checks how a sent edit is matched with the workspace snapshots that come in, first on the
 * request marks alone and then through UndoHistory. The marks are tested from a table: a row gives
 * operations, the refused ones, a snapshot builder and whether the reply is in, and one short body
 * turns that into an answer to compare. The history tests play a sequence by hand, startEdit,
 * editSent, editReplied and snapshotKnown in varying order, and then look at the recorded entries.
 * Operations are created before the snapshots that show them, because their ids are written onto
 * the clips. The tests share no state and start from the same two-clip workspace.
 */
#include "controller/cliplists.h"
#include "controller/requestmarks.h"
#include "controller/undohistory.h"
#include "editfixture.h"

#include <QTest>

#include <functional>

using namespace zelkor;
using namespace zelkor::editfx;

namespace {

const QString kT1 = QStringLiteral("t1");

// t1 at revision 1: v1 holds c 0-4 and d 4-8, both last changed by nobody.
WorkspaceDto base()
{
    // The two numbers of a clip are start and length, not start and end: d is (4, 4) and so covers
    // 4-8.
    return workspaceWith({timeline(kT1, {track(QStringLiteral("v1"), QStringLiteral("video"),
                                               {clip(QStringLiteral("c"), 0, 4), clip(QStringLiteral("d"), 4, 4)})})});
}

// Returns a pointer into ws itself, so a write through it changes that workspace. It holds only
// until the clip lists change, and is null when no track of t1 has the id.
ClipDto *clipIn(WorkspaceDto &ws, const QString &id)
{
    for (TrackDto &t : ws.timelines[kT1].tracks) {
        for (ClipDto &c : t.clips) {
            if (c.id == id)
                return &c;
        }
    }
    return nullptr;
}

// The clip moved by `by` seconds, as the operation `opId` leaves it.
WorkspaceDto &moved(WorkspaceDto &ws, const QString &clipId, const QString &opId, double by = 1)
{
    // The clip has to exist in t1, since the pointer is used straight away.
    ClipDto *c = clipIn(ws, clipId);
    c->tlStart += secondsToTicks(by);
    // This id is the mark by which a snapshot shows whose operation last changed the clip. A
    // second call on the same clip replaces it, which is how the tests let an agent hide an own
    // move.
    c->opId = opId;
    // The revision is left as it was; wrap the call in atRevision to make the change count as a
    // newer state.
    return ws;
}

// A removed clip takes its operation id with it, so the snapshot tells that the clip is gone but
// not who removed it.
WorkspaceDto &removed(WorkspaceDto &ws, const QString &clipId)
{
    for (TrackDto &t : ws.timelines[kT1].tracks)
        t.clips.removeIf([&](const ClipDto &c) { return c.id == clipId; });
    return ws;
}

WorkspaceDto &atRevision(WorkspaceDto &ws, qint32 revision)
{
    // Sets the number outright instead of adding one, so a test can also jump over revisions it
    // never shows.
    ws.timelines[kT1].revision = revision;
    return ws;
}

Operation opOn(const QString &type, const QString &clipId, const QString &timelineId = kT1)
{
    Operation op = newOperation(type);
    op.timelineId = timelineId;
    op.clipId = clipId;
    return op;
}

// Builds the reply to a request, one result per operation in the same order and matched by id. The
// refused list holds positions in ops, not ids: with two operations and {1}, the first is ok and
// the second is not. Left empty, everything was applied.
QList<OpResultDto> resultsOf(const QList<Operation> &ops, const QList<int> &refused = {})
{
    QList<OpResultDto> results;
    for (int i = 0; i < ops.size(); ++i) {
        OpResultDto r;
        r.opId = ops.at(i).id;
        r.ok = !refused.contains(i);
        results.append(r);
    }
    return results;
}

using Ops = QList<Operation>;
// The snapshot a row looks at, built from base() and the row's operations.
using Snapshot = std::function<WorkspaceDto(const Ops &)>;

} // namespace

// Table columns pass through Qt's metatype system, so the types used there are declared to it. The
// macro has to stand at global scope, hence after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Snapshot)
Q_DECLARE_METATYPE(zelkor::Answer)

class TestRequestMarks : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with the one of the same name without the _data suffix: it fills the
    // table, then the other runs once per row.
    void snapshotShowsOwnRequest_data();
    void snapshotShowsOwnRequest();
    void noteMakesNoClipStep();

    void noteThenAgentMoveRecordsNothing();
    void agentChangeBeforeOwnSnapshotCompletesNothing();
    void stepEndsAtFirstSnapshotShowingIt();
    void olderWaitingEditIsShownByNewerOne();
    void quickSecondEditStartsFromTheFirstOnesResult();
};

void TestRequestMarks::snapshotShowsOwnRequest_data()
{
    QTest::addColumn<Ops>("ops");
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<Snapshot>("snapshot");
    // False means the snapshot arrives ahead of the reply; the refused column then plays no part.
    QTest::addColumn<bool>("replied");
    QTest::addColumn<Answer>("answer");

    const auto move = [] { return Ops{opOn(QStringLiteral("clip.move"), QStringLiteral("c"))}; };
    const auto del = [] { return Ops{opOn(QStringLiteral("clip.delete"), QStringLiteral("c"))}; };
    const auto link = [] { return Ops{opOn(QStringLiteral("clip.link"), QStringLiteral("c"))}; };
    const auto twoLinks = [] {
        return Ops{opOn(QStringLiteral("clip.link"), QStringLiteral("c")), opOn(QStringLiteral("clip.link"), QStringLiteral("d"))};
    };
    const QString agent = QStringLiteral("agent-op");

    // c carries the request's id and the revision went from 1 to 2, so the mark alone is enough
    // and no reply is needed.
    QTest::addRow("own move: the moved clip carries its id, even before the reply")
        << move() << QList<int>{}
        << Snapshot([](const Ops &o) { WorkspaceDto ws = base(); return atRevision(moved(ws, "c", o[0].id), 2); })
        << false << Answer::Answered;
    QTest::addRow("an agent's move of another clip is not the own move")
        << move() << QList<int>{}
        << Snapshot([agent](const Ops &) { WorkspaceDto ws = base(); return atRevision(moved(ws, "d", agent), 2); })
        << true << Answer::NotYet;
    // The revision has risen to 3, yet that does not help: a move is looked for by its id on the
    // clip, not by counting revisions.
    QTest::addRow("an agent's later move of the same clip hides the own one")
        << move() << QList<int>{}
        << Snapshot([agent](const Ops &) { WorkspaceDto ws = base(); return atRevision(moved(ws, "c", agent, 2), 3); })
        << true << Answer::NotYet;
    QTest::addRow("a mark at the revision the request left from shows nothing")
        << move() << QList<int>{}
        << Snapshot([](const Ops &o) { WorkspaceDto ws = base(); return moved(ws, "c", o[0].id); })
        << true << Answer::NotYet;
    // Position 0 is the move, so only the link on d is left to be shown. Links are counted by
    // revision, and 1 + 1 = 2 is reached.
    QTest::addRow("a refused operation's mark does not count")
        << Ops{opOn(QStringLiteral("clip.move"), QStringLiteral("c")), opOn(QStringLiteral("clip.link"), QStringLiteral("d"))}
        << QList<int>{0}
        << Snapshot([](const Ops &o) { WorkspaceDto ws = base(); return atRevision(moved(ws, "c", o[0].id), 2); })
        << true << Answer::Answered;
    QTest::addRow("own delete: the clip gone shows it once the reply says it was applied")
        << del() << QList<int>{}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); return atRevision(removed(ws, "c"), 2); })
        << true << Answer::Answered;
    // The same snapshot as in the row above; only the missing reply turns the answer around.
    QTest::addRow("own delete before the reply: another writer may have removed the clip")
        << del() << QList<int>{}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); return atRevision(removed(ws, "c"), 2); })
        << false << Answer::NotYet;
    // A newer revision does not stand in for the delete: c itself has to be gone, and here it is
    // still on the track.
    QTest::addRow("an agent's delete of another clip is not the own delete")
        << del() << QList<int>{}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); return atRevision(removed(ws, "d"), 2); })
        << true << Answer::NotYet;
    QTest::addRow("a link leaves no mark: the revision counts it after the reply")
        << link() << QList<int>{}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); return atRevision(ws, 2); })
        << true << Answer::Answered;
    QTest::addRow("a link before the reply is not counted")
        << link() << QList<int>{}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); return atRevision(ws, 2); })
        << false << Answer::NotYet;
    // Starting from revision 1, two applied links need 1 + 2 = 3, and the snapshot is only at 2.
    QTest::addRow("two links need two revisions")
        << twoLinks() << QList<int>{}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); return atRevision(ws, 2); })
        << true << Answer::NotYet;
    // The refused link at position 1 drops out of the count, so 1 + 1 = 2 is enough.
    QTest::addRow("two links with one refused need one revision")
        << twoLinks() << QList<int>{1}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); return atRevision(ws, 2); })
        << true << Answer::Answered;
    // The marks are asked for t1 while the operation names t2, so even its id on c at a newer
    // revision, with the reply in, is no match.
    QTest::addRow("an operation on another timeline leaves no mark on this one")
        << Ops{opOn(QStringLiteral("clip.move"), QStringLiteral("c"), QStringLiteral("t2"))} << QList<int>{}
        << Snapshot([](const Ops &o) { WorkspaceDto ws = base(); return atRevision(moved(ws, "c", o[0].id), 2); })
        << true << Answer::NotYet;
    // Gone is kept apart from NotYet, as waiting for a further snapshot would be pointless here.
    QTest::addRow("a timeline removed meanwhile never shows the request")
        << move() << QList<int>{}
        << Snapshot([](const Ops &) { WorkspaceDto ws = base(); ws.timelines.remove(kT1); return ws; })
        << true << Answer::Gone;
}

void TestRequestMarks::snapshotShowsOwnRequest()
{
    QFETCH(Ops, ops);
    QFETCH(QList<int>, refused);
    QFETCH(Snapshot, snapshot);
    QFETCH(bool, replied);
    QFETCH(Answer, answer);
    const WorkspaceDto before = base();
    // Marks are taken against the workspace the request left from; its revision 1 is what later
    // snapshots are measured by.
    RequestMarks marks = requestMarks(ops, kT1, &before);
    // The reply narrows the marks to the operations that were applied. Without it they still cover
    // the whole request.
    if (replied)
        marks = appliedMarks(marks, resultsOf(ops, refused));
    // The builder gets the very operations the marks were made from, so the ids it writes on clips
    // can match.
    QCOMPARE(answerIn(marks, snapshot(ops), replied), answer);
}

void TestRequestMarks::noteMakesNoClipStep()
{
    const WorkspaceDto before = base();
    Operation note = newOperation(QStringLiteral("note.add"));
    note.content = QStringLiteral("看这里");
    QVERIFY(requestMarks({note}, kT1, &before).changesNoClips());
    // Nothing of a refused request changes clips either.
    const Ops move{opOn(QStringLiteral("clip.move"), QStringLiteral("c"))};
    // The counterpart to the note: a move does change clips, so the check cannot pass by answering
    // yes to everything.
    QVERIFY(!requestMarks(move, kT1, &before).changesNoClips());
    QVERIFY(appliedMarks(requestMarks(move, kT1, &before), resultsOf(move, {0})).changesNoClips());
}

void TestRequestMarks::noteThenAgentMoveRecordsNothing()
{
    UndoHistory h;
    WorkspaceDto s1 = base();
    const Ops split{opOn(QStringLiteral("clip.split"), QStringLiteral("c"))};
    const quint64 k1 = h.editSent(UndoHistory::startEdit(QStringLiteral("分割"), kT1, split, &s1));
    WorkspaceDto s2 = base();
    atRevision(moved(s2, "c", split[0].id), 2);
    // The workspace handed over with the reply already shows the split on c at revision 2, so the
    // step is recorded at once without waiting.
    QCOMPARE(h.editReplied(k1, resultsOf(split), &s2), UndoHistory::Outcome::Recorded);

    Operation note = newOperation(QStringLiteral("note.add"));
    const quint64 k2 = h.editSent(UndoHistory::startEdit(QStringLiteral("人写备注"), kT1, {note}, &s2));
    // A note changes no clips, so there is no snapshot to wait for. Were it kept waiting, the
    // agent's move below could be taken for its result.
    QCOMPARE(h.editReplied(k2, resultsOf({note}), &s2), UndoHistory::Outcome::Unchanged);
    QVERIFY(h.waitingEdits().isEmpty());

    // An agent moves d: the note takes no step from it, the split stays what Ctrl+Z undoes.
    WorkspaceDto s3 = s2;
    atRevision(moved(s3, "d", QStringLiteral("agent-op")), 3);
    // snapshotKnown returns how many waiting edits the snapshot completed.
    QCOMPARE(h.snapshotKnown(s3), 0);
    QCOMPARE(h.undoEntries().size(), 1);
    QCOMPARE(h.undoEntries().last().label, QStringLiteral("分割"));
}

void TestRequestMarks::agentChangeBeforeOwnSnapshotCompletesNothing()
{
    UndoHistory h;
    const WorkspaceDto s1 = base();
    const Ops move{opOn(QStringLiteral("clip.move"), QStringLiteral("c"))};
    const quint64 key = h.editSent(UndoHistory::startEdit(QStringLiteral("画布操作"), kT1, move, &s1));
    // The reply says the move was applied, but the workspace is still s1 without its mark, so the
    // edit has to wait.
    QCOMPARE(h.editReplied(key, resultsOf(move), &s1), UndoHistory::Outcome::Waiting);

    // The agent's change of the same timeline arrives first.
    WorkspaceDto s2 = s1;
    atRevision(moved(s2, "d", QStringLiteral("agent-op")), 2);
    // Revision 2 is newer than the one the edit left from, but the new id sits on d and not on c.
    QCOMPARE(h.snapshotKnown(s2), 0);
    QCOMPARE(h.waitingEdits().size(), 1);

    WorkspaceDto s3 = s2;
    atRevision(moved(s3, "c", move[0].id), 3);
    QCOMPARE(h.snapshotKnown(s3), 1);
    QCOMPARE(describe(h.undoEntries().last().restoreClips), describe(snapshotTimeline(&s1, kT1)));
    // The step runs from s1 to s3, the snapshot that completed it. The agent's move of d is
    // therefore part of its end state: c starts at 1 and d at 5, against 0 and 4 before.
    QCOMPARE(describe(h.undoEntries().last().otherClips), describe(snapshotTimeline(&s3, kT1)));
}

void TestRequestMarks::stepEndsAtFirstSnapshotShowingIt()
{
    UndoHistory h;
    const WorkspaceDto s1 = base();
    const Ops move{opOn(QStringLiteral("clip.move"), QStringLiteral("c"))};
    const quint64 key = h.editSent(UndoHistory::startEdit(QStringLiteral("画布操作"), kT1, move, &s1));
    // Streamed before the reply is handled: the own move, then an agent's delete.
    WorkspaceDto s2 = s1;
    atRevision(moved(s2, "c", move[0].id), 2);
    // The history has to remember this state although the reply is still out, because the step
    // must end here and not at s3.
    h.snapshotKnown(s2);
    WorkspaceDto s3 = s2;
    atRevision(removed(s3, "d"), 3);
    h.snapshotKnown(s3);
    QCOMPARE(h.editReplied(key, resultsOf(move), &s3), UndoHistory::Outcome::Recorded);
    // s3 still carries the own mark on c, so taking the workspace given with the reply would also
    // match, but would hide the agent's delete inside the step.
    QCOMPARE(describe(h.undoEntries().last().otherClips), describe(snapshotTimeline(&s2, kT1)));
    // So the undo knows it takes the agent's delete back too, and says so.
    const std::optional<RestoreRequest> undo = h.undo(&s3);
    // Stops the test when there is nothing to undo, before the optional is read below.
    QVERIFY(undo);
    QVERIFY(undo->overwritesLaterChanges);
}

void TestRequestMarks::olderWaitingEditIsShownByNewerOne()
{
    UndoHistory h;
    const WorkspaceDto s1 = base();
    const Ops first{opOn(QStringLiteral("clip.move"), QStringLiteral("c"))};
    const Ops second{opOn(QStringLiteral("clip.move"), QStringLiteral("d"))};
    const quint64 k1 = h.editSent(UndoHistory::startEdit(QStringLiteral("一"), kT1, first, &s1));
    QCOMPARE(h.editReplied(k1, resultsOf(first), &s1), UndoHistory::Outcome::Waiting);
    const quint64 k2 = h.editSent(UndoHistory::startEdit(QStringLiteral("二"), kT1, second, &s1));
    QCOMPARE(h.editReplied(k2, resultsOf(second), &s1), UndoHistory::Outcome::Waiting);
    // An agent moved c again before any snapshot went out: the first edit's mark is gone, but
    // the second left after the first was applied, so its snapshot holds both.
    WorkspaceDto s2 = s1;
    moved(s2, "c", QStringLiteral("agent-op"), 2);
    // Revision 4 is the starting 1 plus three changes: the first edit, the agent's move and the
    // second edit.
    atRevision(moved(s2, "d", second[0].id), 4);
    // One snapshot completes both edits, and the entries below must keep the order in which they
    // were sent.
    QCOMPARE(h.snapshotKnown(s2), 2);
    QVERIFY(h.waitingEdits().isEmpty());
    QCOMPARE(h.undoEntries().size(), 2);
    QCOMPARE(h.undoEntries().first().label, QStringLiteral("一"));
    QCOMPARE(h.undoEntries().last().label, QStringLiteral("二"));
}

void TestRequestMarks::quickSecondEditStartsFromTheFirstOnesResult()
{
    UndoHistory h;
    const WorkspaceDto s1 = base();
    const Ops first{opOn(QStringLiteral("clip.move"), QStringLiteral("c"))};
    const Ops second{opOn(QStringLiteral("clip.move"), QStringLiteral("d"))};
    const quint64 k1 = h.editSent(UndoHistory::startEdit(QStringLiteral("一"), kT1, first, &s1));
    QCOMPARE(h.editReplied(k1, resultsOf(first), &s1), UndoHistory::Outcome::Waiting);
    // The second leaves before the first one's snapshot is in: it starts from the same clips.
    const quint64 k2 = h.editSent(UndoHistory::startEdit(QStringLiteral("二"), kT1, second, &s1));
    WorkspaceDto s2 = s1;
    atRevision(moved(s2, "c", first[0].id), 2);
    // Only the first edit is completed: d has no mark yet and the second reply is still out.
    QCOMPARE(h.snapshotKnown(s2), 1);
    // s2 shows the first edit but not the second, so the newer revision alone does not record it.
    QCOMPARE(h.editReplied(k2, resultsOf(second), &s2), UndoHistory::Outcome::Waiting);
    WorkspaceDto s3 = s2;
    atRevision(moved(s3, "d", second[0].id), 3);
    QCOMPARE(h.snapshotKnown(s3), 1);
    // Undoing the second puts back the first one's result, not the clips before both.
    QCOMPARE(describe(h.undoEntries().last().restoreClips), describe(snapshotTimeline(&s2, kT1)));
    QCOMPARE(describe(h.undoEntries().first().restoreClips), describe(snapshotTimeline(&s1, kT1)));
}

// Runs the tests without an application object, as they call everything directly and need no event
// loop. The include after it brings in the moc output that a Q_OBJECT class defined in a source
// file needs.
QTEST_APPLESS_MAIN(TestRequestMarks)
#include "tst_requestmarks.moc"
