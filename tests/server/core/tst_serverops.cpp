// Operations posted to a running zelkor over HTTP: placement rules, refusals and malformed input.
#include "fixture.h"
#include "serverprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// A missing key at any step yields an empty object from Qt's JSON classes, so a workspace without
// "tl" makes the later comparisons fail instead of crashing the test.
QJsonObject timeline(const QJsonObject& ws)
{
    return ws.value("timelines").toObject().value("tl").toObject();
}
}  // namespace

class TestServerOps : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rules_data();
    void rules();
    void malformedChangesNothing_data();
    void malformedChangesNothing();
    void splitOfLinkedPairLinksTheHalves();
    void splitKeepsOverlappingTrackOrderedByStart();
    void batchKeepsOrderAndAppliesEachWhole();
    void changeBumpsRevisionAndDuration();
    void noteTakesAuthorFromEnvelope();
    void storedValuesOutOfRangeAreReadIntoRange();
    void storedMainTrackWithGapsIsPackedWithItsSound();
    void pairLinkedByPositionIsReplayedAlike();
    void alternativesAreMadeAndReplayed();
    void structureRefusalsChangeNothing_data();
    void structureRefusalsChangeNothing();

private:
    QJsonObject op(const QByteArray& json) const;

    // Declared before m_server because members are destroyed in reverse order: the process goes
    // first, then the directory it was started on.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

// Completes a short JSON literal with the timeline "tl" and the id "op1". Tests that send several
// operations and check them by id must overwrite the id, since each one built here gets the same
// default.
QJsonObject TestServerOps::op(const QByteArray& json) const
{
    QJsonObject o = QJsonDocument::fromJson(json).object();
    // Tests for presence, not for a usable value: an explicit "timelineId":null stays null, which
    // is how the malformed table sends an operation without a timeline.
    if (!o.contains("timelineId"))
        o.insert("timelineId", "tl");
    if (!o.contains("id"))
        o.insert("id", "op1");
    return o;
}

void TestServerOps::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The workspace must be on disk before the start call below, because the server is given
    // nothing but the directory path.
    QVERIFY(writeWorkspace(m_dir->path(), fixtureSnapshot()));
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
}

// The server is stopped before its directory is deleted, so the process is not left running on a
// path that has vanished.
void TestServerOps::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

