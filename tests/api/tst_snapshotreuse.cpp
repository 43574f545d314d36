/*
 * Checks that reading a second workspace snapshot through one SnapshotReuse gives the same result
 * as a fresh readWorkspaceJson, while parts whose text did not change are taken from the earlier
 * snapshot. A test reads a first text, keeps or drops the resulting pointer, then reads a second
 * text whole or in pieces through readIn. Equality is checked by value against the fresh read, and
 * sharing by comparing the addresses of the stored data. Sharing is expected only while the
 * earlier snapshot is held.
 */
#include "api/snapshotreuse.h"
#include "model/reader.h"

#include <QTest>

using namespace zelkor;

class TestSnapshotReuse : public QObject {
    Q_OBJECT
private slots:
    void secondRead_data();
    void secondRead();
    void changedSnapshotSharesTheRest_data();
    void aByteOrderMarkMakesAnotherMember_data();
    void aByteOrderMarkMakesAnotherMember();
    void changedSnapshotSharesTheRest();
};

namespace {

// Read as the text arrives, a few bytes at a time, or all at once.
WorkspacePtr readIn(SnapshotReuse &reader, const QByteArray &text, bool inPieces, QString *error = nullptr)
{
    if (!inPieces)
        return reader.read(text, error);
    const std::unique_ptr<SnapshotReuse::Reading> reading = reader.begin();
    // sliced() requires a range inside the text, so the last piece is cut to what is left: 16
    // bytes go in as 7, 7 and 2. An empty text feeds nothing and goes straight to finish().
    for (qsizetype at = 0; at < text.size(); at += 7)
        reading->feed(QByteArrayView(text).sliced(at, std::min<qsizetype>(7, text.size() - at)));
    return reader.finish(*reading, error);
}

// There is one timeline, so a change inside it leaves no clip list to share. The text "c2" occurs
// once, which lets a row change a single byte by replacing it.
const QByteArray kSnapshot = R"({"name":"w","timelines":{"t1":{"tracks":[{"id":"v1","clips":[{"id":"c1"},{"id":"c2"}]}]}}})";

} // namespace

void TestSnapshotReuse::secondRead_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("firstHeld");
    QTest::addColumn<bool>("inPieces");
    QTest::addColumn<bool>("shared");  // the second snapshot's records are the first's
    QTest::addRow("same text while the first is held") << kSnapshot << kSnapshot << true << false << true;
    QTest::addRow("same text in pieces") << kSnapshot << kSnapshot << true << true << true;
    // With the first snapshot dropped there is no address to compare, so the last column goes
    // unused here; the row checks that the result still equals a fresh read.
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
    QFETCH(bool, inPieces);
    QFETCH(bool, shared);
    SnapshotReuse reader;
    QString firstError;
    WorkspacePtr a = reader.read(first, &firstError);
    QCOMPARE(bool(a), bool(readWorkspaceJson(first)));
    if (!firstHeld)
        a.reset();
    QString error;
    const WorkspacePtr b = readIn(reader, second, inPieces, &error);
    QString freshError;
    const WorkspacePtr fresh = readWorkspaceJson(second, &freshError);
    // A refused text must be refused alike: both pointers null and the same error message. The
    // records are compared only when there is a snapshot.
    QCOMPARE(bool(b), bool(fresh));
    QCOMPARE(error, freshError);
    if (!b)
        return;
    QVERIFY(*b == *fresh);
    // Compares the pointers, not the records: a repeat must not hand back the first object itself.
    QVERIFY(b != a);
    const auto clipsOf = [](const WorkspacePtr &ws) {
        // Qt containers that are copies of each other share one block until one is changed, so
        // equal constData() addresses mean the clips were taken and not built again.
        return ws->timelines.first().tracks.first().clips.constData();
    };
    if (a)
        QCOMPARE(clipsOf(b) == clipsOf(a), shared);
}

