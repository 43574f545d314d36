#include "api/snapshotreuse.h"

#include <QTest>

using namespace zelkor;

class TestSnapshotReuse : public QObject {
    Q_OBJECT
private slots:
    void secondRead_data();
    void secondRead();
};

namespace {

const QByteArray kSnapshot = R"({"name":"w","timelines":{"t1":{"tracks":[{"id":"v1","clips":[{"id":"c1"},{"id":"c2"}]}]}}})";

} // namespace

void TestSnapshotReuse::secondRead_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("firstHeld");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<bool>("reused");
    QTest::addRow("same text while the first is held") << kSnapshot << kSnapshot << true << false << true;
    QTest::addRow("same text handed over") << kSnapshot << kSnapshot << true << true << true;
    QTest::addRow("same text once the first is gone") << kSnapshot << kSnapshot << false << false << false;
    QTest::addRow("one byte differs") << kSnapshot << QByteArray(kSnapshot).replace("c2", "c3") << true << false
                                      << false;
    QTest::addRow("a prefix of the text") << kSnapshot << kSnapshot.left(kSnapshot.size() - 1) << true << false
                                          << false;
    QTest::addRow("refused text twice") << QByteArray("{\"name\":") << QByteArray("{\"name\":") << true << false
                                        << false;
}

// A repeat gives a snapshot of its own, equal to a fresh read and sharing the first one's records.
void TestSnapshotReuse::secondRead()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, firstHeld);
    QFETCH(bool, handedOver);
    QFETCH(bool, reused);
    SnapshotReuse reader;
    QString firstError;
    WorkspacePtr a = reader.read(first, JsonPadding::Absent, &firstError);
    QCOMPARE(bool(a), bool(readWorkspaceJson(first)));
    if (!firstHeld)
        a.reset();
    QString error;
    const WorkspacePtr b = handedOver ? reader.read(QByteArray(second), &error)
                                      : reader.read(second, JsonPadding::Absent, &error);
    QCOMPARE(reader.reused(), reused ? 1 : 0);
    QString freshError;
    const WorkspacePtr fresh = readWorkspaceJson(second, &freshError);
    QCOMPARE(bool(b), bool(fresh));
    QCOMPARE(error, freshError);
    if (!b)
        return;
    QVERIFY(*b == *fresh);
    QVERIFY(b != a);
    const auto clipsOf = [](const WorkspacePtr &ws) {
        return ws->timelines.first().tracks.first().clips.constData();
    };
    if (a)
        QCOMPARE(clipsOf(b) == clipsOf(a), reused);
}

QTEST_GUILESS_MAIN(TestSnapshotReuse)
#include "tst_snapshotreuse.moc"