void TestServerOps::rules_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QString>("error");   // empty: must succeed; else a part of the refusal text
    QTest::addColumn<QString>("layout");  // tracks after the operation

    QTest::addRow("move on main track packs by midpoint")
        << QByteArray(R"({"type":"clip.move","clipId":"C","start":1})") << ""
        << "v2=A@0-2~aA C@2-3 B@3-6~aB; a2=aA@0-2~A aB@3-6~B";
    QTest::addRow("move to the front of the main track")
        << QByteArray(R"({"type":"clip.move","clipId":"C","start":0})") << ""
        << "v2=C@0-1 A@1-3~aA B@3-6~aB; a2=aA@1-3~A aB@3-6~B";
    QTest::addRow("move far right on main track stays packed")
        << QByteArray(R"({"type":"clip.move","clipId":"A","start":40})") << ""
        << "v2=B@0-3~aB C@3-4 A@4-6~aA; a2=aB@0-3~B aA@4-6~A";
    QTest::addRow("move within overlay track into free space")
        << QByteArray(R"({"type":"clip.move","clipId":"Q","start":6})") << "" << "v1=P@1-2~aP Q@6-7";
    QTest::addRow("move snaps to frames")
        << QByteArray(R"({"type":"clip.move","clipId":"Q","start":6.03})") << "" << "v1=P@1-2~aP Q@6.04-7.04";
    QTest::addRow("overlap on overlay video track refused")
        << QByteArray(R"({"type":"clip.move","clipId":"Q","start":1.5})") << "overlap" << "v1=P@1-2~aP Q@4-5";
    QTest::addRow("linked overlay clip drags its sound along")
        << QByteArray(R"({"type":"clip.move","clipId":"P","start":2.48})") << ""
        << "v1=P@2.48-3.48~aP Q@4-5; a1=aP@2.48-3.48~P U@4-5";
    QTest::addRow("main clip moved to overlay track takes its partner to a1")
        << QByteArray(R"({"type":"clip.move","clipId":"A","start":7,"trackId":"v1"})") << ""
        << "v1=P@1-2~aP Q@4-5 A@7-9~aA; v2=B@0-3~aB C@3-4; a1=aP@1-2~P U@4-5 aA@7-9~A; a2=aB@0-3~B";
    QTest::addRow("overlay clip moved onto main track is packed in")
        << QByteArray(R"({"type":"clip.move","clipId":"Q","start":2,"trackId":"v2"})") << ""
        << "v1=P@1-2~aP; v2=A@0-2~aA Q@2-3 B@3-6~aB C@6-7";
    QTest::addRow("sound of a main clip moves the picture magnetically")
        << QByteArray(R"({"type":"clip.move","clipId":"aA","start":3.5})") << ""
        << "v2=B@0-3~aB A@3-5~aA C@5-6; a2=aB@0-3~B aA@3-5~A";
    QTest::addRow("audio tracks allow overlaps")
        << QByteArray(R"({"type":"clip.move","clipId":"U","start":1.52})") << "" << "a1=aP@1-2~P U@1.52-2.52";
    QTest::addRow("video clip refused on audio track")
        << QByteArray(R"({"type":"clip.move","clipId":"A","start":0,"trackId":"a1"})") << "cannot go on" << "v2=A@0-2~aA B@2-5~aB C@5-6";

    QTest::addRow("trim start cannot pull the in-point before the source")
        << QByteArray(R"({"type":"clip.trim","clipId":"Q","start":3})") << "" << "v1=P@1-2~aP Q@3.5-5";
    QTest::addRow("trim end clamped to the source length")
        << QByteArray(R"({"type":"clip.trim","clipId":"Q","dur":10,"srcStart":0.5})") << "" << "v1=P@1-2~aP Q@4-7.5";
    QTest::addRow("trim keeps at least one frame")
        << QByteArray(R"({"type":"clip.trim","clipId":"Q","start":9})") << "" << "v1=P@1-2~aP Q@4.96-5";
    QTest::addRow("trim on main track repacks the followers")
        << QByteArray(R"({"type":"clip.trim","clipId":"A","dur":1,"srcStart":0})") << ""
        << "v2=A@0-1~aA B@1-4~aB C@4-5; a2=aA@0-1~A aB@1-4~B";
    QTest::addRow("trim start on main track trims the sound the same way")
        << QByteArray(R"({"type":"clip.trim","clipId":"A","start":1})") << ""
        << "v2=A@0-1~aA B@1-4~aB C@4-5; a2=aA@0-1~A aB@1-4~B";
    QTest::addRow("trim of the sound of a main clip trims the picture and repacks")
        << QByteArray(R"({"type":"clip.trim","clipId":"aB","start":3})") << ""
        << "v2=A@0-2~aA B@2-4~aB C@4-5; a2=aA@0-2~A aB@2-4~B";
    QTest::addRow("trim start of a linked overlay clip trims its sound")
        << QByteArray(R"({"type":"clip.trim","clipId":"P","start":1.52})") << ""
        << "v1=P@1.52-2~aP Q@4-5; a1=aP@1.52-2~P U@4-5";
    QTest::addRow("trim end of an overlay sound trims its picture")
        << QByteArray(R"({"type":"clip.trim","clipId":"aP","dur":0.52,"srcStart":0})") << ""
        << "v1=P@1-1.52~aP Q@4-5; a1=aP@1-1.52~P U@4-5";
    QTest::addRow("trim into a neighbour on overlay track refused")
        << QByteArray(R"({"type":"clip.trim","clipId":"P","dur":3.5,"srcStart":0})") << "overlap"
        << "v1=P@1-2~aP Q@4-5; a1=aP@1-2~P U@4-5";
    QTest::addRow("trim of the sound refused when its picture would overlap")
        << QByteArray(R"({"type":"clip.trim","clipId":"aP","dur":3.5,"srcStart":0})") << "overlap"
        << "v1=P@1-2~aP Q@4-5; a1=aP@1-2~P U@4-5";

    QTest::addRow("split without linked leaves the partner whole")
        << QByteArray(R"({"type":"clip.split","clipId":"P","start":1.52})") << ""
        << "v1=P@1-1.52~aP c10@1.52-2 Q@4-5; a1=aP@1-2~P U@4-5";
    QTest::addRow("split point outside the clip refused")
        << QByteArray(R"({"type":"clip.split","clipId":"P","start":3})") << "outside" << "v1=P@1-2~aP Q@4-5";

    QTest::addRow("delete takes the partner along")
        << QByteArray(R"({"type":"clip.delete","clipId":"P"})") << "" << "v1=Q@4-5; a1=U@4-5";
    QTest::addRow("ripple delete closes the gap on each affected track")
        << QByteArray(R"({"type":"clip.delete","clipId":"P","ripple":true})") << "" << "v1=Q@3-4; a1=U@3-4";
    QTest::addRow("delete on main track keeps it packed")
        << QByteArray(R"({"type":"clip.delete","clipId":"B"})") << "" << "v2=A@0-2~aA C@2-3; a2=aA@0-2~A";

    QTest::addRow("link finds the overlapping sound of the same source")
        << QByteArray(R"({"type":"clip.link","clipId":"Q"})") << "" << "v1=P@1-2~aP Q@4-5~U; a1=aP@1-2~P U@4-5~Q";
    QTest::addRow("link without a candidate refused")
        << QByteArray(R"({"type":"clip.link","clipId":"C"})") << "no unlinked audio" << "v2=A@0-2~aA B@2-5~aB C@5-6";
    QTest::addRow("link of a linked clip refused")
        << QByteArray(R"({"type":"clip.link","clipId":"A"})") << "already linked" << "v2=A@0-2~aA B@2-5~aB C@5-6";
    QTest::addRow("unlink clears both sides")
        << QByteArray(R"({"type":"clip.unlink","clipId":"aA"})") << "" << "v2=A@0-2 B@2-5~aB C@5-6; a2=aA@0-2 aB@2-5~B";
    QTest::addRow("unlink of an unlinked clip refused")
        << QByteArray(R"({"type":"clip.unlink","clipId":"C"})") << "not linked" << "v2=A@0-2~aA B@2-5~aB C@5-6";

    QTest::addRow("add with push shifts later clips right")
        << QByteArray(R"({"type":"clip.add","trackId":"a1","sourceId":"m1","kind":"audio","start":1,"dur":0.52,"srcStart":0,"push":true})")
        << "" << "a1=c10@1-1.52 aP@1.52-2.52~P U@4.52-5.52";
    QTest::addRow("add on main track is packed in by midpoint")
        << QByteArray(R"({"type":"clip.add","trackId":"v2","sourceId":"m3","start":2,"dur":1,"push":true})")
        << "" << "v2=A@0-2~aA c10@2-3 B@3-6~aB C@6-7";
    QTest::addRow("add length clamped to the source")
        << QByteArray(R"({"type":"clip.add","trackId":"v1","sourceId":"m3","start":6,"dur":9,"srcStart":1})")
        << "" << "v1=P@1-2~aP Q@4-5 c10@6-8";
    QTest::addRow("add over a clip without push refused")
        << QByteArray(R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":1.5,"dur":1})") << "overlap" << "v1=P@1-2~aP Q@4-5";

    QTest::addRow("restore replaces every clip")
        << QByteArray(R"({"type":"timeline.restore","clips":[{"id":"A","trackId":"v2","sourceId":"m1","kind":"video","label":"","color":"","linkId":"","tlStart":0,"tlDur":240000,"srcStart":0,"speed":1}]})")
        << "" << "v1=; v2=A@0-2; a1=; a2=";
    QTest::addRow("time past the range refused")
        << QByteArray(R"({"type":"clip.move","clipId":"Q","start":10000000.5})") << "outside 0 .. 10000000 seconds"
        << "v1=P@1-2~aP Q@4-5";
    QTest::addRow("time at the end of the range accepted")
        << QByteArray(R"({"type":"clip.move","clipId":"Q","start":10000000})") << "" << "v1=P@1-2~aP Q@1e+07-1e+07";
    QTest::addRow("negative time refused")
        << QByteArray(R"({"type":"clip.trim","clipId":"Q","start":-1})") << "is -1, outside 0 .. 10000000 seconds"
        << "v1=P@1-2~aP Q@4-5";
    QTest::addRow("length past the range refused")
        << QByteArray(R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6,"dur":2e7})") << "field \"dur\" is 20000000"
        << "v1=P@1-2~aP Q@4-5";
    QTest::addRow("tiny speed refused")
        << QByteArray(R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6,"dur":1,"speed":1e-308})")
        << "outside 0.01 .. 100" << "v1=P@1-2~aP Q@4-5";
    QTest::addRow("huge speed refused")
        << QByteArray(R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6,"dur":1,"speed":101})")
        << "outside 0.01 .. 100" << "v1=P@1-2~aP Q@4-5";
    QTest::addRow("slowest speed accepted")
        << QByteArray(R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6,"dur":1,"speed":0.01})")
        << "" << "v1=P@1-2~aP Q@4-5 c10@6-7";
    QTest::addRow("restore with ticks past the range refused")
        << QByteArray(R"({"type":"timeline.restore","clips":[{"id":"A","trackId":"v1","tlStart":9.2e18,"tlDur":9.2e18}]})")
        << "outside 0 .. 1200000000000 ticks" << "v2=A@0-2~aA B@2-5~aB C@5-6";
    QTest::addRow("restore with a tiny speed refused")
        << QByteArray(R"({"type":"timeline.restore","clips":[{"id":"A","trackId":"v1","tlStart":0,"tlDur":5,"speed":1e-308}]})")
        << "\"speed\" must be a number in 0.01 .. 100" << "v2=A@0-2~aA B@2-5~aB C@5-6";
    QTest::addRow("note anchored before the start refused")
        << QByteArray(R"({"type":"note.add","content":"x","anchor":{"timelineId":"tl","start":-5}})")
        << "anchor field \"start\" must be a number in 0 .. 10000000 seconds" << "v1=P@1-2~aP Q@4-5";
    QTest::addRow("ripple on an overlay track brings the partners of the clips it moves")
        << QByteArray(R"([{"type":"clip.link","clipId":"Q"},{"type":"clip.unlink","clipId":"P"},
                         {"type":"clip.delete","clipId":"P","ripple":true}])")
        << "" << "v1=Q@3-4~U; a1=aP@1-2 U@3-4~Q";
    QTest::addRow("ripple on both tracks of a pair moves each later clip once")
        << QByteArray(R"([{"type":"clip.link","clipId":"Q"},{"type":"clip.delete","clipId":"P","ripple":true}])")
        << "" << "v1=Q@3-4~U; a1=U@3-4~Q";
    QTest::addRow("ripple leaves sound that follows a main-track picture in place")
        << QByteArray(R"([{"type":"clip.unlink","clipId":"aA"},{"type":"clip.delete","clipId":"aA","ripple":true}])")
        << "" << "v2=A@0-2 B@2-5~aB C@5-6; a2=aB@2-5~B";
    QTest::addRow("push on an overlay track brings the partners of the clips it moves")
        << QByteArray(R"({"type":"clip.add","trackId":"v1","sourceId":"m3","start":0.52,"dur":1,"push":true})")
        << "" << "v1=c10@0.52-1.52 P@2-3~aP Q@5-6; a1=aP@2-3~P U@4-5";
    QTest::addRow("push leaves sound that follows a main-track picture in place")
        << QByteArray(R"({"type":"clip.add","trackId":"a2","sourceId":"m3","kind":"audio","start":1,"dur":1,"push":true})")
        << "" << "v2=A@0-2~aA B@2-5~aB C@5-6; a2=aA@0-2~A c10@1-2 aB@2-5~B";
    QTest::addRow("restore packs a main track with gaps, each partner keeping its place to its picture")
        << QByteArray(R"({"type":"timeline.restore","clips":[
               {"id":"A","trackId":"v2","sourceId":"m1","kind":"video","linkId":"aA","tlStart":0,"tlDur":240000},
               {"id":"B","trackId":"v2","sourceId":"m2","kind":"video","linkId":"aB","tlStart":360000,"tlDur":360000},
               {"id":"C","trackId":"v2","sourceId":"m3","kind":"video","tlStart":960000,"tlDur":120000},
               {"id":"aA","trackId":"a2","sourceId":"m1","kind":"audio","linkId":"A","tlStart":0,"tlDur":240000},
               {"id":"aB","trackId":"a2","sourceId":"m2","kind":"audio","linkId":"B","tlStart":420000,"tlDur":360000},
               {"id":"U","trackId":"a1","sourceId":"m2","kind":"audio","tlStart":480000,"tlDur":120000}]})")
        << "" << "v1=; v2=A@0-2~aA B@2-5~aB C@5-6; a1=U@4-5; a2=aA@0-2~A aB@2.5-5.5~B";
    QTest::addRow("a main clip moved keeps its sound's offset to it")
        << QByteArray(R"([{"type":"timeline.restore","clips":[
               {"id":"A","trackId":"v2","sourceId":"m1","kind":"video","linkId":"aA","tlStart":0,"tlDur":240000},
               {"id":"B","trackId":"v2","sourceId":"m2","kind":"video","linkId":"aB","tlStart":240000,"tlDur":360000},
               {"id":"C","trackId":"v2","sourceId":"m3","kind":"video","tlStart":600000,"tlDur":120000},
               {"id":"aA","trackId":"a2","sourceId":"m1","kind":"audio","linkId":"A","tlStart":0,"tlDur":240000},
               {"id":"aB","trackId":"a2","sourceId":"m2","kind":"audio","linkId":"B","tlStart":264000,"tlDur":360000}]},
             {"type":"clip.move","clipId":"B","start":40}])")
        << "" << "v2=A@0-2~aA C@2-3 B@3-6~aB; a2=aA@0-2~A aB@3.2-6.2~B";
    QTest::addRow("a pasted pair lands together on the main track, linked, the clips after in sync")
        << QByteArray(R"([{"type":"clip.add","trackId":"v2","sourceId":"m1","kind":"video","start":3,"dur":1,"push":true},
                         {"type":"clip.add","trackId":"a2","sourceId":"m1","kind":"audio","start":3,"dur":1,"push":true,"linkWith":0}])")
        << "" << "v2=A@0-2~aA c10@2-3~c11 B@3-6~aB C@6-7; a2=aA@0-2~A c11@2-3~c10 aB@3-6~B";
    QTest::addRow("a pasted pair may name its picture after its sound")
        << QByteArray(R"([{"type":"clip.add","trackId":"a2","sourceId":"m1","kind":"audio","start":3,"dur":1,"push":true,"linkWith":1},
                         {"type":"clip.add","trackId":"v2","sourceId":"m1","kind":"video","start":3,"dur":1,"push":true}])")
        << "" << "v2=A@0-2~aA c11@2-3~c10 B@3-6~aB C@6-7; a2=aA@0-2~A c10@2-3~c11 aB@3-6~B";
    QTest::addRow("a pasted pair on overlay tracks pushes every later clip once")
        << QByteArray(R"([{"type":"clip.add","trackId":"v1","sourceId":"m1","kind":"video","start":1,"dur":1,"push":true},
                         {"type":"clip.add","trackId":"a1","sourceId":"m1","kind":"audio","start":1,"dur":1,"push":true,"linkWith":0}])")
        << "" << "v1=c10@1-2~c11 P@2-3~aP Q@5-6; a1=c11@1-2~c10 aP@2-3~P U@5-6";
    QTest::addRow("an added sound linked to a clip on the main track takes its start")
        << QByteArray(R"({"type":"clip.add","trackId":"a1","sourceId":"m3","kind":"audio","start":9,"dur":1,"linkTo":"C"})")
        << "" << "v2=A@0-2~aA B@2-5~aB C@5-6~c10; a1=aP@1-2~P U@4-5 c10@5-6~C";
    QTest::addRow("linkWith naming the operation itself refused")
        << QByteArray(R"({"type":"clip.add","trackId":"a1","sourceId":"m3","kind":"audio","start":9,"dur":1,"linkWith":0})")
        << "linkWith" << "a1=aP@1-2~P U@4-5";
    QTest::addRow("linkWith naming an operation that is no clip.add refused")
        << QByteArray(R"([{"type":"clip.move","clipId":"Q","start":6},
                         {"type":"clip.add","trackId":"a1","sourceId":"m3","kind":"audio","start":9,"dur":1,"linkWith":0}])")
        << "not a clip.add" << "v1=P@1-2~aP Q@6-7; a1=aP@1-2~P U@4-5";
    QTest::addRow("a pair of two pictures refused")
        << QByteArray(R"([{"type":"clip.add","trackId":"v1","sourceId":"m3","start":7,"dur":1},
                         {"type":"clip.add","trackId":"v1","sourceId":"m3","start":9,"dur":1,"linkWith":0}])")
        << "one picture and one sound" << "v1=P@1-2~aP Q@4-5 c10@7-8";
    QTest::addRow("restore with an unknown track refused")
        << QByteArray(R"({"type":"timeline.restore","clips":[{"id":"A","trackId":"v9","tlStart":0,"tlDur":240000}]})")
        << "unknown track" << "v2=A@0-2~aA B@2-5~aB C@5-6";
}

