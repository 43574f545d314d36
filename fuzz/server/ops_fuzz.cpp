#include "core/opsbatch.h"
#include "core/opsengine.h"
#include "core/timelinedata.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zelkor::server;

namespace {

qint64 ticks(double s) { return qint64(s * kTicksPerSecond + 0.5); }

QJsonObject clip(const char* id, const char* track, const char* source, const char* kind, double start, double dur,
                 double srcStart = 0, const char* link = "")
{
    return QJsonObject{{"id", id}, {"trackId", track}, {"sourceId", source}, {"kind", kind}, {"label", id},
                       {"color", ""}, {"linkId", link}, {"tlStart", ticks(start)}, {"tlDur", ticks(dur)},
                       {"srcStart", ticks(srcStart)}, {"speed", 1.0}};
}

QJsonObject track(const char* id, const char* kind, const QJsonArray& clips)
{
    return QJsonObject{{"id", id}, {"name", id}, {"kind", kind}, {"clips", clips}};
}

// A small project with every kind of track and a linked pair on the main track and beside it.
QJsonObject project()
{
    const QJsonArray tracks{
        track("v1", "video", {clip("P", "v1", "m1", "video", 1, 1, 0, "aP"), clip("Q", "v1", "m2", "video", 4, 1, 0.5)}),
        track("v2", "video", {clip("A", "v2", "m1", "video", 0, 2, 0, "aA"), clip("B", "v2", "m2", "video", 2, 3, 0, "aB"),
                              clip("C", "v2", "m3", "video", 5, 1)}),
        track("a1", "audio", {clip("aP", "a1", "m1", "audio", 1, 1, 0, "P"), clip("U", "a1", "m2", "audio", 4, 1, 0.5)}),
        track("a2", "audio", {clip("aA", "a2", "m1", "audio", 0, 2, 0, "A"), clip("aB", "a2", "m2", "audio", 2, 3, 0, "B")}),
    };
    const QJsonObject tl{{"id", "tl"}, {"name", "f"}, {"revision", 1}, {"fps", 25}, {"duration", ticks(6)},
                         {"tracks", tracks}};
    auto media = [](const char* id, double s) { return QJsonObject{{"id", id}, {"duration", ticks(s)}}; };
    return QJsonObject{{"media", QJsonObject{{"m1", media("m1", 10)}, {"m2", media("m2", 4)}, {"m3", media("m3", 3)}}},
                       {"timelines", QJsonObject{{"tl", tl}}},
                       {"notes", QJsonObject()}};
}

}  // namespace

// Arbitrary bytes as the body of POST /api/ops, read the way the route reads it, against a project
// in memory. Whatever is refused (the whole request, or one operation) leaves the project exactly
// as it was; nothing crashes or overflows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QJsonObject start = project();
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (countMemberArrayItems(body, "operations", kMaxOperationsPerRequest) > kMaxOperationsPerRequest)
        return 0;  // refused before parsing: nothing was touched
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonValue ops = doc.object().value("operations");
    if (!ops.isArray() || ops.toArray().size() > kMaxOperationsPerRequest)
        return 0;
    QJsonObject snapshot = start;
    TimelineCache cache;
    for (const QJsonValue& op : ops.toArray()) {
        const QJsonObject before = snapshot;
        const OpResult r = applyOperation(snapshot, op, QStringLiteral("agent"), QStringLiteral("now"), &cache);
        if (!r.ok && snapshot != before)
            std::abort();  // a refused operation changed the project
        if (r.ok && r.error.size() > 0)
            std::abort();
        (void)r.toJson();
    }
    return 0;
}
