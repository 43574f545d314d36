// The store in-process: the text kept in parts must equal a whole serialisation after any change,
// the journal must be read as written (a torn last line ignored, damage stops replay), and a store
// that ends without a checkpoint must come back whole from its journal, never applying a line twice.
#include "core/jsonbytes.h"
#include "core/journal.h"
#include "core/store.h"
#include "fixture.h"
#include "serverprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

using namespace zelkor::server;

// Checks the store's served text, its journal and its restart, running the real Store, Journal and
// JsonBytesCache against temporary directories. Qt Test finds the private slots and calls a _data
// slot first, to fill the table its partner is then run over row by row. Most store changes come
// from one table of named steps, so a row can be a plain list of names. The restart tests open a
// Workspace, change its store, drop it without a checkpoint and open it again on the same
// directory. Tests share no state beyond that constant table.
class TestServerStore : public QObject {
    Q_OBJECT

private slots:
    void splicedTextEqualsWholeSerialisation_data();
    void splicedTextEqualsWholeSerialisation();
    void partsFollowEveryKindOfChange_data();
    void partsFollowEveryKindOfChange();
    void journalReading_data();
    void journalReading();
    void unsavedChangesComeBackFromTheJournal();
    void aCheckpointIsNeverReplayedTwice();
    void damageIsSaidAtStart_data();
    void damageIsSaidAtStart();
};