void TestServerOps::rules()
{
    QFETCH(QByteArray, operation);
    QFETCH(QString, error);
    QFETCH(QString, layout);

    // A row is one operation, or an array of them sent in one request; the last one is the case.
    QList<QJsonObject> ops;
    const QJsonDocument doc = QJsonDocument::fromJson(operation);
    if (doc.isArray()) {
        for (const QJsonValue& v : doc.array())
            ops << op(QJsonDocument(v.toObject()).toJson());
        for (int i = 0; i < ops.size(); ++i)
            ops[i]["id"] = QStringLiteral("op%1").arg(i + 1);
    } else {
        ops << op(operation);
    }
    const QList<QJsonObject> results = m_server->ops(ops);
    QCOMPARE(results.size(), ops.size());
    for (int i = 0; i + 1 < results.size(); ++i)
        QVERIFY2(results[i].value("ok").toBool(), qPrintable(results[i].value("error").toString()));
    const QJsonObject r = results.last();
    QCOMPARE(r.value("opId").toString(), QStringLiteral("op%1").arg(ops.size()));
    if (error.isEmpty()) {
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("timelineId").toString(), QStringLiteral("tl"));
    } else {
        QCOMPARE(r.value("ok").toBool(), false);
        QVERIFY2(r.value("error").toString().contains(error), qPrintable(r.value("error").toString()));
    }
    const QString mismatch = compareLayouts(m_server->workspace(), "tl", layout);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// Covers wrong types, missing fields, unknown ids and values no clip can have. The exact refusal
