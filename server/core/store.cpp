#include "core/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>

namespace zelkor::server {

namespace {

constexpr qint64 kOnlineWindowMs = 10000;

void report(const QString& line)
{
    std::fprintf(stderr, "zelkor: %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Task ids become file names, so only a safe alphabet is accepted from disk.
bool isSafeId(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(id).hasMatch();
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace

Store::Store(const QString& wsRoot, QObject* parent)
    : QObject(parent), m_wsRoot(QDir(wsRoot).absolutePath())
{
    m_persistTimer.setSingleShot(true);
    m_persistTimer.setInterval(kPersistDelayMs);
    connect(&m_persistTimer, &QTimer::timeout, this, [this] { persistNow(); });
}

QString Store::storeDir() const { return m_wsRoot + QStringLiteral("/.zelkor"); }
QString Store::cacheDir() const { return storeDir() + QStringLiteral("/cache"); }
QString Store::indexPath() const { return storeDir() + QStringLiteral("/index.json"); }
QString Store::taskPath(const QString& id) const { return storeDir() + QStringLiteral("/tasks/") + id + QStringLiteral(".json"); }

QString Store::nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QJsonObject Store::emptySnapshot(const QString& name)
{
    return QJsonObject{{"name", name}, {"media", QJsonObject()}, {"timelines", QJsonObject()},
                       {"order", QJsonArray()}, {"groups", QJsonObject()}, {"groupOrder", QJsonArray()},
                       {"notes", QJsonObject()}, {"issues", QJsonObject()}, {"selections", QJsonObject()},
                       {"asr", QJsonObject()}, {"messages", QJsonArray()}, {"playheadTimelineId", ""},
                       {"playhead", 0}};
}

void Store::moveAside(const QString& path, const QString& why)
{
    const QString aside = path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (QFile::rename(path, aside)) {
        report(QStringLiteral("%1 is unreadable (%2); moved aside to %3").arg(path, why, aside));
    } else {
        m_blockedPaths.insert(path);
        report(QStringLiteral("%1 is unreadable (%2) and could not be moved aside; it will not be overwritten")
                   .arg(path, why));
    }
}

QJsonObject Store::readFileOrMoveAside(const QString& path, bool* ok)
{
    *ok = false;
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        m_blockedPaths.insert(path);
        report(QStringLiteral("cannot read %1: %2; it will not be overwritten").arg(path, file.errorString()));
        return {};
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    file.close();
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        moveAside(path, err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not a JSON object"));
        return {};
    }
    *ok = true;
    return doc.object();
}

bool Store::load(QString* error)
{
    for (const QString& dir : {m_wsRoot, storeDir(), storeDir() + QStringLiteral("/tasks"), cacheDir(),
                               m_wsRoot + QStringLiteral("/logs"), m_wsRoot + QStringLiteral("/renders")}) {
        if (!QDir().mkpath(dir)) {
            if (error)
                *error = QStringLiteral("cannot create folder %1").arg(dir);
            return false;
        }
    }
    bool ok = false;
    const QJsonObject index = readFileOrMoveAside(indexPath(), &ok);
    QStringList ids;
    for (const QJsonValue& v : index.value("tasks").toArray()) {
        const QJsonObject t = v.toObject();
        const QString id = t.value("id").toString();
        if (!isSafeId(id) || ids.contains(id))
            continue;
        ids << id;
        m_tasks << t;
    }
    if (!ok) {
        // Without a readable index the task files are still there: take them back in.
        const QStringList files = QDir(storeDir() + QStringLiteral("/tasks")).entryList({"*.json"}, QDir::Files, QDir::Name);
        for (const QString& f : files) {
            const QString id = QFileInfo(f).completeBaseName();
            if (isSafeId(id) && !ids.contains(id)) {
                ids << id;
                m_tasks << makeTask(id, QString());
                m_tasks.last().insert("id", id);
            }
        }
        m_indexDirty = true;
    }
    for (const QString& id : ids) {
        bool taskOk = false;
        QJsonObject snap = readFileOrMoveAside(taskPath(id), &taskOk);
        if (!taskOk)
            snap = emptySnapshot(QFileInfo(m_wsRoot).fileName());
        // These are added when serving; a stored copy would shadow them.
        for (const char* key : {"task", "tasks", "instance", "ui"})
            snap.remove(QLatin1String(key));
        m_snapshots.insert(id, snap);
    }
    m_active = index.value("active").toString();
    if (m_tasks.isEmpty()) {
        const QJsonObject t = makeTask(QStringLiteral("默认任务"), QString());
        m_tasks << t;
        m_snapshots.insert(t.value("id").toString(), emptySnapshot(QFileInfo(m_wsRoot).fileName()));
        m_dirtyTasks.insert(t.value("id").toString());
        m_indexDirty = true;
    }
    if (!hasTask(m_active)) {
        m_active = m_tasks.first().value("id").toString();
        m_indexDirty = true;
    }
    if (m_indexDirty || !m_dirtyTasks.isEmpty())
        persistNow();
    return true;
}

QJsonObject& Store::snapshot() { return m_snapshots[m_active]; }
const QJsonObject& Store::snapshot() const { return *m_snapshots.constFind(m_active); }

QJsonObject Store::activeTask() const
{
    for (const QJsonObject& t : m_tasks) {
        if (t.value("id").toString() == m_active)
            return t;
    }
    return {};
}

bool Store::hasTask(const QString& id) const
{
    return m_snapshots.contains(id) && !id.isEmpty();
}

void Store::setInstance(const QJsonObject& instance)
{
    m_instance = instance;
    m_cache.clear();
}

void Store::notePing()
{
    m_lastPing.start();
}

bool Store::uiOnline() const
{
    return m_lastPing.isValid() && m_lastPing.elapsed() < kOnlineWindowMs;
}

QJsonObject Store::servedExtras() const
{
    QJsonArray tasks;
    for (const QJsonObject& t : m_tasks)
        tasks.append(t);
    QJsonObject instance = m_instance;
    instance.insert("activeTask", m_active);
    return QJsonObject{{"task", activeTask()}, {"tasks", tasks}, {"instance", instance},
                       {"ui", QJsonObject{{"online", uiOnline()}, {"headless", m_headless}}}};
}

QJsonObject Store::workspaceJson()
{
    QJsonObject ws = snapshot();
    const QJsonObject extras = servedExtras();
    for (auto it = extras.begin(); it != extras.end(); ++it)
        ws.insert(it.key(), it.value());
    return ws;
}

QByteArray Store::snapshotBytes()
{
    if (m_snapshotBytes.isEmpty())
        m_snapshotBytes = QJsonDocument(snapshot()).toJson(QJsonDocument::Compact);
    return m_snapshotBytes;
}

QByteArray Store::workspaceBytes()
{
    // Serialising a large snapshot dominates both serving and saving, so it is done once per change
    // and the few served-only members are spliced in as text.
    const bool online = uiOnline();
    if (m_cache.isEmpty() || online != m_cacheOnline) {
        const QByteArray snap = snapshotBytes();
        const QByteArray more = QJsonDocument(servedExtras()).toJson(QJsonDocument::Compact);
        QByteArray out;
        out.reserve(snap.size() + more.size() + 1);
        out.append(snap.constData(), snap.size() - 1);  // without the closing brace
        if (snap.size() > 2)
            out.append(',');
        out.append(more.constData() + 1, more.size() - 1);
        m_cache = out;
        m_cacheOnline = online;
    }
    return m_cache;
}

void Store::markChanged()
{
    markChangedQuietly();
    emit workspaceChanged();
}

void Store::markChangedQuietly()
{
    m_cache.clear();
    m_snapshotBytes.clear();
    m_dirtyTasks.insert(m_active);
    schedulePersist();
}

void Store::broadcast(const QString& name, const QJsonObject& data)
{
    emit eventRequested(name, data);
}

void Store::schedulePersist()
{
    // Not restarted by later changes, so a long burst still reaches the disk every 500 ms.
    if (!m_persistTimer.isActive())
        m_persistTimer.start();
}

bool Store::persistNow(QString* error)
{
    m_persistTimer.stop();
    QString firstError;
    const QSet<QString> dirty = m_dirtyTasks;
    for (const QString& id : dirty) {
        if (!m_snapshots.contains(id)) {
            m_dirtyTasks.remove(id);
            continue;
        }
        const QString path = taskPath(id);
        if (m_blockedPaths.contains(path)) {
            firstError = firstError.isEmpty() ? QStringLiteral("%1 is unreadable and kept as it is").arg(path) : firstError;
            continue;
        }
        QString e;
        const QByteArray bytes = id == m_active ? snapshotBytes()
                                                : QJsonDocument(m_snapshots.value(id)).toJson(QJsonDocument::Compact);
        if (writeAtomically(path, bytes, &e))
            m_dirtyTasks.remove(id);
        else if (firstError.isEmpty())
            firstError = e;
    }
    if (m_indexDirty) {
        QJsonArray tasks;
        for (const QJsonObject& t : m_tasks)
            tasks.append(t);
        const QJsonObject index{{"version", 1}, {"active", m_active}, {"tasks", tasks}};
        QString e;
        if (m_blockedPaths.contains(indexPath()))
            e = QStringLiteral("%1 is unreadable and kept as it is").arg(indexPath());
        else if (writeAtomically(indexPath(), QJsonDocument(index).toJson(QJsonDocument::Indented), &e))
            m_indexDirty = false;
        if (!e.isEmpty() && firstError.isEmpty())
            firstError = e;
    }
    if (!firstError.isEmpty()) {
        report(firstError);
        if (error)
            *error = firstError;
        return false;
    }
    return true;
}

QString Store::uniqueId(const QString& prefix, const QJsonObject& taken) const
{
    int n = taken.size();
    QString id;
    do {
        id = prefix + QString::number(++n);
    } while (taken.contains(id));
    return id;
}

QJsonObject Store::media(const QString& id) const
{
    return snapshot().value("media").toObject().value(id).toObject();
}

QString Store::addMedia(QJsonObject asset)
{
    QJsonObject media = snapshot().value("media").toObject();
    QString id = asset.value("id").toString();
    if (id.isEmpty() || media.contains(id))
        id = uniqueId(QStringLiteral("m"), media);
    asset.insert("id", id);
    media.insert(id, asset);
    snapshot().insert("media", media);
    return id;
}

bool Store::setMediaFields(const QString& id, const QJsonObject& fields)
{
    QJsonObject media = snapshot().value("media").toObject();
    if (!media.value(id).isObject())
        return false;
    QJsonObject asset = media.value(id).toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        asset.insert(it.key(), it.value());
    asset.insert("id", id);
    media.insert(id, asset);
    snapshot().insert("media", media);
    return true;
}

QJsonObject Store::timeline(const QString& id) const
{
    return snapshot().value("timelines").toObject().value(id).toObject();
}

QString Store::addTimeline(QJsonObject tl)
{
    QJsonObject timelines = snapshot().value("timelines").toObject();
    QString id = tl.value("id").toString();
    if (id.isEmpty() || timelines.contains(id))
        id = uniqueId(QStringLiteral("tl"), timelines);
    const QString now = nowText();
    tl.insert("id", id);
    if (!tl.contains("createdAt"))
        tl.insert("createdAt", now);
    tl.insert("updatedAt", now);
    if (!tl.contains("revision"))
        tl.insert("revision", 1);
    timelines.insert(id, tl);
    snapshot().insert("timelines", timelines);
    QJsonArray order = snapshot().value("order").toArray();
    order.append(id);
    snapshot().insert("order", order);
    return id;
}

void Store::setAsr(const QString& timelineId, const QJsonObject& asr)
{
    QJsonObject all = snapshot().value("asr").toObject();
    QJsonObject entry = asr;
    entry.insert("timelineId", timelineId);
    all.insert(timelineId, entry);
    snapshot().insert("asr", all);
}

QJsonObject Store::addMessage(const QString& author, const QString& text)
{
    QJsonArray messages = snapshot().value("messages").toArray();
    // Ids keep increasing across trimming, so an agent's cursor never points at a reused id.
    qint64 last = 0;
    if (!messages.isEmpty())
        last = messages.last().toObject().value("id").toString().mid(1).toLongLong();
    const QJsonObject msg{{"id", QStringLiteral("m%1").arg(last + 1)}, {"author", author}, {"text", text},
                          {"createdAt", nowText()}};
    messages.append(msg);
    while (messages.size() > kMaxMessages)
        messages.removeFirst();
    snapshot().insert("messages", messages);
    markChangedQuietly();
    return msg;
}

void Store::setPlayhead(const QString& timelineId, qint64 ticks)
{
    snapshot().insert("playheadTimelineId", timelineId);
    snapshot().insert("playhead", ticks);
    markChangedQuietly();
}

QString Store::newTaskId() const
{
    int n = m_tasks.size();
    QString id;
    do {
        id = QStringLiteral("task%1").arg(++n);
    } while (m_snapshots.contains(id));
    return id;
}

QJsonObject Store::makeTask(const QString& name, const QString& description) const
{
    return QJsonObject{{"id", newTaskId()}, {"name", name}, {"description", description},
                       {"status", "active"}, {"createdAt", nowText()}, {"note", ""}};
}

QString Store::createTask(const QString& name, const QString& description)
{
    const QJsonObject task = makeTask(name, description);
    const QString id = task.value("id").toString();
    // Media files belong to the workspace, so a new task starts with the same library.
    QJsonObject snap = emptySnapshot(QFileInfo(m_wsRoot).fileName());
    snap.insert("media", snapshot().value("media"));
    m_tasks << task;
    m_snapshots.insert(id, snap);
    m_dirtyTasks.insert(id);
    m_active = id;
    m_indexDirty = true;
    markChanged();
    return id;
}

bool Store::switchTask(const QString& id)
{
    if (!hasTask(id))
        return false;
    m_active = id;
    m_indexDirty = true;
    markChanged();
    return true;
}

bool Store::purgeTask(const QString& id)
{
    if (!hasTask(id))
        return false;
    for (int i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks[i].value("id").toString() == id)
            m_tasks.removeAt(i--);
    }
    m_snapshots.remove(id);
    m_dirtyTasks.remove(id);
    QFile::remove(taskPath(id));
    if (m_tasks.isEmpty()) {
        const QJsonObject t = makeTask(QStringLiteral("默认任务"), QString());
        m_tasks << t;
        m_snapshots.insert(t.value("id").toString(), emptySnapshot(QFileInfo(m_wsRoot).fileName()));
    }
    if (!hasTask(m_active))
        m_active = m_tasks.first().value("id").toString();
    m_indexDirty = true;
    markChanged();
    return true;
}

}  // namespace zelkor::server
