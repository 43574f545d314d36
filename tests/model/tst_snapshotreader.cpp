/*
 * Checks how snapshot text becomes a WorkspaceDto: field by field against a stored snapshot, then
 * rule by rule with small texts for wrong types, missing ids, repeated members and broken JSON.
 * Qt's parser is the reference, so readWorkspaceJson must give the same verdict, records and
 * reason for a refusal as readWorkspaceJsonQt. compareStreamed feeds the same text to a
 * SnapshotStream in pieces of several sizes and expects that result again. A stream can also be
 * given an earlier snapshot with the digests taken from its text, and counters then tell how many
 * parts it took over without reading them. The last tests look at the storage behind clip texts,
 * which may be shared.
 */
#include "modeltests.h"

#include "model/reader.h"
#include "model/snapshotstream.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace zelkor;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << s(item);
    return out;
}

// Keys and ids of one keyed collection, in the map's order.
struct Filed {
    QStringList keys;
    QStringList ids;
};

// Works for a record with an id and for one that has a timelineId in its place; the requires test
// chooses between them when the template is compiled. QMap iterates in ascending key order, so
// both lists come out sorted by key.
template <typename T>
Filed filed(const QMap<QString, T> &map)
{
    Filed f;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        f.keys << it.key();
        if constexpr (requires { it.value().id; })
            f.ids << it.value().id;
        else
            f.ids << it.value().timelineId;
    }
    return f;
}

Filed filedUnder(const WorkspaceDto &ws, const QString &collection)
{
    if (collection == u"media")
        return filed(ws.media);
    if (collection == u"timelines")
        return filed(ws.timelines);
    if (collection == u"groups")
        return filed(ws.groups);
    if (collection == u"notes")
        return filed(ws.notes);
    if (collection == u"issues")
        return filed(ws.issues);
    if (collection == u"selections")
        return filed(ws.selections);
    // A name that matches none of the above ends up here as well, so a misspelt collection would
    // be compared against the asr records.
    return filed(ws.asr);
}

} // namespace

// The text read as it arrives, in pieces of `piece` bytes, against reading it whole: the same
// verdict, the same records, the same reason for a refusal, however the text is cut.
void compareStreamed(const QByteArray &json, const WorkspacePtr &whole, const QString &wholeError)
{
    // One byte at a time cuts inside names, escapes and multi-byte characters, five bytes moves
    // the cuts about, and a piece longer than the text brings it in one feed. A failed check
    // returns from this helper alone, so the calling test goes on, already marked as failed.
    for (const qsizetype piece : {qsizetype(1), qsizetype(5), json.size() + 1}) {
        SnapshotStream stream;
        for (qsizetype at = 0; at < json.size(); at += piece)
            stream.feed(QByteArrayView(json).sliced(at, std::min(piece, json.size() - at)));
        QString error;
        const WorkspacePtr ws = stream.finish(&error);
        // The verdicts are compared before either pointer is followed; past the next branch both
        // are known to be set.
        QVERIFY2(bool(ws) == bool(whole), qPrintable(QString::number(piece)));
        if (!ws) {
            QCOMPARE(error, wholeError);
            // A refused text leaves no snapshot to read a second time against, so the next piece
            // size is tried.
            continue;
        }
        QVERIFY2(*ws == *whole, qPrintable(QString::number(piece)));
        // The same text again, against what it gave: every timeline read ahead is recognised.
        SnapshotStream again(ws.get(), stream.digests());
        for (qsizetype at = 0; at < json.size(); at += piece)
            again.feed(QByteArrayView(json).sliced(at, std::min(piece, json.size() - at)));
        // The second stream was given a bare pointer to the first result, so ws has to stay alive
        // until this finish is done.
        const WorkspacePtr second = again.finish();
        QVERIFY(second);
        QVERIFY2(*second == *whole, qPrintable(QString::number(piece)));
        // Both counts must equal the number of digests, so a single record or member that was read
        // anew would fail here even though the snapshot came out right.
        QCOMPARE(again.recordsUnchanged(), stream.digests().recordCount());
        QCOMPARE(again.membersUnchanged(), stream.digests().members.size());
    }
}

// Qt Test runs a slot once for each row that the slot of the same name ending in _data has added.
// A new test needs its slot declared here, or it is never called.
class SnapshotReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void fixtureSnapshot();
    void emptyObjectGivesDefaults();
    void keyedCollections_data();
    void keyedCollections();
    void asrIsKeyedByTimeline();
    void stringLists_data();
    void stringLists();
    void optionalRecords_data();
    void optionalRecords();
    void clipSpeed_data();
    void clipSpeed();
    void lenientRecords();
    void messages();
    void readsAsQtsParserReads_data();
    void readsAsQtsParserReads();
    void largeSnapshotsReadInParts_data();
    void largeSnapshotsReadInParts();
    void numbersRoundingToZeroAreLeftToTheWholeText_data();
    void numbersRoundingToZeroAreLeftToTheWholeText();
    void unchangedPartsAreNotReadAgain_data();
    void unchangedPartsAreNotReadAgain();
    void clipTextsOutliveTheirSnapshot();
    void repeatedClipTextsAreOneString();
};