namespace {

// The three inserts come after the copy, so an "id", "type" or "timelineId" in fields would be
// overwritten. An operation that must not carry a timelineId at its top level has to be built by
// hand, as the note step does.
QJsonObject op(const QString& type, const QJsonObject& fields)
{
    QJsonObject o = fields;
    o.insert("id", "o");
    o.insert("type", type);
    o.insert("timelineId", "tl");
    return o;
}

// Applies the list as one batch and checks each result. A failed QVERIFY2 returns from this
// helper, not from the test that called it: the failure is recorded, but the calling step carries
// on.
void ops(Store& s, const QList<QJsonObject>& list)
{
    QJsonArray arr;
    for (const QJsonObject& o : list)
        arr.append(o);
    for (const OpResult& r : s.applyOps("agent", arr))
        QVERIFY2(r.ok, qPrintable(r.error));
}

// Every way the store's snapshot changes, by name.
const std::map<QString, std::function<void(Store&)>>& steps()
{
    // Built on first use and shared by the tests. The lambdas capture nothing and get their store
    // as an argument, so no state passes from one test to another through the table.
    static const std::map<QString, std::function<void(Store&)>> table = {
        {"move", [](Store& s) { ops(s, {op("clip.move", {{"clipId", "Q"}, {"start", 7}})}); }},
        {"move back", [](Store& s) { ops(s, {op("clip.move", {{"clipId", "Q"}, {"start", 4}})}); }},
        {"move on main", [](Store& s) { ops(s, {op("clip.move", {{"clipId", "C"}, {"start", 0}})}); }},
        {"split", [](Store& s) { ops(s, {op("clip.split", {{"clipId", "B"}, {"start", 4.5}})}); }},
        {"delete", [](Store& s) { ops(s, {op("clip.delete", {{"clipId", "A"}})}); }},
        {"add", [](Store& s) {
             ops(s, {op("clip.add", {{"trackId", "v1"}, {"sourceId", "m1"}, {"start", 8}, {"dur", 1}})});
         }},
        {"note", [](Store& s) {
             // The timeline is named inside the anchor here, which is why op() is not used.
             ops(s, {QJsonObject{{"type", "note.add"}, {"content", "短一点"}, {"anchor", QJsonObject{{"timelineId", "tl"}}}}});
         }},
        {"message", [](Store& s) { s.addMessage("human", "看一下\n\"第二段\""); }},
        {"messages past the cap", [](Store& s) {
             // Three more than the cap, so the cap is passed even when the conversation starts
             // empty.
             for (int i = 0; i < Store::kMaxMessages + 3; ++i)
                 s.addMessage("agent", QString::number(i));
         }},
        {"playhead", [](Store& s) { s.setPlayhead("tl", 1234567); }},
        {"media", [](Store& s) {
             // Covers both a medium added a moment ago, through the id that addMedia returns, and
             // m1, which the clip step "add" also uses as its source.
             const QString id = s.addMedia(QJsonObject{{"name", "新素材.mp4"}, {"duration", 240000}});
             s.setMediaFields(id, QJsonObject{{"proxy", "p.mp4"}});
             s.setMediaFields("m1", QJsonObject{{"duration", 1200000}});
         }},
        {"timeline and asr", [](Store& s) {
             const QString id = s.addTimeline(QJsonObject{{"name", "新"}, {"tracks", QJsonArray()}});
             s.setAsr(id, QJsonObject{{"text", "你好"}, {"done", true}});
         }},
        {"task create", [](Store& s) { s.createTask("第二版", "更紧凑"); }},
        {"task switch back", [](Store& s) { s.switchTask("t1"); }},
        {"task purge", [](Store& s) { s.purgeTask(s.tasks().last().value("id").toString()); }},
        {"member kinds change", [](Store& s) {
             // This edits the stored object through a reference, past the store's own methods, so
             // markChanged() must follow to tell the store about it.
             QJsonObject& snap = s.snapshot();
             // Members get a value of another JSON type: an array, an object, then null. Text kept
             // for the old kind of value must not survive.
             snap.insert("groups", QJsonArray{1, "x"});
             snap.insert("order", QJsonObject{{"tl", true}});
             snap.insert("name", QJsonValue::Null);
             snap.remove("notes");
             // The key needs escapes for the quote, backslash, line feed and tab, and holds
             // letters outside ASCII, so key writing is tested as well as value writing.
             snap.insert("ключ \"\\\n\t", 1.5);
             // 2^60 is beyond the range where a double holds every integer, and 1e-300 needs an
             // exponent. The spliced text must write both numbers just as QJsonDocument does.
             snap.insert("big", qint64(1) << 60);
             snap.insert("tiny", 1e-300);
             s.markChanged();
         }},
        {"tracks reordered and renamed", [](Store& s) {
             // Qt's JSON values are copied out by toObject() and toArray(), so a change deep
             // inside has to be put back level by level: clip, clips, track, tracks, timeline,
             // timelines.
             QJsonObject& snap = s.snapshot();
             QJsonObject timelines = snap.value("timelines").toObject();
             QJsonObject tl = timelines.value("tl").toObject();
             QJsonArray tracks = tl.value("tracks").toArray();
             QJsonArray reversed;
             for (qsizetype i = tracks.size() - 1; i >= 0; --i)
                 reversed.append(tracks.at(i));
             // This is the track that was last before the reversal. It must hold at least one
             // clip, because at(0) below has no fallback for an empty array.
             QJsonObject first = reversed.at(0).toObject();
             QJsonArray clips = first.value("clips").toArray();
             QJsonObject c = clips.at(0).toObject();
             c.insert("id", "renamed");
             clips.replace(0, c);
             // The renamed clip now stands twice in one track, so a clip id cannot be taken as
             // unique when old and new parts are matched.
             clips.append(c);
             first.insert("clips", clips);
             reversed.replace(0, first);
             tl.insert("tracks", reversed);
             timelines.insert("tl", tl);
             // The same content under a second key repeats all the clip ids across timelines too.
             timelines.insert("tl2", tl);
             snap.insert("timelines", timelines);
             s.markChanged();
         }},
        {"timelines emptied", [](Store& s) {
             s.snapshot().insert("timelines", QJsonObject());
             s.markChanged();
         }},
    };
    return table;
}

// What the text was before it was kept in parts: the stored members, then the served ones.
QByteArray wholeText(Store& s)
{
    // Joins two objects by cutting the closing brace of the first and the opening brace of the
    // second: {"a":1} and {"ui":2} give {"a":1,"ui":2}. A size of 2 means "{}", which takes no
    // comma. The extras must not be empty, or the comma would be left hanging before the last
    // brace.
    const QByteArray stored = QJsonDocument(s.snapshot()).toJson(QJsonDocument::Compact);
    const QByteArray extra = QJsonDocument(s.servedExtras()).toJson(QJsonDocument::Compact);
    return stored.chopped(1) + (stored.size() > 2 ? "," : "") + extra.mid(1);
}

// A store on its own temporary directory that can be ended and opened again. The directory is
// declared before the store, so on destruction the store goes first, while its files still exist.
struct Workspace {
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    bool written = false;
    bool open()
    {
        // exchange() returns the old flag and sets it, so the fixture is written on the first
        // open() alone. Writing it again would wipe out what a restart is meant to find.
        if (!std::exchange(written, true) && !writeWorkspace(dir.path(), fixtureSnapshot()))
            return false;
        // The new store is built before the assignment frees an old one. Call crash() before
        // opening again, or two stores are on the same directory for a moment.
        store = std::make_unique<Store>(dir.path());
        return store->load(nullptr);
    }
    // Ends the store the way a killed process would: no checkpoint.
    void crash() { store.reset(); }
};

}  // namespace

