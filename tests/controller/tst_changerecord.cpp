/*
 * Checks, without a window or a backend, how the differences between two timeline snapshots are
 * found, credited to the human or an agent, remembered, reverted and put into words. Most tests
 * copy base(), apply an edit to the copy and hand both states to compareTimelines or to
 * ChangeHistory::record. An attribution object passed to record decides the author: AllBy gives a
 * fixed answer, OwnOperations weighs what this client sent. Later steps, such as marks, last
 * changes and reverts, read what earlier record calls stored, so each call must begin from the
 * state the previous one ended with.
 */
#include "controller/changerecord.h"
#include "controller/changetexts.h"
#include "editfixture.h"

#include <QtTest>

using namespace zelkor;
using namespace zelkor::editfx;

namespace {

// Takes and returns a copy, so it can wrap a clip inside an expression. Leaving out opId
// overwrites the clip's operation id with a null one.
ClipDto labelled(ClipDto c, const QString &label, const QString &opId = QString())
{
    c.label = label;
    c.opId = opId;
    return c;
}

// Sets the clip's own field and nothing else. The caller must also put the clip into the matching
// track's list, as the two are stored separately.
ClipDto onTrack(ClipDto c, const QString &trackId)
{
    c.trackId = trackId;
    return c;
}

// The base timeline: a main track a(0-3) b(3-5) and a sound track s(0-3) linked to a.
TimelineDto base()
{
    // A second is 120000 ticks, so a and s are 0+360000 and b is 360000+240000, the figures the
    // revert rows expect. The link is written on both a and s.
    return timeline(QStringLiteral("tl1"),
                    {track(QStringLiteral("V1"), QStringLiteral("video"),
                           {labelled(clip("a", 0, 3, "video", "s"), "测试图"), labelled(clip("b", 3, 2), "分形")}),
                     track(QStringLiteral("A1"), QStringLiteral("audio"),
                           {onTrack(labelled(clip("s", 0, 3, "audio", "a"), "声音"), "A1")})});
}

// Walking the lists through non-const references detaches them, so an edit does not reach the
// timeline tl was copied from. The pointer holds until a list is changed. The edits use it
// unchecked and must name a clip that exists.
ClipDto *find(TimelineDto &tl, const QString &id)
{
    for (TrackDto &t : tl.tracks)
        for (ClipDto &c : t.clips)
            if (c.id == id)
                return &c;
    return nullptr;
}

// Kinds are flags and are written in a fixed order, so a left trim reads "b:moved+trimmed". Clips
// keep the order of the given changes, which makes that order part of what the tests check. No
// changes give an empty text.
QString summary(const QList<ClipChange> &changes)
{
    QStringList out;
    for (const ClipChange &c : changes) {
        QStringList k;
        if (c.kinds & ClipChangeKind::Added) k << "added";
        if (c.kinds & ClipChangeKind::Removed) k << "removed";
        if (c.kinds & ClipChangeKind::Moved) k << "moved";
        if (c.kinds & ClipChangeKind::Trimmed) k << "trimmed";
        if (c.kinds & ClipChangeKind::Relinked) k << "relinked";
        if (c.kinds & ClipChangeKind::Relabelled) k << "relabelled";
        out << c.clipId + ":" + k.join('+');
    }
    return out.join(' ');
}

using Edit = std::function<void(TimelineDto &)>;

// Every change by one author, whatever it shows.
struct AllBy : ChangeAttribution {
    explicit AllBy(ChangeAuthor w) : who(w) {}
    // Gives the same author for the whole timeline as for a single change, so operation ids and
    // clip positions play no part in tests that use it.
    std::optional<ChangeAuthor> timelineAuthor(const TimelineDto &) override { return who; }
    std::optional<ChangeAuthor> evidence(const ClipChange &) const override { return who; }
    ChangeAuthor who;
};
// One fixed author each, for tests about what the history does with a change and not about how its
// author is found.
AllBy agents{ChangeAuthor::Agent};
AllBy human{ChangeAuthor::You};

} // namespace

// Test data columns store their values through the meta-type system, which has to know the
// function type. The macro must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class TestChangeRecord : public QObject {
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void sharedTracksCostNothing();
    void attribution_data();
    void attribution();
    void sameClipIdInTwoTimelines();
    void aNewTimelineIsNoChange();
    void marksAndAcknowledge();
    void boundedPerTimeline();
    void revert_data();
    void revert();
    void texts_data();
    void texts();
};