void SnapshotReaderTest::fixtureSnapshot()
{
    // ZELKOR_MODEL_FIXTURES has to be defined as a string literal, because it is joined to the
    // file name by placing the two literals side by side.
    QFile file(QStringLiteral(ZELKOR_MODEL_FIXTURES "/snapshot.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QByteArray json = file.readAll();
    const WorkspaceDto ws = test::readSnapshot(json);

    QCOMPARE(ws.name, s("Harbour documentary"));
    // Read as it arrives, each record is read once its text is complete and only a skeleton of
    // the text is kept.
    SnapshotStream stream;
    // The text goes in at one stroke and finish is not called, so the checks below see what the
    // stream did while the text was arriving.
    stream.feed(json);
    // Two media, two timelines, one group, two notes, one issue, one selection and two asr records
    // make 11.
    QCOMPARE(stream.recordsReadAhead(), 11);
    // These names sit inside records, so finding one would mean that a record's text was kept.
    // "author" is a member of messages as well, which shows that the messages array is not kept
    // either.
    for (const char *inner : {"\"tracks\"", "\"content\"", "\"path\"", "\"members\"", "\"author\""})
        QVERIFY2(!stream.keptText().contains(inner), inner);
    // The record's name stays in the skeleton with an empty object in its place; the space after
    // the colon may be kept or dropped.
    QVERIFY(stream.keptText().contains(R"("tl-b": {})") || stream.keptText().contains(R"("tl-b":{})"));

    QCOMPARE(ws.media.keys(), list({"m1", "m2"}));
    const MediaDto m1 = ws.media.value(s("m1"));
    QCOMPARE(m1.id, s("m1")); // filed under its member name
    QCOMPARE(m1.path, s("/footage/day1/A001.mp4"));
    QCOMPARE(m1.name, s("A001.mp4"));
    QCOMPARE(m1.duration, qint64(7200000));
    QCOMPARE(m1.fps, 25.0);
    QCOMPARE(m1.width, 1920);
    QCOMPARE(m1.height, 1080);
    QCOMPARE(m1.hasAudio, true);
    QCOMPARE(m1.codec, s("h264"));
    QCOMPARE(m1.indexState, s("none"));
    QCOMPARE(m1.indexError, QString());
    QCOMPARE(m1.proxyState, s("building"));
    QCOMPARE(m1.proxyError, s("disk full"));
    const MediaDto m2 = ws.media.value(s("m2"));
    // QCOMPARE on doubles allows a tiny relative difference, so a rate such as 29.97 does not have
    // to match to the last bit.
    QCOMPARE(m2.fps, 29.97);
    QCOMPARE(m2.width, 3840);
    QCOMPARE(m2.hasAudio, false);
    QCOMPARE(m2.indexState, s("failed"));
    QCOMPARE(m2.indexError, s("no speech"));
    QCOMPARE(m2.proxyState, s("done"));

    QCOMPARE(ws.timelines.keys(), list({"tl-a", "tl-b"}));
    // The order is the file's own and not sorted like the keys, and tl-missing stays in it
    // although no such timeline exists. Code that walks this list must expect ids that lead
    // nowhere.
    QCOMPARE(ws.order, list({"tl-b", "tl-a", "tl-missing"}));
    const TimelineDto tl = ws.timelines.value(s("tl-b"));
    QCOMPARE(tl.id, s("tl-b"));
    QCOMPARE(tl.name, s("Rough cut"));
    QCOMPARE(tl.createdAt, s("2026-12-01T09:00:00Z"));
    QCOMPARE(tl.updatedAt, s("2026-12-02T10:30:00Z"));
    QCOMPARE(tl.revision, 7);
    QCOMPARE(tl.fps, 25.0);
    QCOMPARE(tl.duration, qint64(1440000));
    QCOMPARE(tl.meta.size(), 1); // the number member is not text
    QCOMPARE(tl.meta.value(s("aspect")), s("16:9"));
    QCOMPARE(tl.tracks.size(), 2); // the string element is skipped
    const TrackDto v1 = tl.tracks.at(0);
    QCOMPARE(v1.id, s("V1"));
    QCOMPARE(v1.name, s("Video 1"));
    QCOMPARE(v1.kind, s("video"));
    QCOMPARE(v1.clips.size(), 2);
    const ClipDto c1 = v1.clips.at(0);
    QCOMPARE(c1.id, s("c1"));
    QCOMPARE(c1.trackId, s("V1"));
    QCOMPARE(c1.sourceId, s("m1"));
    QCOMPARE(c1.kind, s("video"));
    QCOMPARE(c1.label, s("Opening"));
    QCOMPARE(c1.color, s("#ff8800"));
    QCOMPARE(c1.opId, s("op123-1"));
    QCOMPARE(c1.linkId, s("c2"));
    QCOMPARE(c1.tlStart, qint64(0));
    QCOMPARE(c1.tlDur, qint64(600000));
    QCOMPARE(c1.srcStart, qint64(120000));
    QCOMPARE(c1.speed, 1.0);
    const ClipDto c3 = v1.clips.at(1);
    QCOMPARE(c3.id, s("c3"));
    QCOMPARE(c3.kind, s("video")); // absent: the default
    // The colour has no leading # and is passed on as it stands, so whoever uses it has to cope
    // with both spellings.
    QCOMPARE(c3.color, s("3366cc"));
    QCOMPARE(c3.tlStart, qint64(600000));
    QCOMPARE(c3.speed, 2.5);
    const TrackDto a1 = tl.tracks.at(1);
    QCOMPARE(a1.kind, s("audio"));
    QCOMPARE(a1.clips.size(), 1);
    QCOMPARE(a1.clips.at(0).kind, s("audio"));
    QCOMPARE(a1.clips.at(0).linkId, s("c1"));
    QCOMPARE(a1.clips.at(0).speed, 1.0); // absent: the default
    // value() gives a default timeline for an unknown key, which would have no tracks either; the
    // check of the keys above is what shows that tl-a was read.
    QVERIFY(ws.timelines.value(s("tl-a")).tracks.isEmpty());

    QCOMPARE(ws.groups.keys(), list({"g1"}));
    QCOMPARE(ws.groupOrder, list({"g1"}));
    const GroupDto g = ws.groups.value(s("g1"));
    QCOMPARE(g.id, s("g1"));
    QCOMPARE(g.kind, s("turn"));
    QCOMPARE(g.title, s("Turn 1"));
    QCOMPARE(g.lifetime, s("session"));
    QCOMPARE(g.basedOn, s("tl-a"));
    QCOMPARE(g.createdBy, s("agent"));
    QCOMPARE(g.summary, s("Two variants of the opening"));
    QCOMPARE(g.createdAt, s("2026-12-02T11:00:00Z"));
    QCOMPARE(g.members.size(), 2);
    QCOMPARE(g.members.at(0).timelineId, s("tl-a"));
    QCOMPARE(g.members.at(0).label, s("A"));
    QCOMPARE(g.members.at(1).timelineId, s("tl-b"));
    QCOMPARE(g.members.at(1).label, QString());

    QCOMPARE(ws.notes.keys(), list({"n1", "n2"}));
    const NoteDto n = ws.notes.value(s("n1"));
    QCOMPARE(n.id, s("n1"));
    QCOMPARE(n.kind, s("comment"));
    QCOMPARE(n.content, s("Tighten the opening"));
    QCOMPARE(n.author, s("human"));
    QCOMPARE(n.status, s("open"));
    QCOMPARE(n.createdAt, s("2026-12-02T12:00:00Z"));
    QCOMPARE(n.updatedAt, s("2026-12-02T12:05:00Z"));
    QCOMPARE(n.rev, 2);
    QCOMPARE(n.anchor.groupId, s("g1"));
    QCOMPARE(n.anchor.timelineId, s("tl-b"));
    QCOMPARE(n.anchor.trackId, s("V1"));
    QCOMPARE(n.anchor.clipId, s("c1"));
    QCOMPARE(n.anchor.selectionId, s("s1"));
    QCOMPARE(n.anchor.start, qint64(120000));
    QCOMPARE(n.anchor.end, qint64(240000));
    QCOMPARE(n.anchor.frameTime, qint64(180000));
    // Checked before the arrow is used, since following an empty optional is undefined; QVERIFY
    // leaves the test when it fails.
    QVERIFY(n.anchor.region.has_value());
    QCOMPARE(n.anchor.region->x, 0.1);
    QCOMPARE(n.anchor.region->y, 0.2);
    QCOMPARE(n.anchor.region->w, 0.5);
    QCOMPARE(n.anchor.region->h, 0.25);
    QCOMPARE(n.anchors.size(), 2);
    QCOMPARE(n.anchors.at(0).timelineId, s("tl-a"));
    // The note's own anchor has a region and this one has none, so a region must not be carried
    // over from one anchor to the next.
    QVERIFY(!n.anchors.at(0).region.has_value());
    QCOMPARE(n.anchors.at(1).clipId, s("c3"));
    QCOMPARE(n.anchors.at(1).start, qint64(600000));
    QCOMPARE(n.history.size(), 1);
    const NoteHistoryDto h = n.history.at(0);
    QCOMPARE(h.rev, 1);
    QCOMPARE(h.action, s("create"));
    QCOMPARE(h.content, s("Tighten the intro"));
    QCOMPARE(h.status, s("open"));
    QCOMPARE(h.author, s("human"));
    QCOMPARE(h.at, s("2026-12-02T12:00:00Z"));
    QCOMPARE(h.summary, s("first draft"));
    QCOMPARE(h.anchors.size(), 1);
    QCOMPARE(h.anchors.at(0).clipId, s("c1"));
    const NoteDto n2 = ws.notes.value(s("n2"));
    QCOMPARE(n2.id, s("other-id")); // keeps its own id, filed under the member name
    QCOMPARE(n2.status, s("deleted"));
    QCOMPARE(n2.rev, 0);
    QVERIFY(n2.anchor.timelineId.isEmpty());

    const IssueDto i = ws.issues.value(s("i1"));
    QCOMPARE(i.id, s("i1"));
    QCOMPARE(i.severity, s("major"));
    QCOMPARE(i.category, s("continuity"));
    QCOMPARE(i.description, s("Jump cut at 5 s"));
    QCOMPARE(i.suspectOpId, s("op123-1"));
    QCOMPARE(i.status, s("open"));
    QCOMPARE(i.createdAt, s("2026-12-02T13:00:00Z"));
    QCOMPARE(i.anchor.clipId, s("c3"));
    QCOMPARE(i.anchor.frameTime, qint64(600000));

    const SelectionDto sel = ws.selections.value(s("s1"));
    QCOMPARE(sel.id, s("s1"));
    QCOMPARE(sel.kind, s("frame"));
    QCOMPARE(sel.timelineId, s("tl-b"));
    QCOMPARE(sel.cropPath, s("/ws/crops/s1.png"));
    QCOMPARE(sel.label, s("boat"));
    QCOMPARE(sel.createdAt, s("2026-12-02T14:00:00Z"));
    QCOMPARE(sel.frameTime, qint64(300000));
    QVERIFY(sel.region.has_value());
    QCOMPARE(sel.region->x, 10.0);
    QCOMPARE(sel.region->y, 20.0);
    QCOMPARE(sel.region->w, 300.0);
    QCOMPARE(sel.region->h, 200.0);

    // The asr records are filed by timeline name, and the timelineId checked below repeats that
    // name.
    QCOMPARE(ws.asr.keys(), list({"tl-a", "tl-b"}));
    QCOMPARE(ws.asr.value(s("tl-b")).timelineId, s("tl-b"));
    QCOMPARE(ws.asr.value(s("tl-b")).text, s("welcome to the harbour"));
    QCOMPARE(ws.asr.value(s("tl-b")).done, true);
    QCOMPARE(ws.asr.value(s("tl-a")).timelineId, s("tl-a"));
    QCOMPARE(ws.asr.value(s("tl-a")).done, false);

    QCOMPARE(ws.messages.size(), 2);
    QCOMPARE(ws.messages.at(0).id, s("msg1"));
    QCOMPARE(ws.messages.at(0).author, s("human"));
    QCOMPARE(ws.messages.at(0).text, s("Make it shorter"));
    QCOMPARE(ws.messages.at(0).createdAt, s("2026-12-02T15:00:00Z"));
    QCOMPARE(ws.messages.at(1).author, s("agent"));

    QVERIFY(ws.task.has_value());
    QCOMPARE(ws.task->id, s("task1"));
    QCOMPARE(ws.task->name, s("Documentary"));
    QCOMPARE(ws.task->description, s("Cut the harbour film"));
    QCOMPARE(ws.task->status, s("active"));
    QCOMPARE(ws.task->createdAt, s("2026-12-01T08:00:00Z"));
    QCOMPARE(ws.task->note, s("deadline Friday"));
    QCOMPARE(ws.tasks.size(), 2);
    QCOMPARE(ws.tasks.at(1).id, s("task2"));
    QCOMPARE(ws.tasks.at(1).status, s("paused"));

    QCOMPARE(ws.playheadTimelineId, s("tl-b"));
    QCOMPARE(ws.playhead, qint64(360000));

    QVERIFY(ws.instance.has_value());
    QCOMPARE(ws.instance->id, s("inst-7"));
    QCOMPARE(ws.instance->addr, s("127.0.0.1:8617"));
    QCOMPARE(ws.instance->wsRoot, s("/ws"));
    QCOMPARE(ws.instance->activeTask, s("task1"));
    QCOMPARE(ws.instance->startedAt, s("2026-12-02T07:59:00Z"));
    QCOMPARE(ws.instance->ver, s("1.4.2"));
    QCOMPARE(ws.instance->pid, qint64(31337));
    // This follows from the instance having an id; optionalRecords shows that an instance without
    // one is not valid.
    QCOMPARE(ws.instance->valid, true);

    QVERIFY(ws.ui.has_value());
    QCOMPARE(ws.ui->online, true);
    QCOMPARE(ws.ui->headless, false);
}

void SnapshotReaderTest::emptyObjectGivesDefaults()
{
    // Calls the reader of parsed objects directly, so these defaults are those of the record
    // reader and involve no text parsing.
    const WorkspaceDto ws = readWorkspace(QJsonObject());
    QVERIFY(ws.name.isEmpty());
    QVERIFY(ws.media.isEmpty() && ws.timelines.isEmpty() && ws.groups.isEmpty());
    QVERIFY(ws.notes.isEmpty() && ws.issues.isEmpty() && ws.selections.isEmpty() && ws.asr.isEmpty());
    QVERIFY(ws.order.isEmpty() && ws.groupOrder.isEmpty() && ws.messages.isEmpty() && ws.tasks.isEmpty());
    QVERIFY(!ws.task && !ws.instance && !ws.ui);
    QVERIFY(ws.playheadTimelineId.isEmpty());
    QCOMPARE(ws.playhead, qint64(0));

    // The defaults belong to the types themselves, so a record built in code starts out the same
    // as one read from an object without these members.
    QCOMPARE(TrackDto().kind, s("video"));
    QCOMPARE(ClipDto().kind, s("video"));
    QCOMPARE(ClipDto().speed, 1.0);
    QCOMPARE(MediaDto().indexState, s("none"));
}

void SnapshotReaderTest::keyedCollections_data()
{
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("ids");

    // These six collections follow the same rules for ids and get the same rows. The asr
    // collection is left out because there the member name replaces whatever timelineId the record
    // states.
    for (const char *c : {"media", "timelines", "groups", "notes", "issues", "selections"}) {
        const QString name = s(c);
        QTest::addRow("%s: missing id takes the member name", c)
            << name << QByteArray(R"({"a":{"path":"p"}})") << list({"a"}) << list({"a"});
        QTest::addRow("%s: other id kept, filed under member", c)
            << name << QByteArray(R"({"a":{"id":"zz"}})") << list({"a"}) << list({"zz"});
        QTest::addRow("%s: numeric id becomes text", c)
            << name << QByteArray(R"({"a":{"id":17}})") << list({"a"}) << list({"17"});
        QTest::addRow("%s: null id takes the member name", c)
            << name << QByteArray(R"({"a":{"id":null}})") << list({"a"}) << list({"a"});
        // Of the five members b alone holds an object, so it alone is filed; the others are
        // dropped without spoiling the collection.
        QTest::addRow("%s: non-object members skipped", c)
            << name << QByteArray(R"({"a":"x","b":{},"c":[],"d":3,"e":null})") << list({"b"}) << list({"b"});
        QTest::addRow("%s: array gives nothing", c)
            << name << QByteArray(R"([{"id":"a"}])") << QStringList() << QStringList();
    }
    // The code units are B 0x42, a 0x61, b 0x62 and é 0xE9, so the capital comes first and the
    // accented letter last, whatever the user's language would prefer.
    QTest::addRow("ordered by UTF-16 code units, case-sensitive")
        << s("notes") << QByteArray(R"({"b":{},"é":{},"B":{},"a":{},"a1":{}})")
        << list({"B", "a", "a1", "b", "é"}) << list({"B", "a", "a1", "b", "é"});
    // newRow takes the name as it is written, whereas addRow would treat the %g in it as a format.
    QTest::newRow("large id number as %g text")
        << s("media") << QByteArray(R"({"m":{"id":1234567}})") << list({"m"}) << list({"1.23457e+06"});
}

void SnapshotReaderTest::keyedCollections()
{
    QFETCH(QString, collection);
    QFETCH(QByteArray, json);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, ids);
    // Wraps the row's value as the single member of a top object, so that the same JSON can be
    // tried under each collection's name.
    const WorkspaceDto ws = test::readSnapshot("{\"" + collection.toUtf8() + "\":" + json + "}");
    const Filed f = filedUnder(ws, collection);
    QCOMPARE(f.keys, keys);
    QCOMPARE(f.ids, ids);
}

void SnapshotReaderTest::asrIsKeyedByTimeline()
{
    // The record t1 names another timeline and t2 a number, yet both take their member name. The
    // member t3 is no object and is skipped, and the text "true" does not count as done.
    const WorkspaceDto ws = test::readSnapshot(
        R"({"asr":{"t1":{"timelineId":"other","text":"hi","done":"true"},"t2":{"timelineId":5},"t3":1}})");
    QCOMPARE(ws.asr.keys(), list({"t1", "t2"}));
    QCOMPARE(ws.asr.value(s("t1")).timelineId, s("t1"));
    QCOMPARE(ws.asr.value(s("t1")).text, s("hi"));
    QCOMPARE(ws.asr.value(s("t1")).done, false);
    QCOMPARE(ws.asr.value(s("t2")).timelineId, s("t2"));
}

void SnapshotReaderTest::stringLists_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("strings kept in order") << QByteArray(R"(["t2","t1","t3"])") << list({"t2", "t1", "t3"});
    // Two of the six elements are strings. The number 5 is not turned into text here, though it
    // would be in a record's id.
    QTest::addRow("non-strings skipped") << QByteArray(R"(["t2",5,null,"t1",{},[]])") << list({"t2", "t1"});
    QTest::addRow("duplicates kept") << QByteArray(R"(["a","a"])") << list({"a", "a"});
    // A lone string is not taken for a list of one.
    QTest::addRow("string gives nothing") << QByteArray(R"("t1")") << QStringList();
    QTest::addRow("object gives nothing") << QByteArray(R"({"0":"t1"})") << QStringList();
}

