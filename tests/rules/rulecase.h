#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>

// One row of the shared table: a timeline, something done to it, and what must come of it.
struct RuleCase {
    QString file;
    QString name;
    QJsonObject before;
    QJsonObject action;
    QJsonObject expect;
};

// A clip as both sides are compared on; times in ticks.
struct RuleClip {
    QString id;
    qint64 start = 0;
    qint64 dur = 0;
    qint64 srcStart = 0;
    QString source;
    double speed = 1.0;
    QString linkId;
};

// Clips by track id, each track's clips ordered by start, then id.
using RuleLayout = QMap<QString, QList<RuleClip>>;

// The outcome of one side: a timeline, or a refusal with its reason.
struct RuleOutcome {
    std::optional<QString> refused;
    RuleLayout layout;
};

// Every row of every *.json file in dir, or a reading error in *error.
QList<RuleCase> loadRuleCases(const QString &dir, QString *error);

qint64 ruleTicks(double seconds);

// The backend's snapshot of the row's "before": timeline "tl" with its media.
QJsonObject ruleSnapshot(const QJsonObject &before);
// The clips of timeline "tl" of a backend snapshot.
RuleLayout layoutOfSnapshot(const QJsonObject &snapshot);
// What the row expects: the tracks it names as written, the others as they were before.
// A clip field left out is the field of the clip of that id before; for a new id ("*" or an
// id absent before) it is not compared.
struct ExpectedClip {
    RuleClip clip;
    bool anyId = false;
    bool hasSrcStart = false, hasSource = false, hasSpeed = false, hasLinkId = false;
};
using ExpectedLayout = QMap<QString, QList<ExpectedClip>>;
ExpectedLayout expectedLayout(const QJsonObject &before, const QJsonObject &expect);

// Empty when the layout matches, else a readable difference.
QString compareLayout(const RuleLayout &got, const ExpectedLayout &want);
QString layoutText(const RuleLayout &layout);
