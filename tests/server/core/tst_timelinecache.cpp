// Parsed timelines kept between edits must never hide a change made to the snapshot elsewhere.
#include "core/opsengine.h"
#include "core/timelinedata.h"
#include "fixture.h"

#include <QJsonArray>
#include <QTest>

using namespace zelkor::server;

class TestTimelineCache : public QObject {
    Q_OBJECT

private slots:
    void editsSeeOutsideChanges();
};

namespace {

// Builds a clip.move on timeline "tl" with a fixed operation id; start is passed through as given.
QJsonObject move(const char* clipId, double start)
{
    return QJsonObject{{"id", "o"}, {"type", "clip.move"}, {"timelineId", "tl"}, {"clipId", clipId}, {"start", start}};
}

}  // namespace

void TestTimelineCache::editsSeeOutsideChanges()
{
    // The same edits run on both copies, one with the cache and one without. Equal results show
    // that the cache changes nothing but the work done.
    QJsonObject cached = fixtureSnapshot();
    QJsonObject plain = cached;
    TimelineCache cache;
    QVERIFY(applyOperation(cached, move("Q", 6), "human", "t1", &cache).ok);
    QVERIFY(applyOperation(plain, move("Q", 6), "human", "t1").ok);
    QCOMPARE(cached, plain);

    // Someone else (an import, a restore of a file) replaces the timeline: its clip Q is gone.
    QJsonObject timelines = cached.value("timelines").toObject();
    QJsonObject tl = timelines.value("tl").toObject();
    QJsonArray tracks = tl.value("tracks").toArray();
    QJsonObject v1 = tracks[0].toObject();
    // Keeps only the first clip of the track, which is P as the last check shows.
    v1.insert("clips", QJsonArray{v1.value("clips").toArray().first()});
    tracks[0] = v1;
    tl.insert("tracks", tracks);
    timelines.insert("tl", tl);
    cached.insert("timelines", timelines);
    plain = cached;

    // The cache has held this timeline, Q included, since the first move. Moving Q must fail here,
    // or the edit was made on the old parsed copy.
    const OpResult r = applyOperation(cached, move("Q", 8), "human", "t2", &cache);
    QVERIFY(!r.ok);
    QVERIFY(r.error.contains("unknown clip"));
    // An edit after the refused one must work on the new content, and again agree with the copy
    // that has no cache.
    QVERIFY(applyOperation(cached, move("P", 3), "human", "t3", &cache).ok);
    QVERIFY(applyOperation(plain, move("P", 3), "human", "t3").ok);
    QCOMPARE(cached, plain);
    QCOMPARE(trackLayout(cached, "tl", "v1"), QStringLiteral("P@3-4~aP"));
}

QTEST_GUILESS_MAIN(TestTimelineCache)
#include "tst_timelinecache.moc"