void SnapshotReaderTest::stringLists()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    // Both lists get the same JSON, so the two members are held to the same rule by one set of
    // rows.
    const WorkspaceDto ws = test::readSnapshot("{\"order\":" + json + ",\"groupOrder\":" + json + "}");
    QCOMPARE(QStringList(ws.order), expected);
    QCOMPARE(QStringList(ws.groupOrder), expected);
}

void SnapshotReaderTest::optionalRecords_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("present");
    QTest::addRow("object") << QByteArray("{}") << true;
    QTest::addRow("null") << QByteArray("null") << false;
    // The array holds an object, but the reader does not look inside it for one.
    QTest::addRow("array") << QByteArray("[{}]") << false;
    QTest::addRow("string") << QByteArray("\"x\"") << false;
    QTest::addRow("true") << QByteArray("true") << false;
}

void SnapshotReaderTest::optionalRecords()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, present);
    // The same value is put in five places: the three optional top members, a selection's region
    // and the region inside a note's anchor. For the rows where it is no object, the selection and
    // the note themselves must still be read.
    const WorkspaceDto ws = test::readSnapshot(
        "{\"task\":" + json + ",\"instance\":" + json + ",\"ui\":" + json
        + ",\"selections\":{\"s\":{\"region\":" + json + "}}"
        + ",\"notes\":{\"n\":{\"anchor\":{\"region\":" + json + "}}}}");
    QCOMPARE(ws.task.has_value(), present);
    QCOMPARE(ws.instance.has_value(), present);
    QCOMPARE(ws.ui.has_value(), present);
    QCOMPARE(ws.selections.value(s("s")).region.has_value(), present);
    QCOMPARE(ws.notes.value(s("n")).anchor.region.has_value(), present);
    if (present) {
        // An empty object counts as present and leaves the fields at their defaults, which tells
        // it apart from null.
        QVERIFY(ws.task->id.isEmpty() && ws.task->name.isEmpty());
        QCOMPARE(ws.instance->valid, false); // no id
        QCOMPARE(ws.ui->online, false);
        QCOMPARE(ws.selections.value(s("s")).region->w, 0.0);
    }
}