void TestServerStore::splicedTextEqualsWholeSerialisation_data()
{
    QTest::addColumn<QStringList>("sequence");
    QTest::addRow("edits of one timeline") << QStringList{"move", "move back", "move on main", "split", "delete", "add", "note"};
    // The second "message" arrives when the conversation has already passed its cap, a different
    // case from the first.
    QTest::addRow("conversation") << QStringList{"message", "messages past the cap", "message", "playhead"};
    QTest::addRow("media work") << QStringList{"media", "timeline and asr", "move", "media"};
    // The switch back to t1 comes before "move back" so that the clip edit lands there, and the
    // purge, which takes the last task listed, comes after a second one exists.
    QTest::addRow("tasks") << QStringList{"move", "task create", "message", "task switch back", "move back", "task purge"};
    // The second "move" still needs clip Q under its own id after the renaming, and both moves
    // must run before the timelines are emptied, since they name timeline "tl".
    QTest::addRow("outside edits") << QStringList{"move", "tracks reordered and renamed", "move", "member kinds change",
                                                   "timelines emptied", "timeline and asr"};
}

// Runs the named steps on one store, so the kept text is carried from step to step and an error
// left by an early one can still show later.
void TestServerStore::splicedTextEqualsWholeSerialisation()
{
    QFETCH(QStringList, sequence);
    Workspace ws;
    QVERIFY(ws.open());
    Store& s = *ws.store;
    // Checks the first full build, before any step, so that a later mismatch can be put down to a
    // change.
    QCOMPARE(s.workspaceBytes(), wholeText(s));
    for (const QString& step : sequence) {
        // at() throws on a name missing from the table, so a misspelt step cannot pass unnoticed.
        steps().at(step)(s);
        QVERIFY2(s.workspaceBytes() == wholeText(s), qPrintable("after " + step));
        // Asking again without a change gives the same text.
        QVERIFY2(s.workspaceBytes() == wholeText(s), qPrintable("again after " + step));
    }
}

