/*
 * Keeps the snapshot of every task in memory and records changes in a journal. Reads and edits go
 * to the snapshot of m_active. Most changes are journaled first and made only if that succeeds;
 * applyOps() and purgeTask() change memory first, because their record depends on the result, and
 * put the earlier state back if the journal refuses. Operations, messages, playhead moves and task
 * changes then mark the active task dirty and schedule a write, which persistNow() does when the
 * timer fires.
 */
#include "core/store.h"

#include "core/storeedits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace zelkor::server {

namespace {

constexpr qint64 kOnlineWindowMs = 10000;

}  // namespace

// journalPath() is built from m_wsRoot, so m_wsRoot has to be initialised before m_journal. The
// absolute path keeps the store in place if the process changes its working directory.
Store::Store(const QString& wsRoot, QObject* parent)
    : QObject(parent), m_wsRoot(QDir(wsRoot).absolutePath()), m_journal(journalPath())
{
    m_persistTimer.setSingleShot(true);
    connect(&m_persistTimer, &QTimer::timeout, this, [this] { persistNow(); });
}

QString Store::storeDir() const { return m_wsRoot + QStringLiteral("/.zelkor"); }
QString Store::cacheDir() const { return storeDir() + QStringLiteral("/cache"); }
QString Store::indexPath() const { return storeDir() + QStringLiteral("/index.json"); }
QString Store::taskPath(const QString& id) const { return storeDir() + QStringLiteral("/tasks/") + id + QStringLiteral(".json"); }
QString Store::journalPath() const { return storeDir() + QStringLiteral("/journal.log"); }

QString Store::nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QJsonObject Store::emptySnapshot(const QString& name)
{
    // "timelines" is keyed by id and a QJsonObject sorts its keys, so the sequence of the
    // timelines is held separately in "order".
    return QJsonObject{{"name", name}, {"media", QJsonObject()}, {"timelines", QJsonObject()},
                       {"order", QJsonArray()}, {"groups", QJsonObject()}, {"groupOrder", QJsonArray()},
                       {"notes", QJsonObject()}, {"issues", QJsonObject()}, {"selections", QJsonObject()},
                       {"asr", QJsonObject()}, {"messages", QJsonArray()}, {"playheadTimelineId", ""},
                       {"playhead", 0}};
}

// operator[] creates an empty entry when m_active names no snapshot.
QJsonObject& Store::snapshot() { return m_snapshots[m_active]; }
// Dereferences the lookup directly, so m_active must name an existing snapshot; insertTask() and
// removeTask() keep that true.
const QJsonObject& Store::snapshot() const { return *m_snapshots.constFind(m_active); }

QJsonObject Store::taskRecord(const QString& id) const
{
    for (const QJsonObject& t : m_tasks) {
        if (t.value("id").toString() == id)
            return t;
    }
    return {};
}

QJsonObject Store::activeTask() const
{
    return taskRecord(m_active);
}

bool Store::hasTask(const QString& id) const
{
    // The empty id is excluded because the non-const snapshot() can create an entry under it while
    // no task is active.
    return m_snapshots.contains(id) && !id.isEmpty();
}

void Store::notePing(const QString& windowToken)
{
    m_lastPing.start();
    // A ping without a token keeps the last one known.
    if (!windowToken.isEmpty())
        m_windowToken = windowToken.left(128);
}

bool Store::uiOnline() const
{
    // Offline until the first ping. After that, a ping 9999 ms old still counts and one 10000 ms
    // old does not.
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
    // Works on a copy: the extras replace keys of the same name in the answer, never in the stored
    // snapshot.
    for (auto it = extras.begin(); it != extras.end(); ++it)
        ws.insert(it.key(), it.value());
    return ws;
}

QByteArray Store::workspaceBytes()
{
    // Another task shares nothing with the last text; starting afresh saves comparing the two.
    if (m_bytesTask != m_active) {
        m_bytes.clear();
        m_bytesTask = m_active;
    }
    return m_bytes.update(snapshot(), servedExtras());
}

void Store::markChanged()
{
    markChangedQuietly();
    emit workspaceChanged();
}

void Store::markChangedQuietly()
{
    // Marks whichever task is active now, so a caller that switches tasks must set m_active first.
    m_dirtyTasks.insert(m_active);
    schedulePersist();
}

void Store::broadcast(const QString& name, const QJsonObject& data)
{
    emit eventRequested(name, data);
}

