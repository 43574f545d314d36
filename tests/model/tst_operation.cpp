/*
 * Checks the JSON that operationToJson and anchorToJson write for edit operations, the ids
 * newOperation gives out, and how readOpResult reads a reply. Two tables drive the optional-field
 * tests: one sets a single field and holds the exact object expected, the other points at the text
 * fields so that each can be set to empty text. bare and withIdAndType supply the same fixed id
 * and type on both sides of a comparison, so the expected JSON spells out just the field under
 * test. The reply rows cover wrong types and missing members, which must leave defaults and not
 * fail the reading.
 */
#include "modeltests.h"

#include "model/operation.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace zelkor;

namespace {

using L1 = QLatin1StringView;

// Decodes the bytes as UTF-8, so the Chinese literals in this file need the source and the
// compiler's literal encoding to be UTF-8.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QJsonObject parsed(const char *json)
{
    return test::object(QByteArray(json));
}

// One optional field of Operation: how to set it and what it writes.
struct FieldCase {
    const char *key;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    void (*set)(Operation &op);
    const char *written; // the JSON object written for an operation with only this field set
};

// Several rows hold values that a careless check would take for unset: ripple false, linkWith 0,
// dur 0.0, an empty clips list and a default anchor. An optional that is set must be written
// whatever it holds. The members row shows the opposite rule inside a group member, where an empty
// label is left out. A new optional field of Operation needs a row here, and one in kTextFields if
// it is text.
const FieldCase kFieldCases[] = {
    {"author", [](Operation &o) { o.author = s("human"); }, R"({"author":"human"})"},
    {"timelineId", [](Operation &o) { o.timelineId = s("t1"); }, R"({"timelineId":"t1"})"},
    {"filter", [](Operation &o) { o.filter = s("open"); }, R"({"filter":"open"})"},
    {"groupId", [](Operation &o) { o.groupId = s("g1"); }, R"({"groupId":"g1"})"},
    {"trackId", [](Operation &o) { o.trackId = s("V2"); }, R"({"trackId":"V2"})"},
    {"clipId", [](Operation &o) { o.clipId = s("c1"); }, R"({"clipId":"c1"})"},
    {"noteId", [](Operation &o) { o.noteId = s("n1"); }, R"({"noteId":"n1"})"},
    {"selectionId", [](Operation &o) { o.selectionId = s("s1"); }, R"({"selectionId":"s1"})"},
    {"issueId", [](Operation &o) { o.issueId = s("i1"); }, R"({"issueId":"i1"})"},
    {"name", [](Operation &o) { o.name = s("粗剪"); }, R"({"name":"粗剪"})"},
    {"kind", [](Operation &o) { o.kind = s("audio"); }, R"({"kind":"audio"})"},
    {"label", [](Operation &o) { o.label = s("take 2"); }, R"({"label":"take 2"})"},
    {"color", [](Operation &o) { o.color = s("#ff0000"); }, R"({"color":"#ff0000"})"},
    {"dir", [](Operation &o) { o.dir = s("/media/in"); }, R"({"dir":"/media/in"})"},
    {"timelineIds", [](Operation &o) { o.timelineIds = QList<QString>{s("b"), s("a")}; }, R"({"timelineIds":["b","a"]})"},
    {"paths", [](Operation &o) { o.paths = QList<QString>{s("/x.mp4"), s("/y.mp4")}; }, R"({"paths":["/x.mp4","/y.mp4"]})"},
    {"all", [](Operation &o) { o.all = true; }, R"({"all":true})"},
    {"ripple", [](Operation &o) { o.ripple = false; }, R"({"ripple":false})"},
    {"push", [](Operation &o) { o.push = true; }, R"({"push":true})"},
    {"linked", [](Operation &o) { o.linked = true; }, R"({"linked":true})"},
    {"sourceId", [](Operation &o) { o.sourceId = s("m1"); }, R"({"sourceId":"m1"})"},
    {"linkTo", [](Operation &o) { o.linkTo = s("c2"); }, R"({"linkTo":"c2"})"},
    {"linkWith", [](Operation &o) { o.linkWith = 0; }, R"({"linkWith":0})"},
    {"start", [](Operation &o) { o.start = 1.25; }, R"({"start":1.25})"},
    {"dur", [](Operation &o) { o.dur = 0.0; }, R"({"dur":0})"},
    {"srcStart", [](Operation &o) { o.srcStart = 3.5; }, R"({"srcStart":3.5})"},
    {"speed", [](Operation &o) { o.speed = 2.0; }, R"({"speed":2})"},
    {"anchor", [](Operation &o) { o.anchor = AnchorDto{}; }, R"({"anchor":{}})"},
    {"anchors", [](Operation &o) { AnchorDto a; a.clipId = s("c1"); o.anchors = QList<AnchorDto>{a, AnchorDto{}}; },
     R"({"anchors":[{"clipId":"c1"},{}]})"},
    {"region", [](Operation &o) { o.region = RegionDto{1, 2, 3, 4}; }, R"({"region":{"x":1,"y":2,"w":3,"h":4}})"},
    {"content", [](Operation &o) { o.content = s("note"); }, R"({"content":"note"})"},
    {"description", [](Operation &o) { o.description = s("d"); }, R"({"description":"d"})"},
    {"severity", [](Operation &o) { o.severity = s("major"); }, R"({"severity":"major"})"},
    {"category", [](Operation &o) { o.category = s("sync"); }, R"({"category":"sync"})"},
    {"status", [](Operation &o) { o.status = s("open"); }, R"({"status":"open"})"},
    {"title", [](Operation &o) { o.title = s("T"); }, R"({"title":"T"})"},
    {"summary", [](Operation &o) { o.summary = s("S"); }, R"({"summary":"S"})"},
    {"basedOn", [](Operation &o) { o.basedOn = s("t0"); }, R"({"basedOn":"t0"})"},
    {"lifetime", [](Operation &o) { o.lifetime = s("session"); }, R"({"lifetime":"session"})"},
    {"lang", [](Operation &o) { o.lang = s("zh"); }, R"({"lang":"zh"})"},
    {"members", [](Operation &o) { o.members = QList<GroupMemberDto>{{s("t1"), s("A")}, {s("t2"), QString()}}; },
     R"({"members":[{"timelineId":"t1","label":"A"},{"timelineId":"t2"}]})"},
    {"clips", [](Operation &o) { o.clips = QList<ClipSpecDto>{}; }, R"({"clips":[]})"},
};

// Every optional text field, set to empty text.
const struct {
    const char *key;
    // A pointer to member lets one test body assign whichever field the row names; the key must be
    // the JSON name that goes with it.
    std::optional<QString> Operation::*field;
} kTextFields[] = {
    {"author", &Operation::author}, {"timelineId", &Operation::timelineId}, {"filter", &Operation::filter},
    {"groupId", &Operation::groupId}, {"trackId", &Operation::trackId}, {"clipId", &Operation::clipId},
    {"noteId", &Operation::noteId}, {"selectionId", &Operation::selectionId}, {"issueId", &Operation::issueId},
    {"name", &Operation::name}, {"kind", &Operation::kind}, {"label", &Operation::label},
    {"color", &Operation::color}, {"dir", &Operation::dir}, {"sourceId", &Operation::sourceId},
    {"linkTo", &Operation::linkTo}, {"content", &Operation::content}, {"description", &Operation::description},
    {"severity", &Operation::severity}, {"category", &Operation::category}, {"status", &Operation::status},
    {"title", &Operation::title}, {"summary", &Operation::summary}, {"basedOn", &Operation::basedOn},
    {"lifetime", &Operation::lifetime}, {"lang", &Operation::lang},
};

// Takes the object by value, so the insertions leave the caller's object alone. The order of
// insertion does not matter, because QJsonObject compares by member.
QJsonObject withIdAndType(QJsonObject o)
{
    o.insert(L1("id"), s("op1-1"));
    o.insert(L1("type"), s("x.y"));
    return o;
}

// Must use the same id and type as withIdAndType. It does not go through newOperation, whose ids
// change from call to call and could not be written into an expected object.
Operation bare()
{
    Operation op;
    op.id = s("op1-1");
    op.type = s("x.y");
    return op;
}

} // namespace

class OperationTest : public QObject
{
    Q_OBJECT

private slots:
    void newOperationIds();
    void newOperationHasNothingSet();
    void optionalField_data();
    void optionalField();
    void emptyTextIsWritten_data();
    void emptyTextIsWritten();
    void anchor_data();
    void anchor();
    void clipObjects();
    void clipSpecFromClip();
    void emittedShapes();
    void result_data();
    void result();
};

void OperationTest::newOperationIds()
{
    // The pattern allows "op0-1" and "op12345678-3" but neither "op007-1" nor "op5-0": the clock
    // part has at most eight digits and no leading zero, and the counter starts at 1.
    static const QRegularExpression pattern(QStringLiteral("^op(0|[1-9][0-9]{0,7})-([1-9][0-9]*)$"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Operation a = newOperation(s("clip.move"));
    const Operation b = newOperation(s("clip.trim"));
    const Operation c = newOperation(s("note.add"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(a.type, s("clip.move"));
    QCOMPARE(c.type, s("note.add"));
    qint64 counters[3];
    int i = 0;
    // The list holds the operations in the order they were created, so counters[0] to counters[2]
    // can be compared as a sequence.
    for (const Operation &op : {a, b, c}) {
        const QRegularExpressionMatch m = pattern.match(op.id);
        QVERIFY2(m.hasMatch(), qPrintable(op.id));
        // If the clock goes from 99999990 to 5 between the two readings, before is the larger, and
        // the part must then be at least 99999990 or at most 5. Without a wrap it must lie between
        // the two.
        const qint64 ms = m.captured(1).toLongLong();
        // The clock part is the time of creation modulo 10^8 (allow for a wrap in between).
        QVERIFY2(before % 100000000 <= after % 100000000
                     ? ms >= before % 100000000 && ms <= after % 100000000
                     : ms >= before % 100000000 || ms <= after % 100000000,
                 qPrintable(op.id));
        counters[i++] = m.captured(2).toLongLong();
    }
    // One process-wide counter across all types, even within one millisecond.
    QCOMPARE(counters[1], counters[0] + 1);
    // The checks use differences and not fixed values, since an earlier call in the same process
    // may already have moved the counter on.
    QCOMPARE(counters[2], counters[1] + 1);
    QVERIFY(a.id != b.id);
}

void OperationTest::newOperationHasNothingSet()
{
    const Operation op = newOperation(s("clip.split"));
    const QJsonObject json = operationToJson(op);
    // keys() gives the names sorted, so the expected list is in alphabetical order. Comparing the
    // whole list also catches a field written although nothing set it.
    QCOMPARE(json.keys(), (QStringList{s("id"), s("type")}));
    QCOMPARE(json.value(L1("id")).toString(), op.id);
    QCOMPARE(json.value(L1("type")).toString(), s("clip.split"));
}

void OperationTest::optionalField_data()
{
    // The row carries an index into kFieldCases, and its name is the JSON key, so a failure report
    // names the field at once.
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kFieldCases)); ++i)
        QTest::addRow("%s", kFieldCases[i].key) << i;
}

void OperationTest::optionalField()
{
    QFETCH(int, index);
    const FieldCase &c = kFieldCases[index];
    Operation op = bare();
    c.set(op);
    // The whole object is compared, so a field written under a second name or an extra member
    // fails as well as a wrong value.
    QCOMPARE(operationToJson(op), withIdAndType(parsed(c.written)));
}

void OperationTest::emptyTextIsWritten_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kTextFields)); ++i)
        QTest::addRow("%s", kTextFields[i].key) << i;
}

