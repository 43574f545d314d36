#pragma once

#include <QJsonObject>
#include <QString>

namespace zelkor {

// One event of the stream other than a snapshot. For "message" events text, author and id
// come from the message object; for every other name text is the raw data text and data
// holds it parsed when it is a JSON object.
struct AgentEventDto {
    QString type;
    QString text;
    QString author;
    QString id;
    QJsonObject data;
    bool hasData = false;
};

} // namespace zelkor