// text is left open here, so a row belongs in this table when only the refusal itself matters.
void TestServerOps::malformedChangesNothing_data()
{
    QTest::addColumn<QByteArray>("operation");
    // A few rows depend on the fixture: an in-point of 9 lies past the 4 s source of Q, while the
    // "nope", "v9", "m9" and "zz" ids exist nowhere in it.
    const QList<std::pair<const char*, const char*>> rows = {
        {"move without clipId", R"({"type":"clip.move","start":1})"},
        {"move with numeric clipId", R"({"type":"clip.move","clipId":7,"start":1})"},
        {"move of unknown clip", R"({"type":"clip.move","clipId":"nope","start":1})"},
        {"move without start", R"({"type":"clip.move","clipId":"C"})"},
        {"move with text start", R"({"type":"clip.move","clipId":"C","start":"1"})"},
        {"move with negative start", R"({"type":"clip.move","clipId":"Q","start":-1})"},
        {"move with huge start", R"({"type":"clip.move","clipId":"Q","start":1e300})"},
        {"move to numeric track", R"({"type":"clip.move","clipId":"Q","start":6,"trackId":2})"},
        {"move to unknown track", R"({"type":"clip.move","clipId":"Q","start":6,"trackId":"v9"})"},
        {"move without timeline", R"({"type":"clip.move","clipId":"Q","start":6,"timelineId":null})"},
        {"move on unknown timeline", R"({"type":"clip.move","clipId":"Q","start":6,"timelineId":"zz"})"},
        {"trim with neither start nor dur", R"({"type":"clip.trim","clipId":"Q"})"},
        {"trim with text dur", R"({"type":"clip.trim","clipId":"Q","dur":"2"})"},
        {"trim with srcStart alone", R"({"type":"clip.trim","clipId":"Q","srcStart":1})"},
        {"trim of unknown clip", R"({"type":"clip.trim","clipId":"nope","start":1})"},
        {"trim with in-point past the source", R"({"type":"clip.trim","clipId":"Q","dur":1,"srcStart":9})"},
        {"split without start", R"({"type":"clip.split","clipId":"B"})"},
        {"split with text linked", R"({"type":"clip.split","clipId":"B","start":3,"linked":"yes"})"},
        {"split of unknown clip", R"({"type":"clip.split","clipId":"nope","start":3})"},
        {"delete without clipId", R"({"type":"clip.delete"})"},
        {"delete with numeric ripple", R"({"type":"clip.delete","clipId":"B","ripple":1})"},
        {"delete of unknown clip", R"({"type":"clip.delete","clipId":"nope"})"},
        {"link of unknown clip", R"({"type":"clip.link","clipId":"nope"})"},
        {"link without clipId", R"({"type":"clip.link"})"},
        {"unlink with array clipId", R"({"type":"clip.unlink","clipId":["A"]})"},
        {"unlink of unknown clip", R"({"type":"clip.unlink","clipId":"nope"})"},
        {"add without track", R"({"type":"clip.add","sourceId":"m1","start":6,"dur":1})"},
        {"add on unknown track", R"({"type":"clip.add","trackId":"v9","sourceId":"m1","start":6,"dur":1})"},
        {"add of unknown media", R"({"type":"clip.add","trackId":"v1","sourceId":"m9","start":6,"dur":1})"},
        {"add without dur", R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6})"},
        {"add with zero dur", R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6,"dur":0})"},
        {"add of audio on video track", R"({"type":"clip.add","trackId":"v1","sourceId":"m1","kind":"audio","start":6,"dur":1})"},
        {"add with zero speed", R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6,"dur":1,"speed":0})"},
        {"add with text push", R"({"type":"clip.add","trackId":"v1","sourceId":"m1","start":6,"dur":1,"push":"true"})"},
        {"note without content", R"({"type":"note.add"})"},
        {"note with numeric content", R"({"type":"note.add","content":5})"},
        {"note with text anchor", R"({"type":"note.add","content":"x","anchor":"tl"})"},
        {"note with text anchor start", R"({"type":"note.add","content":"x","anchor":{"start":"1"}})"},
        {"restore without clips", R"({"type":"timeline.restore"})"},
        {"restore with object clips", R"({"type":"timeline.restore","clips":{}})"},
        {"restore with non-object clip", R"({"type":"timeline.restore","clips":[5]})"},
        {"restore with duplicate ids", R"({"type":"timeline.restore","clips":[{"id":"A","trackId":"v2","tlStart":0,"tlDur":1},{"id":"A","trackId":"v2","tlStart":5,"tlDur":1}]})"},
        {"restore with empty clip", R"({"type":"timeline.restore","clips":[{"id":"A","trackId":"v2","tlStart":0,"tlDur":0}]})"},
        {"restore with text ticks", R"({"type":"timeline.restore","clips":[{"id":"A","trackId":"v2","tlStart":"0","tlDur":5}]})"},
        {"unknown type", R"({"type":"clip.explode","clipId":"A"})"},
        {"missing type", R"({"clipId":"A"})"},
    };
    // addRow takes a printf-style format, so the name is passed as an argument; a percent sign in
    // a name would otherwise be read as a placeholder.
    for (const auto& [name, json] : rows)
        QTest::addRow("%s", name) << QByteArray(json);
}