void SnapshotReaderTest::clipSpeed_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("speed");
    QTest::addRow("number") << QByteArray("0.5") << 0.5;
    QTest::addRow("string number") << QByteArray("\"2\"") << 2.0;
    QTest::addRow("zero becomes 1") << QByteArray("0") << 1.0;
    QTest::addRow("negative becomes 1") << QByteArray("-2") << 1.0;
    QTest::addRow("string word becomes 1") << QByteArray("\"abc\"") << 1.0;
    // Infinity is greater than zero, so a check for a positive value alone would let it through.
    QTest::addRow("string infinity becomes 1") << QByteArray("\"inf\"") << 1.0;
    QTest::addRow("null becomes 1") << QByteArray("null") << 1.0;
    // No lower bound is applied: a value just above zero is a speed like any other and must not be
    // replaced by 1.
    QTest::addRow("tiny positive kept") << QByteArray("1e-300") << 1e-300;
}

void SnapshotReaderTest::clipSpeed()
{
    QFETCH(QByteArray, json);
    QFETCH(double, speed);
    // The second clip has no speed at all. It shows the default beside the row's value, and that a
    // bad value in one clip does not disturb the next.
    const WorkspaceDto ws = test::readSnapshot(
        "{\"timelines\":{\"t\":{\"tracks\":[{\"clips\":[{\"speed\":" + json + "},{}]}]}}}");
    // value(0) gives a default track when there is none, so a lost track fails the size check
    // below and does not stop the program.
    const QList<ClipDto> clips = ws.timelines.value(s("t")).tracks.value(0).clips;
    QCOMPARE(clips.size(), 2);
    QCOMPARE(clips.at(0).speed, speed);
    QCOMPARE(clips.at(1).speed, 1.0);
}

// Wrong types at every level leave defaults and keep the rest of the record.
void SnapshotReaderTest::lenientRecords()
{
    const WorkspaceDto ws = test::readSnapshot(R"({
        "name": 2.5,
        "playhead": "240000", "playheadTimelineId": 7,
        "timelines": {"t": {"revision": "12", "fps": "24", "duration": 1e30, "tracks": {"a": {}},
                            "meta": [], "unknown": 1},
                      "u": {"tracks": [1, {"kind": null, "clips": [null, {"id": 17, "tlStart": "120000",
                            "tlDur": "2.5", "srcStart": true, "kind": 3, "label": ["x"]}]}]}},
        "notes": {"n": {"anchor": "tl-1", "anchors": {"0": {}}, "history": [{"anchors": [1, {"end": "5"}]}],
                        "rev": 4294967297}},
        "groups": {"g": {"members": [{"timelineId": 3, "label": false}, "t", {}]}},
        "media": {"m": {"hasAudio": "true", "width": 1920.7, "fps": "abc", "indexState": null}}
    })");
    // A number where text is expected is turned into text, here and for the playhead's timeline
    // id; the playhead goes the other way, from the text "240000" to a number.
    QCOMPARE(ws.name, s("2.5"));
    QCOMPARE(ws.playhead, qint64(240000));
    QCOMPARE(ws.playheadTimelineId, s("7"));

    const TimelineDto t = ws.timelines.value(s("t"));
    QCOMPARE(t.revision, 12);
    QCOMPARE(t.fps, 24.0);
    // 1e30 is far beyond 64 bits and stops at the largest value; a plain conversion from double
    // would be undefined.
    QCOMPARE(t.duration, std::numeric_limits<qint64>::max());
    // The tracks hold an object and meta an array. Each reads as empty, while the revision and fps
    // of the same timeline were kept.
    QVERIFY(t.tracks.isEmpty());
    QVERIFY(t.meta.isEmpty());

    const QList<TrackDto> tracks = ws.timelines.value(s("u")).tracks;
    // The number 1 among the tracks is skipped, as is the null among the clips, and the elements
    // after them move up.
    QCOMPARE(tracks.size(), 1);
    QCOMPARE(tracks.at(0).kind, s("video"));
    QCOMPARE(tracks.at(0).clips.size(), 1);
    const ClipDto c = tracks.at(0).clips.at(0);
    QCOMPARE(c.id, s("17"));
    QCOMPARE(c.tlStart, qint64(120000));
    // The text "2.5" is no whole number and gives 0, not 2, although "120000" in the field before
    // it was read.
    QCOMPARE(c.tlDur, qint64(0));
    // true is not taken for 1.
    QCOMPARE(c.srcStart, qint64(0));
    // The number 3 becomes the text "3", even though it names no known kind; the default is for a
    // kind that is absent or null.
    QCOMPARE(c.kind, s("3"));
    QCOMPARE(c.label, QString());

    const NoteDto n = ws.notes.value(s("n"));
    QVERIFY(n.anchor.timelineId.isEmpty());
    QVERIFY(!n.anchor.region);
    QVERIFY(n.anchors.isEmpty());
    QCOMPARE(n.history.size(), 1);
    QCOMPARE(n.history.at(0).anchors.size(), 1);
    QCOMPARE(n.history.at(0).anchors.at(0).end, qint64(5));
    // The value is 2^32 + 1, and what remains of it in 32 bits is 1.
    QCOMPARE(n.rev, 1);

    const QList<GroupMemberDto> members = ws.groups.value(s("g")).members;
    // The string "t" is skipped and the empty object is kept, so the last member has index 1 here
    // and not 2.
    QCOMPARE(members.size(), 2);
    QCOMPARE(members.at(0).timelineId, s("3"));
    // false does not become the word "false"; unlike a number, it leaves the text empty.
    QCOMPARE(members.at(0).label, QString());
    QCOMPARE(members.at(1).timelineId, QString());

    const MediaDto m = ws.media.value(s("m"));
    QCOMPARE(m.hasAudio, false);
    // The fraction of 1920.7 is cut off, where rounding would give 1921.
    QCOMPARE(m.width, 1920);
    // Text that is no number gives 0, without dropping the record.
    QCOMPARE(m.fps, 0.0);
    QCOMPARE(m.indexState, s("none"));
}

