/*
 * Lets the media service work on the store without knowing it, and puts that service's endpoints
 * on the HTTP server. Reads go to the store's snapshot or its lookups; writes go to the store's
 * own methods, and events leave through its broadcast. The only logic added here is id choice,
 * timeline order and the repair of clip references when new media is stored under another id. At
 * startup registerMediaRoutes() builds host and service together, starts recovery of interrupted
 * jobs and then adds the routes, in that order.
 */
#include "core/mediahost.h"

#include "core/httpserver.h"
#include "core/store.h"
#include "media/mediaroutes.h"
#include "media/mediaservice.h"

#include <QRandomGenerator>

namespace zelkor::server {

QString StoreMediaHost::workspaceRoot() const
{
    return m_store->wsRoot();
}

QJsonObject StoreMediaHost::media(const QString& assetId) const
{
    return m_store->media(assetId);
}

QStringList StoreMediaHost::mediaIds() const
{
    return m_store->snapshot().value(QLatin1String("media")).toObject().keys();
}

QJsonObject StoreMediaHost::timeline(const QString& timelineId) const
{
    return m_store->timeline(timelineId);
}

// An id in the order list is used only if such a timeline exists, and only once. With order [b, x,
// b] and timelines a and b the result is [b, a].
QStringList StoreMediaHost::timelineIds() const
{
    const QJsonObject timelines = m_store->snapshot().value(QLatin1String("timelines")).toObject();
    QStringList ids;
    // Display order first, then any timeline the order list does not name.
    for (const QJsonValue& v : m_store->snapshot().value(QLatin1String("order")).toArray())
        if (timelines.contains(v.toString()) && !ids.contains(v.toString()))
            ids << v.toString();
    for (const QString& id : timelines.keys())
        if (!ids.contains(id))
            ids << id;
    return ids;
}

// Draws 24 random bits, written as up to six hex digits without leading zeros (0x1a2 gives
// "<prefix>_1a2"), until neither media nor timelines use the id. Nothing is reserved: the id
// counts as taken only once a record with it is in the snapshot.
QString StoreMediaHost::newId(const QString& prefix)
{
    const QJsonObject& snap = m_store->snapshot();
    const QJsonObject media = snap.value(QLatin1String("media")).toObject();
    const QJsonObject timelines = snap.value(QLatin1String("timelines")).toObject();
    for (;;) {
        const QString id = prefix + QLatin1Char('_')
                           + QString::number(QRandomGenerator::global()->generate() & 0xffffff, 16);
        if (!media.contains(id) && !timelines.contains(id))
            return id;
    }
}

// The media must go first, because only addMedia() tells the id that the timeline's clips have to
// name. When it returns an empty id the timeline is not added either, so no clips are left
// pointing at absent media.
void StoreMediaHost::addMediaWithTimeline(const QJsonObject& media, const QJsonObject& timeline)
{
    const QString wanted = media.value(QLatin1String("id")).toString();
    const QString id = m_store->addMedia(media);
    if (id.isEmpty())
        return;  // not durable, so not made; the store has said why in the conversation
    QJsonObject tl = timeline;
    if (id != wanted) {
        // The store chose another id: point the clips at it.
        QJsonArray tracks = tl.value(QLatin1String("tracks")).toArray();
        // Qt's JSON getters return copies, so each changed level is put back into its parent:
        // clip, clips, track, tracks, timeline. Every clip gets the new id, whatever its sourceId
        // was.
        for (qsizetype t = 0; t < tracks.size(); ++t) {
            QJsonObject track = tracks.at(t).toObject();
            QJsonArray clips = track.value(QLatin1String("clips")).toArray();
            for (qsizetype c = 0; c < clips.size(); ++c) {
                QJsonObject clip = clips.at(c).toObject();
                clip.insert(QStringLiteral("sourceId"), id);
                clips.replace(c, clip);
            }
            track.insert(QStringLiteral("clips"), clips);
            tracks.replace(t, track);
        }
        tl.insert(QStringLiteral("tracks"), tracks);
    }
    m_store->addTimeline(tl);
}

void StoreMediaHost::setMediaFields(const QString& assetId, const QJsonObject& fields)
{
    m_store->setMediaFields(assetId, fields);
}

void StoreMediaHost::setAsr(const QString& timelineId, const QString& text, bool done)
{
    m_store->setAsr(timelineId, QJsonObject{{QStringLiteral("timelineId"), timelineId},
                                            {QStringLiteral("text"), text},
                                            {QStringLiteral("done"), done}});
}

QJsonObject StoreMediaHost::renders() const
{
    return m_store->snapshot().value(QLatin1String("renders")).toObject();
}

void StoreMediaHost::setRender(const QString& renderId, const QJsonObject& record)
{
    m_store->setRender(renderId, record);
}

// The message is added to the conversation first; what addMessage() returns is what gets
// broadcast.
void StoreMediaHost::announce(const QString& text)
{
    m_store->broadcast(QStringLiteral("message"), m_store->addMessage(QStringLiteral("system"), text));
}

void StoreMediaHost::commit()
{
    m_store->markChanged();
}

void StoreMediaHost::broadcast(const QString& event, const QJsonObject& data)
{
    m_store->broadcast(event, data);
}

void addMediaRoutes(HttpServer* http, zelkor::MediaService* service)
{
    for (const zelkor::MediaRoute& route : zelkor::mediaRoutes(service)) {
        // Copied into the lambda, so that the endpoint does not depend on the route list once this
        // loop is over.
        const zelkor::MediaHandler handler = route.handler;
        http->addRoute(route.method, route.path, [handler](const HttpRequest& request, HttpResponder&& responder) {
            handler(zelkor::MediaRequest{request.query, request.json, request.header("range")},
                    std::move(responder));
        });
    }
}

namespace {

// Owns the store's media host next to the service that uses it.
class MediaBinding : public QObject {
public:
    MediaBinding(Store* store, QObject* parent)
        : QObject(parent), m_host(store),
          m_service(new zelkor::MediaService(&m_host, zelkor::ToolPaths::fromEnvironment(), this))
    {
    }
    zelkor::MediaService* service() const { return m_service; }

private:
    StoreMediaHost m_host;
    zelkor::MediaService* m_service;
};

}  // namespace

void registerMediaRoutes(const ServerContext& ctx)
{
    // The HTTP server becomes the binding's parent, which is why nothing here keeps or deletes the
    // pointer.
    auto* binding = new MediaBinding(ctx.store, ctx.http);
    // Called before the routes exist, so no media request can reach the service ahead of it.
    binding->service()->recoverInterruptedJobs();
    addMediaRoutes(ctx.http, binding->service());
}

}  // namespace zelkor::server