void TestSnapshotReuse::changedSnapshotSharesTheRest_data()
{
    const QByteArray before = R"({"name":"w","order":["t1","t2"],"notes":{"n1":{"content":"a"}},)"
                              R"("timelines":{"t1":{"name":"one","tracks":[{"id":"v1","clips":[{"id":"c1"}]},)"
                              R"({"id":"a1","kind":"audio","clips":[{"id":"c2","kind":"audio"}]}]},)"
                              R"("t2":{"name":"two","tracks":[{"id":"v2","clips":[{"id":"c3"}]}]}}})";
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("inPieces");
    // Which clip lists (v1, a1, v2) and which records are the earlier snapshot's own: a changed
    // timeline is read again whole, every other part is taken.
    QTest::addColumn<QList<bool>>("sharedClips");
    QTest::addColumn<bool>("sharedNotes");
    // Only c1 in track v1 changes, yet a1 is expected to be new too, because both tracks belong to
    // t1; v2 in t2 is taken.
    QTest::addRow("one clip moved") << before << QByteArray(before).replace(R"("id":"c1")", R"("id":"c1","tlStart":5)")
                                    << false << QList<bool>{false, false, true} << true;
    QTest::addRow("in pieces") << before << QByteArray(before).replace(R"("id":"c1")", R"("id":"c1","tlStart":5)")
                                 << true << QList<bool>{false, false, true} << true;
    QTest::addRow("a timeline renamed") << before << QByteArray(before).replace(R"("two")", R"("deux")") << false
                                        << QList<bool>{true, true, false} << true;
    QTest::addRow("a note edited") << before << QByteArray(before).replace(R"("a")", R"("b")") << false
                                   << QList<bool>{true, true, true} << false;
    // The track in t2 now carries the id of the first track in t1 but holds c3, so matching tracks
    // by id alone would give it the wrong clips.
    QTest::addRow("a track id reused elsewhere with other clips")
        << before << QByteArray(before).replace(R"("id":"v2")", R"("id":"v1")") << false
        << QList<bool>{true, true, false} << true;
}

// The records of a changed snapshot equal a fresh read; the unchanged parts are the earlier ones.
void TestSnapshotReuse::changedSnapshotSharesTheRest()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, inPieces);
    QFETCH(QList<bool>, sharedClips);
    QFETCH(bool, sharedNotes);
    SnapshotReuse reader;
    const WorkspacePtr a = reader.read(before);
    QVERIFY(a);
    const WorkspacePtr b = readIn(reader, after, inPieces);
    QVERIFY(b);
    const WorkspacePtr fresh = readWorkspaceJson(after);
    QVERIFY(*b == *fresh);
    // Fails if a row's replace() matched nothing, since both texts would then be the same.
    QVERIFY(!(*b == *a));
    const auto clips = [](const WorkspacePtr &ws) {
        QList<const ClipDto *> lists;
        for (const TimelineDto &t : ws->timelines) {
            for (const TrackDto &track : t.tracks)
                lists << track.clips.constData();
        }
        return lists;
    };
    const QList<const ClipDto *> was = clips(a);
    const QList<const ClipDto *> now = clips(b);
    QCOMPARE(now.size(), sharedClips.size());
    for (qsizetype i = 0; i < now.size(); ++i)
        QVERIFY2((now[i] == was[i]) == sharedClips[i], qPrintable(QString::number(i)));
    QCOMPARE(b->notes.first().content.constData() == a->notes.first().content.constData(), sharedNotes);
}

void TestSnapshotReuse::aByteOrderMarkMakesAnotherMember_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<bool>("inPieces");
    // The \xBF escape ends before the n because n is not a hex digit; a name starting with a to f
    // would be drawn into it.
    QTest::addRow("the mark's bytes before notes") << QByteArray("\"\xEF\xBB\xBFnotes\"") << false;
    QTest::addRow("the mark's bytes before notes, in pieces") << QByteArray("\"\xEF\xBB\xBFnotes\"") << true;
    // In a raw string the backslash stays, so the JSON reader gets a six-character escape and
    // meets the mark only after decoding it.
    QTest::addRow("the mark escaped before notes") << QByteArray(R"("\ufeffnotes")") << false;
    QTest::addRow("the mark's bytes before timelines") << QByteArray("\"\xEF\xBB\xBFtimelines\"") << true;
}

// A member whose name starts with a byte order mark is some other member, not the one after
// the mark: an unchanged text under it takes nothing from the earlier snapshot.
void TestSnapshotReuse::aByteOrderMarkMakesAnotherMember()
{
    QFETCH(QByteArray, member);
    QFETCH(bool, inPieces);
    const QByteArray before = R"({"notes":{"n1":{"content":"a"}},"timelines":{"t1":{"name":"one"}}})";
    const QByteArray name = member.contains("notes") ? QByteArray(R"("notes")") : QByteArray(R"("timelines")");
    const QByteArray after = QByteArray(before).replace(name, member);
    SnapshotReuse reader;
    const WorkspacePtr a = readIn(reader, before, inPieces);  // held: records are shared with it
    QVERIFY(a);
    const WorkspacePtr b = readIn(reader, after, inPieces);
    QVERIFY(b);
    const WorkspacePtr fresh = readWorkspaceJson(after);
    QVERIFY(fresh);
    QVERIFY(*b == *fresh);
    // The marked name is not the one the reader looks for, so the member it replaced must come out
    // empty rather than filled from the earlier snapshot.
    QVERIFY(member.contains("notes") ? b->notes.isEmpty() : b->timelines.isEmpty());
}

QTEST_GUILESS_MAIN(TestSnapshotReuse)
#include "tst_snapshotreuse.moc"
