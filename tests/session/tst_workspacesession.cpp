/*
 * Checks when a session shows a workspace snapshot. The first one handed to setCurrent is applied
 * at once, while a streamed one becomes the newest, waits for a timer and is applied from the
 * event loop, where a hold predicate can put it off. The tests watch the session's signals through
 * spies and let the event loop run only inside wait, the QTRY macros or processEvents, so whatever
 * is checked before those points is the waiting state. The apply interval carries over from one
 * snapshot to the next, which is why several tests check it as well.
 */
#include "session/workspacesession.h"

#include <QSignalSpy>
#include <QtTest>

using namespace zelkor;

namespace {

// Each call makes a new object, so two snapshots with the same name still differ when compared as
// pointers.
WorkspacePtr snapshot(const QString &name)
{
    auto ws = std::make_shared<WorkspaceDto>();
    ws->name = name;
    return ws;
}

// Unpacks the pointer from the first argument of the i-th recorded signal. It is dereferenced
// without a check, so i must be below spy.count() and the recorded pointer must not be null.
QString appliedName(const QSignalSpy &spy, int i)
{
    return spy.at(i).first().value<WorkspacePtr>()->name;
}

} // namespace

class WorkspaceSessionTest : public QObject {
    Q_OBJECT
private slots:
    void startsEmpty();
    void firstSnapshotAppliesAtOnce();
    void burstAppliesOnceWithNewest();
    void holdPutsApplyOffAndIntervalCarriesOver();
    void applySoon_data();
    void applySoon();
    void replacedSnapshotIsReleased();
    void viewSetters();
};

void WorkspaceSessionTest::startsEmpty()
{
    WorkspaceSession session;
    QVERIFY(!session.current());
    QVERIFY(!session.newest());
    QVERIFY(!session.hasPending());
    QCOMPARE(session.applyIntervalMs(), WorkspaceSession::kApplyDelayMs);
    QVERIFY(session.currentTimelineId().isEmpty());
    QVERIFY(session.currentGroupId().isEmpty());
    // Null snapshots are no snapshots.
    QSignalSpy applied(&session, &WorkspaceSession::workspaceApplied);
    session.setCurrent(nullptr);
    session.offerStreamed(nullptr);
    QVERIFY(!session.hasPending());
    QVERIFY(!session.isApplyScheduled());
    QCOMPARE(applied.count(), 0);
}

void WorkspaceSessionTest::firstSnapshotAppliesAtOnce()
{
    WorkspaceSession session;
    QSignalSpy applied(&session, &WorkspaceSession::workspaceApplied);
    const WorkspacePtr first = snapshot("first");
    session.setCurrent(first);
    QCOMPARE(applied.count(), 1);
    // Compares pointers, so the session has to hand back the very object it was given, not an
    // equal copy.
    QCOMPARE(session.current(), first);
    QCOMPARE(session.newest(), first);
    QVERIFY(!session.isApplyScheduled());
}

void WorkspaceSessionTest::burstAppliesOnceWithNewest()
{
    WorkspaceSession session;
    session.setCurrent(snapshot("0"));
    // Made after the first snapshot, whose immediate apply would otherwise be counted below.
    QSignalSpy applied(&session, &WorkspaceSession::workspaceApplied);
    // No event loop turn runs between the offers, so no timer can fire and all three fall into one
    // wait.
    for (const char *name : {"1", "2", "3"})
        session.offerStreamed(snapshot(name));
    QVERIFY(session.hasPending());
    QCOMPARE(session.current()->name, QStringLiteral("0"));
    QCOMPARE(session.newest()->name, QStringLiteral("3"));
    QCOMPARE(session.applyIntervalMs(), WorkspaceSession::kApplyDelayMs);

    // The 5000 ms are a ceiling, as wait returns once the signal arrives.
    QVERIFY(applied.wait(5000));
    QCOMPARE(applied.count(), 1);
    QCOMPARE(appliedName(applied, 0), QStringLiteral("3"));
    QCOMPARE(session.current()->name, QStringLiteral("3"));
    QVERIFY(!session.hasPending());
    QVERIFY(!session.isApplyScheduled());
}