void TestServerOps::malformedChangesNothing()
{
    QFETCH(QByteArray, operation);
    const QJsonObject before = m_server->workspace();
    const QList<QJsonObject> results = m_server->ops({op(operation)});
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().value("ok").toBool(), false);
    QVERIFY(!results.first().value("error").toString().isEmpty());
    const QJsonObject after = m_server->workspace();
    // Compares the whole timelines object, so a changed revision or timestamp fails the test just
    // as a moved clip does.
    QCOMPARE(after.value("timelines"), before.value("timelines"));
    QCOMPARE(after.value("notes"), before.value("notes"));
    // The server must also survive the bad input, not merely refuse it and then exit.
    QCOMPARE(m_server->get("/healthz").status, 200);
}

// With "linked" set, B and aB are both cut at 3. The left halves stay linked to each other, and
// the new right halves form a second pair.
void TestServerOps::splitOfLinkedPairLinksTheHalves()
{
    const QList<QJsonObject> results = m_server->ops({op(R"({"type":"clip.split","clipId":"B","start":3,"linked":true})")});
    // value(0) gives an empty object when no result came back, so this check fails cleanly where
    // first() would be invalid.
    QVERIFY(results.value(0).value("ok").toBool());
    const QJsonArray ids = results.first().value("clipIds").toArray();
    QCOMPARE(ids.size(), 2);
    // The right half of the named clip comes first, its partner's second. The size check above
    // returns early, so the two indexes are valid here.
    const QString right = ids[0].toString(), soundRight = ids[1].toString();
    const QJsonObject ws = m_server->workspace();
    QCOMPARE(trackLayout(ws, "tl", "v2"),
             QStringLiteral("A@0-2~aA B@2-3~aB %1@3-5~%2 C@5-6").arg(right, soundRight));
    QCOMPARE(trackLayout(ws, "tl", "a2"),
             QStringLiteral("aA@0-2~A aB@2-3~B %1@3-5~%2").arg(soundRight, right));
    // The right half starts one second into the source.
    const QJsonArray v2 = timeline(ws).value("tracks").toArray()[1].toObject().value("clips").toArray();
    // Index 2 is the right half, after A and the left half of B. The cut lies 1 s into B (3 - 2),
    // hence 120000 ticks.
    QCOMPARE(v2[2].toObject().value("srcStart").toInteger(), 120000);
}

