/*
 * Turns HTTP requests into calls on the shared store and answers with JSON, raw bytes or plain
 * error text. registerCoreRoutes binds paths to handlers once; a request then reaches its handler
 * with a copy of the context and has its fields checked before the store is changed. A change the
 * store could not record comes back as 507 with the store's reason, apart from the 400, 404 and
 * 413 answers for bad input. Live updates leave separately, through store broadcasts and the event
 * stream that the hub takes over.
 */
#include "core/clientlog.h"
#include "core/eventhub.h"
#include "core/httpserver.h"
#include "core/opsbatch.h"
#include "core/opsengine.h"
#include "core/serverapp.h"
#include "core/store.h"
#include "core/timelinedata.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace zelkor::server {

namespace {

// The leading newline is part of the match, so the marker does not count at the very start of a
// message. getBrief takes the text after it as the context.
const QString kUiContextMarker = QStringLiteral("\n[界面上下文]");

// A change the journal could not take was not made; the reason names the system's error.
void replyNotDurable(HttpResponder& r, const QString& reason)
{
    HttpServer::replyText(r, 507, QStringLiteral("not saved, so not made: %1").arg(reason));
}

// A text field of a request body: absent gives the fallback, another type is an error.
bool bodyText(const QJsonObject& body, const char* key, QString* out, QString* error)
{
    const QJsonValue v = body.value(QLatin1String(key));
    // Leaves *out alone, so the value the caller put there is the fallback; an explicit null
    // counts as absent. An empty string is a real value and overwrites it, so callers that need a
    // default test for empty afterwards.
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString()) {
        *error = QStringLiteral("field \"%1\" must be a string").arg(QLatin1String(key));
        return false;
    }
    *out = v.toString();
    return true;
}

void postOps(const ServerContext& ctx, const HttpRequest& req, HttpResponder&& r)
{
    const QJsonValue ops = req.json.value("operations");
    if (!ops.isArray())
        return HttpServer::replyText(r, 400, QStringLiteral("field \"operations\" must be an array"));
    if (ops.toArray().size() > kMaxOperationsPerRequest)
        return HttpServer::replyText(r, 413, tooManyOperationsText());
    QString author = QStringLiteral("human"), error;
    if (!bodyText(req.json, "author", &author, &error))
        return HttpServer::replyText(r, 400, error);
    // An author of "" passes bodyText and wipes the default, so it is put back here.
    if (author.isEmpty())
        author = QStringLiteral("human");
    QJsonArray results;
    QString refused;
    // A non-empty refusal fails the whole request and drops the results; otherwise they go into
    // the reply in the order applyOps returned them.
    const QList<OpResult> applied = ctx.store->applyOps(author, ops.toArray(), &refused);
    if (!refused.isEmpty())
        return replyNotDurable(r, refused);
    for (const OpResult& result : applied)
        results.append(result.toJson());
    HttpServer::replyJson(r, QJsonObject{{"results", results}});
}

void postMessage(const ServerContext& ctx, const HttpRequest& req, HttpResponder&& r)
{
    QString author = QStringLiteral("human"), text, error;
    if (!bodyText(req.json, "author", &author, &error) || !bodyText(req.json, "text", &text, &error))
        return HttpServer::replyText(r, 400, error);
    if (text.trimmed().isEmpty())
        return HttpServer::replyText(r, 400, QStringLiteral("field \"text\" must not be empty"));
    if (author.isEmpty())
        author = QStringLiteral("human");
    const QJsonObject msg = ctx.store->addMessage(author, text);
    // An empty object means nothing was saved. The check comes before the broadcast, so listeners
    // are not told of a message the store does not hold.
    if (msg.isEmpty())
        return replyNotDurable(r, ctx.store->refusal());
    ctx.store->broadcast(QStringLiteral("message"), msg);
    HttpServer::replyJson(r, msg);
}

