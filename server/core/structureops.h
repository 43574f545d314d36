#pragma once

#include "core/opfields.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zelkor::server {

// What an operation on timelines or groups reports back.
struct StructureOutcome {
    QString timelineId;
    QString groupId;
    QStringList clipIds;
    int count = 0;
};

// Operations that add, copy, rename and remove whole timelines and timeline groups. Each checks
// everything before it changes the snapshot, so a refusal (false, `f.error` set) leaves it as it was.
// `author` and `now` are stamped on what is created.
using StructureOp = bool (*)(QJsonObject& snapshot, OpFields& f, const QString& author, const QString& now,
                             StructureOutcome& out);

// The operation of that type, or nullptr.
StructureOp structureOperation(const QString& type);
const QStringList& structureOperationTypes();

}  // namespace zelkor::server