// The right half goes after a clip that starts inside the left half, where a restore of the
// same clips would put it; the client compares clip lists position by position.
void TestServerOps::splitKeepsOverlappingTrackOrderedByStart()
{
    // U moves to 1.52-2.52 and so starts inside aP at 1-2. Splitting aP at 1.8 must give the order
    // 1, 1.52, 1.8; placing the new half directly behind its left half would put it before U.
    QJsonObject overlap = op(R"({"type":"clip.move","clipId":"U","start":1.52})");
    QJsonObject split = op(R"({"type":"clip.split","clipId":"aP","start":1.8})");
    // op gave both the same default id, so each gets its own before they share a batch.
    overlap["id"] = "o1";
    split["id"] = "o2";
    const QList<QJsonObject> results = m_server->ops({overlap, split});
    QVERIFY(results.value(0).value("ok").toBool());
    QVERIFY(results.value(1).value("ok").toBool());
    const QString right = results.at(1).value("clipIds").toArray().at(0).toString();
    QCOMPARE(trackLayout(m_server->workspace(), "tl", "a1"),
             QStringLiteral("aP@1-1.8~P U@1.52-2.52 %1@1.8-2").arg(right));
}

// Operations in a batch run in order, each on the result of the one before. A refused one changes
// nothing and does not stop those after it.
void TestServerOps::batchKeepsOrderAndAppliesEachWhole()
{
    QJsonObject first = op(R"({"type":"clip.move","clipId":"Q","start":6})");
    // P at 6.5-7.5 is refused only because Q already lies at 6-7; on the untouched fixture this
    // place is free, so the refusal proves the order.
    QJsonObject bad = op(R"({"type":"clip.move","clipId":"P","start":6.5})");  // would overlap Q's new place
    QJsonObject last = op(R"({"type":"clip.delete","clipId":"C"})");
    first["id"] = "o1";
    bad["id"] = "o2";
    last["id"] = "o3";
    const QList<QJsonObject> results = m_server->ops({first, bad, last});
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].value("opId").toString(), QStringLiteral("o1"));
    QCOMPARE(results[1].value("opId").toString(), QStringLiteral("o2"));
    QCOMPARE(results[2].value("opId").toString(), QStringLiteral("o3"));
    QVERIFY(results[0].value("ok").toBool());
    QVERIFY(!results[1].value("ok").toBool());
    QVERIFY(results[2].value("ok").toBool());
    // P and aP are still at 1-2 after the refusal, and C is gone although its delete came after
    // it.
    const QString mismatch = compareLayouts(m_server->workspace(), "tl", "v1=P@1-2~aP Q@6-7; a1=aP@1-2~P U@4-5; v2=A@0-2~aA B@2-5~aB");
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestServerOps::changeBumpsRevisionAndDuration()
{
    const QJsonObject before = timeline(m_server->workspace());
    QVERIFY(m_server->ops({op(R"({"type":"clip.move","clipId":"Q","start":20})")}).value(0).value("ok").toBool());
    const QJsonObject after = timeline(m_server->workspace());
    QCOMPARE(after.value("revision").toInt(), before.value("revision").toInt() + 1);
    // The duration is the end of the last clip: Q starts at 20 and lasts 1 s, so 21 s in ticks.
    QCOMPARE(after.value("duration").toInteger(), 21 * 120000);
    QVERIFY(!after.value("updatedAt").toString().isEmpty());
    QVERIFY(after.value("updatedAt") != before.value("updatedAt"));
    // A refused operation leaves the revision alone.
    QVERIFY(!m_server->ops({op(R"({"type":"clip.move","clipId":"Q","start":-1})")}).value(0).value("ok").toBool());
    // Compared with the value after the accepted move, so a refusal that still counted as a change
    // would show up here.
    QCOMPARE(timeline(m_server->workspace()).value("revision").toInt(), after.value("revision").toInt());
}

void TestServerOps::noteTakesAuthorFromEnvelope()
{
    // Built without op, so the operation itself has no timelineId; the timeline is named in the
    // anchor alone.
    const QJsonObject note = QJsonDocument::fromJson(
        R"({"id":"op9","type":"note.add","content":"太长了","anchor":{"timelineId":"tl","clipId":"B","frameTime":2.5}})").object();
    // The author travels beside the operations as the second argument, not as a field of the note.
    const QList<QJsonObject> results = m_server->ops({note}, "agent");
    QVERIFY(results.value(0).value("ok").toBool());
    const QJsonObject notes = m_server->workspace().value("notes").toObject();
    // The fixture has no notes, so exactly one must exist. This also makes the begin() below
    // valid.
    QCOMPARE(notes.size(), 1);
    const QJsonObject n = notes.begin()->toObject();
    QCOMPARE(n.value("id").toString(), notes.begin().key());
    QCOMPARE(n.value("author").toString(), QStringLiteral("agent"));
    QCOMPARE(n.value("content").toString(), QStringLiteral("太长了"));
    QCOMPARE(n.value("rev").toInt(), 1);
    QCOMPARE(n.value("status").toString(), QStringLiteral("open"));
    QVERIFY(!n.value("createdAt").toString().isEmpty());
    // Seconds are stored as ticks: 2.5 * 120000. The time is not snapped to a frame, as 2.5 s is
    // 62.5 frames of 0.04 s.
    QCOMPARE(n.value("anchor").toObject().value("frameTime").toInteger(), 300000);
    QCOMPARE(n.value("anchor").toObject().value("clipId").toString(), QStringLiteral("B"));
}