void TestServerStore::partsFollowEveryKindOfChange_data()
{
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonObject>("after");
    const QJsonArray clips{QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}, QJsonObject{{"id", "c"}},
                           QJsonObject{{"id", "d"}}};
    // Wraps the clips in one track of one timeline "t", the nesting where clips are found in a
    // snapshot.
    auto timeline = [](const QJsonArray& c) {
        return QJsonObject{{"timelines", QJsonObject{{"t", QJsonObject{{"tracks", QJsonArray{QJsonObject{{"clips", c}}}}}}}}};
    };
    // a, b, c, d becomes b, c, d, a: three clips keep their order but all four change position.
    QJsonArray moved = clips;
    moved.removeAt(0);
    moved.append(clips.at(0));
    QJsonArray inserted = clips;
    // A new first clip shifts all the old ones by one, so comparing by position alone would find
    // no clip unchanged.
    inserted.insert(0, QJsonObject{{"id", "new"}});
    QJsonArray far;
    for (int i = 0; i < 40; ++i)
        far.append(QJsonObject{{"id", i}});
    QJsonArray farMoved = far;
    farMoved.removeAt(0);
    // Clip 0 goes to index 30, giving 1 to 30, then 0, then 31 to 39. The ids are numbers here,
    // not strings.
    farMoved.insert(30, far.at(0));
    QTest::addRow("clip moved to the end") << timeline(clips) << timeline(moved);
    QTest::addRow("clip inserted first") << timeline(clips) << timeline(inserted);
    QTest::addRow("clip moved further than the search reaches") << timeline(far) << timeline(farMoved);
    // Timeline "t" itself turns into 5, so the tracks and clips kept beneath it must all go.
    QTest::addRow("clips become a number") << timeline(clips) << QJsonObject{{"timelines", QJsonObject{{"t", 5}}}};
    QTest::addRow("object becomes array") << QJsonObject{{"media", QJsonObject{{"a", 1}}}}
                                          << QJsonObject{{"media", QJsonArray{1}}};
    QTest::addRow("array becomes object") << QJsonObject{{"media", QJsonArray{QJsonObject{{"a", 1}}}}}
                                          << QJsonObject{{"media", QJsonObject{{"a", QJsonObject{{"a", 1}}}}}};
    // At the top "a" and "c" go while "d" and "é" come, and inside "b" the key "x" gives way to
    // "w" while "y" stays, so changes are needed at the front, middle and end of the text.
    QTest::addRow("keys come and go") << QJsonObject{{"a", 1}, {"b", QJsonObject{{"x", 1}, {"y", 2}}}, {"c", 3}}
                                      << QJsonObject{{"b", QJsonObject{{"w", 0}, {"y", 2}}}, {"d", 4}, {"é", "\u2028"}};
    // The stored part shrinks to "{}", which also removes the comma before the extras.
    QTest::addRow("everything goes") << QJsonObject{{"a", 1}} << QJsonObject();
    QTest::addRow("from nothing") << QJsonObject() << QJsonObject{{"a", QJsonArray{QJsonArray{}, QJsonObject{}}}};
}

// Drives the cache directly, without a store: one cache goes from before to after and back, so
// each row tests its change in both directions.
void TestServerStore::partsFollowEveryKindOfChange()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, after);
    const QJsonObject extra{{"ui", QJsonObject{{"online", true}}}};
    JsonBytesCache cache;
    // The same joining as wholeText(), with extras that are fixed and not empty, so the comma is
    // right.
    auto whole = [&](const QJsonObject& o) {
        const QByteArray a = QJsonDocument(o).toJson(QJsonDocument::Compact);
        return a.chopped(1) + (a.size() > 2 ? "," : "") + QJsonDocument(extra).toJson(QJsonDocument::Compact).mid(1);
    };
    QCOMPARE(cache.update(before, extra), whole(before));
    QCOMPARE(cache.update(after, extra), whole(after));
    // storedEnd() must fall before the comma that leads to the extras: for {"a":1,"ui":{}} it is
    // 6, and the first 6 bytes plus a brace give {"a":1}.
    QCOMPARE(cache.bytes().left(cache.storedEnd()) + "}", QJsonDocument(after).toJson(QJsonDocument::Compact));
    // With no extras there must be no comma either, so the expected text is the plain
    // serialisation and not whole(), which would leave one.
    QCOMPARE(cache.update(before, QJsonObject()), QJsonDocument(before).toJson(QJsonDocument::Compact));
}