void WorkspaceSessionTest::holdPutsApplyOffAndIntervalCarriesOver()
{
    WorkspaceSession session;
    bool dragging = true;
    int checks = 0;
    // Reads the test's locals by reference, so changing dragging later ends the hold without
    // setting a new predicate.
    session.setHoldPredicate([&] {
        ++checks;
        return dragging;
    });
    QSignalSpy applied(&session, &WorkspaceSession::workspaceApplied);
    session.offerStreamed(snapshot("held"));
    QTRY_VERIFY_WITH_TIMEOUT(checks >= 2, 5000);  // checked, put off, checked again
    QCOMPARE(applied.count(), 0);
    QVERIFY(session.isApplyScheduled());
    QCOMPARE(session.applyIntervalMs(), WorkspaceSession::kHoldRecheckMs);
    // A later snapshot during the hold replaces the waiting one.
    session.offerStreamed(snapshot("newer"));
    QCOMPARE(session.newest()->name, QStringLiteral("newer"));

    // The session is not told about this. The recheck that is already scheduled has to notice it.
    dragging = false;
    QVERIFY(applied.wait(5000));
    QCOMPARE(appliedName(applied, 0), QStringLiteral("newer"));
    // The 80 ms set during the hold stays the interval of the next burst.
    session.offerStreamed(snapshot("after"));
    QCOMPARE(session.applyIntervalMs(), WorkspaceSession::kHoldRecheckMs);
    QVERIFY(applied.wait(5000));
    // The spy was not cleared, so this apply is entry 1, behind "newer" at entry 0.
    QCOMPARE(appliedName(applied, 1), QStringLiteral("after"));
}

// Only the first row expects an apply: applySoon needs both a waiting snapshot and no hold.
void WorkspaceSessionTest::applySoon_data()
{
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("appliedNextTurn");
    QTest::addRow("waiting snapshot, no drag") << true << false << true;
    QTest::addRow("waiting snapshot under a drag") << true << true << false;
    QTest::addRow("nothing waiting") << false << false << false;
}

void WorkspaceSessionTest::applySoon()
{
    QFETCH(bool, pending);
    QFETCH(bool, held);
    QFETCH(bool, appliedNextTurn);
    WorkspaceSession session;
    session.setHoldPredicate([held] { return held; });
    // Applied at once even in the row with a hold, so the later checks start from a known current
    // snapshot.
    session.setCurrent(snapshot("current"));
    QSignalSpy applied(&session, &WorkspaceSession::workspaceApplied);
    if (pending)
        session.offerStreamed(snapshot("edit result"));
    session.applySoon();
    if (appliedNextTurn) {
        QCOMPARE(session.applyIntervalMs(), 0);
        // The apply comes from the event loop and not from inside applySoon, so the test has to
        // run a turn.
        QCoreApplication::processEvents();
        QTRY_COMPARE_WITH_TIMEOUT(applied.count(), 1, 1000);
        QCOMPARE(session.current()->name, QStringLiteral("edit result"));
        // The 0 ms interval carries over to the next streamed snapshot.
        session.offerStreamed(snapshot("next"));
        QCOMPARE(session.applyIntervalMs(), 0);
    } else {
        // The unchanged interval shows that applySoon did not bring the apply forward.
        QCOMPARE(session.applyIntervalMs(), WorkspaceSession::kApplyDelayMs);
        QCOMPARE(applied.count(), 0);
        QCOMPARE(session.current()->name, QStringLiteral("current"));
    }
}

void WorkspaceSessionTest::replacedSnapshotIsReleased()
{
    WorkspaceSession session;
    // Watches the object without keeping it alive. The local ws ends with its block, so from there
    // on the session's reference has to do that.
    std::weak_ptr<const WorkspaceDto> first;
    {
        WorkspacePtr ws = snapshot("first");
        first = ws;
        session.setCurrent(ws);
    }
    QVERIFY(!first.expired());  // the session holds it
    // Connected after "first" was applied, so the spy holds no reference to it.
    QSignalSpy applied(&session, &WorkspaceSession::workspaceApplied);
    session.offerStreamed(snapshot("second"));
    QVERIFY(!first.expired());  // still shown until the apply
    QVERIFY(applied.wait(5000));
    applied.clear();  // the spy held a copy of the pointer it recorded
    QVERIFY(first.expired());
}

void WorkspaceSessionTest::viewSetters()
{
    WorkspaceSession session;
    QSignalSpy changed(&session, &WorkspaceSession::viewChanged);
    session.setTimelineView("t1");
    QCOMPARE(session.currentTimelineId(), QStringLiteral("t1"));
    QVERIFY(session.currentGroupId().isEmpty());
    session.setGroupView("g1");
    QVERIFY(session.currentTimelineId().isEmpty());
    QCOMPARE(session.currentGroupId(), QStringLiteral("g1"));
    session.setTimelineView("t2");
    QVERIFY(session.currentGroupId().isEmpty());
    session.resetView();
    QVERIFY(session.currentTimelineId().isEmpty());
    QVERIFY(session.currentGroupId().isEmpty());
    // One signal for each of the four calls. Entry 1 comes from setGroupView and carries the
    // cleared timeline id first, then the new group id.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(changed.at(1), QVariantList({QString(), QStringLiteral("g1")}));
}

QTEST_GUILESS_MAIN(WorkspaceSessionTest)
#include "tst_workspacesession.moc"