void TestChangeRecord::compare_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("expected");
    QTest::addRow("nothing") << Edit([](TimelineDto &) {}) << "";
    QTest::addRow("move start") << Edit([](TimelineDto &t) { find(t, "b")->tlStart += 12000; }) << "b:moved";
    // The start stays the same: a change of track alone counts as a move. Both the list and the
    // trackId are changed, as in a real snapshot.
    QTest::addRow("move to another track") << Edit([](TimelineDto &t) {
        ClipDto c = t.tracks[0].clips.takeLast();
        c.trackId = "A1";
        t.tracks[1].clips.append(c);
    }) << "b:moved";
    // Half a second shorter at the same start, so this is a trim without a move.
    QTest::addRow("trim length") << Edit([](TimelineDto &t) { find(t, "a")->tlDur -= 60000; }) << "a:trimmed";
    // Start and length are unchanged. Showing another part of the source is enough for a trim.
    QTest::addRow("trim in-point") << Edit([](TimelineDto &t) { find(t, "a")->srcStart = 1000; }) << "a:trimmed";
    // The start goes up by as much as the length goes down, so the end stays put, and one clip
    // reports two kinds.
    QTest::addRow("left trim moves and trims") << Edit([](TimelineDto &t) {
        find(t, "b")->tlStart += 1000;
        find(t, "b")->tlDur -= 1000;
    }) << "b:moved+trimmed";
    // A link is stored on both clips, so parting them gives one change for each.
    QTest::addRow("unlink") << Edit([](TimelineDto &t) {
        find(t, "a")->linkId = QString();
        find(t, "s")->linkId = QString();
    }) << "a:relinked s:relinked";
    QTest::addRow("relabel") << Edit([](TimelineDto &t) { find(t, "b")->label = QStringLiteral("新名"); }) << "b:relabelled";
    QTest::addRow("opId alone is no change") << Edit([](TimelineDto &t) { find(t, "b")->opId = QStringLiteral("op9"); }) << "";
    QTest::addRow("remove") << Edit([](TimelineDto &t) { t.tracks[0].clips.removeFirst(); }) << "a:removed";
    // The indexes of a and b change but their values do not, so clips must be matched by id and
    // not by their place in the list.
    QTest::addRow("add at the front shifts nothing else")
        << Edit([](TimelineDto &t) { t.tracks[0].clips.prepend(clip("n", 0, 1)); }) << "n:added";
    // The removed clip is listed last although it was removed first: changes follow the newer
    // timeline's order, then come the clips missing from it. The untouched a is not listed.
    QTest::addRow("several at once") << Edit([](TimelineDto &t) {
        t.tracks[0].clips.removeLast();
        find(t, "s")->tlStart = 24000;
        t.tracks[1].clips.append(onTrack(clip("t", 5, 1, "audio"), "A1"));
    }) << "s:moved t:added b:removed";
}

void TestChangeRecord::compare()
{
    QFETCH(Edit, edit);
    QFETCH(QString, expected);
    const TimelineDto before = base();
    // Starts out sharing its lists with before, and the edit detaches what it touches, so before
    // remains the old state.
    TimelineDto after = before;
    edit(after);
    QCOMPARE(summary(compareTimelines(before, after)), expected);
}

void TestChangeRecord::sharedTracksCostNothing()
{
    const TimelineDto a = base();
    // The copy shares its tracks with a and differs in its revision alone. What is checked is that
    // this gives no change; the cost itself is not measured.
    TimelineDto b = a;
    b.revision = 7;
    QVERIFY(compareTimelines(a, b).isEmpty());
}

