// Every row of the shared table through both sides: the client's rules (what the window shows
// and what it posts) and the stand-in's operations on the same project in memory.
#include "ruleactions.h"
#include "rulecase.h"

#include "core/opsengine.h"
#include "model/reader.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

// Replays editing actions through two sides that have to agree. A table row or a generated project
// becomes a snapshot; the handler for the action's kind takes a workspace read from it and returns
// a ClientSide with a prediction, the operations to post and its own disagreements. backendOutcome
// then applies those operations to the same snapshot, so the client has to run first. Table rows
// judge both outcomes against the row's expectation, while generated gestures have no expected
// result and are compared side against side.
Q_DECLARE_METATYPE(RuleCase)

namespace {

// The snapshot comes in by value because the layout is read back from it once the operations are
// applied; the caller keeps the state the client started from.
RuleOutcome backendOutcome(QJsonObject snapshot, const QJsonArray &ops)
{
    RuleOutcome out;
    // One request, as the client posts it: a pair's second add names the first by its position.
    const zelkor::server::BatchOutcome batch = zelkor::server::applyOperations(
        snapshot, completedOps(ops), QStringLiteral("human"), QStringLiteral("2027-01-01T00:00:00Z"));
    // The first failed result settles the outcome: its error becomes the refusal and the layout
    // stays unset, whatever the other operations of the batch did.
    for (const zelkor::server::OpResult &r : batch.results) {
        if (!r.ok) {
            out.refused = r.error;
            return out;
        }
    }
    out.layout = layoutOfSnapshot(snapshot);
    return out;
}

// Empty when the outcome is what the row expects. The client refuses in its own words; only
// the backend's reason is compared.
QString judge(const RuleOutcome &got, const RuleCase &row, bool backend)
{
    // The presence of the key makes this a refusal row. Its text is looked for inside the
    // backend's reason, so a row may quote just a part of it.
    if (row.expect.contains("refused")) {
        const QString want = row.expect.value("refused").toString();
        if (!got.refused)
            return QStringLiteral("accepted, giving %1; want refused (\"%2\")").arg(layoutText(got.layout), want);
        if (backend && !got.refused->contains(want))
            return QStringLiteral("refused with \"%1\"; want \"%2\"").arg(*got.refused, want);
        return {};
    }
    if (got.refused)
        return QStringLiteral("refused: %1").arg(*got.refused);
    // The expected layout is built from the state before the action together with the expectation,
    // so it depends on both parts of the row.
    return compareLayout(got.layout, expectedLayout(row.before, row.expect));
}

// The main flag of a row's track is a note for its reader; it must say what both sides derive.
QString checkMainFlags(const QJsonObject &before)
{
    const QJsonArray tracks = before.value("tracks").toArray();
    int last = -1;
    for (int i = 0; i < tracks.size(); ++i) {
        // A track without a kind counts as video. For video, video, audio this ends with last = 1,
        // so track 1 must carry the flag and the others must not; without a video track last stays
        // -1 and any flag is a fault.
        if (tracks[i].toObject().value("kind").toString(QStringLiteral("video")) == QLatin1String("video"))
            last = i;
    }
    for (int i = 0; i < tracks.size(); ++i) {
        if (tracks[i].toObject().value("main").toBool() != (i == last))
            return QStringLiteral("track %1: the main track is the last video track").arg(i);
    }
    return {};
}

// Empty when the window and the backend come to the same outcome.
QString disagreement(const ClientSide &client, const RuleOutcome &backend)
{
    // The client's inner contradictions come first, since a comparison with the backend means
    // little while the window disagrees with itself.
    if (!client.disagreements.isEmpty())
        return client.disagreements.join(QStringLiteral("; "));
    // Two refusals count as agreement even when the reasons differ, because the sides word them
    // differently.
    if (client.prediction.refused)
        return backend.refused ? QString() : QStringLiteral("the window refuses, the backend accepts");
    if (backend.refused)
        return QStringLiteral("the backend refuses: ") + *backend.refused;
    const QString window = layoutText(client.prediction.layout), stored = layoutText(backend.layout);
    return window == stored ? QString() : QStringLiteral("window %1\nbackend %2").arg(window, stored);
}

QJsonObject clipJson(const QString &id, double start, double dur, const QString &source, const QString &link)
{
    QJsonObject c{{"id", id}, {"start", start}, {"dur", dur}, {"source", source}};
    // An unlinked clip gets no linkId key at all instead of an empty one.
    if (!link.isEmpty())
        c.insert("linkId", link);
    return c;
}

// A small project as an editor leaves it: a free picture row without overlaps, the packed main
// track, sound rows with the pictures' linked sounds (some moved off their picture) and loose
// sounds at other speeds and in-points; times on frames of 25 fps, lengths of whole frames or not.
QJsonObject randomProject(QRandomGenerator &rng)
{
    // The upper bound is exclusive: frames(10, 60) gives 10 to 59 frames, which is 0.4 to 2.36 s.
    const auto frames = [&](int lo, int hi) { return rng.bounded(lo, hi) / 25.0; };
    QJsonArray v1, v2, a1, a2;
    double t = frames(0, 50);
    for (int i = 0, n = rng.bounded(1, 5); i < n; ++i) {
        // About one length in four is counted in thirtieths of a second and may miss the 25 fps
        // grid: 10/30 s is 8.33 frames.
        const double dur = rng.bounded(4) == 0 ? rng.bounded(10, 60) / 30.0 : frames(10, 60);
        const QString id = QStringLiteral("P%1").arg(i), source = QStringLiteral("m%1").arg(rng.bounded(3));
        const bool linked = rng.bounded(2) == 0;
        v1.append(clipJson(id, t, dur, source, linked ? QStringLiteral("a") + id : QString()));
        // The link is written on both clips, P0 naming aP0 and aP0 naming P0. About a third of
        // these sounds are drawn again for a shift of 0 to 9 frames after their picture.
        if (linked)
            a1.append(clipJson(QStringLiteral("a") + id, rng.bounded(3) == 0 ? t + frames(0, 10) : t, dur, source, id));
        // The gap is never negative, so clips on v1 may touch but cannot overlap.
        t += dur + (rng.bounded(3) == 0 ? 0 : frames(1, 60));
    }
    // The main row starts at 0 and advances by exactly one length per clip, which keeps it packed
    // without gaps.
    t = 0;
    for (int i = 0, n = rng.bounded(1, 5); i < n; ++i) {
        const double dur = frames(10, 80);
        const QString id = QStringLiteral("M%1").arg(i), source = QStringLiteral("m%1").arg(rng.bounded(3));
        const bool linked = rng.bounded(3) != 0;
        v2.append(clipJson(id, t, dur, source, linked ? QStringLiteral("a") + id : QString()));
        if (linked)
            a2.append(clipJson(QStringLiteral("a") + id, t, dur, source, id));
        t += dur;
    }
    for (int i = 0, n = rng.bounded(0, 3); i < n; ++i) {
        // Loose sounds go to a1 after the linked ones at any start, so that row may hold overlaps
        // and need not be in time order.
        QJsonObject loose = clipJson(QStringLiteral("U%1").arg(i), frames(0, 200), frames(5, 50),
                                     QStringLiteral("m%1").arg(rng.bounded(4)), QString());
        static const double speeds[] = {1, 2, 0.5};
        loose.insert("speed", speeds[rng.bounded(3)]);
        loose.insert("srcStart", frames(0, 30));
        a1.append(loose);
    }
    // The order matters: v2 is the last video track, which is what makes it the main one, and its
    // flag agrees with that.
    const QJsonArray tracks{
        QJsonObject{{"id", "v1"}, {"kind", "video"}, {"clips", v1}},
        QJsonObject{{"id", "v2"}, {"kind", "video"}, {"main", true}, {"clips", v2}},
        QJsonObject{{"id", "a1"}, {"kind", "audio"}, {"clips", a1}},
        QJsonObject{{"id", "a2"}, {"kind", "audio"}, {"clips", a2}},
    };
    return QJsonObject{{"fps", 25}, {"media", QJsonObject{{"m0", 8}, {"m1", 20}, {"m2", 3}, {"m3", 100}}},
                       {"tracks", tracks}};
}

QJsonObject randomGesture(QRandomGenerator &rng, const QJsonObject &project)
{
    QStringList ids;
    for (const QJsonValue &t : project.value("tracks").toArray()) {
        for (const QJsonValue &c : t.toObject().value("clips").toArray())
            ids << c.toObject().value("id").toString();
    }
    // v1 and v2 have at least one clip each, so the list is never empty and the index is valid.
    const QString clip = ids[rng.bounded(int(ids.size()))];
    // Targets run from 0 to 11.96 s on whole frames; about a quarter get 0.013 s more, which lands
    // between frames 0.04 s apart.
    const double to = rng.bounded(0, 300) / 25.0 + (rng.bounded(4) == 0 ? 0.013 : 0);
    // Values 2 and 3 both fall to the default, so moves come up about twice as often as either
    // trim or a link.
    switch (rng.bounded(5)) {
    case 4:
        return {{"kind", "link"}, {"clip", clip}};
    case 0:
        return {{"kind", "trim"}, {"clip", clip}, {"edge", "start"}, {"to", to}};
    case 1:
        return {{"kind", "trim"}, {"clip", clip}, {"edge", "end"}, {"to", to}};
    default: {
        // The row is drawn without regard to the clip's kind, so a picture can be aimed at a sound
        // row and the sides must agree on that too.
        static const char *const rows[] = {"v1", "v2", "a1", "a2"};
        QJsonObject move{{"kind", "move"}, {"clip", clip}, {"to", to}};
        if (rng.bounded(2) == 0)
            move.insert("track", rows[rng.bounded(4)]);
        if (rng.bounded(3) == 0)
            move.insert("path", QJsonArray{QJsonObject{{"to", rng.bounded(0, 300) / 25.0},
                                                       {"track", rows[rng.bounded(4)]}}});
        return move;
    }
    }
}

} // namespace

