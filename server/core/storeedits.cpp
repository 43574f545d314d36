/*
 * Edits a snapshot's JSON in place from plain JSON descriptions: puts, a new message, the
 * playhead.
 */
#include "core/storeedits.h"

namespace zelkor::server {

QJsonObject putEntry(const QString& key, const QString& id, const QJsonValue& value)
{
    QJsonObject put{{"key", key}, {"value", value}};
    if (!id.isEmpty())
        put.insert("id", id);
    return put;
}

void applyPuts(QJsonObject& snapshot, const QJsonArray& puts)
{
    // Puts run in array order, so a later one for the same key and id wins; one without a key is
    // skipped.
    for (const QJsonValue& v : puts) {
        const QJsonObject put = v.toObject();
        const QString key = put.value("key").toString();
        const QString id = put.value("id").toString();
        if (key.isEmpty())
            continue;
        if (id.isEmpty()) {
            snapshot.insert(key, put.value("value"));
            continue;
        }
        // value() returns a copy, so the keyed member is taken out, changed and stored back; a
        // missing or non-object member starts as an empty object.
        QJsonObject member = snapshot.value(key).toObject();
        member.insert(id, put.value("value"));
        snapshot.insert(key, member);
    }
}

void appendMessage(QJsonObject& snapshot, const QJsonObject& message, int maxMessages)
{
    QJsonArray messages = snapshot.value("messages").toArray();
    messages.append(message);
    while (messages.size() > maxMessages)
        messages.removeFirst();
    snapshot.insert("messages", messages);
}

void applyPlayhead(QJsonObject& snapshot, const QJsonObject& playhead)
{
    snapshot.insert("playheadTimelineId", playhead.value("timelineId").toString());
    snapshot.insert("playhead", playhead.value("ticks").toInteger());
}

}  // namespace zelkor::server