void postTasks(const ServerContext& ctx, const HttpRequest& req, HttpResponder&& r)
{
    QString action, name, id, description, error;
    if (!bodyText(req.json, "action", &action, &error) || !bodyText(req.json, "name", &name, &error)
        || !bodyText(req.json, "id", &id, &error) || !bodyText(req.json, "description", &description, &error))
        return HttpServer::replyText(r, 400, error);
    Store& store = *ctx.store;
    if (action == QLatin1String("create")) {
        if (name.trimmed().isEmpty())
            return HttpServer::replyText(r, 400, QStringLiteral("a new task needs a name"));
        const QString created = store.createTask(name.trimmed(), description.trimmed());
        if (created.isEmpty())
            return replyNotDurable(r, store.refusal());
        return HttpServer::replyJson(r, QJsonObject{{"ok", true}, {"taskId", created}});
    }
    // Unknown actions must end here, because the choice further down treats whatever is not
    // "switch" as a purge.
    if (action != QLatin1String("switch") && action != QLatin1String("purge"))
        return HttpServer::replyText(r, 400, QStringLiteral("unknown action \"%1\" (create, switch or purge)").arg(action));
    if (id.isEmpty())
        return HttpServer::replyText(r, 400, QStringLiteral("field \"id\" names no task"));
    if (!store.hasTask(id))
        return HttpServer::replyText(r, 404, QStringLiteral("unknown task \"%1\"").arg(id));
    if (!(action == QLatin1String("switch") ? store.switchTask(id) : store.purgeTask(id)))
        return replyNotDurable(r, store.refusal());
    // Names the task active after the call. After a purge that need not be the id sent, so a
    // client should read taskId rather than assume its own.
    HttpServer::replyJson(r, QJsonObject{{"ok", true}, {"taskId", store.activeTaskId()}});
}

void postPlayhead(const ServerContext& ctx, const HttpRequest& req, HttpResponder&& r)
{
    // author has no default here, unlike in postOps and postMessage: when it is left out, the
    // position is stored but not broadcast.
    QString timelineId, author, error;
    if (!bodyText(req.json, "timelineId", &timelineId, &error) || !bodyText(req.json, "author", &author, &error))
        return HttpServer::replyText(r, 400, error);
    const QJsonValue sec = req.json.value("sec");
    // The bound is on the absolute value, so a large negative number is refused too, while a small
    // one passes and is clamped below: -2.5 becomes 0. This keeps the input of secondsToTicks
    // within a known range.
    if (!sec.isDouble() || !std::isfinite(sec.toDouble()) || std::fabs(sec.toDouble()) > kMaxSeconds)
        return HttpServer::replyText(r, 400, QStringLiteral("field \"sec\" must be a number of seconds (at most %1)")
                                                 .arg(kMaxSeconds, 0, 'g', 10));
    // An empty id skips the lookup and goes to the store as it is; only a named timeline must
    // exist.
    if (!timelineId.isEmpty() && !ctx.store->snapshot().value("timelines").toObject().contains(timelineId))
        return HttpServer::replyText(r, 404, QStringLiteral("unknown timeline \"%1\"").arg(timelineId));
    const double s = std::max(0.0, sec.toDouble());
    if (!ctx.store->setPlayhead(timelineId, secondsToTicks(s)))
        return replyNotDurable(r, ctx.store->refusal());
    // Only an agent's position is pushed to the windows; a window's own report would pull a
    // scrubbing user back to where they were a moment ago.
    if (author == QLatin1String("agent"))
        ctx.store->broadcast(QStringLiteral("playhead"),
                             QJsonObject{{"timelineId", timelineId}, {"sec", s}, {"author", author}});
    HttpServer::replyJson(r, QJsonObject{{"ok", true}});
}

void getBrief(const ServerContext& ctx, const HttpRequest& req, HttpResponder&& r)
{
    const Store& store = *ctx.store;
    const QString since = req.query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
    const QJsonArray all = store.snapshot().value("messages").toArray();
    // Stays 0 when since is empty or matches no message, so an unknown cursor yields the full list
    // rather than nothing. With ids a, b, c and since=b, first becomes 2 and only c is sent.
    int first = 0;
    if (!since.isEmpty()) {
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].toObject().value("id").toString() == since) {
                first = i + 1;
                break;
            }
        }
    }
    QJsonArray messages;
    for (int i = first; i < all.size(); ++i)
        messages.append(all[i]);
    // The client sends this back as since next time. With no messages its own value is echoed, so
    // it does not lose its place.
    QString cursor = all.isEmpty() ? since : all.last().toObject().value("id").toString();
    QString uiContext;
    // Searches the entire history from the newest back, not just the messages being returned, so
    // the context is reported even when nothing is new. The first human message ends the search
    // even without a marker, so an older context is not revived.
    for (int i = all.size() - 1; i >= 0; --i) {
        const QJsonObject m = all[i].toObject();
        if (m.value("author").toString() != QLatin1String("human"))
            continue;
        const QString text = m.value("text").toString();
        const int at = text.indexOf(kUiContextMarker);
        if (at >= 0)
            uiContext = text.mid(at + kUiContextMarker.size()).trimmed();
        break;
    }
    const QJsonObject task = store.activeTask();
    QJsonArray timelines;
    const QJsonObject tls = store.snapshot().value("timelines").toObject();
    // Follows the order array because QJsonObject sorts its keys and would lose the sequence. An
    // id with no matching timeline gives an empty object and is skipped.
    for (const QJsonValue& id : store.snapshot().value("order").toArray()) {
        const QJsonObject tl = tls.value(id.toString()).toObject();
        if (!tl.isEmpty())
            timelines.append(QJsonObject{{"id", id}, {"name", tl.value("name")}, {"revision", tl.value("revision")},
                                         {"duration", tl.value("duration")}});
    }
    HttpServer::replyJson(r, QJsonObject{
        {"taskInfo", QJsonObject{{"id", task.value("id")}, {"name", task.value("name")},
                                 {"description", task.value("description")}}},
        {"messages", messages},
        {"cursor", cursor},
        {"uiContext", uiContext},
        {"timelines", timelines},
        {"playheadTimelineId", store.snapshot().value("playheadTimelineId")},
        {"playhead", store.snapshot().value("playhead")},
    });
}

}  // namespace