void OperationTest::emptyTextIsWritten()
{
    QFETCH(int, index);
    Operation op = bare();
    // Assigning QString() sets the optional to hold an empty text, which is not the same as
    // leaving it unset. The writer has to go by whether the optional is set and not by whether the
    // text is empty.
    op.*kTextFields[index].field = QString();
    const QJsonObject json = operationToJson(op);
    // The three are id, type and the field itself.
    QCOMPARE(json.size(), 3);
    const QJsonValue v = json.value(QLatin1StringView(kTextFields[index].key));
    // toString() on a missing member also gives an empty string, so this check is what tells empty
    // text from no member.
    QVERIFY(v.isString());
    QCOMPARE(v.toString(), QString());
}

void OperationTest::anchor_data()
{
    QTest::addColumn<AnchorDto>("anchor");
    QTest::addColumn<QByteArray>("json");
    AnchorDto a;
    QTest::addRow("nothing set is an empty object") << a << QByteArray("{}");
    // There are 120000 ticks to the second, so 60000 is written as 0.5. The row keeps its own copy
    // of the anchor, which lets one variable be reused for the rows that follow.
    a.frameTime = 60000;
    QTest::addRow("frame time in seconds, unset start omitted") << a << QByteArray(R"({"frameTime":0.5})");
    a = AnchorDto{};
    a.start = -120000;
    a.end = -1;
    QTest::addRow("negative ticks omitted") << a << QByteArray("{}");
    a = AnchorDto{};
    a.groupId = s("g");
    a.timelineId = s("t");
    a.trackId = s("V1");
    a.clipId = s("c");
    a.selectionId = s("s");
    a.start = 120000;
    // One tick is 1/120000 s, about 0.00000833, which shows that a very short time is neither
    // rounded away nor taken for unset.
    a.end = 1;
    a.frameTime = 180000;
    // A region of four zeros is still written, since what counts is that the optional is set.
    a.region = RegionDto{0, 0, 0, 0};
    QTest::addRow("everything set")
        << a << QByteArray(R"({"groupId":"g","timelineId":"t","trackId":"V1","clipId":"c","selectionId":"s",
                              "start":1,"end":0.0000083333333333333337,"frameTime":1.5,
                              "region":{"x":0,"y":0,"w":0,"h":0}})");
}