void SnapshotReaderTest::messages()
{
    const WorkspaceDto ws = test::readSnapshot(
        R"({"messages":[{"id":1,"author":"agent","text":"a"},"skip",{"text":"b"},null],
            "tasks":[{"id":"t1"},3,{"name":"n"}]})");
    // Two of the four elements are objects; the string and the null between them leave no gap in
    // the list.
    QCOMPARE(ws.messages.size(), 2);
    QCOMPARE(ws.messages.at(0).id, s("1"));
    QCOMPARE(ws.messages.at(1).text, s("b"));
    QCOMPARE(ws.tasks.size(), 2);
    QCOMPARE(ws.tasks.at(1).name, s("n"));

    // Reads one message from an object of its own, outside a snapshot. The unknown member is
    // ignored and the numeric time becomes text.
    const MessageDto single = readMessage(test::object(
        R"({"id":"m9","author":"system","text":"已连接","createdAt":12,"extra":{}})"));
    QCOMPARE(single.id, s("m9"));
    QCOMPARE(single.author, s("system"));
    QCOMPARE(single.text, s("已连接"));
    QCOMPARE(single.createdAt, s("12"));
}

void SnapshotReaderTest::readsAsQtsParserReads_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("name");
    // The description goes in through "%s", so that a percent sign in it would not be read as a
    // format. Refused rows leave the name out, since there is no snapshot to take one from.
    auto row = [](const char *what, const QByteArray &json, bool accepted, const QString &name = QString()) {
        QTest::addRow("%s", what) << json << accepted << name;
    };
    // The raw string hands the escapes to the parser unread; the pair d83c dfac has to be joined
    // into the one character U+1F3AC.
    row("strict JSON", R"({"name":"a\tb\u00e9\ud83c\udfac"})", true, s("a\tb\u00e9\U0001F3AC"));
    // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte character but is followed by the
    // closing quote. Each becomes one U+FFFD.
    row("invalid byte reads as U+FFFD", "{\"name\":\"a\xFF\xC3\"}", true, s("a\uFFFD\uFFFD"));
    // These two bytes would spell NUL in a longer form than UTF-8 allows; they give two
    // replacement characters and not one.
    row("overlong encoding reads as U+FFFD", "{\"name\":\"\xC0\x80\"}", true, s("\uFFFD\uFFFD"));
    row("leading byte order mark skipped", "\xEF\xBB\xBF{\"name\":\"a\"}", true, s("a"));
    // With the mark in front, the member is no longer "name", so "b" stands, and the marked notes
    // member is not read as the notes collection.
    row("a byte order mark before a top member's name makes another member",
        "{\"name\":\"b\",\"\xEF\xBB\xBFname\":\"a\",\"\xEF\xBB\xBFnotes\":{\"n\":{}}}", true, s("b"));
    row("an escaped byte order mark before a top member's name makes another member",
        R"({"name":"b","\ufeffname":"a","\ufefftimelines":{"t":{}}})", true, s("b"));
    // The mark is dropped when it comes as raw bytes before a record's name, so the record is
    // filed under "m"; written as an escape, as in the next row, it stays part of the name.
    row("a byte order mark before a record's name is dropped",
        "{\"name\":\"a\",\"media\":{\"\xEF\xBB\xBFm\":{\"path\":\"p\"}}}", true, s("a"));
    row("an escaped byte order mark starting a text or a record's name is kept",
        R"({"name":"\ufeffz","media":{"\ufeffm":{"path":"p"},"m":{}},"timelines":{"\uFEFFt":{"name":"\ufeffx"}}})",
        true, QChar(0xfeff) + s("z"));
    // Qt's parser sorts members by name: the marked one sorts after a name below U+FEFF.
    row("of two records named alike but for a leading mark, the marked one counts",
        "{\"media\":{\"\xEF\xBB\xBFm\":{\"path\":\"p\"},\"m\":{\"path\":\"q\"}}}", true);
    // By position the last "m" would count, but the marked name sorts after all the plain ones, so
    // the record with path "p" must win over the 5 that ends the text.
    row("of two records named alike but for a leading mark, the marked one counts wherever it is",
        "{\"media\":{\"m\":{\"path\":\"q\"},\"\xEF\xBB\xBFm\":{\"path\":\"p\"},\"m\":5}}", true);
    // The name is the character U+FF21, which is greater than U+FEFF, so the marked name sorts
    // first and the plain one counts. Of the two plain ones the later holds, with path "r".
    row("a name above U+FEFF counts over its marked twin",
        "{\"media\":{\"\xEF\xBC\xA1\":{\"path\":\"q\"},\"\xEF\xBB\xBF\xEF\xBC\xA1\":{\"path\":\"p\"},"
        "\"\xEF\xBC\xA1\":{\"path\":\"r\"}}}", true);
    row("meta members named alike but for a leading mark",
        "{\"timelines\":{\"t\":{\"meta\":{\"\xEF\xBB\xBFk\":\"a\",\"k\":\"b\"}}}}", true);
    row("a byte order mark inside text is text", "{\"name\":\"a\xEF\xBB\xBF\"}", true, s("a\uFEFF"));
    row("backslash before a letter reads as the letter", R"({"name":"a\qb"})", true, s("aqb"));
    // The byte 0xE6 after the backslash is taken by its own value as U+00E6, and not replaced like
    // the invalid bytes in the rows above.
    row("backslash before a byte reads it as Latin-1", "{\"name\":\"\\\xE6\"}", true, s("\u00E6"));
    row("raw tab in a string", "{\"name\":\"a\tb\"}", true, s("a\tb"));
    row("number without fraction digits", R"({"name":1.})", true, s("1"));
    row("number without integer digits", R"({"name":.5})", true, s("0.5"));
    // Twenty nines do not fit in 64 bits, so the number is read as a double, and six significant
    // digits round it to "1e+20".
    row("integer beyond 64 bits", R"({"name":99999999999999999999})", true, s("1e+20"));
    row("negative zero", R"({"name":-0.0})", true, s("0"));
    row("duplicate member: the last counts", R"({"name":"a","name":"b"})", true, s("b"));
    row("truncated", R"({"name":"a")", false);
    row("trailing garbage", R"({"name":"a"} x)", false);
    row("trailing comma", R"({"name":"a",})", false);
    row("backslash before an invalid byte", "{\"name\":\"\\\xE6\xE6\"}", false);
    // Qt's parser refuses a number that rounds to zero; simdjson reads it as 0.
    row("a number rounding to zero in a timeline, text beyond strict JSON elsewhere",
        R"({"timelines":{"t1":{"fps":1e-400}},"name":"a\q"})", false);
    // The value is 1e-401, while the smallest double above zero is about 4.9e-324. There is no
    // exponent to give it away, so the long run of zeros has to be noticed.
    row("a number rounding to zero written out in a timeline, text beyond strict JSON elsewhere",
        R"({"timelines":{"t1":{"fps":0.)" + QByteArray(400, '0') + R"(1}},"name":"a\q"})", false);
    // Qt's parser reads text with invalid bytes anywhere as if they were replaced everywhere,
    // which turns a backslash before a byte into one before a multi-byte character.
    row("invalid bytes in one record, a backslash before a byte in another member",
        "{\"media\":{\"m\":{\"name\":\"\xED\"}},\"messages\":[{\"text\":\"\\\xA9x\"}]}", false);
    row("invalid bytes in the skeleton, a backslash before a byte in a record",
        "{\"name\":\"\xED\",\"notes\":{\"n\":{\"content\":\"\\\xA9x\"}}}", false);
    row("a backslash before a byte in a record, no invalid bytes anywhere",
        "{\"media\":{\"m\":{\"name\":\"\xC3\xA9\"}},\"notes\":{\"n\":{\"content\":\"\\\xA9x\"}}}", true);
    row("array at the top", R"([{"name":"a"}])", false);
    row("empty", "", false);
}

