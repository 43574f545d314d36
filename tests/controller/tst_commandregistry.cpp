/*
 * Registers small commands in a CommandRegistry and checks which of them run, which rows are
 * refused and what a watcher hears. The handlers are lambdas that record their calls, so a test
 * sees what ran as well as what was returned. A watcher is told the state when it is added, then
 * again when refresh() finds a change.
 */
#include "controller/commandregistry.h"

#include <QTest>

#include <memory>

using namespace zelkor;

class TestCommandRegistry : public QObject {
    Q_OBJECT
private slots:
    void trigger_data();
    void trigger();
    void refusedRows_data();
    void refusedRows();
    void watcherFollowsPredicate();
};

void TestCommandRegistry::trigger_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("enabled");  // the predicate's answer
    QTest::addColumn<bool>("ran");

    QTest::addRow("enabled command runs") << "guarded" << true << true;
    QTest::addRow("disabled command does not run") << "guarded" << false << false;
    QTest::addRow("command without predicate runs") << "free" << false << true;
    QTest::addRow("unknown id runs nothing") << "missing" << true << false;
}

void TestCommandRegistry::trigger()
{
    QFETCH(QString, id);
    QFETCH(bool, enabled);
    QFETCH(bool, ran);
    CommandRegistry registry;
    QStringList runs;
    // The lambdas capture locals by reference, so the predicate reads this row's enabled at the
    // moment of the call.
    QVERIFY(registry.add({
        {"guarded", [&] { runs << "guarded"; }, [&] { return enabled; }},
        {"free", [&] { runs << "free"; }},
    }));
    // isEnabled() and trigger() must agree: free gives true for both even with enabled false,
    // missing gives false for both.
    QCOMPARE(registry.isEnabled(id), ran);
    QCOMPARE(registry.trigger(id), ran);
    QCOMPARE(runs, ran ? QStringList{id} : QStringList());
}

void TestCommandRegistry::refusedRows_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("hasHandler");

    QTest::addRow("taken id") << "save" << true;
    QTest::addRow("empty id") << "" << true;
    QTest::addRow("nothing to run") << "other" << false;
}

// A refused row leaves the first owner's command as it was.
void TestCommandRegistry::refusedRows()
{
    QFETCH(QString, id);
    QFETCH(bool, hasHandler);
    CommandRegistry registry;
    int first = 0;
    int second = 0;
    QVERIFY(registry.add(Command{"save", [&] { ++first; }}));
    // A command with nothing to run is refused for that alone; the two id rows get a handler so
    // that the id is the sole reason.
    Command row{id, {}};
    if (hasHandler)
        row.run = [&] { ++second; };
    QVERIFY(!registry.add(row));
    QCOMPARE(registry.ids(), QStringList{"save"});
    QVERIFY(registry.trigger("save"));
    QCOMPARE(first, 1);
    QCOMPARE(second, 0);
}

void TestCommandRegistry::watcherFollowsPredicate()
{
    CommandRegistry registry;
    bool enabled = false;
    registry.add(Command{"render", [] {}, [&] { return enabled; }});
    auto context = std::make_unique<QObject>();
    QList<bool> seen;
    registry.watch("render", context.get(), [&](bool on) { seen << on; });
    QCOMPARE(seen, QList<bool>{false});
    registry.refresh();
    QCOMPARE(seen, QList<bool>{false});  // told only of changes
    enabled = true;
    registry.refresh();
    // The extra parentheses keep the macro from splitting the list at its comma.
    QCOMPARE(seen, (QList<bool>{false, true}));
    // Destroying the context ends the watch: enabled turns false next, and a live watcher would
    // append a third entry.
    context.reset();
    enabled = false;
    registry.refresh();
    QCOMPARE(seen, (QList<bool>{false, true}));
}

QTEST_GUILESS_MAIN(TestCommandRegistry)
#include "tst_commandregistry.moc"
