/*
 * Serves two kinds of media work. Short requests for strips and waveforms look in a disk cache
 * first; a miss goes through runInteractive, which merges requests with the same key, lets
 * pumpInteractive start the work when a slot is free, and has finishInteractive answer the waiting
 * callers together. Long work (import, proxies, speech index, render) is checked at once, answered
 * with a Refusal and put on one JobQueue. The start methods that record a "queued" state do so
 * after enqueueing, so a full queue leaves no record marked as waiting. Project data is read and
 * changed through m_host, with one commit() after a batch of changes.
 */
#include "media/mediaservice.h"

#include "media/mediafiles.h"
#include "media/timelineplan.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <memory>

namespace zelkor {

namespace {

// Strip and waveform runs that may go on side by side; they do not pass through the job queue.
constexpr int kInteractiveSlots = 2;
// Counts distinct keys that wait for a slot, not callers. With two more running, 66 keys can be
// open and the 67th gets a 503.
constexpr int kInteractiveWaiting = 64;
constexpr int kJobLimit = 32;
// Peaks kept for at most four hours of audio, so one waveform stays a few megabytes.
constexpr qsizetype kMaxPeakWindows = 4 * 3600 * kPeaksPerSecond;
constexpr qint64 kCacheBytes = 512ll * 1024 * 1024;  // per kind of cache
constexpr int kPruneEvery = 32;                         // new entries between size checks

// Gives 40 hex digits, so the result works as a file name whatever characters the text holds.
QString sha1(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

Refusal refuse(int status, const QString& text)
{
    return Refusal{status, text};
}

}  // namespace

// The queue is a child of this object and is deleted with it. The host is kept as a plain pointer
// and used without a null check, so it must outlive the service.
MediaService::MediaService(MediaHost* host, const ToolPaths& tools, QObject* parent)
    : QObject(parent), m_host(host), m_tools(tools), m_queue(new JobQueue(kJobLimit, this))
{
    // Before the project is written for the last time, so that the outcome is saved with it.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &MediaService::shutdown);
}

// Creates the folder on each call, so a cache deleted while the server runs comes back with the
// next request.
QString MediaService::cacheDir(const QString& kind) const
{
    const QString dir = m_host->workspaceRoot() + QStringLiteral("/.zelkor/cache/") + kind;
    QDir().mkpath(dir);
    return dir;
}

QString MediaService::rendersDir() const
{
    const QString dir = m_host->workspaceRoot() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

// Depends on the asset id alone, not on the source file: a rebuilt proxy lands on the same path,
// and a changed source does not move it.
QString MediaService::proxyPathFor(const QString& assetId) const
{
    const QString dir = m_host->workspaceRoot() + QStringLiteral("/.zelkor/proxies");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + sha1(assetId) + QStringLiteral(".mp4");
}

// Joins absolute path, size and modification time in milliseconds. Callers mix it into their cache
// keys, so a changed file is looked up under a new name.
QString MediaService::sourceStamp(const QJsonObject& media) const
{
    // A changed source file gets new cache entries.
    const QFileInfo fi(media.value(QLatin1String("path")).toString());
    return QStringLiteral("%1|%2|%3").arg(fi.absoluteFilePath()).arg(fi.size()).arg(
        fi.lastModified().toMSecsSinceEpoch());
}

void MediaService::recoverInterruptedJobs()
{
    static const QStringList unfinished = {QStringLiteral("queued"), QStringLiteral("running")};
    bool changed = false;
    for (const QString& id : m_host->mediaIds()) {
        const QJsonObject m = m_host->media(id);
        // The two states are judged apart, so one asset can receive both errors in a single
        // update; other states stay as they are.
        QJsonObject fix;
        if (unfinished.contains(m.value(QLatin1String("proxyState")).toString())) {
            fix.insert(QStringLiteral("proxyState"), QStringLiteral("error"));
            fix.insert(QStringLiteral("proxyError"), QStringLiteral("后端重启，转码中断，请重新提交"));
        }
        if (unfinished.contains(m.value(QLatin1String("indexState")).toString())) {
            fix.insert(QStringLiteral("indexState"), QStringLiteral("error"));
            fix.insert(QStringLiteral("indexError"), QStringLiteral("后端重启，索引中断，请重新提交"));
        }
        if (!fix.isEmpty()) {
            m_host->setMediaFields(id, fix);
            changed = true;
        }
    }
    if (changed)
        m_host->commit();
    // The first reason is for renders that were running, the second for those that were still
    // waiting.
    endRenders(QStringLiteral("后端意外退出，渲染中断，未完成的文件已删除"), QStringLiteral("后端意外退出，渲染未开始"));
}

// An unknown asset, a missing file or a cache hit calls `reply` before this method returns; a miss
// answers through finishInteractive, or at once with 503 when too many keys wait.
void MediaService::strip(const StripParams& params, BytesReply reply)
{
    const QJsonObject media = m_host->media(params.assetId);
    if (media.isEmpty())
        return reply(404, {}, QStringLiteral("素材不存在"));
    const QString src = media.value(QLatin1String("path")).toString();
    if (!QFileInfo(src).isFile())
        return reply(404, {}, QStringLiteral("素材文件不存在"));
    // The key covers both the strip parameters and the source stamp, and serves as file name and,
    // with the "strip:" prefix, as the key for merging requests. The prefix keeps it apart from
    // waveform keys in the shared table.
    const QString key = stripCacheKey(params, sourceStamp(media));
    const QString cached = cacheDir(QStringLiteral("strips")) + QLatin1Char('/') + key + QStringLiteral(".jpg");
    QByteArray bytes;
    if (readSmallFile(cached, &bytes))
        return reply(200, bytes, {});

    const double duration = ticksToSeconds(qint64(media.value(QLatin1String("duration")).toDouble()));
    runInteractive(QStringLiteral("strip:") + key, std::move(reply),
                   [this, key, src, params, duration, cached](std::function<void()> slotFree) {
                       // The tool writes to a temporary sibling that is moved into place
                       // afterwards, so a half-written picture does not show up under the cached
                       // name, where the next request would serve it.
                       const QString tmp = temporarySibling(cached);
                       ToolCall call{m_tools.ffmpeg, stripArgs(src, params, duration, tmp), 60000};
                       runTool(call, this, [this, key, tmp, cached, slotFree](const ToolResult& r) {
                           QByteArray body;
                           QString error = r.error;
                           // The operands run in order: move first, then read back what was moved.
                           // If either step fails, a successful tool run still ends as an error.
                           if (r.ok && !(moveIntoPlace(tmp, cached) && readSmallFile(cached, &body)))
                               error = QStringLiteral("缩略图写入缓存失败");
                           if (!body.isEmpty())
                               noteCacheWrite(QFileInfo(cached).absolutePath());
                           // Clears away what a failed run or a failed move left behind.
                           QFile::remove(tmp);
                           // Must come before finishInteractive, whose pump starts waiting work
                           // only if it sees this slot as free.
                           slotFree();
                           // An empty body counts as a failure even without an error text, and
                           // then gets the general message.
                           if (error.isEmpty() && !body.isEmpty())
                               finishInteractive(QStringLiteral("strip:") + key, 200, body, {});
                           else
                               finishInteractive(QStringLiteral("strip:") + key, 500, {},
                                                 error.isEmpty() ? QStringLiteral("缩略图生成失败") : error);
                       });
                   });
}

// Answers like strip, but an asset without audio gets 200 with an empty peak list, even when its
// source file is gone, because that test comes first.
void MediaService::waveform(const QString& assetId, BytesReply reply)
{
    const QJsonObject media = m_host->media(assetId);
    if (media.isEmpty())
        return reply(404, {}, QStringLiteral("素材不存在"));
    static const QByteArray kEmpty = QJsonDocument(QJsonObject{{QStringLiteral("peaks"), QJsonArray()}})
                                         .toJson(QJsonDocument::Compact);
    if (!media.value(QLatin1String("hasAudio")).toBool())
        return reply(200, kEmpty, {});
    const QString src = media.value(QLatin1String("path")).toString();
    if (!QFileInfo(src).isFile())
        return reply(404, {}, QStringLiteral("素材文件不存在"));
    const QString key = sha1(assetId + QLatin1Char('\n') + sourceStamp(media));
    const QString cached = cacheDir(QStringLiteral("waves")) + QLatin1Char('/') + key + QStringLiteral(".json");
    QByteArray bytes;
    if (readSmallFile(cached, &bytes))
        return reply(200, bytes, {});

    const double duration = ticksToSeconds(qint64(media.value(QLatin1String("duration")).toDouble()));
    runInteractive(QStringLiteral("wave:") + key, std::move(reply),
                   [this, key, src, duration, cached](std::function<void()> slotFree) {
                       // The small subtraction keeps rounding noise from adding a window: a
                       // product of 250.0000001 gives 250, not 251. An unknown duration gets the
                       // maximum, as the length cannot be told beforehand.
                       const qsizetype windows =
                           duration > 0 ? qsizetype(std::ceil(duration * kPeaksPerSecond - 1e-6)) : kMaxPeakWindows;
                       // Shared by the sink and the completion callback, so it lives until both
                       // are gone. The cap also holds for a file whose stated duration is longer.
                       auto acc = std::make_shared<PeakAccumulator>(std::min(windows, kMaxPeakWindows));
                       // The last value grows with the audio: 30 s still gives 120000, while 600 s
                       // gives 600000.
                       ToolCall call{m_tools.ffmpeg, waveArgs(src), int(std::max(120.0, duration) * 1000)};
                       call.sink = [acc](const QByteArray& pcm) { acc->feed(pcm); };
                       runTool(call, this, [this, key, acc, cached, slotFree](const ToolResult& r) {
                           slotFree();
                           if (!r.ok)
                               return finishInteractive(QStringLiteral("wave:") + key, 500, {}, r.error);
                           const QByteArray body =
                               QJsonDocument(QJsonObject{{QStringLiteral("peaks"), acc->finish()}})
                                   .toJson(QJsonDocument::Compact);
                           // A failed cache write does not fail the request. The peaks are already
                           // in memory and are answered anyway; the next request has to compute
                           // them again.
                           if (writeFileAtomically(cached, body))
                               noteCacheWrite(QFileInfo(cached).absolutePath());
                           finishInteractive(QStringLiteral("wave:") + key, 200, body, {});
                       });
                   });
}

// Counts writes per folder, starting from zero with each service. The old count is tested, so the
// 1st, 33rd and 65th writes prune; a server that restarts often therefore still checks the size.
void MediaService::noteCacheWrite(const QString& dir)
{
    int& n = m_cacheWrites[dir];
    if (n++ % kPruneEvery == 0)
        pruneCache(dir, kCacheBytes);
}

// `work` receives a function that gives its slot back. It must call that function and then
// finishInteractive with the same key; otherwise the slot stays taken or the callers stay
// unanswered.
void MediaService::runInteractive(const QString& key, BytesReply reply,
                                  std::function<void(std::function<void()>)> work)
{
    // The entry stays in the table until finishInteractive takes it, so a request can still join
    // while the tool is running. Joining adds no work and is not subject to the waiting limit.
    auto it = m_interactive.find(key);
    if (it != m_interactive.end()) {
        it->replies.append(std::move(reply));  // the same picture is already being made
        return;
    }
    if (m_interactiveOrder.size() >= kInteractiveWaiting)
        return reply(503, {}, QStringLiteral("服务器忙，请稍后再试"));
    m_interactive.insert(key, Pending{key, {std::move(reply)}, std::move(work)});
    m_interactiveOrder.append(key);
    pumpInteractive();
}

// Starts waiting work in order of arrival until the slots are full. It runs after a new key is
// added and after each finished one; freeing a slot does not call it.
void MediaService::pumpInteractive()
{
    while (m_interactiveRunning < kInteractiveSlots && !m_interactiveOrder.isEmpty()) {
        const QString key = m_interactiveOrder.takeFirst();
        auto it = m_interactive.find(key);
        if (it == m_interactive.end() || !it->work)
            continue;
        // Work is moved to a local so that it outlives its table entry, which may be removed while
        // it runs. Clearing the field marks the entry as started, yet leaves it there for others
        // to join.
        auto work = std::move(it->work);
        it->work = nullptr;
        ++m_interactiveRunning;
        // Makes a second call of the release function harmless; without it the counter would drop
        // twice and let too many tools run.
        auto freed = std::make_shared<bool>(false);
        work([this, freed] {
            if (*freed)
                return;
            *freed = true;
            --m_interactiveRunning;
        });
    }
}

// Answers the callers gathered under the key, with the same result for each, then fills free
// slots. The work must have released its slot before this call.
void MediaService::finishInteractive(const QString& key, int status, const QByteArray& body, const QString& error)
{
    // Taken out of the table before the replies run, so a reply that asks for the same key again
    // opens a new entry instead of joining a finished one.
    const QList<BytesReply> replies = m_interactive.take(key).replies;
    for (const BytesReply& r : replies)
        if (r)
            r(status, body, error);
    pumpInteractive();
}

QString MediaService::proxyFile(const QString& assetId, Refusal* why) const
{
    const QJsonObject media = m_host->media(assetId);
    if (media.isEmpty()) {
        *why = refuse(404, QStringLiteral("素材不存在"));
        return {};
    }
    const QString path = proxyPathFor(assetId);
    // Both must hold: the state "done" and a file on disk. A file left from an earlier build is
    // refused while its state says queued, and a deleted file is refused although the state says
    // done.
    if (media.value(QLatin1String("proxyState")).toString() != QLatin1String("done") || !QFileInfo(path).isFile()) {
        *why = refuse(404, QStringLiteral("剪辑代理尚未生成"));
        return {};
    }
    return path;
}

// A non-empty "timelineIds" wins over "all". One unknown id refuses the whole request, and
// duplicates are dropped with the first position kept. An empty list is also a valid answer to
// "all" in a project without timelines, so callers must check `why` and not the list.
QStringList MediaService::targetTimelines(const QJsonObject& body, Refusal* why) const
{
    const QJsonArray ids = body.value(QLatin1String("timelineIds")).toArray();
    if (!ids.isEmpty()) {
        QStringList out;
        for (const QJsonValue& v : ids) {
            const QString id = v.toString();
            if (m_host->timeline(id).isEmpty()) {
                *why = refuse(404, QStringLiteral("时间线不存在：%1").arg(id));
                return {};
            }
            if (!out.contains(id))
                out.append(id);
        }
        return out;
    }
    if (body.value(QLatin1String("all")).toBool())
        return m_host->timelineIds();
    *why = refuse(400, QStringLiteral("没有指定时间线（timelineIds 或 all）"));
    return {};
}

// With "all" and no ids it takes the whole media list, including assets no timeline uses.
// Otherwise it gathers the assets of the named timelines, each once, passing over clips whose
// asset no longer exists. A refusal from targetTimelines gives an empty list with `why` set.
QStringList MediaService::targetAssets(const QJsonObject& body, Refusal* why) const
{
    if (body.value(QLatin1String("timelineIds")).toArray().isEmpty() && body.value(QLatin1String("all")).toBool())
        return m_host->mediaIds();
    QStringList out;
    for (const QString& tl : targetTimelines(body, why)) {
        for (const QJsonValue& t : m_host->timeline(tl).value(QLatin1String("tracks")).toArray())
            for (const QJsonValue& c : t.toObject().value(QLatin1String("clips")).toArray()) {
                const QString src = c.toObject().value(QLatin1String("sourceId")).toString();
                if (!src.isEmpty() && !out.contains(src) && !m_host->media(src).isEmpty())
                    out.append(src);
            }
    }
    return out;
}

Refusal MediaService::startImport(const QString& dir)
{
    // Trimming and cleaning come before the tests, so " /a/b/../c " is checked as "/a/c".
    const QString clean = QDir::cleanPath(dir.trimmed());
    const QFileInfo fi(clean);
    if (clean.isEmpty() || !fi.isAbsolute())
        return refuse(400, QStringLiteral("目录必须是绝对路径"));
    if (!fi.isDir() || !fi.isReadable() || !QDir(clean).isReadable())
        return refuse(400, QStringLiteral("目录不存在或不可读：%1").arg(clean));
    // Symbolic links are resolved now, and the job gets the real path.
    const QString canonical = fi.canonicalFilePath();
    if (!m_queue->enqueue([this, canonical](JobQueue::Done done) { runImport(canonical, std::move(done)); }))
        return refuse(503, QStringLiteral("任务队列已满，请稍后再试"));
    return {};
}

Refusal MediaService::startProxyBuild(const QJsonObject& body)
{
    Refusal why;
    const QStringList assets = targetAssets(body, &why);
    if (!why.accepted())
        return why;
    // The job receives the full list, ready assets included; the loop below marks just those
    // without a ready proxy.
    if (!m_queue->enqueue([this, assets](JobQueue::Done done) { runProxy(assets, std::move(done)); }))
        return refuse(503, QStringLiteral("任务队列已满，请稍后再试"));
    bool changed = false;
    for (const QString& id : assets) {
        Refusal notReady;
        if (!proxyFile(id, &notReady).isEmpty())
            continue;  // a ready proxy is kept, not rebuilt
        // Clears the old error text too, so a failure from an earlier attempt does not stand
        // beside the new state.
        m_host->setMediaFields(id, {{QStringLiteral("proxyState"), QStringLiteral("queued")},
                                    {QStringLiteral("proxyError"), QString()}});
        changed = true;
    }
    if (changed)
        m_host->commit();
    return {};
}

Refusal MediaService::startAsrIndex(const QJsonObject& body)
{
    Refusal why;
    const QStringList timelines = targetTimelines(body, &why);
    if (!why.accepted())
        return why;
    if (!m_queue->enqueue([this, timelines](JobQueue::Done done) { runAsr(timelines, std::move(done)); }))
        return refuse(503, QStringLiteral("任务队列已满，请稍后再试"));
    // Called for the asset ids alone; the segments are dropped. One list is passed for each
    // timeline, so an asset used by several is marked once. Timelines without usable audio leave
    // it empty, and nothing is committed.
    QStringList assets;
    for (const QString& tl : timelines)
        audioSegments(m_host->timeline(tl), [this](const QString& id) { return m_host->media(id); }, &assets);
    for (const QString& id : assets)
        m_host->setMediaFields(id, {{QStringLiteral("indexState"), QStringLiteral("queued")},
                                    {QStringLiteral("indexError"), QString()}});
    if (!assets.isEmpty())
        m_host->commit();
    return {};
}

Refusal MediaService::startRender(const QJsonObject& body)
{
    const QString timelineId = body.value(QLatin1String("timelineId")).toString();
    if (timelineId.isEmpty())
        return refuse(400, QStringLiteral("缺少 timelineId"));
    if (m_host->timeline(timelineId).isEmpty())
        return refuse(404, QStringLiteral("时间线不存在：%1").arg(timelineId));
    QString out;
    // The target is settled before queueing, so a bad "out" is answered with 400 right away and
    // not as a failed job.
    const QString error = resolveRenderTarget(rendersDir(), body.value(QLatin1String("out")).toString(),
                                              m_host->timeline(timelineId).value(QLatin1String("name")).toString(),
                                              &out);
    if (!error.isEmpty())
        return refuse(400, error);
    // Needed before enqueueing because the job carries it. If the queue is full, the id simply
    // goes unused.
    const QString renderId = m_host->newId(QStringLiteral("render"));
    // The job holds the timeline's id, not a copy of its content.
    if (!m_queue->enqueue([this, renderId, timelineId, out](JobQueue::Done done) {
            runRender(renderId, timelineId, out, std::move(done));
        }))
        return refuse(503, QStringLiteral("任务队列已满，请稍后再试"));
    updateRender(renderId, {{QStringLiteral("timelineId"), timelineId},
                            {QStringLiteral("out"), out},
                            {QStringLiteral("state"), QStringLiteral("queued")},
                            {QStringLiteral("error"), QString()},
                            {QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
    m_host->commit();
    return {};
}

}  // namespace zelkor
