#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace zelkor::server {

// The changes the store makes to a task snapshot outside operations, as plain functions, so that the
// live change and its replay from the journal are one code path.

// One member (`id` empty) or one entry of a keyed member set to `value`.
QJsonObject putEntry(const QString& key, const QString& id, const QJsonValue& value);
void applyPuts(QJsonObject& snapshot, const QJsonArray& puts);
// Appends a message, dropping the oldest beyond `maxMessages`.
void appendMessage(QJsonObject& snapshot, const QJsonObject& message, int maxMessages);
// {"timelineId", "ticks"}.
void applyPlayhead(QJsonObject& snapshot, const QJsonObject& playhead);

}  // namespace zelkor::server