void OperationTest::anchor()
{
    QFETCH(AnchorDto, anchor);
    QFETCH(QByteArray, json);
    QCOMPARE(anchorToJson(anchor), test::object(json));
    // The same anchor goes through the whole operation too, so the nested path and the direct one
    // must agree.
    Operation op = bare();
    op.anchor = anchor;
    QCOMPARE(operationToJson(op).value(L1("anchor")).toObject(), test::object(json));
}

void OperationTest::clipObjects()
{
    // A clip spec is written in full even when untouched, unlike an Operation: eleven members,
    // with kind "video" and speed 1 as the defaults.
    ClipSpecDto empty;
    ClipSpecDto full;
    full.id = s("c1");
    full.trackId = s("A1");
    full.sourceId = s("m1");
    full.kind = s("audio");
    full.label = s("标签");
    full.color = s("#00ff00");
    full.linkId = s("c2");
    full.tlStart = 9007199254740993; // not representable as a double: must stay an integer
    full.tlDur = 240000;
    full.srcStart = 60;
    full.speed = 0.5;
    Operation op = bare();
    op.timelineId = s("t1");
    op.clips = QList<ClipSpecDto>{empty, full};
    const QJsonObject json = operationToJson(op);
    const QJsonArray clips = json.value(L1("clips")).toArray();
    QCOMPARE(clips.size(), 2);
    QCOMPARE(clips.at(0).toObject(), parsed(R"({"id":"","trackId":"","sourceId":"","kind":"video","label":"",
        "color":"","linkId":"","tlStart":0,"tlDur":0,"srcStart":0,"speed":1})"));
    const QJsonObject second = clips.at(1).toObject();
    QCOMPARE(second.size(), 11);
    // The number is 2^53 + 1; a detour through double would give 9007199254740992, one less.
    QCOMPARE(second.value(L1("tlStart")).toInteger(), qint64(9007199254740993));
    QCOMPARE(second.value(L1("srcStart")).toInteger(), qint64(60)); // ticks, not seconds
    QCOMPARE(second.value(L1("speed")).toDouble(), 0.5);
    QCOMPARE(second.value(L1("label")).toString(), s("标签"));
    // The value inside the object may be exact and still lose its last digit when turned into
    // text, so the compact text is searched too.
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    QVERIFY2(text.contains("\"tlStart\":9007199254740993"), text.constData());
}