QList<OpResult> Store::applyOps(const QString& author, const QJsonArray& operations, QString* refused)
{
    // One time for the whole batch. It goes into the journal as well, so a replay stamps the same
    // value.
    const QString now = nowText();
    // Shares everything with the snapshot until an operation changes it, so keeping it costs little.
    const QJsonObject before = snapshot();
    // Applied before journaling, since only the outcome tells which operations were accepted and
    // in what form to record them.
    BatchOutcome batch = applyOperations(snapshot(), operations, author, now, &m_timelineCache);
    if (!batch.journaled.isEmpty()) {
        // Refused operations changed nothing, so replaying the accepted ones alone gives the same result.
        QString error;
        if (!journal(QJsonObject{{"ops", batch.journaled}, {"author", author}, {"now", now}}, true, &error)) {
            // Takes back the whole batch. Each result then reports the journal's error, including
            // those of operations refused for a reason of their own.
            snapshot() = before;
            for (OpResult& r : batch.results) {
                r.ok = false;
                r.error = error;
            }
            if (refused)
                *refused = error;
            return batch.results;
        }
        markChanged();
    }
    return batch.results;
}

QString Store::uniqueId(const QString& prefix, const QJsonObject& taken) const
{
    // Counting starts just above the number of entries and goes on past taken ids: with "m1" and
    // "m3" present it tries "m3", then returns "m4".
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
    const QJsonObject media = snapshot().value("media").toObject();
    QString id = asset.value("id").toString();
    // The caller's id is kept when it is free; a taken one is replaced, so an existing asset is
    // never overwritten.
    if (id.isEmpty() || media.contains(id))
        id = uniqueId(QStringLiteral("m"), media);
    asset.insert("id", id);
    return put({putEntry(QStringLiteral("media"), id, asset)}) ? id : QString();
}

bool Store::setMediaFields(const QString& id, const QJsonObject& fields)
{
    const QJsonObject media = snapshot().value("media").toObject();
    // An unknown id is refused, so this cannot create an asset.
    if (!media.value(id).isObject())
        return false;
    QJsonObject asset = media.value(id).toObject();
    // Merges at the top level only: a nested object in fields replaces the old one whole.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        asset.insert(it.key(), it.value());
    // Set last, so an "id" among the fields cannot make the asset disagree with its key.
    asset.insert("id", id);
    return put({putEntry(QStringLiteral("media"), id, asset)});
}

QJsonObject Store::timeline(const QString& id) const
{
    return snapshot().value("timelines").toObject().value(id).toObject();
}

QString Store::addTimeline(QJsonObject tl)
{
    const QJsonObject timelines = snapshot().value("timelines").toObject();
    QString id = tl.value("id").toString();
    if (id.isEmpty() || timelines.contains(id))
        id = uniqueId(QStringLiteral("tl"), timelines);
    const QString now = nowText();
    tl.insert("id", id);
    // A timeline that brings its own creation time or revision keeps them; only updatedAt is
    // always renewed.
    if (!tl.contains("createdAt"))
        tl.insert("createdAt", now);
    tl.insert("updatedAt", now);
    if (!tl.contains("revision"))
        tl.insert("revision", 1);
    QJsonArray order = snapshot().value("order").toArray();
    order.append(id);
    // Both entries travel in one journal record, so a timeline cannot be recorded without its
    // place in the order. An empty id tells the caller that the journal refused.
    return put({putEntry(QStringLiteral("timelines"), id, tl), putEntry(QStringLiteral("order"), {}, order)}) ? id : QString();
}

bool Store::setAsr(const QString& timelineId, const QJsonObject& asr)
{
    QJsonObject entry = asr;
    // Overrides any timelineId in asr, so the entry agrees with the key it is stored under.
    entry.insert("timelineId", timelineId);
    return put({putEntry(QStringLiteral("asr"), timelineId, entry)});
}

bool Store::put(const QJsonArray& puts)
{
    // Journaled first: a change that cannot be made durable is not made.
    if (!journal(QJsonObject{{"put", puts}}))
        return false;
    applyPuts(snapshot(), puts);
    return true;
}

bool Store::setRender(const QString& renderId, const QJsonObject& record)
{
    return put({putEntry(QStringLiteral("renders"), renderId, record)});
}

QJsonObject Store::addMessage(const QString& author, const QString& text)
{
    return addMessage(author, text, true);
}

