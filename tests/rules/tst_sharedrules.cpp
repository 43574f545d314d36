// Every row of the shared table through both sides: the client's rules (what the window shows
// and what it posts) and the stand-in's operations on the same project in memory.
#include "ruleactions.h"
#include "rulecase.h"

#include "core/opsengine.h"
#include "model/reader.h"

#include <QJsonDocument>
#include <QtTest>

Q_DECLARE_METATYPE(RuleCase)

namespace {

RuleOutcome backendOutcome(QJsonObject snapshot, const QJsonArray &ops)
{
    RuleOutcome out;
    // One request, as the client posts it: a pair's second add names the first by its position.
    const zelkor::server::BatchOutcome batch = zelkor::server::applyOperations(
        snapshot, completedOps(ops), QStringLiteral("human"), QStringLiteral("2027-01-01T00:00:00Z"));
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
    return compareLayout(got.layout, expectedLayout(row.before, row.expect));
}

// The main flag of a row's track is a note for its reader; it must say what both sides derive.
QString checkMainFlags(const QJsonObject &before)
{
    const QJsonArray tracks = before.value("tracks").toArray();
    int last = -1;
    for (int i = 0; i < tracks.size(); ++i) {
        if (tracks[i].toObject().value("kind").toString(QStringLiteral("video")) == QLatin1String("video"))
            last = i;
    }
    for (int i = 0; i < tracks.size(); ++i) {
        if (tracks[i].toObject().value("main").toBool() != (i == last))
            return QStringLiteral("track %1: the main track is the last video track").arg(i);
    }
    return {};
}

} // namespace

class SharedRulesTest : public QObject {
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
};

void SharedRulesTest::cases_data()
{
    QTest::addColumn<RuleCase>("row");
    QString error;
    const QList<RuleCase> rows = loadRuleCases(QStringLiteral(ZELKOR_RULE_CASES_DIR), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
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
    QVERIFY2(handler, qPrintable(QStringLiteral("unknown action kind \"%1\"; known: %2")
                                     .arg(kind, actionKinds().join(QStringLiteral(", ")))));

    const QJsonObject snapshot = ruleSnapshot(row.before);
    const auto ws = std::make_shared<const zelkor::WorkspaceDto>(zelkor::readWorkspace(snapshot));
    const ClientSide client = (*handler)(ws, row.action);
    const RuleOutcome backend = backendOutcome(snapshot, client.ops);

    QStringList faults = client.disagreements;
    if (client.predicts) {
        if (const QString f = judge(client.prediction, row, false); !f.isEmpty())
            faults << QStringLiteral("client: ") + f;
    }
    if (const QString f = judge(backend, row, true); !f.isEmpty())
        faults << QStringLiteral("backend: ") + f;
    if (!faults.isEmpty()) {
        faults << QStringLiteral("posted: ")
                + QString::fromUtf8(QJsonDocument(client.ops).toJson(QJsonDocument::Compact));
        QFAIL(qPrintable(faults.join(QLatin1Char('\n'))));
    }
}

QTEST_GUILESS_MAIN(SharedRulesTest)
#include "tst_sharedrules.moc"