// Operations refuse such values, but a workspace file can already hold them. The server must load
// the file, bring the values into range and keep working on the clip.
void TestServerOps::storedValuesOutOfRangeAreReadIntoRange()
{
    // A file written by something else: ticks near the end of qint64 and a vanishing speed.
    QJsonObject snap = fixtureSnapshot();
    QJsonObject tls = snap.value("timelines").toObject();
    QJsonObject tl = tls.value("tl").toObject();
    QJsonArray tracks = tl.value("tracks").toArray();
    QJsonObject v1 = tracks[0].toObject();
    QJsonArray clips = v1.value("clips").toArray();
    // Index 0 is v1, and index 1 in it is Q, the clip that both operations below address.
    QJsonObject q = clips[1].toObject();
    q["tlStart"] = 9.2e18;
    q["tlDur"] = 9.2e18;
    q["speed"] = 1e-308;
    // Qt's JSON values are copies, so each level has to be put back into its parent; leaving out
    // one step would write the unchanged fixture.
    clips[1] = q;
    v1["clips"] = clips;
    tracks[0] = v1;
    tl["tracks"] = tracks;
    tls["tl"] = tl;
    snap["timelines"] = tls;
    // The running server is stopped before its file is replaced, and a new one is started because
    // the values have to pass through loading.
    m_server.reset();
    QVERIFY(writeWorkspace(m_dir->path(), snap));
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());

    const QList<QJsonObject> results = m_server->ops({op(R"({"type":"clip.trim","clipId":"Q","start":10})"),
                                                      op(R"({"type":"clip.move","clipId":"Q","start":20})")});
    QCOMPARE(results.size(), 2);
    // Both must be accepted: the stored start and speed may not make a later, valid trim or move
    // fail.
    for (const QJsonObject& r : results)
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
    const QJsonObject after = timeline(m_server->workspace());
    // The largest time in ticks, 1.2e12. The checks allow twice that, because a start and a length
    // each at the limit add up to an end of 2.4e12.
    const double maxTicks = 1e7 * 120000;
    QVERIFY(after.value("duration").toDouble() > 0);
    QVERIFY(after.value("duration").toDouble() <= 2 * maxTicks);
    // Walks the clips of all tracks, not just Q, so a bad value spilling over to a neighbour is
    // caught too.
    for (const QJsonValue& t : after.value("tracks").toArray()) {
        for (const QJsonValue& c : t.toObject().value("clips").toArray()) {
            const QJsonObject o = c.toObject();
            QVERIFY(o.value("tlStart").toDouble() >= 0 && o.value("tlStart").toDouble() <= 2 * maxTicks);
            QVERIFY(o.value("tlDur").toDouble() > 0 && o.value("tlDur").toDouble() <= 2 * maxTicks);
            QVERIFY(o.value("speed").toDouble() >= 0.01 && o.value("speed").toDouble() <= 100);
        }
    }
}

// A file written by someone else: gaps on the main track, and a picture whose sound does not link back.
void TestServerOps::storedMainTrackWithGapsIsPackedWithItsSound()
{
    QJsonObject snap = fixtureSnapshot();
    QJsonObject tls = snap.value("timelines").toObject();
    QJsonObject tl = tls.value("tl").toObject();
    QJsonArray tracks = tl.value("tracks").toArray();
    auto shift = [&](int track, int index, double seconds, bool dropLink) {
        QJsonObject t = tracks[track].toObject();
        QJsonArray clips = t.value("clips").toArray();
        QJsonObject c = clips[index].toObject();
        c["tlStart"] = c.value("tlStart").toDouble() + seconds * 120000;
        if (dropLink)
            c["linkId"] = "";
        clips[index] = c;
        t["clips"] = clips;
        tracks[track] = t;
    };
    shift(1, 1, 1, false);  // B 3-6
    shift(1, 2, 3, false);  // C 8-9
    shift(3, 1, 1, true);   // aB 3-6, not pointing back at B
    tl["tracks"] = tracks;
    tls["tl"] = tl;
    snap["timelines"] = tls;
    m_server.reset();
    QVERIFY(writeWorkspace(m_dir->path(), snap));
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());

    QVERIFY(m_server->ops({op(R"({"type":"clip.move","clipId":"Q","start":6})")}).value(0).value("ok").toBool());
    const QString mismatch = compareLayouts(m_server->workspace(), "tl", "v2=A@0-2~aA B@2-5~aB C@5-6; a2=aA@0-2~A aB@2-5");
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// The journal holds the accepted operations only; a position naming the partner must still find it
// when a refused operation before it is left out.
void TestServerOps::pairLinkedByPositionIsReplayedAlike()
{
    QJsonObject bad = op(R"({"type":"clip.move","clipId":"nope","start":1})");
    QJsonObject picture = op(R"({"type":"clip.add","trackId":"v2","sourceId":"m1","kind":"video","start":3,"dur":1,"push":true})");
    QJsonObject sound = op(R"({"type":"clip.add","trackId":"a2","sourceId":"m1","kind":"audio","start":3,"dur":1,"push":true,"linkWith":1})");
    bad["id"] = "o1";
    picture["id"] = "o2";
    sound["id"] = "o3";
    const QList<QJsonObject> results = m_server->ops({bad, picture, sound});
    QVERIFY(!results.value(0).value("ok").toBool());
    QVERIFY2(results.value(2).value("ok").toBool(), qPrintable(results.value(2).value("error").toString()));
    const QJsonObject before = timeline(m_server->workspace());
    m_server->killNow();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QCOMPARE(timeline(m_server->workspace()), before);
}