void TestChangeRecord::attribution_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    // This client sent op-mine (asking to remove b) and a restore that moves s to 1 s.
    QTest::addRow("own operation") << Edit([](TimelineDto &t) {
        find(t, "a")->tlDur = 24000;
        find(t, "a")->opId = "op-mine";
    }) << "a:trimmed" << "";
    // 12000 ticks is not the 120000 the restore asked for, so neither the operation id nor the
    // position speaks for this client.
    QTest::addRow("another writer's operation") << Edit([](TimelineDto &t) {
        find(t, "s")->tlStart = 12000;
        find(t, "s")->opId = "op-agent";
    }) << "" << "s:moved";
    // A removed clip can carry no operation id, so b is matched against the ids op-mine was to
    // remove. The unmarked shift of s is then put down to the same author.
    QTest::addRow("own removal, and the ripple it caused") << Edit([](TimelineDto &t) {
        t.tracks[0].clips.removeLast();
        find(t, "s")->tlStart = 12000;  // no operation id: shifted along
    }) << "s:moved b:removed" << "";
    // The removal this client asked for was of b, so the loss of a is no evidence for it.
    QTest::addRow("a removal by someone else") << Edit([](TimelineDto &t) { t.tracks[0].clips.removeFirst(); })
                                               << "" << "a:removed";
    // The clip carries no operation id, and the restore left b at 360000, not at 480000. With
    // nothing pointing to this client, the change goes to the agent.
    QTest::addRow("no evidence is an agent's") << Edit([](TimelineDto &t) { find(t, "b")->tlStart = 480000; })
                                               << "" << "b:moved";
    // One snapshot is split into two sets. The unmarked move of b goes to the agent, because an
    // agent's operation is present in the same snapshot.
    QTest::addRow("both in one snapshot") << Edit([](TimelineDto &t) {
        find(t, "a")->tlDur = 24000;
        find(t, "a")->opId = "op-mine";
        find(t, "s")->tlStart = 12000;
        find(t, "s")->opId = "op-agent";
        find(t, "b")->tlStart = 480000;  // unmarked, with an agent in the snapshot
    }) << "a:trimmed" << "b:moved s:moved";
    // Here s is exactly where the restore put it, and that position is the evidence. Clearing the
    // id on a is no change and must not be listed.
    QTest::addRow("own restore") << Edit([](TimelineDto &t) {
        find(t, "s")->tlStart = 120000;
        find(t, "a")->opId = QString();  // restores write no operation ids
    }) << "s:moved" << "";
}

void TestChangeRecord::attribution()
{
    QFETCH(Edit, edit);
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    TimelineDto before = base();
    // An id this client has not recorded as sent, so that edits can replace or clear an existing
    // one.
    find(before, "a")->opId = "op-old";
    OwnOperations own;
    // Registers the operation id along with the clips it is meant to remove; the id alone could
    // not explain a missing clip.
    own.sent("op-mine", {"b"});
    QList<ClipSpecDto> restored;
    for (const TrackDto &t : before.tracks)
        for (const ClipDto &c : t.clips) {
            restored.append(ClipSpecDto::fromClip(c));
            // Moves s in the restore's copy, not in before: the restore asks for a state the
            // timeline does not have yet.
            if (c.id == "s")
                restored.last().tlStart = 120000;
        }
    // Hands over the full wanted state of the timeline, with a and b as they were and s at 1 s.
    own.sentRestore("tl1", restored);
    TimelineDto after = before;
    edit(after);
    ChangeHistory history;
    const QList<ChangeSet> sets = history.record(workspaceWith({before}), workspaceWith({after}), own, 1000);
    QString gotMine, gotTheirs;
    // Sorts the sets by author, so the order in which record returns them does not matter. An
    // author without a set keeps an empty text, which is what the data rows expect.
    for (const ChangeSet &set : sets)
        (set.author == ChangeAuthor::You ? gotMine : gotTheirs) = summary(set.changes);
    QCOMPARE(gotMine, mine);
    QCOMPARE(gotTheirs, theirs);
    if (!theirs.isEmpty())
        QVERIFY(history.newestAgentSet("tl1"));
    // A snapshot that changes nothing records nothing.
    QVERIFY(history.record(workspaceWith({after}), workspaceWith({after}), own, 2000).isEmpty());
}

void TestChangeRecord::sameClipIdInTwoTimelines()
{
    TimelineDto other = base();
    other.id = "tl2";
    TimelineDto other2 = other;
    find(other2, "a")->tlStart = 6000;
    ChangeHistory history;
    const auto agent = agents;
    // Both timelines hold a clip "a", but just the one in tl2 moved. A history keyed by clip id
    // alone would mix them up.
    history.record(workspaceWith({base(), other}), workspaceWith({base(), other2}), agents, 1);
    QVERIFY(history.sets("tl1").isEmpty());
    QCOMPARE(history.sets("tl2").size(), 1);
    QVERIFY(history.isAgentMarked("tl2", "a"));
    QVERIFY(!history.isAgentMarked("tl1", "a"));
    QVERIFY(history.lastChange("tl2", "a").change);
    QVERIFY(!history.lastChange("tl1", "a").change);
}

void TestChangeRecord::aNewTimelineIsNoChange()
{
    TimelineDto copy = base();
    copy.id = "tl2";
    ChangeHistory history;
    // The copy is missing from the older workspace. Compared with nothing, all its clips would
    // count as added and be marked as the agent's.
    QVERIFY(history.record(workspaceWith({base()}), workspaceWith({base(), copy}), agents, 1).isEmpty());
    QVERIFY(!history.newestAgentSet("tl2"));
    QVERIFY(!history.isAgentMarked("tl2", "a"));
    // From then on it is compared as every other timeline is.
    TimelineDto moved = copy;
    find(moved, "b")->tlStart = 6 * kTicksPerSecond;
    // The copy is now in the older workspace too, so moving b from 3 to 6 s gives one set.
    QCOMPARE(history.record(workspaceWith({base(), copy}), workspaceWith({base(), moved}), agents, 2).size(), 1);
}

