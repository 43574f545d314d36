#pragma once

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

    QJsonObject toJson() const;
};

// Applies one operation to a task snapshot. A refused operation leaves the snapshot exactly as it was.
// `now` is the ISO time stamped on what changes.
// `cache`, when given, saves parsing a long timeline again on every edit.
OpResult applyOperation(QJsonObject& snapshot, const QJsonValue& op, const QString& author, const QString& now,
                        TimelineCache* cache = nullptr);

// The operation types this backend understands.
const QStringList& operationTypes();

}  // namespace zelkor::server
