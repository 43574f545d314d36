/*
 * Checks how compareGroupMembers describes each member of a group against the first one found:
 * which picture clips have no match there, and a short header on the difference in count and
 * length. The tables write whole cuts as one-line strings, which cut() turns into timelines; the
 * test slot stores two of them in a workspace, groups them and compares. Results follow member
 * order, so entry 0 is the reference and entry 1 the compared cut.
 */
#include "timeline/groupcompare.h"

#include <QtTest>

using namespace zelkor;

namespace {

// "id:source@srcStart+dur" per picture clip, laid end to end from 0; "~id:..." is a sound clip.
TimelineDto cut(const QString &id, const QString &clips)
{
    TimelineDto tl;
    tl.id = id;
    TrackDto video{QStringLiteral("v1"), {}, kinds::kVideo, {}};
    TrackDto audio{QStringLiteral("a1"), {}, kinds::kAudio, {}};
    qint64 at = 0;
    for (const QString &entry : clips.split(' ', Qt::SkipEmptyParts)) {
        const bool sound = entry.startsWith('~');
        // The split results are indexed without a check, so each entry needs its ':', '@' and '+'.
        const QStringList idRest = entry.mid(sound ? 1 : 0).split(':');
        const QStringList srcRest = idRest[1].split('@');
        const QStringList startDur = srcRest[1].split('+');
        ClipDto c;
        c.id = idRest[0];
        c.sourceId = srcRest[0];
        c.kind = sound ? kinds::kAudio : kinds::kVideo;
        c.srcStart = secondsToTicks(startDur[0].toDouble());
        c.tlDur = secondsToTicks(startDur[1].toDouble());
        // A sound clip takes the current picture position and does not advance it, so in
        // "~s:m9@0+1 x:m1@0+3" both clips start at 0.
        c.tlStart = at;
        if (!sound)
            at += c.tlDur;
        (sound ? audio : video).clips.append(c);
    }
    tl.tracks = {video, audio};
    return tl;
}

} // namespace

class TestGroupCompare : public QObject {
    Q_OBJECT
private slots:
    void members_data();
    void members();
    void missingMembersAreSkipped();
};

void TestGroupCompare::members_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("marked");
    QTest::addColumn<QString>("header");
    const QString base = QStringLiteral("a:m1@0+3 b:m2@1+2 c:m3@0+4");
    QTest::addRow("same cut") << base << QStringLiteral("x:m1@0+3 y:m2@1+2 z:m3@0+4") << "" << "比第一版：相同";
    QTest::addRow("two fewer and shorter") << base << QStringLiteral("x:m1@0+3") << "" << "比第一版：少 2 段，短 6.0 s";
    // Source and in-point agree, but 2.5 s against 3 s is a different range, so x is marked
    // although the clip count has not changed.
    QTest::addRow("a tighter clip is another range")
        << base << QStringLiteral("x:m1@0+2.5 y:m2@1+2 z:m3@0+4") << "x" << "比第一版：短 0.5 s";
    QTest::addRow("one more") << base << QStringLiteral("x:m1@0+3 y:m2@1+2 z:m3@0+4 n:m4@0+1.5") << "n"
                              << "比第一版：多 1 段，长 1.5 s";
    // Three clips and 9 s on both sides leave no count or length to report, so the header gives
    // the number of replaced clips.
    QTest::addRow("swapped for the same length")
        << base << QStringLiteral("x:m1@0+3 y:m5@1+2 z:m3@0+4") << "y" << "比第一版：换了 1 段";
    // x uses up the only equal range, which leaves y as one extra clip of 3 s.
    QTest::addRow("a range used twice matches once")
        << QStringLiteral("a:m1@0+3") << QStringLiteral("x:m1@0+3 y:m1@0+3") << "y" << "比第一版：多 1 段，长 3.0 s";
    QTest::addRow("sound clips do not count") << base << QStringLiteral("~s:m9@0+1 x:m1@0+3 y:m2@1+2 z:m3@0+4") << ""
                                              << "比第一版：相同";
}

void TestGroupCompare::members()
{
    QFETCH(QString, first);
    QFETCH(QString, other);
    QFETCH(QString, marked);
    QFETCH(QString, header);
    WorkspaceDto ws;
    ws.timelines.insert("t1", cut("t1", first));
    ws.timelines.insert("t2", cut("t2", other));
    GroupDto g;
    g.members = {{"t1", "原版"}, {"t2", "紧凑版"}};
    const QList<MemberDifference> diff = compareGroupMembers(ws, g);
    QCOMPARE(diff.size(), 2);
    QVERIFY(diff[0].clipsNotInFirst.isEmpty());
    QVERIFY(diff[0].headerText.isEmpty());
    // Sorted so that the check does not depend on the container's iteration order.
    QStringList ids(diff[1].clipsNotInFirst.cbegin(), diff[1].clipsNotInFirst.cend());
    ids.sort();
    QCOMPARE(ids.join(' '), marked);
    QCOMPARE(diff[1].headerText, header);
}

void TestGroupCompare::missingMembersAreSkipped()
{
    WorkspaceDto ws;
    ws.timelines.insert("t2", cut("t2", "x:m1@0+3"));
    ws.timelines.insert("t3", cut("t3", "x:m1@0+3 y:m1@3+1"));
    GroupDto g;
    // "gone" has no timeline and yields no entry, so t2 becomes the reference and t3 exceeds it by
    // y, 1 s long.
    g.members = {{"gone", ""}, {"t2", ""}, {"t3", ""}};
    const QList<MemberDifference> diff = compareGroupMembers(ws, g);
    QCOMPARE(diff.size(), 2);
    QCOMPARE(diff[0].timelineId, QStringLiteral("t2"));
    QCOMPARE(diff[1].headerText, QStringLiteral("比第一版：多 1 段，长 1.0 s"));
}

QTEST_GUILESS_MAIN(TestGroupCompare)
#include "tst_groupcompare.moc"