void TestServerStore::journalReading_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("torn");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<qint64>("validBytes");
    // Lines written by hand without a checksum, 23 bytes each with the line feed; reading must
    // still accept them.
    const QByteArray one = "{\"seq\":1,\"message\":{}}\n";
    const QByteArray two = "{\"seq\":2,\"message\":{}}\n";
    QTest::addRow("missing or empty") << QByteArray() << 0 << false << false << qint64(0);
    QTest::addRow("two lines") << one + two << 2 << false << false << qint64(one.size() + two.size());
    // The second line is complete JSON, yet without its line feed it counts as torn: one entry is
    // read and validBytes stays at 23.
    QTest::addRow("last line without its line feed") << one + two.chopped(1) << 1 << true << false << qint64(one.size());
    QTest::addRow("last line cut in the middle") << one + two.left(9) << 1 << true << false << qint64(one.size());
    // A process that dies mid-write leaves no line feed, so a complete line that cannot be read is damage.
    QTest::addRow("last line garbage") << one + "\x01\x02\n" << 1 << false << true << qint64(one.size());
    // The good line after the damage is not counted, because a later change must not be applied
    // over a gap.
    QTest::addRow("damage before the last line") << one + "{nope}\n" + two << 1 << false << true << qint64(one.size());
    // Number 1 after number 2 stops the reading, although each line can be read by itself.
    QTest::addRow("numbers going back") << two + one + two << 1 << false << true << qint64(two.size());
    QTest::addRow("a line without a number") << QByteArray("{\"message\":{}}\n") + two << 0 << false << true << qint64(0);

    // Journal::encode() gives lines that carry a sum and end in a line feed, so they can be joined
    // as they are.
    const QByteArray s1 = Journal::encode(QJsonObject{{"seq", 1}, {"message", QJsonObject{{"text", "甲"}}}});
    const QByteArray s2 = Journal::encode(QJsonObject{{"seq", 2}, {"message", QJsonObject{{"text", "乙"}}}});
    const QByteArray s3 = Journal::encode(QJsonObject{{"seq", 3}, {"playhead", QJsonObject{{"ticks", 12}}}});
    // Takes the line by value, so the original stays intact for other rows. The mask 0x04 changes
    // a single bit.
    auto flipped = [](QByteArray line, qsizetype at) {
        line[at] = char(line[at] ^ 0x04);
        return line;
    };
    QTest::addRow("summed lines") << s1 + s2 + s3 << 3 << false << false << qint64(s1.size() + s2.size() + s3.size());
    QTest::addRow("older lines without a sum, then summed ones")
        << one + two + s3 << 3 << false << false << qint64(one.size() + two.size() + s3.size());
    QTest::addRow("a flipped bit in a number") << s1 + flipped(s2, 7) + s3 << 1 << false << true
                                               << qint64(s1.size());
    // The bit turns the "1" (0x31) into "5" (0x35), so 12 becomes 52. The line is still good JSON
    // with the right number, and the sum alone can show the change.
    QTest::addRow("a flipped bit in a value that still parses")
        << s1 + s2 + flipped(s3, s3.indexOf("12")) << 2 << false << true << qint64(s1.size() + s2.size());
    QTest::addRow("a flipped bit in the sum") << flipped(s1, s1.size() - 4) + s2 << 0 << false << true << qint64(0);
    // Cutting 5 bytes takes the line feed too, so this is a torn tail and not damage, even though
    // the sum is cut.
    QTest::addRow("a summed line cut short") << s1 + s2.left(s2.size() - 5) << 1 << true << false << qint64(s1.size());
}