void TestChangeRecord::marksAndAcknowledge()
{
    ChangeHistory history;
    TimelineDto t1 = base();
    find(t1, "a")->tlDur = 24000;
    // A trim of a and a move of b in one snapshot leave two marks, which can then be cleared in
    // different ways.
    find(t1, "b")->tlStart = 48000;
    history.record(workspaceWith({base()}), workspaceWith({t1}),
                   agents, 1);
    QCOMPARE(history.agentMarked("tl1"), (QSet<QString>{"a", "b"}));
    history.acknowledge("tl1", {"a"});
    // Acknowledging one clip must leave the other's mark alone.
    QCOMPARE(history.agentMarked("tl1"), (QSet<QString>{"b"}));
    // The human's own later change of b takes its mark too.
    TimelineDto t2 = t1;
    // Built on t1, so b still carries the agent's mark when the human moves it.
    find(t2, "b")->tlStart = 60000;
    history.record(workspaceWith({t1}), workspaceWith({t2}),
                   human, 2);
    QVERIFY(history.agentMarked("tl1").isEmpty());
    history.clear();
    QVERIFY(history.sets("tl1").isEmpty());
}

void TestChangeRecord::boundedPerTimeline()
{
    ChangeHistory history;
    TimelineDto prev = base();
    // Goes 20 past the limit. Each round moves b by a single tick, since a round without a
    // difference would record nothing.
    for (int i = 1; i <= ChangeHistory::kMaxChangesPerTimeline + 20; ++i) {
        TimelineDto next = prev;
        find(next, "b")->tlStart = 3 * kTicksPerSecond + i;
        history.record(workspaceWith({prev}), workspaceWith({next}),
                       agents, i);
        prev = next;
    }
    // Every set here holds exactly one change, so the limit on changes is also the number of sets
    // left.
    QCOMPARE(history.sets("tl1").size(), ChangeHistory::kMaxChangesPerTimeline);
    // The last set comes from the last round, which shows that the oldest ones were dropped and
    // not the new ones refused.
    QCOMPARE(history.sets("tl1").last().changes.first().after->tlStart,
             3 * kTicksPerSecond + ChangeHistory::kMaxChangesPerTimeline + 20);
}

void TestChangeRecord::revert_data()
{
    QTest::addColumn<Edit>("agentEdit");
    QTest::addColumn<Edit>("laterHumanEdit");
    QTest::addColumn<QString>("expectedClips");  // id@startTicks+durTicks after the revert
    QTest::addColumn<QString>("leftAlone");
    QTest::addRow("moved back") << Edit([](TimelineDto &t) { find(t, "s")->tlStart = 12000; })
                                << Edit([](TimelineDto &) {}) << "a@0+360000 b@360000+240000 s@0+360000" << "";
    // The clip is gone from the timeline it is reverted in, so its values must come from the
    // recorded change.
    QTest::addRow("removed comes back") << Edit([](TimelineDto &t) { t.tracks[0].clips.removeLast(); })
                                        << Edit([](TimelineDto &) {}) << "a@0+360000 b@360000+240000 s@0+360000" << "";
    QTest::addRow("added goes") << Edit([](TimelineDto &t) { t.tracks[1].clips.append(onTrack(clip("n", 4, 1, "audio"), "A1")); })
                                << Edit([](TimelineDto &) {}) << "a@0+360000 b@360000+240000 s@0+360000" << "";
    // The agent changed s and b, and the human then moved s again. The revert gives b its 240000
    // ticks back but leaves s at 24000 and reports it as left alone.
    QTest::addRow("clip the human changed later stays")
        << Edit([](TimelineDto &t) {
               find(t, "s")->tlStart = 12000;
               find(t, "b")->tlDur = 120000;
           })
        << Edit([](TimelineDto &t) { find(t, "s")->tlStart = 24000; })
        << "a@0+360000 b@360000+240000 s@24000+360000" << "s";
}

