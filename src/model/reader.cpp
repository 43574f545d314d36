/*
 * Reads workspaces, messages and single values out of Qt's parsed JSON, and passes raw snapshot
 * text on to SnapshotStream. CborJson supplies the value tests, conversions and loops through
 * which the record templates walk Qt's containers. readWorkspaceJsonQt parses the whole text
 * before reading it, while readWorkspaceJson feeds a stream and takes its result. The json...
 * getters look up one key each and fall back to a default when it is missing.
 */
#include "model/reader.h"

#include "model/recordreader.h"
#include "model/valuerules.h"

#include "model/jsontext.h"
#include "model/snapshotstream.h"

#include <QJsonDocument>

namespace zelkor {

namespace {

// The record readers over Qt's parsed JSON, seen through its CBOR containers.
struct CborJson {
    using Value = QCborValueConstRef;
    using Object = QCborMap;
    using Keys = rules::KeyTable;
    using RepeatedText = rules::RepeatedText;

    // The short texts of records read one after the other share blocks, as they do when read
    // by simdjson.
    struct TextBlock {
        // A text the batch does not take is stored in the clip text directly, so none is lost.
        void add(ClipText &to, Value v)
        {
            QString text = rules::text(v);
            if (!batch.set(to, text))
                to = text;
        }
        // The batch gets the arena only here, so this belongs after the last add.
        void finish() { batch.finish(&arena); }

        ClipTextBatch batch;
        ClipTextArena arena;
    };

    template <typename F>
    static void forEachField(const Object &m, const Keys &keys, F &&f)
    {
        rules::forEachField(m, keys, std::forward<F>(f));
    }
    // Members come in the container's order, which for an object parsed by Qt is sorted by name,
    // not the order of the text.
    template <typename F>
    static void forEachMember(const Object &m, F &&f)
    {
        for (auto it = m.constBegin(), end = m.constEnd(); it != end; ++it)
            f(it.key().toString(), it.value());
    }
    template <typename F>
    static void forEachElement(Value v, F &&f)
    {
        // Being const, the array is walked without detaching from the shared container. A value
        // that is not an array gives an empty one, and f is not called.
        const QCborArray array = v.toArray();
        for (const QCborValueConstRef element : array)
            f(element);
    }

    static bool isObject(Value v) { return v.isMap(); }
    static bool isArray(Value v) { return v.isArray(); }
    static bool isString(Value v) { return v.isString(); }
    static Object object(Value v) { return rules::map(v); }
    static qsizetype arraySize(Value v) { return v.toArray().size(); }
    static QString string(Value v) { return v.toString(); }

    static QString text(Value v, const QString &def = QString()) { return rules::text(v, def); }
    static qint64 int64(Value v) { return rules::int64(v); }
    static qint32 int32(Value v) { return rules::int32(v); }
    static double real(Value v, double def) { return rules::real(v, def); }
    static bool flag(Value v) { return rules::flag(v); }
};

// Qt keeps a parsed JSON object in a CBOR container; this view shares it without copying.
QCborMap view(const QJsonObject &obj)
{
    return QCborMap::fromJsonObject(obj);
}

} // namespace

using namespace rules;

QString jsonString(const QJsonObject &obj, QLatin1StringView key, const QString &def)
{
    // The map has to stay a named local, since the iterator points into it.
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? def : text(it.value(), def);
}

double jsonDouble(const QJsonObject &obj, QLatin1StringView key, double def)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? def : real(it.value(), def);
}

// Only a real boolean counts: 1, "true" and null all give the default.
bool jsonBool(const QJsonObject &obj, QLatin1StringView key, bool def)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() || !it.value().isBool() ? def : it.value().isTrue();
}

QJsonArray jsonArray(const QJsonObject &obj, QLatin1StringView key)
{
    const QJsonValue v = obj.value(key);
    return v.isArray() ? v.toArray() : QJsonArray();
}

// There is no default to pass: a missing key reads as 0, just like a stored 0.
qint64 jsonInt64(const QJsonObject &obj, QLatin1StringView key)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? 0 : int64(it.value());
}

qint32 jsonInt32(const QJsonObject &obj, QLatin1StringView key)
{
    const QCborMap m = view(obj);
    const auto it = m.constFind(key);
    return it == m.constEnd() ? 0 : int32(it.value());
}

MessageDto readMessage(const QJsonObject &obj)
{
    return records::readMessageMap<CborJson>(view(obj));
}

WorkspaceDto readWorkspace(const QJsonObject &obj)
{
    return records::readWorkspace<CborJson>(view(obj));
}

// Returns null on failure, with the reason in *error if the caller passed one.
WorkspacePtr readWorkspaceJsonQt(QByteArrayView json, QString *error)
{
    const std::optional<QJsonDocument> doc = jsontext::parseLenient(json, error);
    if (!doc)
        return {};
    // Text such as [1, 2] parses without error, and object() would turn it into an empty object,
    // so without this check it would load as an empty workspace.
    if (!doc->isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return {};
    }
    return std::make_shared<const WorkspaceDto>(readWorkspace(doc->object()));
}

// The whole text goes in as a single piece; finish comes after the last feed and gives the
// workspace or the reason in *error.
WorkspacePtr readWorkspaceJson(QByteArrayView json, QString *error)
{
    SnapshotStream stream;
    stream.feed(json);
    return stream.finish(error);
}

} // namespace zelkor