void TestServerStore::journalReading()
{
    QFETCH(QByteArray, file);
    QFETCH(int, entries);
    QFETCH(bool, torn);
    QFETCH(bool, damaged);
    QFETCH(qint64, validBytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.log");
    // An empty row creates no file at all, so it tests a missing journal. The inner scope closes
    // the file, and so flushes it, before the journal reads it.
    if (!file.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    Journal journal(path);
    const Journal::Contents c = journal.read();
    QCOMPARE(c.entries.size(), entries);
    QCOMPARE(c.tornTail, torn);
    QCOMPARE(!c.damage.isEmpty(), damaged);
    QCOMPARE(c.validBytes, validBytes);

    // Appending starts right after the readable lines, numbered on.
    QVERIFY(journal.open(c.validBytes, c.lastSeq, nullptr));
    QVERIFY(journal.append(QJsonObject{{"message", QJsonObject()}}, nullptr) == c.lastSeq + 1);
    const Journal::Contents again = journal.read();
    // One entry more and no complaint shows that the torn or damaged bytes are gone. Left in
    // place, they would stand before the new line and make it unreadable.
    QCOMPARE(again.entries.size(), entries + 1);
    QVERIFY(!again.tornTail && again.damage.isEmpty());
}

// Makes changes in two tasks without a checkpoint of its own, records each task's snapshot, and
// compares them after a restart. A task has to be active for snapshot() to show it, hence the
// switching.
void TestServerStore::unsavedChangesComeBackFromTheJournal()
{
    Workspace ws;
    QVERIFY(ws.open());
    for (const char* step : {"move", "split", "note", "message", "playhead", "media", "timeline and asr", "task create",
                             "message", "task switch back", "move on main", "add"})
        steps().at(step)(*ws.store);
    QHash<QString, QJsonObject> expected;
    // The comma expression switches to the task first and then yields its snapshot, which the hash
    // keeps as a copy.
    for (const QJsonObject& t : ws.store->tasks())
        expected.insert(t.value("id").toString(), (ws.store->switchTask(t.value("id").toString()), ws.store->snapshot()));
    const QString active = "t1";
    // The loop above leaves the last task active. Switching back comes before the task list is
    // taken, so that the list and the active id describe the state at the crash.
    ws.store->switchTask(active);
    const QList<QJsonObject> tasks = ws.store->tasks();
    ws.crash();

    QVERIFY(ws.open());
    QCOMPARE(ws.store->tasks(), tasks);
    QCOMPARE(ws.store->activeTaskId(), active);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY(ws.store->switchTask(it.key()));
        QVERIFY2(ws.store->snapshot() == it.value(), qPrintable(it.key()));
    }
}

// Puts already saved lines back into the journal after a checkpoint, so the restart finds changes
// that the task file holds as well.
void TestServerStore::aCheckpointIsNeverReplayedTwice()
{
    Workspace ws;
    QVERIFY(ws.open());
    steps().at("note")(*ws.store);
    steps().at("message")(*ws.store);
    const QString journal = ws.dir.filePath(".zelkor/journal.log");
    QFile f(journal);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray lines = f.readAll();
    f.close();
    // One line for the note and one for the message; without this check an empty journal would let
    // the test pass with nothing to replay.
    QVERIFY(lines.count('\n') == 2);
    // A crash after the checkpoint was written but before the journal was emptied.
    QVERIFY(ws.store->persistNow());
    // WriteOnly truncates, so the file ends up with just the two old lines, whatever the
    // checkpoint left there.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines);
    f.close();
    const QJsonObject expected = ws.store->snapshot();
    ws.crash();
    QVERIFY(ws.open());
    QCOMPARE(ws.store->snapshot(), expected);
    QCOMPARE(ws.store->snapshot().value("notes").toObject().size(), 1);
}

void TestServerStore::damageIsSaidAtStart_data()
{
    // The damage text is a key that the test body compares literally, so a changed spelling here
    // must be changed there too.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("kept");  // the person's messages served after the restart
    QTest::addColumn<QString>("said");
    QTest::addRow("a journal line altered")
        << "journal line 2" << QStringList{"一"}
        << "journal.log: line 2 fails its checksum; replay stopped there, so that change and 1 after it are lost";
    QTest::addRow("the newest task file cut, the journal still holding what it had")
        << "task file, journal kept" << QStringList{"一", "二", "三"}
        << "the copy before it and the journal hold every change, nothing is lost";
    // The earlier copy holds "一" and the journal holds "三". Change 2, "二", was in the cut file
    // alone, which is why the range reads 2 to 2.
    QTest::addRow("the newest task file cut after its journal was emptied")
        << "task file" << QStringList{"一", "三"}
        << "the copy before it is used, and changes saved after it (changes 2 to 2) may be lost";
    QTest::addRow("both task files cut") << "both task files" << QStringList{"三"}
                                         << "there is no earlier one; only the changes in the journal are kept";
}

// Saves three messages with a checkpoint after the first and the second, except in the journal
// row, then harms the files while no store is open and checks what the restart keeps and says.
void TestServerStore::damageIsSaidAtStart()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, kept);
    QFETCH(QString, said);
    Workspace ws;
    QVERIFY(ws.open());
    const QString journal = ws.dir.filePath(".zelkor/journal.log");
    const QString task = ws.dir.filePath(".zelkor/tasks/t1.json");
    auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto writeAll = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    // The journal row needs all three messages still in the journal, and a checkpoint would empty
    // it.
    const bool checkpoints = damage != "journal line 2";
    ws.store->addMessage("human", "一");
    if (checkpoints)
        QVERIFY(ws.store->persistNow());
    ws.store->addMessage("human", "二");
    // Read before the second checkpoint, while the journal still holds the line for "二"; the row
    // that keeps the journal puts it back later.
    const QByteArray lineTwo = readAll(journal);
    if (checkpoints)
        QVERIFY(ws.store->persistNow());
    ws.store->addMessage("human", "三");
    ws.crash();
    // The old line goes in front of the one for "三", because line numbers must rise or reading
    // would stop.
    if (damage == "task file, journal kept")
        QVERIFY(writeAll(journal, lineTwo + readAll(journal)));  // as if the checkpoint had not emptied it

    if (damage == "journal line 2") {
        QByteArray bytes = readAll(journal);
        const qsizetype at = bytes.indexOf("二");
        QVERIFY(at > 0);
        // "二" is E4 BA 8C in UTF-8, and the flip makes the last byte 8D. That is still a valid
        // character in valid JSON, so the checksum is what has to catch it.
        bytes[at + 2] = char(bytes[at + 2] ^ 0x01);
        QVERIFY(writeAll(journal, bytes));
    }
    // JSON that breaks off inside an object, as a half-written file would.
    if (damage != "journal line 2")
        QVERIFY(writeAll(task, "{\"timelines\": {"));
    // With the .prev copy cut as well, "一" and "二" have no source left, and "三" comes from the
    // journal.
    if (damage == "both task files")
        QVERIFY(writeAll(task + ".prev", "{\"timelines\""));

    QVERIFY(ws.open());
    QStringList served, system;
    // Messages whose author is not "human" go to the second list, so an unexpected one would break
    // the count of one below.
    for (const QJsonValue& m : ws.store->snapshot().value("messages").toArray()) {
        const QJsonObject msg = m.toObject();
        (msg.value("author").toString() == "human" ? served : system) << msg.value("text").toString();
    }
    QCOMPARE(served, kept);
    QCOMPARE(system.size(), 1);
    QVERIFY2(system.first().startsWith(QStringLiteral("启动时发现损坏：")) && system.first().contains(said),
             qPrintable(system.first()));
    // Said once: the next start finds nothing more to say.
    QVERIFY(ws.store->persistNow());
    ws.crash();
    QVERIFY(ws.open());
    // The kept messages plus the single notice: 2 for the journal row, 4 when all three messages
    // survive. A repeated notice would make it one more.
    QCOMPARE(ws.store->snapshot().value("messages").toArray().size(), kept.size() + 1);
}

// Supplies main() with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_serverstore.moc"