void TestChangeRecord::revert()
{
    QFETCH(Edit, agentEdit);
    QFETCH(Edit, laterHumanEdit);
    QFETCH(QString, expectedClips);
    QFETCH(QString, leftAlone);
    ChangeHistory history;
    TimelineDto t1 = base();
    agentEdit(t1);
    history.record(workspaceWith({base()}), workspaceWith({t1}),
                   agents, 1);
    // Read before the human's edit is recorded; the revert later names this set by its serial.
    const quint64 serial = history.newestAgentSet("tl1")->serial;
    TimelineDto t2 = t1;
    laterHumanEdit(t2);
    history.record(workspaceWith({t1}), workspaceWith({t2}),
                   human, 2);
    // Works on the state after the human's edit, so that later changes can be seen and kept.
    const std::optional<AgentRevert> r = history.revert(t2, serial);
    QVERIFY(r);
    QStringList clips;
    // The result is the complete list of clips the timeline should hold, including a, which the
    // agent did not touch in these rows.
    for (const ClipDto &c : r->clips)
        clips << QStringLiteral("%1@%2+%3").arg(c.id.toString()).arg(c.tlStart).arg(c.tlDur);
    // Sorting puts the texts in id order, whatever track a clip came from.
    clips.sort();
    QCOMPARE(clips.join(' '), expectedClips);
    QStringList alone;
    for (const ClipChange &c : r->leftAlone)
        alone << c.clipId;
    QCOMPARE(alone.join(' '), leftAlone);
    // The revert itself does not settle this; once the set is marked, it is no longer offered as
    // the newest agent change.
    history.markReverted(serial);
    QVERIFY(!history.newestAgentSet("tl1"));
}

void TestChangeRecord::texts_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("inspector");  // for the first change
    QTest::addRow("move") << Edit([](TimelineDto &t) { find(t, "a")->tlStart = 3 * kTicksPerSecond; })
                          << "移动「测试图」0.00→3.00 s（主时间线）" << "上次修改：agent · 移动 0.00→3.00 s";
    // 180000 ticks are 1.5 s. The wording depends on the direction: a shorter clip is cut, a
    // longer one in the next row is stretched.
    QTest::addRow("shorten") << Edit([](TimelineDto &t) { find(t, "b")->tlDur = 180000; })
                             << "剪短「分形」2.00→1.50 s（主时间线）" << "上次修改：agent · 剪短 2.00→1.50 s";
    QTest::addRow("lengthen") << Edit([](TimelineDto &t) { find(t, "b")->tlDur = 300000; })
                              << "拉长「分形」2.00→2.50 s（主时间线）" << "上次修改：agent · 拉长 2.00→2.50 s";
    QTest::addRow("delete") << Edit([](TimelineDto &t) { t.tracks[0].clips.removeLast(); })
                            << "删除「分形」（主时间线）" << "上次修改：agent · 删除";
    // All three clips move by 12000 ticks, 0.10 s, and x is added, which makes four changes. The
    // first three are named and an ellipsis stands for the fourth.
    QTest::addRow("several") << Edit([](TimelineDto &t) {
        for (TrackDto &tr : t.tracks)
            for (ClipDto &c : tr.clips)
                c.tlStart += 12000;
        t.tracks[1].clips.append(onTrack(clip("x", 9, 1, "audio"), "A1"));
    }) << "改了 4 个片段：移动「测试图」0.00→0.10 s；移动「分形」3.00→3.10 s；移动「声音」0.00→0.10 s…（主时间线）"
       << "上次修改：agent · 移动 0.00→0.10 s";
    // A picture and its sound (named as the picture is) that changed alike are named once;
    // the count still counts both.
    QTest::addRow("a linked pair alike") << Edit([](TimelineDto &t) {
        *find(t, "s") = labelled(*find(t, "s"), "测试图");
        for (const char *id : {"a", "s"})
            find(t, id)->tlStart = kTicksPerSecond;
        // With the pair named once, two names cover all three changes, so no ellipsis follows.
        find(t, "b")->tlStart = 4 * kTicksPerSecond;
    }) << "改了 3 个片段：移动「测试图」0.00→1.00 s；移动「分形」3.00→4.00 s（主时间线）"
       << "上次修改：agent · 移动 0.00→1.00 s";
}

void TestChangeRecord::texts()
{
    QFETCH(Edit, edit);
    QFETCH(QString, line);
    QFETCH(QString, inspector);
    TimelineDto after = base();
    edit(after);
    ChangeHistory history;
    const QList<ChangeSet> sets = history.record(workspaceWith({base()}), workspaceWith({after}),
                                                 agents, 1);
    // One timeline and one author must give a single set, which the two texts below are built
    // from.
    QCOMPARE(sets.size(), 1);
    QCOMPARE(describeChangeSet(sets.first(), QStringLiteral("主时间线")), line);
    QCOMPARE(describeLastChange(sets.first(), sets.first().changes.first()), inspector);
}

// No widgets are used here, so the tests run without a display.
QTEST_GUILESS_MAIN(TestChangeRecord)
#include "tst_changerecord.moc"