// The one table of the rules by which the reader gives what Qt's parser gives (see jsontext.h):
// text beyond strict JSON loads as it always did; what neither accepts is refused whole, with
// Qt's reason.
void SnapshotReaderTest::readsAsQtsParserReads()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QFETCH(QString, name);
    QString error;
    const WorkspacePtr ws = readWorkspaceJson(json, &error);
    QCOMPARE(bool(ws), accepted);
    QString qtError;
    // The reading through Qt's parser is the reference: the verdict is checked against both the
    // row and Qt, so a change in Qt's behaviour would show apart from one in the reader.
    const WorkspacePtr viaQt = readWorkspaceJsonQt(json, &qtError);
    QCOMPARE(bool(viaQt), accepted);
    compareStreamed(json, ws, error);
    if (accepted) {
        QCOMPARE(ws->name, name);
        QVERIFY(*ws == *viaQt);
    } else {
        // A refusal must come with a reason, even where both readers might agree on an empty one.
        QVERIFY(!error.isEmpty());
        QCOMPARE(error, qtError);
    }
}

void SnapshotReaderTest::largeSnapshotsReadInParts_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    auto row = [](const char *what, const QByteArray &json, bool accepted) {
        QTest::addRow("%s", what) << json << accepted;
    };
    row("spaces around every part",
        " \r\n{ \"timelines\" : { \"t1\" : { \"name\" : \"x\" } , \"t2\":{}} ,\t\"name\" : \"n\" , \"playhead\" : 5 } \n",
        true);
    // The brackets, quotes and backslashes stand in member names as well as in values. A scan that
    // counted brackets without following strings and escapes would end a part too early or too
    // late.
    row("brackets, quotes and backslashes inside strings",
        R"({"timelines":{"t\"{1":{"name":"a}\\\"{[","meta":{"k]":"\\"}}},"name":"}\\"})", true);
    row("escaped member names", R"({"tim\u0065lines":{"t\u00e91":{"name":"x"}},"n\u0061me":"n"})", true);
    // The second timelines member replaces the first one whole, so t1 must not survive beside t2,
    // even if it was read while the text arrived. The name ends as "b".
    row("repeated members: the last counts",
        R"({"timelines":{"t1":{"name":"a"},"t1":{"name":"b"}},"timelines":{"t2":{}},"name":"a","name":"b"})", true);
    row("members of every kind of value",
        R"({"ui":{"online":true,"headless":null},"order":["t1",2],"playhead":-0.0,"task":{"id":7},"name":12.5e1})", true);
    // The array under timelines gives no record although its element has an id, and the number
    // under m1 is skipped while m2 is read.
    row("a value of the wrong kind where an object is read",
        R"({"timelines":[{"id":"t1"}],"notes":"x","media":{"m1":5,"m2":{"id":"m2"}}})", true);
    row("empty objects", R"({"timelines":{},"notes":{ },"ui":{}})", true);
    // The notes before the error are complete and sound, yet nothing of the text may be delivered.
    row("an error in the last part", R"({"name":"a","notes":{"n":{"content":"x"}},"order":[1,}})", false);
    row("a raw tab in a member name", "{\"name\":\"a\",\"ti\tmelines\":{}}", true);
    row("a member name that never ends", R"({"name":"a","timelines)", false);
    row("a member without a value", R"({"timelines":{"t1":}})", false);
    row("a missing comma between parts", R"({"timelines":{"t1":{}} "name":"a"})", false);
    row("a scalar running into a string", R"({"playhead":5"x"})", false);
    // The reader takes nothing from this member, but it must still be checked: skipping it unread
    // would accept a text that Qt's parser refuses. The next two rows ask the same inside an
    // object and inside a record.
    row("an error in a member no record has", R"({"name":"a","other":["t2",,5]})", false);
    row("an error in a member of an object no record has", R"({"ui":{"online":true,"other":[,]}})", false);
    row("an error in a member of a record", R"({"timelines":{"t1":{"name":"a","other":{"x":}}}})", false);
    // The three objects around the 1100 brackets make 1103 levels; the following row comes to
    // 1003. The limit lies between the two, and it has to count from the top of the text even
    // where a record is read on its own.
    row("nesting past the parser's limit",
        "{\"notes\":{\"n\":{\"anchors\":" + QByteArray(1100, '[') + QByteArray(1100, ']') + "}}}", false);
    row("nesting just within it",
        "{\"notes\":{\"n\":{\"anchors\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}}}", true);
    row("invalid bytes in one part", "{\"timelines\":{\"t1\":{\"name\":\"a\xFF\"}},\"name\":\"b\"}", true);
    row("not strict JSON in one part", R"({"timelines":{"t1":{"name":"a\qb","fps":1.}},"name":"b"})", true);
    // The later 5 is what counts for t1, so a record already read from the earlier member has to
    // be withdrawn again.
    row("a timeline repeated as something else", R"({"timelines":{"t1":{"name":"a"},"t1":5,"t2":{}}})", true);
    row("a timeline repeated after something else", R"({"timelines":{"t1":5,"t1":{"name":"a"}}})", true);
    row("timelines repeated as something else", R"({"timelines":{"t1":{"name":"a"}},"timelines":5})", true);
    // "t\qx" decodes to "tqx", so both members have one name and the second must replace the
    // first, although their bytes differ.
    row("a timeline's name beyond strict JSON", R"({"timelines":{"t\qx":{"name":"a"},"tqx":{"name":"b"}}})", true);
    row("a timeline's name with invalid bytes", "{\"timelines\":{\"t\xFF\":{\"name\":\"a\"}}}", true);
    // The first timeline is complete when the text breaks off, and may have been read already; the
    // text is refused all the same.
    row("a timeline cut off", R"({"timelines":{"t1":{"name":"a"},"t2":{"name":"b")", false);
    row("an error after timelines read", R"({"timelines":{"t1":{"name":"a"}},"name":})", false);
    row("an error inside a timeline", R"({"timelines":{"t1":{"name":"a"},"t2":{"name":}}})", false);
    // Members repeat inside the clips with another kind of value, so the last one has to win field
    // by field: the id "a" is followed by the number 5, and the colour "#fff" by an object. The
    // last clip's label has bytes that are not valid UTF-8.
    row("clip texts repeated, of other kinds, empty and beyond ASCII",
        R"({"timelines":{"t1":{"tracks":[{"id":"v","clips":[)"
        R"({"id":"a","id":5,"label":"caf\u00e9","color":"#fff","color":{"x":1},"opId":"o","opId":"p","linkId":""},)"
        R"({"id":7,"id":"b","label":"x\u0000y","color":null,"linkId":"a","linkId":true},)"
        "{\"id\":\"c\",\"label\":\"\xE9\xFF\",\"opId\":\"q\"}]}]}}}",
        true);
}

