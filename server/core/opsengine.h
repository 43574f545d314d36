#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace zelkor::server {

class TimelineCache;

struct OpResult {
    QString opId;
    bool ok = false;
    QString error;
    QString timelineId;
    QStringList clipIds;
    int count = 0;
    QString noteId;
    QString groupId;

    QJsonObject toJson() const;
};

// Applies one operation to a task snapshot. A refused operation leaves the snapshot exactly as it was.
// `now` is the ISO time stamped on what changes.
// `cache`, when given, saves parsing a long timeline again on every edit.
OpResult applyOperation(QJsonObject& snapshot, const QJsonValue& op, const QString& author, const QString& now,
                        TimelineCache* cache = nullptr);

// The operations of one request, applied in order, each whole or not at all. A "clip.add" may name
// the other "clip.add" of a linked picture/sound pair by its position in the same request
// ("linkWith"); `journaled` gets the accepted operations in the form that gives the same result when
// applied again on their own (the position resolved to the partner's clip id, "linkTo").
struct BatchOutcome {
    QList<OpResult> results;
    QJsonArray journaled;
};
BatchOutcome applyOperations(QJsonObject& snapshot, const QJsonArray& operations, const QString& author,
                             const QString& now, TimelineCache* cache = nullptr);

// The operation types this backend understands.
const QStringList& operationTypes();

}  // namespace zelkor::server