void OperationTest::clipSpecFromClip()
{
    // The four numbers all differ, so two fields copied into each other's place would show. The
    // clip's opId is set here, but the eleven members written for a spec have no place for it.
    ClipDto clip;
    clip.id = s("c1");
    clip.trackId = s("V1");
    clip.sourceId = s("m1");
    clip.kind = s("audio");
    clip.label = s("L");
    clip.color = s("abc");
    clip.opId = s("op9-9");
    clip.linkId = s("c2");
    clip.tlStart = 1;
    clip.tlDur = 2;
    clip.srcStart = 3;
    clip.speed = 4;
    const ClipSpecDto copy = ClipSpecDto::fromClip(clip);
    QCOMPARE(copy.id, clip.id);
    QCOMPARE(copy.trackId, clip.trackId);
    QCOMPARE(copy.sourceId, clip.sourceId);
    QCOMPARE(copy.kind, clip.kind);
    QCOMPARE(copy.label, clip.label);
    QCOMPARE(copy.color, clip.color);
    QCOMPARE(copy.linkId, clip.linkId);
    QCOMPARE(copy.tlStart, clip.tlStart);
    QCOMPARE(copy.tlDur, clip.tlDur);
    QCOMPARE(copy.srcStart, clip.srcStart);
    QCOMPARE(copy.speed, clip.speed);
}

