#pragma once

#include "model/workspace.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QByteArrayView>

// Lenient reading of the backend's JSON: missing or wrongly typed values give defaults,
// numbers and text convert into each other, only JSON booleans count as booleans.
namespace zelkor {

WorkspaceDto readWorkspace(const QJsonObject &obj);
// Reads a whole snapshot from its JSON text (UTF-8; invalid bytes read as U+FFFD), as
// SnapshotStream reads one arriving. A snapshot is accepted whole or refused whole: on a refusal
// the result is null and *error says why. Safe to call from any thread.
WorkspacePtr readWorkspaceJson(QByteArrayView json, QString *error = nullptr);
// The same through Qt's JSON parser alone, several times slower: what readWorkspaceJson must
// give, and what it gives for text beyond strict JSON (see jsontext.h).
WorkspacePtr readWorkspaceJsonQt(QByteArrayView json, QString *error = nullptr);
MessageDto readMessage(const QJsonObject &obj);

// Value rules, shared by every reader of backend JSON (results, replies, event payloads).
QString jsonString(const QJsonObject &obj, QLatin1StringView key, const QString &def = QString());
double jsonDouble(const QJsonObject &obj, QLatin1StringView key, double def = 0);
bool jsonBool(const QJsonObject &obj, QLatin1StringView key, bool def = false);
QJsonArray jsonArray(const QJsonObject &obj, QLatin1StringView key);
// Integer rule: numbers truncate toward zero (saturating outside the 64-bit range);
// strings convert base-10 in the C locale, 0 when they do not convert.
qint64 jsonInt64(const QJsonObject &obj, QLatin1StringView key);
// The low 32 bits of the integer rule.
qint32 jsonInt32(const QJsonObject &obj, QLatin1StringView key);

} // namespace zelkor