class SharedRulesTest : public QObject {
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
    void randomGesturesAgree();
};

void SharedRulesTest::cases_data()
{
    QTest::addColumn<RuleCase>("row");
    QString error;
    const QList<RuleCase> rows = loadRuleCases(QStringLiteral(ZELKOR_RULE_CASES_DIR), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // An empty table fails here, as a run without rows would check nothing.
    QVERIFY(!rows.isEmpty());
    for (const RuleCase &row : rows)
        QTest::addRow("%s: %s", qPrintable(row.file), qPrintable(row.name)) << row;
}

void SharedRulesTest::cases()
{
    QFETCH(RuleCase, row);
    const QString flags = checkMainFlags(row.before);
    QVERIFY2(flags.isEmpty(), qPrintable(flags));
    const QString kind = row.action.value("kind").toString();
    const ActionHandler *handler = actionHandler(kind);
    // The handler is null for an unknown kind, so this has to come before the call; the message
    // lists the known kinds to expose a misspelt one.
    QVERIFY2(handler, qPrintable(QStringLiteral("unknown action kind \"%1\"; known: %2")
                                     .arg(kind, actionKinds().join(QStringLiteral(", ")))));

    const QJsonObject snapshot = ruleSnapshot(row.before);
    const auto ws = std::make_shared<const zelkor::WorkspaceDto>(zelkor::readWorkspace(snapshot));
    const ClientSide client = (*handler)(ws, row.action);
    const RuleOutcome backend = backendOutcome(snapshot, client.ops);

    QStringList faults = client.disagreements;
    // A handler may make no prediction; such a row is judged by the backend's outcome and the
    // client's own disagreements alone.
    if (client.predicts) {
        if (const QString f = judge(client.prediction, row, false); !f.isEmpty())
            faults << QStringLiteral("client: ") + f;
    }
    // Faults are collected instead of failing at the first, so one report shows whether the
    // client, the backend or both left the expectation.
    if (const QString f = judge(backend, row, true); !f.isEmpty())
        faults << QStringLiteral("backend: ") + f;
    if (!faults.isEmpty()) {
        faults << QStringLiteral("posted: ")
                + QString::fromUtf8(QJsonDocument(client.ops).toJson(QJsonDocument::Compact));
        QFAIL(qPrintable(faults.join(QLatin1Char('\n'))));
    }
}

// Beyond the table: gestures and links on generated projects. Whatever the window shows is what
// the backend stores, and whatever it refuses the backend refuses.
void SharedRulesTest::randomGesturesAgree()
{
    // The fixed seed gives the same projects and gestures on each run. One more or one fewer draw
    // in the generators changes everything after it.
    QRandomGenerator rng(20270103);
    QStringList faults;
    // Five faults end the loop early to keep the report readable; each carries its gesture and
    // project as JSON, enough to turn it into a table row.
    for (int n = 0; n < 2000 && faults.size() < 5; ++n) {
        const QJsonObject project = randomProject(rng);
        const QJsonObject gesture = randomGesture(rng, project);
        const QJsonObject snapshot = ruleSnapshot(project);
        const auto ws = std::make_shared<const zelkor::WorkspaceDto>(zelkor::readWorkspace(snapshot));
        // The handler is called without a null check, so a kind added to randomGesture needs a
        // handler first.
        const ClientSide client = (*actionHandler(gesture.value("kind").toString()))(ws, gesture);
        const RuleOutcome backend = backendOutcome(snapshot, client.ops);
        const QString fault = disagreement(client, backend);
        if (!fault.isEmpty())
            faults << QStringLiteral("%1\n%2\non %3").arg(QString::fromUtf8(QJsonDocument(gesture).toJson(QJsonDocument::Compact)),
                                                       fault, QString::fromUtf8(QJsonDocument(project).toJson(QJsonDocument::Compact)));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n\n"))));
}

QTEST_GUILESS_MAIN(SharedRulesTest)
#include "tst_sharedrules.moc"