QJsonObject Store::addMessage(const QString& author, const QString& text, bool durable)
{
    const QJsonArray& messages = snapshot().value("messages").toArray();
    // Ids keep increasing across trimming, so an agent's cursor never points at a reused id.
    qint64 last = 0;
    // mid(1) drops the "m": after "m41" comes "m42". The last message is enough because ids only
    // grow, and with no messages the first is "m1".
    if (!messages.isEmpty())
        last = messages.last().toObject().value("id").toString().mid(1).toLongLong();
    const QJsonObject msg{{"id", QStringLiteral("m%1").arg(last + 1)}, {"author", author}, {"text", text},
                          {"createdAt", nowText()}};
    // The store's own word about saving is shown even when the disk cannot hold it.
    if (!journal(QJsonObject{{"message", msg}}) && durable)
        return {};
    appendMessage(snapshot(), msg, kMaxMessages);
    markChangedQuietly();
    return msg;
}

bool Store::setPlayhead(const QString& timelineId, qint64 ticks)
{
    const QJsonObject playhead{{"timelineId", timelineId}, {"ticks", ticks}};
    if (!journal(QJsonObject{{"playhead", playhead}}))
        return false;
    applyPlayhead(snapshot(), playhead);
    // The quiet form saves the new position without emitting workspaceChanged.
    markChangedQuietly();
    return true;
}

// Nothing is reserved: until a task with this id is inserted, a second call returns the same one.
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

void Store::insertTask(const QJsonObject& record)
{
    const QString id = record.value("id").toString();
    // Media files belong to the workspace, so a new task starts with the same library.
    QJsonObject snap = emptySnapshot(QFileInfo(m_wsRoot).fileName());
    // Must run while m_active still names the previous task. Without one, the library stays empty.
    if (hasTask(m_active))
        snap.insert("media", snapshot().value("media"));
    m_tasks << record;
    m_snapshots.insert(id, snap);
    m_dirtyTasks.insert(id);
    m_active = id;
    m_indexDirty = true;
}

void Store::removeTask(const QString& id)
{
    for (int i = 0; i < m_tasks.size(); ++i) {
        // Stepping back after a removal keeps the loop from skipping the record that moved into
        // this place.
        if (m_tasks[i].value("id").toString() == id)
            m_tasks.removeAt(i--);
    }
    m_snapshots.remove(id);
    m_dirtyTasks.remove(id);
    if (m_tasks.isEmpty()) {
        // One task always remains, as snapshot() needs one. The purged snapshot is already gone
        // here, so purging a lone "task1" gives the replacement the id "task1" again.
        const QJsonObject t = makeTask(QStringLiteral("默认任务"), QString());
        m_tasks << t;
        m_snapshots.insert(t.value("id").toString(), emptySnapshot(QFileInfo(m_wsRoot).fileName()));
        m_dirtyTasks.insert(t.value("id").toString());
    }
    // Another task takes over only if the active one was removed.
    if (!hasTask(m_active))
        m_active = m_tasks.first().value("id").toString();
    m_indexDirty = true;
}

QString Store::createTask(const QString& name, const QString& description)
{
    const QJsonObject record = makeTask(name, description);
    // The complete record is journaled, id and creation time included, before anything changes. An
    // empty return means that no task was made.
    if (!journal(QJsonObject{{"taskAction", "create"}, {"record", record}}, false))
        return {};
    insertTask(record);
    markChanged();
    return record.value("id").toString();
}

bool Store::switchTask(const QString& id)
{
    // An unknown id is refused before it can reach the journal.
    if (!hasTask(id) || !journal(QJsonObject{{"taskAction", "switch"}, {"id", id}}, false))
        return false;
    // Set before markChanged(), which marks the active task.
    m_active = id;
    m_indexDirty = true;
    markChanged();
    return true;
}

bool Store::purgeTask(const QString& id)
{
    if (!hasTask(id))
        return false;
    // Qt containers share their data until one side changes, so these copies are cheap. Removal
    // comes first because the record names the task that is active afterwards.
    const QList<QJsonObject> tasks = m_tasks;
    const QHash<QString, QJsonObject> snapshots = m_snapshots;
    const QSet<QString> dirty = m_dirtyTasks;
    const QString active = m_active;
    const bool indexDirty = m_indexDirty;
    removeTask(id);
    // The replacement of a purged last task is made afresh at replay with the same rule.
    if (!journal(QJsonObject{{"taskAction", "purge"}, {"id", id}, {"active", m_active}}, false)) {
        // All five members that removeTask() may touch are restored together; leaving one out
        // would let the index, the snapshots and the dirty marks disagree.
        m_tasks = tasks;
        m_snapshots = snapshots;
        m_dirtyTasks = dirty;
        m_active = active;
        m_indexDirty = indexDirty;
        return false;
    }
    // Files go only once the purge is journaled, as a refused purge could not bring them back.
    removeTaskFiles(id);
    markChanged();
    return true;
}

}  // namespace zelkor::server