void registerCoreRoutes(const ServerContext& ctx)
{
    HttpServer& http = *ctx.http;
    auto route = [&](const QByteArray& method, const QString& path,
                     void (*fn)(const ServerContext&, const HttpRequest&, HttpResponder&&)) {
        // ctx is captured by value because the callback outlives this call; the objects its
        // pointers refer to must in turn outlive the routes.
        http.addRoute(method, path, [ctx, fn](const HttpRequest& req, HttpResponder&& r) {
            fn(ctx, req, std::move(r));
        });
    };
    http.addRoute("GET", QStringLiteral("/healthz"), [](const HttpRequest&, HttpResponder&& r) {
        HttpServer::replyJson(r, QJsonObject{{"ok", true}, {"ver", QString::fromLatin1(ServerApp::kVersion)}});
    });
    http.addRoute("GET", QStringLiteral("/api/workspace"), [ctx](const HttpRequest&, HttpResponder&& r) {
        HttpServer::replyBytes(r, 200, "application/json", ctx.store->workspaceBytes());
    });
    http.addRoute("GET", QStringLiteral("/api/events"), [ctx](const HttpRequest& req, HttpResponder&& r) {
        // The responder moves into the hub, which keeps the connection open. The header decides
        // whether the stream counts as a window, which matters for who gets a slot when the hub is
        // full.
        ctx.events->addClient(std::move(r), ctx.store->isWindow(QString::fromLatin1(req.header("x-zelkor-window"))));
    });
    // Counted before the body is parsed: a few bytes per operation would otherwise cost far more
    // memory as a document than the body limit suggests.
    http.addRoute("POST", QStringLiteral("/api/ops"),
                  [ctx](const HttpRequest& req, HttpResponder&& r) { postOps(ctx, req, std::move(r)); },
                  [](const QByteArray& body, int* status) {
                      // Empty text means within the limit. Beyond it, the wording matches postOps,
                      // so the client gets the same answer whichever check trips.
                      if (countMemberArrayItems(body, "operations", kMaxOperationsPerRequest) <= kMaxOperationsPerRequest)
                          return QString();
                      *status = 413;
                      return tooManyOperationsText();
                  });
    route("POST", QStringLiteral("/api/messages"), postMessage);
    route("POST", QStringLiteral("/api/tasks"), postTasks);
    route("POST", QStringLiteral("/api/playhead"), postPlayhead);
    route("GET", QStringLiteral("/api/brief"), getBrief);
    http.addRoute("POST", QStringLiteral("/api/save"), [ctx](const HttpRequest&, HttpResponder&& r) {
        QString error;
        if (!ctx.store->persistNow(&error))
            return HttpServer::replyText(r, 500, QStringLiteral("save failed: %1").arg(error));
        HttpServer::replyJson(r, QJsonObject{{"ok", true}});
    });
    http.addRoute("POST", QStringLiteral("/api/ui/ping"), [ctx](const HttpRequest& req, HttpResponder&& r) {
        // A missing or non-string window becomes an empty string here instead of an error.
        ctx.store->notePing(req.json.value("window").toString());
        HttpServer::replyJson(r, QJsonObject{{"ok", true}});
    });
    http.addRoute("POST", QStringLiteral("/api/clientlog"), [ctx](const HttpRequest& req, HttpResponder&& r) {
        QString level, message, error;
        if (!bodyText(req.json, "level", &level, &error) || !bodyText(req.json, "message", &message, &error))
            return HttpServer::replyText(r, 400, error);
        if (!ctx.clientLog->append(level, message, &error))
            return HttpServer::replyText(r, 500, error);
        HttpServer::replyJson(r, QJsonObject{{"ok", true}});
    });
}

}  // namespace zelkor::server