void TestServerOps::alternativesAreMadeAndReplayed()
{
    auto one = [this](const QByteArray& json) {
        const QList<QJsonObject> r = m_server->ops({op(json)}, "agent");
        [&] { QVERIFY2(r.value(0).value("ok").toBool(), qPrintable(r.value(0).value("error").toString())); }();
        return r.value(0);
    };
    const QJsonObject copy = one(R"({"type":"timeline.duplicate","timelineId":"tl","name":"短版"})");
    const QString copyId = copy.value("timelineId").toString();
    QVERIFY(!copyId.isEmpty() && copyId != "tl");
    QCOMPARE(copy.value("count").toInt(), 9);
    const QJsonObject blank = one(R"({"type":"timeline.create","name":"空白","fps":30,
        "tracks":[{"kind":"video","name":"画面"},{"kind":"video"},{"kind":"audio","id":"voice"}]})");
    const QString blankId = blank.value("timelineId").toString();
    const QJsonObject group = one(QJsonDocument(QJsonObject{
        {"type", "group.create"}, {"title", "两个版本"}, {"summary", "原版与短版"},
        {"members", QJsonArray{QJsonObject{{"timelineId", "tl"}, {"label", "原版"}},
                               QJsonObject{{"timelineId", copyId}, {"label", "短版"}},
                               QJsonObject{{"timelineId", blankId}}}}}).toJson());
    const QString groupId = group.value("groupId").toString();
    QVERIFY(!groupId.isEmpty());
    // The copy is edited on its own, with the clip ids of the original.
    one(QStringLiteral(R"({"type":"clip.delete","clipId":"B","timelineId":"%1"})").arg(copyId).toUtf8());
    one(QStringLiteral(R"({"type":"timeline.rename","timelineId":"%1","name":"短版（去掉 B）"})").arg(copyId).toUtf8());
    one(QStringLiteral(R"({"type":"timeline.delete","timelineId":"%1"})").arg(blankId).toUtf8());

    const QJsonObject ws = m_server->workspace();
    QCOMPARE(ws.value("order").toArray(), QJsonArray({"tl", copyId}));
    QCOMPARE(ws.value("groupOrder").toArray(), QJsonArray({groupId}));
    const QJsonObject g = ws.value("groups").toObject().value(groupId).toObject();
    QCOMPARE(g.value("title").toString(), QStringLiteral("两个版本"));
    QCOMPARE(g.value("summary").toString(), QStringLiteral("原版与短版"));
    QCOMPARE(g.value("createdBy").toString(), QStringLiteral("agent"));
    QCOMPARE(g.value("members").toArray(),
             QJsonArray({QJsonObject{{"timelineId", "tl"}, {"label", "原版"}},
                         QJsonObject{{"timelineId", copyId}, {"label", "短版"}}}));
    const QJsonObject copied = ws.value("timelines").toObject().value(copyId).toObject();
    QCOMPARE(copied.value("name").toString(), QStringLiteral("短版（去掉 B）"));
    QVERIFY(compareLayouts(ws, "tl", "v2=A@0-2~aA B@2-5~aB C@5-6; a2=aA@0-2~A aB@2-5~B").isEmpty());
    QVERIFY(compareLayouts(ws, copyId, "v1=P@1-2~aP Q@4-5; v2=A@0-2~aA C@2-3; a2=aA@0-2~A").isEmpty());
    QVERIFY(!ws.value("timelines").toObject().contains(blankId));

    m_server->killNow();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    const QJsonObject replayed = m_server->workspace();
    for (const char* key : {"timelines", "order", "groups", "groupOrder"})
        QCOMPARE(replayed.value(QLatin1String(key)), ws.value(QLatin1String(key)));

    one(QStringLiteral(R"({"type":"group.delete","groupId":"%1"})").arg(groupId).toUtf8());
    QCOMPARE(m_server->workspace().value("groupOrder").toArray(), QJsonArray());
}

void TestServerOps::structureRefusalsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QString>("error");
    QTest::addRow("duplicate of unknown timeline") << QByteArray(R"({"type":"timeline.duplicate","timelineId":"zz"})") << "unknown timeline";
    QTest::addRow("duplicate to an empty name") << QByteArray(R"({"type":"timeline.duplicate","name":""})") << "must not be empty";
    QTest::addRow("create without name") << QByteArray(R"({"type":"timeline.create"})") << "missing field \"name\"";
    QTest::addRow("create with no tracks") << QByteArray(R"({"type":"timeline.create","name":"x","tracks":[]})") << "at least one track";
    QTest::addRow("create with a marker track") << QByteArray(R"({"type":"timeline.create","name":"x","tracks":[{"kind":"marker"}]})") << "\"video\" or \"audio\"";
    QTest::addRow("create with a track id twice") << QByteArray(R"({"type":"timeline.create","name":"x","tracks":[{"id":"t"},{"id":"t","kind":"audio"}]})") << "appears twice";
    QTest::addRow("create at 0 fps") << QByteArray(R"({"type":"timeline.create","name":"x","fps":0})") << "\"fps\"";
    QTest::addRow("rename to nothing") << QByteArray(R"({"type":"timeline.rename","name":""})") << "must not be empty";
    QTest::addRow("delete of unknown timeline") << QByteArray(R"({"type":"timeline.delete","timelineId":"zz"})") << "unknown timeline";
    QTest::addRow("group without title") << QByteArray(R"({"type":"group.create","members":[{"timelineId":"tl"}]})") << "\"title\"";
    QTest::addRow("group without members") << QByteArray(R"({"type":"group.create","title":"x","members":[]})") << "at least one member";
    QTest::addRow("group naming an unknown timeline") << QByteArray(R"({"type":"group.create","title":"x","members":[{"timelineId":"tl"},{"timelineId":"zz"}]})") << "member 2 names unknown timeline";
    QTest::addRow("group naming a timeline twice") << QByteArray(R"({"type":"group.create","title":"x","members":[{"timelineId":"tl"},{"timelineId":"tl"}]})") << "member twice";
    QTest::addRow("group with a numeric label") << QByteArray(R"({"type":"group.create","title":"x","members":[{"timelineId":"tl","label":3}]})") << "\"label\"";
    QTest::addRow("delete of unknown group") << QByteArray(R"({"type":"group.delete","groupId":"g9"})") << "unknown group";
}

void TestServerOps::structureRefusalsChangeNothing()
{
    QFETCH(QByteArray, operation);
    QFETCH(QString, error);
    const QJsonObject before = m_server->workspace();
    const QList<QJsonObject> results = m_server->ops({op(operation)});
    QCOMPARE(results.value(0).value("ok").toBool(), false);
    QVERIFY2(results.value(0).value("error").toString().contains(error), qPrintable(results.value(0).value("error").toString()));
    const QJsonObject after = m_server->workspace();
    for (const char* key : {"timelines", "order", "groups", "groupOrder", "asr"})
        QCOMPARE(after.value(QLatin1String(key)), before.value(QLatin1String(key)));
}

// Supplies main with a QCoreApplication, so the test runs without a display. The .moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerOps)
#include "tst_serverops.moc"
