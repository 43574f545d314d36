#pragma once

#include "rulecase.h"

#include "model/workspace.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// What the client makes of a row's action: what it shows before the backend answers (when it
// shows anything), and the operations the backend is given. For an intent the client refuses
// and so never posts, the backend is given what an agent would post for it, so that a refusal
// in the window is the backend's refusal too.
struct ClientSide {
    bool predicts = false;
    RuleOutcome prediction;
    QJsonArray ops;
    // Where two of the client's own rules answer the same question differently.
    QStringList disagreements;
};

// One handler per action kind ("kind" of the row's action). A kind the client has no rule for
// still gives the backend its operations and leaves `predicts` false.
using ActionHandler = std::function<ClientSide(const zelkor::WorkspacePtr &ws, const QJsonObject &action)>;

const ActionHandler *actionHandler(const QString &kind);
QStringList actionKinds();

// The operations as the backend's route reads them: timeline "tl" and an id when they lack one.
QJsonArray completedOps(const QJsonArray &ops);
