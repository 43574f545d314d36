#include "core/opsbatch.h"
#include "core/opsengine.h"
#include "core/timelinedata.h"
#include "fixture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zelkor::server;

// Arbitrary bytes as the body of POST /api/ops, read the way the route reads it, against a project
// in memory. Whatever is refused (the whole request, or one operation) leaves the project exactly
// as it was; nothing crashes or overflows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QJsonObject start = fixtureSnapshot();  // the project the operation tests use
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
    // The same request as one batch, as the route applies it: what it journals, replayed on its own,
    // gives exactly the project the batch made.
    QJsonObject batched = start;
    TimelineCache batchCache;
    const BatchOutcome batch = applyOperations(batched, ops.toArray(), QStringLiteral("agent"), QStringLiteral("now"), &batchCache);
    if (batch.results.size() != ops.toArray().size())
        std::abort();
    QJsonObject replayed = start;
    for (const QJsonValue& op : batch.journaled) {
        if (!applyOperation(replayed, op, QStringLiteral("agent"), QStringLiteral("now")).ok)
            std::abort();  // the journal holds an operation that does not apply again
    }
    if (replayed != batched)
        std::abort();
    return 0;
}