// A snapshot is read a part at a time; whatever the parts, the result is the whole text's.
void SnapshotReaderTest::largeSnapshotsReadInParts()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QString error;
    const WorkspacePtr ws = readWorkspaceJson(json, &error);
    QString qtError;
    const WorkspacePtr viaQt = readWorkspaceJsonQt(json, &qtError);
    QCOMPARE(bool(ws), accepted);
    QCOMPARE(bool(viaQt), accepted);
    if (accepted)
        QVERIFY(*ws == *viaQt);
    else
        QCOMPARE(error, qtError);
    // Accepted and refused texts both go on to the stream, which must report the very same reason
    // in the second case.
    compareStreamed(json, ws, error);
}

void SnapshotReaderTest::numbersRoundingToZeroAreLeftToTheWholeText_data()
{
    QTest::addColumn<QByteArray>("timeline");
    QTest::addColumn<bool>("readAhead");
    // No e in this label comes straight after a digit, as it does in the next row's "1e-3". That
    // label is left to the whole text though it is no number: mistaking it costs an early read but
    // does not change the result.
    QTest::newRow("dashes after an e in a label") << QByteArray(R"({"name":"scene-3 fade-in e-1"})") << true;
    QTest::newRow("a label like an exponent") << QByteArray(R"({"name":"1e-3"})") << false;
    QTest::newRow("a negative exponent") << QByteArray(R"({"fps":2.5E-7})") << false;
    QTest::newRow("a positive exponent") << QByteArray(R"({"fps":2.5e+7})") << true;
    // This row and the next mark the boundary. With 300 zeros the number is 1e-301, which a double
    // can still hold, so the scan stops short of the point where numbers do round to zero.
    QTest::newRow("299 zeros") << R"({"fps":0.)" + QByteArray(299, '0') + "1}" << true;
    QTest::newRow("300 zeros") << R"({"fps":0.)" + QByteArray(300, '0') + "1}" << false;
    // Wherever the exponent falls among the bytes the scan takes together.
    for (int at = 0; at < 18; ++at)
        QTest::addRow("exponent after %d bytes", at) << R"({"name":")" + QByteArray(at, 'x') + R"(","fps":1e-400})"
                                                    << false;
}

// A timeline that may hold a number rounding to zero is left to the whole text, which refuses it
// where Qt's parser reads the text.
void SnapshotReaderTest::numbersRoundingToZeroAreLeftToTheWholeText()
{
    QFETCH(QByteArray, timeline);
    QFETCH(bool, readAhead);
    const QByteArray json = R"({"timelines":{"t1":)" + timeline + "}}";
    SnapshotStream stream;
    stream.feed(json);
    // Read before finish is called, so the count covers just what was taken while the text
    // arrived.
    QCOMPARE(stream.recordsReadAhead(), readAhead ? 1 : 0);
    // The \q further on is beyond strict JSON, so the text has to be read by Qt's parser, which is
    // the one that refuses a number rounding to zero. A record read ahead by then must not hide
    // that refusal.
    const QByteArray beyondStrict = R"({"timelines":{"t1":)" + timeline + R"(},"name":"a\q"})";
    QString error;
    const WorkspacePtr whole = readWorkspaceJson(beyondStrict, &error);
    compareStreamed(beyondStrict, whole, error);
}

void SnapshotReaderTest::unchangedPartsAreNotReadAgain_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("records");  // of the collections, taken unread
    QTest::addColumn<int>("members");  // other members of the top object, taken unread
    // This timeline has no id of its own and the next one has, which matters in the rows that file
    // the same text under another name.
    const QByteArray t1 = R"({"name":"one","tracks":[{"id":"v","clips":[{"id":"c1","tlDur":5}]}]})";
    const QByteArray t2 = R"({"id":"t2","name":"two"})";
    const QByteArray notes = R"("notes":{"n1":{"content":"keep","rev":2}})";
    const QByteArray messages = R"("messages":[{"role":"agent","text":"hi"}])";
    auto row = [](const char *what, const QByteArray &before, const QByteArray &after, int records,
                  int members) { QTest::addRow("%s", what) << before << after << records << members; };
    row("one timeline changed", R"({"timelines":{"t1":)" + t1 + R"(,"t2":)" + t2 + "}}",
        R"({"timelines":{"t1":)" + t1 + R"(,"t2":{"id":"t2","name":"2"}}})", 1, 0);
    // t1 is recognised although it has moved behind t3. The text under t3 is the old t2's, but the
    // name belongs to what is recognised, so it is read again.
    row("one more timeline, another gone", R"({"timelines":{"t1":)" + t1 + R"(,"t2":)" + t2 + "}}",
        R"({"timelines":{"t3":)" + t2 + R"(,"t1":)" + t1 + "}}", 1, 0);
    // Without an id of its own a timeline takes its member name: the same text under another
    // name is another record.
    row("texts swapped between names", R"({"timelines":{"t1":)" + t1 + R"(,"t2":)" + t2 + "}}",
        R"({"timelines":{"t2":)" + t1 + R"(,"t1":)" + t2 + "}}", 0, 0);
    // In the earlier text the 5 replaced t1, so its snapshot has no such record to take over, even
    // though the stream met the same bytes before.
    row("the same text after a refused member of the same name",
        R"({"timelines":{"t1":)" + t1 + R"(,"t1":5}})", R"({"timelines":{"t1":)" + t1 + "}}", 0, 0);
    // Here the later, empty timelines member removed t1 from the earlier snapshot, with the same
    // effect.
    row("the same text after another timelines member",
        R"({"timelines":{"t1":)" + t1 + R"(},"timelines":{}})", R"({"timelines":{"t1":)" + t1 + "}}", 0, 0);
    // The two texts are equal byte for byte, yet nothing is taken over, because this timeline was
    // not read by itself the first time.
    row("text only the whole reading reads", "{\"timelines\":{\"t1\":{\"name\":\"a\\q\"}}}",
        "{\"timelines\":{\"t1\":{\"name\":\"a\\q\"}}}", 0, 0);
    row("a changed member name decoding the same", R"({"timelines":{"t1":)" + t1 + "}}",
        R"({"timelines":{"t\u0031":)" + t1 + "}}", 1, 0);
    // The unchanged parts have changed places, which does not matter: note n1 is the one record
    // and messages the one member taken over. The ui, order and name members differ and are read.
    row("notes and messages unchanged, the rest changed",
        "{" + notes + "," + messages + R"(,"ui":{"online":false},"order":["t1"],"name":"a"})",
        "{" + messages + R"(,"ui":{"online":true},)" + notes + R"(,"order":["t1","t2"],"name":"b"})", 1, 1);
    // Recognised as they arrive, and replaced whole by the later member all the same.
    row("an unchanged collection repeated", "{" + notes + "}", "{" + notes + R"(,"notes":{}})", 1, 0);
    row("an unchanged collection repeated as a number", "{" + notes + "}", "{" + notes + R"(,"notes":4})", 1, 0);
    // The count is 0 here, unlike the two rows above: a member that a later one of the same name
    // replaces does not count as taken over, while records met on the way do.
    row("an unchanged member repeated", "{" + messages + "}", "{" + messages + R"(,"messages":[]})", 0, 0);
    // The earlier snapshot kept the last notes member, so n2 is what the later text is matched
    // against.
    row("a repeated collection's last text unchanged", "{" + notes + R"(,"notes":{"n2":{}}})",
        R"({"notes":{"n2":{}}})", 1, 0);
    // The name n1 comes twice but counts once, for the later text with rev 2.
    row("a record repeated under its name", R"({"notes":{"n1":{"rev":1},"n1":{"rev":2}}})",
        R"({"notes":{"n1":{"rev":1},"n1":{"rev":2}}})", 1, 0);
    row("a member holding the wrong kind of value", R"({"messages":{"m":1},"media":[1,2]})",
        R"({"messages":{"m":1},"media":[1,2]})", 0, 1);
    // The new value is a number and must clear the record that the earlier snapshot had under ui.
    row("a member that turned into a number", R"({"ui":{"online":true}})", R"({"ui":7})", 0, 0);
    row("members no record is read from", R"({"other":{"a":1},"name":{"b":2}})",
        R"({"other":{"a":1},"name":{"b":2}})", 0, 0);
    // Qt's parser refuses a number that rounds to zero, so the whole text is refused.
    row("a number rounding to zero, text beyond strict JSON elsewhere",
        R"({"notes":{"n":{"rev":1e-400}},"timelines":{"t":{"fps":1e-400}}})",
        R"({"notes":{"n":{"rev":1e-400}},"timelines":{"t":{"fps":1e-400}},"name":"a\q"})", 0, 0);
}

