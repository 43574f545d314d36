#pragma once

#include "model/workspace.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

// Lenient reading of the backend's JSON: missing or wrongly typed values give defaults,
// numbers and text convert into each other, only JSON booleans count as booleans.
namespace zelkor {

WorkspaceDto readWorkspace(const QJsonObject &obj);
// Reads a whole snapshot from its JSON text (UTF-8; invalid bytes read as U+FFFD). A snapshot
// is accepted whole or refused whole: on a refusal the result is null and *error says why.
// Safe to call from any thread. The text is parsed a part at a time (each timeline, note,
// medium... on its own), so that memory holds the text, the records and one small part parsed,
// never the parsed document of the whole text, several times the text's size.
WorkspacePtr readWorkspaceJson(QByteArrayView json, QString *error = nullptr);
// Readable bytes the parser may touch past the end of the text. Text followed in memory by
// this many readable bytes (their values do not matter) is parsed where it lies; other text
// is first copied into a buffer that has them.
inline constexpr qsizetype kJsonReadPadding = 64;
enum class JsonPadding { Absent, Readable };
// Whether kJsonReadPadding readable bytes follow `data`, which lies inside `buffer`: the rest of
// the buffer and its spare capacity count.
JsonPadding paddingWithin(const QByteArray &buffer, QByteArrayView data);
// Records equal to those of `previous`, when given, are shared with it: the result holds little
// more than what changed.
WorkspacePtr readWorkspaceJson(QByteArrayView json, QString *error, JsonPadding padding,
                               const WorkspaceDto *previous = nullptr);
// For text handed over: parsed where it lies when the array has kJsonReadPadding spare
// capacity, and let go of as soon as it is no longer needed.
WorkspacePtr readWorkspaceJson(QByteArray &&json, QString *error = nullptr, const WorkspaceDto *previous = nullptr);
// The same through Qt's JSON parser, several times slower. It tolerates text that is not strict
// JSON (a backslash before any byte reads as that byte, raw control characters in strings,
// numbers such as "1." or ".5"); readWorkspaceJson hands such text to it.
WorkspacePtr readWorkspaceJsonQt(QByteArrayView json, QString *error = nullptr);
MessageDto readMessage(const QJsonObject &obj);

// Reads timelines one at a time from their own text, as readWorkspaceJson reads them inside a
// snapshot: for a snapshot read while its text arrives (SnapshotStream). Records equal to those
// of `previous`, when given, are shared with it; it must outlive the reader.
class TimelineReader {
public:
    explicit TimelineReader(const WorkspaceDto *previous = nullptr);
    ~TimelineReader();
    TimelineReader(const TimelineReader &) = delete;
    TimelineReader &operator=(const TimelineReader &) = delete;

    // False, with `out` untouched, unless the text is one JSON object in strict JSON; then
    // only the snapshot's whole text can say how it reads.
    bool read(QByteArrayView text, JsonPadding padding, TimelineDto &out);

private:
    struct State;
    std::unique_ptr<State> m;
};

// A JSON string's text as a member name reads in a snapshot, from its quoted text as it stands
// in the JSON; nothing when no reader accepts it. Names of records in a collection (timelines
// by id) read as text does, which drops a byte order mark at the start; the snapshot's own
// members (notes, timelines...) are told apart by their exact characters, so for those
// `keepLeadingBom` keeps it.
std::optional<QString> readJsonString(QByteArrayView quoted, bool keepLeadingBom = false);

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