// The shapes the client's emitters send, written whole.
void OperationTest::emittedShapes()
{
    Operation move = bare();
    move.timelineId = s("t1");
    move.clipId = s("c1");
    // 180000 / 120000 is 1.5, the start in seconds that the expected object holds.
    move.start = ticksToSeconds(180000);
    QCOMPARE(operationToJson(move), withIdAndType(parsed(R"({"timelineId":"t1","clipId":"c1","start":1.5})")));

    Operation note = bare();
    note.content = s("太长了");
    AnchorDto a;
    // Start and end become 1 and 2 seconds. The frame time and the region stay untouched and must
    // not appear in the anchor.
    a.timelineId = s("t1");
    a.start = 120000;
    a.end = 240000;
    note.anchor = a;
    QCOMPARE(operationToJson(note),
             withIdAndType(parsed(R"({"content":"太长了","anchor":{"timelineId":"t1","start":1,"end":2}})")));
}

void OperationTest::result_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("opId");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("timelineId");
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("clipIds");
    QTest::addRow("everything")
        << QByteArray(R"({"opId":"op1-1","error":"","timelineId":"t1","groupId":"g1","ok":true,"count":2,
                        "clipIds":["c1","c2"]})")
        << s("op1-1") << QString() << s("t1") << s("g1") << true << 2 << QStringList{s("c1"), s("c2")};
    // The members this reply lacks come out as empty text, a count of 0 and an empty list.
    QTest::addRow("failure with error text")
        << QByteArray(R"({"opId":"op1-2","ok":false,"error":"clip not found"})")
        << s("op1-2") << s("clip not found") << QString() << QString() << false << 0 << QStringList();
    QTest::addRow("string true is not ok")
        << QByteArray(R"({"ok":"true"})") << QString() << QString() << QString() << QString() << false << 0
        << QStringList();
    // Of the values tried here, the JSON literal true alone gives ok; 1 and "true" count as
    // failure.
    QTest::addRow("number 1 is not ok")
        << QByteArray(R"({"ok":1})") << QString() << QString() << QString() << QString() << false << 0
        << QStringList();
    // Numbers are turned into text with six significant digits: 12 stays "12", while 1234567
    // becomes "1.23457e+06". In the other direction the text "7" is read as the count 7.
    QTest::addRow("numbers as text, count from string")
        << QByteArray(R"({"opId":12,"timelineId":1234567,"count":"7"})")
        << s("12") << QString() << s("1.23457e+06") << QString() << false << 7 << QStringList();
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
    QTest::addRow("count keeps low 32 bits")
        << QByteArray(R"({"count":4294967297})") << QString() << QString() << QString() << QString() << false
        << 1 << QStringList();
    // Two of the five elements are strings, and they keep their order. The number 1 is dropped
    // here, though a number in opId would be turned into text.
    QTest::addRow("clip ids: only strings, numbers not converted")
        << QByteArray(R"({"clipIds":["a",1,null,{"id":"x"},"b"]})") << QString() << QString() << QString()
        << QString() << false << 0 << QStringList{s("a"), s("b")};
    QTest::addRow("clip ids not an array")
        << QByteArray(R"({"clipIds":"a"})") << QString() << QString() << QString() << QString() << false << 0
        << QStringList();
}

void OperationTest::result()
{
    // The JSON is the one column fetched by hand, because QTEST looks up the expected column by
    // the name it is given.
    QFETCH(QByteArray, json);
    const OpResultDto r = readOpResult(test::object(json));
    QTEST(r.opId, "opId");
    QTEST(r.error, "error");
    QTEST(r.timelineId, "timelineId");
    QTEST(r.groupId, "groupId");
    QTEST(r.ok, "ok");
    // QTEST needs the value to have exactly the column's type, hence the conversion to int here
    // and to QStringList below.
    QTEST(int(r.count), "count");
    QTEST(QStringList(r.clipIds), "clipIds");
}

int zelkor::test::runOperationTests(int argc, char **argv)
{
    OperationTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_operation.moc"