// Each part's text is recognised against the snapshot read before: the verdict and records are
// those of reading the text whole, and only parts whose text changed are read.
void SnapshotReaderTest::unchangedPartsAreNotReadAgain()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, records);
    QFETCH(int, members);
    SnapshotStream first;
    first.feed(before);
    // Kept outside the loop, since both streams below are given a bare pointer to it together with
    // the digests of the text it came from.
    const WorkspacePtr previous = first.finish();
    QVERIFY(previous);
    QString wholeError;
    const WorkspacePtr whole = readWorkspaceJson(after, &wholeError);
    // The counts must not depend on how the text is cut, so one row's numbers are checked for
    // single bytes and for the whole text at once.
    for (const qsizetype piece : {qsizetype(1), after.size()}) {
        SnapshotStream stream(previous.get(), first.digests());
        for (qsizetype at = 0; at < after.size(); at += piece)
            stream.feed(QByteArrayView(after).sliced(at, std::min(piece, after.size() - at)));
        QString error;
        const WorkspacePtr ws = stream.finish(&error);
        QCOMPARE(bool(ws), bool(whole));
        if (whole)
            QVERIFY(*ws == *whole);
        // Compared for accepted texts too, so the stream may not leave an error where the whole
        // reading left none.
        QCOMPARE(error, wholeError);
        QCOMPARE(stream.recordsUnchanged(), records);
        QCOMPARE(stream.membersUnchanged(), members);
    }
}

// A clip's texts may share storage; each must still behave as a string of its own, alive after
// the snapshot and changed without touching the others.
void SnapshotReaderTest::clipTextsOutliveTheirSnapshot()
{
    WorkspacePtr ws = readWorkspaceJson(QByteArrayView(
        R"({"timelines":{"t1":{"tracks":[{"id":"v","clips":[)"
        R"({"id":"clip-1","label":"镜头 1","color":"#a1b2c3","opId":"op9-1","linkId":"clip-2"}]}]}}})"));
    QVERIFY(ws);
    // Each value() returns a copy, and the reference keeps the last one alive until the test ends;
    // clip does not point into ws and may be used after the reset below.
    const ClipDto &clip = ws->timelines.value(QStringLiteral("t1")).tracks.value(0).clips.value(0);
    const ClipText id = clip.id;
    const ClipText label = clip.label;
    const ClipText color = clip.color;
    ClipText linkId = clip.linkId;
    ws.reset();
    QCOMPARE(id.toString(), s("clip-1"));
    QCOMPARE(label.toString(), s("镜头 1"));
    // The new text has the same length as the old and differs in its first letter. If the
    // assignment wrote into shared storage, it could spoil a neighbour, so id and color are read
    // again afterwards.
    linkId = QStringLiteral("Clip-2");
    QCOMPARE(linkId.toString(), s("Clip-2"));
    QCOMPARE(id.toString(), s("clip-1"));
    QCOMPARE(color.toString(), s("#a1b2c3"));
}

// Kind, track and source repeat across tens of thousands of clips: each is one string in memory,
// whoever reads it (each timeline on its own, or a timeline left to the skeleton).
void SnapshotReaderTest::repeatedClipTextsAreOneString()
{
    // The third clip has no kind, so it takes the default, which must be the very string the other
    // two get for "video".
    const QByteArray clips = R"([{"id":"a","kind":"video","sourceId":"媒体1"},{"id":"b","kind":"video","sourceId":"媒体1"},)"
                             R"({"id":"c","sourceId":"媒体1"}])";
    // With the plain name both timelines can be read on their own; the \q in the other one leaves
    // t2 to the reading of the skeleton, and the sharing must hold within each timeline there too.
    for (const QByteArray &other : {QByteArray(R"("name":"x")"), QByteArray(R"("name":"x\q")")}) {
        const WorkspacePtr ws = readWorkspaceJson(R"({"timelines":{"t1":{"tracks":[{"clips":)" + clips + R"(}]},)"
                                                  R"("t2":{)" + other + R"(,"tracks":[{"clips":)" + clips + R"(}]}}})");
        QVERIFY(ws);
        // Copying a list of clips copies its QStrings by sharing their data, so the addresses
        // compared below are still those the reader produced.
        QList<ClipDto> all = ws->timelines.value(s("t1")).tracks.value(0).clips;
        all += ws->timelines.value(s("t2")).tracks.value(0).clips;
        QCOMPARE(all.size(), 6);
        // Compares where the characters are and not what they say; two equal strings with storage
        // of their own would fail.
        const auto same = [](const QString &a, const QString &b) { return a.constData() == b.constData(); };
        for (const ClipDto &c : all) {
            QVERIFY(same(c.kind, kinds::kVideo));
            QCOMPARE(c.sourceId, s("媒体1"));
        }
        // Clips 0 to 2 come from t1 and 3 to 5 from t2, so these two checks stay within one
        // timeline each, and the last one compares across them.
        QVERIFY(same(all.at(1).sourceId, all.at(0).sourceId));
        QVERIFY(same(all.at(4).sourceId, all.at(3).sourceId));
        // Timelines read on their own share one interner; one left to the skeleton has its own.
        QCOMPARE(same(all.at(3).sourceId, all.at(0).sourceId), !other.contains("\\q"));
    }
}

// Qt Test gives back the number of failed tests, which main adds to those of the other classes.
int zelkor::test::runSnapshotReaderTests(int argc, char **argv)
{
    SnapshotReaderTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_snapshotreader.moc"
