// The store's files: reading them at start, replaying the journal, writing checkpoints, and making
// every write failure visible.
#include "core/store.h"

#include "core/storeedits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace zelkor::server {

namespace {

// Kept in each task file beside the snapshot and removed again when it is read.
const QString kSeqKey = QStringLiteral("journalSeq");
// The task's own record from the task list, stored in its file so that loadTasks can rebuild the
// list when the index cannot be read.
const QString kTaskKey = QStringLiteral("task");

void report(const QString& line)
{
    std::fprintf(stderr, "zelkor: %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Task ids become file names, so only a safe alphabet is accepted from disk.
bool isSafeId(const QString& id)
{
    // Dots and slashes are outside the alphabet, so an id read from the index, a file name or a
    // journal line cannot point out of the tasks folder. An empty id fails too.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return re.match(id).hasMatch();
}

// The name no longer ends in .json, so the folder scan in loadTasks does not take the older copy
// for a task of its own.
QString previousPath(const QString& path)
{
    return path + QStringLiteral(".prev");
}

// With `keepPrevious` the file it replaces stays beside it as <path>.prev, one generation back, for
// the day the newest cannot be read.
bool writeAtomically(const QString& path, std::initializer_list<QByteArrayView> parts, QString* error,
                     bool keepPrevious = false)
{
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failure
    // while writing leaves the existing file untouched.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    // The parts are written back to back, which lets callers join pieces of JSON without building
    // one large buffer. After a short write the remaining parts are skipped and `ok` stays false.
    for (const QByteArrayView part : parts) {
        if (ok)
            ok = file.write(part.data(), part.size()) == part.size();
    }
    const QString prev = previousPath(path);
    bool moved = false;
    // This waits until all parts are written, so a full disk does not cost the older copy.
    // QFile::rename does not replace an existing target, hence the remove first. Between this
    // rename and commit() there is no file at `path`; a stop in that gap is why loadTasks also
    // looks for the .prev file when the main one is missing.
    if (ok && keepPrevious && QFile::exists(path)) {
        QFile::remove(prev);
        moved = QFile::rename(path, prev);
    }
    if (!ok || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        // The commit failed after the current file had been renamed, so it gets its name back. The
        // older .prev it displaced is already gone by then.
        if (moved)
            QFile::rename(prev, path);
        return false;
    }
    return true;
}

// The UTC time down to the millisecond keeps files set aside at different moments apart. As a
// suffix it also ends the name in something other than .json, so the folder scan skips the file.
QString asideSuffix()
{
    return QStringLiteral(".corrupt-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

}  // namespace

// Gets an unreadable file out of the way so that a new one can take its name. If the rename fails
// the path goes into m_blockedPaths, and writeTask and writeIndex then refuse to write there,
// which keeps the damaged data on disk.
QString Store::moveAside(const QString& path, const QString& why)
{
    const QString aside = path + asideSuffix();
    if (QFile::rename(path, aside)) {
        report(QStringLiteral("%1 is unreadable (%2); moved aside to %3").arg(path, why, aside));
        return aside;
    }
    m_blockedPaths.insert(path);
    report(QStringLiteral("%1 is unreadable (%2) and could not be moved aside; it will not be overwritten").arg(path, why));
    return {};
}

// Both generations have to go: a .prev left alone would be read as the task's content if the same
// id were loaded again.
void Store::removeTaskFiles(const QString& id)
{
    QFile::remove(taskPath(id));
    QFile::remove(previousPath(taskPath(id)));
}

// Three outcomes leave `ok` false. A missing file is silent and leaves `why` untouched, a file
// that cannot be opened stays in place and is blocked, and one that does not parse to an object is
// moved aside. Callers must therefore test `ok`, since an empty object is also valid content.
QJsonObject Store::readFileOrMoveAside(const QString& path, bool* ok, QString* why)
{
    *ok = false;
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        m_blockedPaths.insert(path);
        report(QStringLiteral("cannot read %1: %2; it will not be overwritten").arg(path, file.errorString()));
        if (why)
            *why = file.errorString();
        return {};
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    // Closed before moveAside may rename it, because some platforms refuse to rename an open file.
    file.close();
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString reason = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not a JSON object");
        const QString aside = moveAside(path, reason);
        if (why)
            *why = aside.isEmpty() ? reason : QStringLiteral("%1; kept as %2").arg(reason, QFileInfo(aside).fileName());
        return {};
    }
    *ok = true;
    return doc.object();
}

// The order matters: the files give the base state and their journal numbers, the journal is
// replayed on top, and only then can the losses be worked out and said in the active task. The
// checkpoint comes last. Its failure does not fail the load, as persistNow reports it and starts
// the retry timer; only a folder that cannot be created returns false.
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
    loadTasks(index, ok);
    loadJournal();
    sayStartupLosses();
    if (m_indexDirty || !m_dirtyTasks.isEmpty())
        persistNow();
    return true;
}

// Fills m_tasks, m_snapshots and m_fileSeq from the files. With a readable index its list decides
// which tasks exist; otherwise the list is rebuilt from the names of the task files and the
// records inside them. A first start takes the second path too, finds no files and ends up with
// one default task.
void Store::loadTasks(const QJsonObject& index, bool indexOk)
{
    QStringList ids;
    for (const QJsonValue& v : index.value("tasks").toArray()) {
        const QJsonObject t = v.toObject();
        const QString id = t.value("id").toString();
        // A repeated id is dropped as well, since snapshots are keyed by id and two list entries
        // would share one.
        if (!isSafeId(id) || ids.contains(id))
            continue;
        ids << id;
        m_tasks << t;
    }
    // Without a readable index this is 0, so replay considers every task-list change still in the
    // journal.
    m_indexSeq = index.value(kSeqKey).toInteger();
    const QStringList files = indexOk ? QStringList()
        : QDir(storeDir() + QStringLiteral("/tasks")).entryList({"*.json"}, QDir::Files, QDir::Name);
    QList<QJsonObject> recovered;
    for (const QString& f : files) {
        const QString id = QFileInfo(f).completeBaseName();
        if (isSafeId(id) && !ids.contains(id)) {
            ids << id;
            // Only a placeholder that keeps the id; the full record is filled in below once the
            // task's file has been read.
            recovered << QJsonObject{{"id", id}};
        }
    }
    for (const QString& id : ids) {
        bool taskOk = false;
        // Taken before the read, which may move the file away. It tells a damaged file from a
        // missing one when the reason is worded.
        const bool existed = QFile::exists(taskPath(id));
        QString why;
        QJsonObject snap = readFileOrMoveAside(taskPath(id), &taskOk, &why);
        // The older copy carries its own, lower journal number, so replay applies more lines to it
        // than it would have to the newest file. That is how the journal can close the gap.
        if (!taskOk && QFile::exists(previousPath(taskPath(id)))) {
            QString prevWhy;
            snap = readFileOrMoveAside(previousPath(taskPath(id)), &taskOk, &prevWhy);
            if (taskOk)
                m_fallbacks.insert(id, Fallback{existed ? why : QStringLiteral("it is missing"),
                                                snap.value(kSeqKey).toInteger(), true});
            else
                m_fallbacks.insert(id, Fallback{QStringLiteral("%1; the copy before it: %2").arg(existed ? why : QStringLiteral("it is missing"), prevWhy), 0, false});
        } else if (!taskOk && existed) {
            m_fallbacks.insert(id, Fallback{why, 0, false});
        }
        // The task stays in the list with an empty snapshot instead of being dropped, so journal
        // lines addressed to it still have something to apply to.
        if (!taskOk)
            snap = emptySnapshot(QFileInfo(m_wsRoot).fileName());
        // A file without the number counts as 0, and replay then skips none of this task's
        // numbered lines.
        m_fileSeq.insert(id, snap.value(kSeqKey).toInteger());
        // Files written before they named their task get the name at the next checkpoint.
        if (taskOk && !snap.contains(kTaskKey))
            m_dirtyTasks.insert(id);
        // Without a readable index a task file still names its own task.
        const QJsonObject own = snap.value(kTaskKey).toObject();
        for (QJsonObject& r : recovered) {
            if (r.value("id").toString() != id)
                continue;
            // Defaults come first, then the members stored in the file replace them. The id is set
            // last from the file name, so the record always matches the key in m_snapshots even if
            // the file names another id.
            r = makeTask(id, QString());
            for (auto it = own.begin(); it != own.end(); ++it)
                r.insert(it.key(), it.value());
            r.insert("id", id);
        }
        // These are added when serving or kept only for the files; a stored copy would shadow them.
        for (const QString& key : {kTaskKey, QStringLiteral("tasks"), QStringLiteral("instance"), QStringLiteral("ui"), kSeqKey})
            snap.remove(key);
        m_snapshots.insert(id, snap);
    }
    if (!indexOk) {
        // Creation times are compared as text, and tasks with equal or missing times keep the
        // file-name order of the scan.
        std::stable_sort(recovered.begin(), recovered.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("createdAt").toString() < b.value("createdAt").toString();
        });
        m_tasks << recovered;
        m_indexDirty = true;
    }
    m_active = index.value("active").toString();
    if (m_tasks.isEmpty()) {
        const QJsonObject t = makeTask(QStringLiteral("默认任务"), QString());
        m_tasks << t;
        m_snapshots.insert(t.value("id").toString(), emptySnapshot(QFileInfo(m_wsRoot).fileName()));
        m_dirtyTasks.insert(t.value("id").toString());
        m_indexDirty = true;
    }
    // Covers an index that names a task no longer listed as well as a lost index, where the active
    // id is empty. The list cannot be empty here because of the default task added above.
    if (!hasTask(m_active)) {
        m_active = m_tasks.first().value("id").toString();
        m_indexDirty = true;
    }
}

// Replays the journal over the loaded files, settles the number new lines continue from, and opens
// the journal for appending. It must follow loadTasks, whose numbers decide which lines are
// skipped.
void Store::loadJournal()
{
    const Journal::Contents contents = m_journal.read();
    if (contents.tornTail)
        report(QStringLiteral("%1: the last line was cut short and is ignored").arg(m_journal.path()));
    // While this is set, journal() accepts without appending, so nothing that replay triggers is
    // written to the journal a second time.
    m_replaying = true;
    int applied = 0;
    for (const QJsonObject& entry : contents.entries) {
        QString problem;
        if (replay(entry, &problem))
            ++applied;
        // Reported separately from the count, because a line can be applied and still have an
        // operation that failed.
        if (!problem.isEmpty())
            report(QStringLiteral("%1: change %2: %3").arg(m_journal.path()).arg(entry.value(Journal::kSeqKey).toInteger()).arg(problem));
    }
    m_replaying = false;
    if (applied > 0)
        report(QStringLiteral("replayed %1 change(s) from %2").arg(applied).arg(m_journal.path()));

    // The highest number seen anywhere wins, not just the journal's own. Suppose a checkpoint
    // emptied the journal and the files say 120: new lines numbered from 1 would be skipped at the
    // next start, since 1 <= 120.
    qint64 lastSeq = std::max(contents.lastSeq, m_indexSeq);
    for (const qint64 seq : std::as_const(m_fileSeq))
        lastSeq = std::max(lastSeq, seq);
    qint64 keep = contents.validBytes;
    QString journalAside;
    if (!contents.damage.isEmpty()) {
        // What follows a damaged line cannot be applied in order; the file is kept for a person to look at.
        QString e;
        const QString suffix = asideSuffix();
        if (m_journal.moveAside(suffix, &e)) {
            journalAside = m_journal.path() + suffix;
            report(QStringLiteral("%1: %2; replay stopped there and the file was moved aside to %3")
                       .arg(m_journal.path(), contents.damage, journalAside));
        } else {
            report(QStringLiteral("%1: %2; %3").arg(m_journal.path(), contents.damage, e));
        }
        // The journal starts empty after damage. The lines replayed before the damaged one now
        // exist only in memory, and the checkpoint at the end of load() writes them out.
        keep = 0;
    }
    reportLosses(contents, journalAside);
    if (!m_journalEnabled) {
        // Without a journal nothing is appended; what was replayed goes into the checkpoint below.
        m_journal.continueAfter(lastSeq);
        // With nothing to carry over no checkpoint is needed. Otherwise the marks below force one,
        // and finishCheckpoint then deletes the old journal file.
        if (contents.entries.isEmpty() && !contents.tornTail)
            return;
        m_dirtyTasks.insert(m_active);
        m_indexDirty = true;
        return;
    }
    QString e;
    if (!m_journal.open(keep, lastSeq, &e)) {
        // Changes are refused from here on until a checkpoint succeeds; finishCheckpoint tries to
        // open the journal again when it is not open.
        m_journalBroken = true;
        writeFailed(e);
        m_refusal = e;
    }
    // Marked even if replay skipped every line as already held, so that load() runs a checkpoint
    // and the old lines are cleared from the journal.
    if (!contents.entries.isEmpty()) {
        m_dirtyTasks.insert(m_active);
        m_indexDirty = true;
    }
}

void Store::reportLosses(const Journal::Contents& contents, const QString& journalAside)
{
    QStringList lines;
    // The last checkpoint holds every change before the journal's first line; without lines, at least
    // what the other files hold.
    qint64 checkpointSeq = contents.entries.isEmpty() ? m_indexSeq
                                                      : contents.entries.first().value(Journal::kSeqKey).toInteger() - 1;
    for (auto it = m_fileSeq.constBegin(); it != m_fileSeq.constEnd(); ++it) {
        // Tasks with a fallback are left out, as their number belongs to the older copy or is 0
        // and says nothing about the newest save.
        if (contents.entries.isEmpty() && !m_fallbacks.contains(it.key()))
            checkpointSeq = std::max(checkpointSeq, it.value());
    }
    for (auto it = m_fallbacks.constBegin(); it != m_fallbacks.constEnd(); ++it) {
        const QString name = taskRecord(it.key()).value("name").toString();
        const QString task = QStringLiteral("task \"%1\" (%2)").arg(name.isEmpty() ? it.key() : name, it.key());
        if (!it->previousUsed)
            lines << QStringLiteral("the saved copy of %1 cannot be read (%2) and there is no earlier one; "
                                    "only the changes in the journal are kept").arg(task, it->why);
        else if (it->previousSeq >= checkpointSeq)
            lines << QStringLiteral("the newest saved copy of %1 cannot be read (%2); the copy before it and the journal "
                                    "hold every change, nothing is lost").arg(task, it->why);
        else
            lines << QStringLiteral("the newest saved copy of %1 cannot be read (%2); the copy before it is used, and "
                                    "changes saved after it (changes %3 to %4) may be lost")
                         .arg(task, it->why).arg(it->previousSeq + 1).arg(checkpointSeq);
    }
    // lostLines counts the damaged line itself, so 4 lost lines read as "that change and 3 after
    // it".
    if (!contents.damage.isEmpty())
        lines << QStringLiteral("%1: %2; replay stopped there, so that change and %3 after it are lost%4")
                     .arg(QFileInfo(m_journal.path()).fileName(), contents.damage)
                     .arg(contents.lostLines - 1)
                     .arg(journalAside.isEmpty() ? QString()
                                                 : QStringLiteral(" (the file is kept as %1)").arg(QFileInfo(journalAside).fileName()));
    m_startupLosses = lines;
}

void Store::sayStartupLosses()
{
    // The exchange empties the list before the first message is added, so each loss is said once.
    for (const QString& line : std::exchange(m_startupLosses, {})) {
        report(line);
        const QJsonObject msg = addMessage(QStringLiteral("system"), QStringLiteral("启动时发现损坏：%1").arg(line), false);
        broadcast(QStringLiteral("message"), msg);
    }
}

// Returns true when the line was taken up. A line the files already hold, or one for an unknown
// task, gives false without a problem; an unknown kind gives false with one.
bool Store::replay(const QJsonObject& entry, QString* problem)
{
    const qint64 seq = entry.value(Journal::kSeqKey).toInteger();
    const QString action = entry.value("taskAction").toString();
    if (!action.isEmpty()) {
        if (seq <= m_indexSeq)
            return false;
        const QString id = action == QLatin1String("create") ? entry.value("record").toObject().value("id").toString()
                                                              : entry.value("id").toString();
        if (action == QLatin1String("create") && isSafeId(id) && !hasTask(id))
            insertTask(entry.value("record").toObject());
        else if (action == QLatin1String("switch") && hasTask(id))
            m_active = id;
        else if (action == QLatin1String("purge") && hasTask(id)) {
            removeTask(id);
            // Files of a purged task would otherwise be found by the folder scan, and the task
            // would return, the next time the index cannot be read.
            removeTaskFiles(id);
        }
        m_indexDirty = true;
        return true;
    }
    const QString task = entry.value("task").toString();
    if (!hasTask(task) || seq <= m_fileSeq.value(task))
        return false;
    QJsonObject& snap = m_snapshots[task];
    if (entry.contains("ops")) {
        const QString author = entry.value("author").toString();
        // The recorded time is used instead of the current one, so replayed operations get the
        // same time as when they were accepted.
        const QString now = entry.value("now").toString();
        // There is one timeline cache for the whole store, so it is handed over only for the
        // active task; operations on another task run without it.
        TimelineCache* cache = task == m_active ? &m_timelineCache : nullptr;
        for (const QJsonValue& op : entry.value("ops").toArray()) {
            const OpResult r = applyOperation(snap, op, author, now, cache);
            // A failed operation does not stop the rest of its line. With several failures
            // `problem` keeps the last.
            if (!r.ok)
                *problem = QStringLiteral("operation \"%1\" no longer applies: %2").arg(r.opId, r.error);
        }
    } else if (entry.contains("message")) {
        appendMessage(snap, entry.value("message").toObject(), kMaxMessages);
    } else if (entry.contains("playhead")) {
        applyPlayhead(snap, entry.value("playhead").toObject());
    } else if (entry.contains("put")) {
        applyPuts(snap, entry.value("put").toArray());
    } else {
        *problem = QStringLiteral("unknown kind of change");
        return false;
    }
    m_dirtyTasks.insert(task);
    return true;
}

// Appends one change and returns whether the caller may go ahead with it. With the journal off or
// during replay it returns true without writing. On failure it starts an episode through
// writeFailed and leaves the reason in m_refusal and, if given, in `refused`.
bool Store::journal(QJsonObject entry, bool task, QString* refused)
{
    if (!m_journalEnabled || m_replaying)
        return true;
    QString error;
    if (m_journalBroken) {
        // The reason that first broke the journal is repeated, which tells more than the general
        // text.
        error = m_refusal.isEmpty() ? QStringLiteral("the journal %1 cannot be written").arg(m_journal.path()) : m_refusal;
    } else {
        if (task)
            entry.insert("task", m_active);
        if (m_journal.append(std::move(entry), &error) != 0) {
            m_refusal.clear();
            if (m_journal.size() > kJournalCheckpointBytes && !m_persistTimer.isActive())
                m_persistTimer.start(0);
            return true;
        }
        // A part of a line that could not be cut off again would spoil the next one: nothing more is
        // appended until a checkpoint holds everything and empties the journal.
        if (m_journal.tornTail())
            m_journalBroken = true;
    }
    if (refused)
        *refused = error;
    writeFailed(error);
    // Set after the report, whose own line may have gone through.
    m_refusal = error;
    return false;
}

void Store::schedulePersist()
{
    // Not restarted by later changes, so a long burst still reaches the files.
    if (m_persistTimer.isActive())
        return;
    // Retries after a failure come first in the choice: 2 s while writing fails, otherwise 30 s
    // with the journal and 0.5 s without it.
    m_persistTimer.start(m_writeFailing ? kRetryDelayMs : m_journalEnabled ? kCheckpointDelayMs : kPersistDelayMs);
}

// Joins the snapshot and two extra members as text, without building a combined object. The
// snapshot loses its closing brace and the trailer its opening one: {"a":1} becomes {"a":1 then a
// comma then "journalSeq":120,"task":{...}}. The snapshot must not hold those two keys itself,
// which is why loadTasks removes them.
bool Store::writeTask(const QString& id, qint64 seq, QString* error)
{
    const QString path = taskPath(id);
    if (m_blockedPaths.contains(path)) {
        *error = QStringLiteral("%1 is unreadable and kept as it is").arg(path);
        return false;
    }
    // The file also names its task and the last journal line it holds.
    const QByteArray trailer = QJsonDocument(QJsonObject{{kSeqKey, seq}, {kTaskKey, taskRecord(id)}})
                                   .toJson(QJsonDocument::Compact);
    const QByteArrayView members(trailer.constData() + 1, trailer.size() - 1);
    if (id == m_active) {
        // Reuses the bytes cached for serving, so only changed parts are serialised again.
        // storedEnd() is read after this call because the call may rebuild the cache; it marks
        // where the stored members end and the served extras begin.
        const QByteArray bytes = workspaceBytes();
        const qsizetype end = m_bytes.storedEnd();
        // An end of 1 means there is only the opening brace, and a comma after it would make the
        // file invalid JSON. The size test for other tasks below does the same for "{}".
        return writeAtomically(path, {QByteArrayView(bytes.constData(), end), end > 1 ? "," : "", members}, error, true);
    }
    const QByteArray bytes = QJsonDocument(m_snapshots.value(id)).toJson(QJsonDocument::Compact);
    return writeAtomically(path, {QByteArrayView(bytes.constData(), bytes.size() - 1), bytes.size() > 2 ? "," : "", members},
                           error, true);
}

bool Store::writeIndex(qint64 seq, QString* error)
{
    if (m_blockedPaths.contains(indexPath())) {
        *error = QStringLiteral("%1 is unreadable and kept as it is").arg(indexPath());
        return false;
    }
    QJsonArray tasks;
    for (const QJsonObject& t : m_tasks)
        tasks.append(t);
    const QJsonObject index{{"version", 1}, {"active", m_active}, {"tasks", tasks}, {kSeqKey, seq}};
    // No previous copy is kept, since loadTasks can rebuild the list from the task files.
    return writeAtomically(indexPath(), {QJsonDocument(index).toJson(QJsonDocument::Indented)}, error);
}

// Writes the dirty files, then empties the journal only if every write succeeded. Whatever failed
// stays dirty for the retry, and the journal keeps its lines. A stop between the two steps does no
// harm, as the stamped numbers make replay skip what the files hold.
bool Store::persistNow(QString* error)
{
    m_persistTimer.stop();
    const qint64 seq = m_journal.lastSeq();
    QString firstError;
    // A copy, because the loop removes ids from the set it would otherwise be walking.
    const QSet<QString> dirty = m_dirtyTasks;
    for (const QString& id : dirty) {
        QString e;
        // A dirty id without a snapshot has nothing to write and is just cleared.
        if (!m_snapshots.contains(id) || writeTask(id, seq, &e))
            m_dirtyTasks.remove(id);
        else if (firstError.isEmpty())
            firstError = e;
    }
    if (m_indexDirty) {
        QString e;
        if (writeIndex(seq, &e))
            m_indexDirty = false;
        else if (firstError.isEmpty())
            firstError = e;
    }
    if (firstError.isEmpty())
        finishCheckpoint();
    // The files are complete, but changes would still be refused, so this counts as a failure and
    // the timer tries again.
    if (firstError.isEmpty() && m_journalBroken)
        firstError = QStringLiteral("the journal %1 cannot be emptied").arg(m_journal.path());
    if (!firstError.isEmpty()) {
        writeFailed(firstError);
        if (error)
            *error = firstError;
        return false;
    }
    writeRecovered();
    return true;
}

void Store::finishCheckpoint()
{
    // Every line is in the files now; a journal that could not be emptied still only holds lines
    // the files already have, which replay skips by their numbers.
    if (!m_journalEnabled) {
        QFile::remove(journalPath());
        return;
    }
    QString e;
    // A journal that never opened, for example because load() failed to open it, gets its next
    // chance here and starts empty, with numbering going on after the last line.
    const bool emptied = m_journal.isOpen() ? m_journal.truncate(&e) : m_journal.open(0, m_journal.lastSeq(), &e);
    if (emptied)
        m_journalBroken = false;
    else
        report(e);
}

// Starts a retry and limits the noise: the same reason again is silent, a new reason within an
// episode goes to stderr only, and the first one also goes into the conversation.
void Store::writeFailed(const QString& reason)
{
    if (!m_persistTimer.isActive())
        m_persistTimer.start(kRetryDelayMs);
    if (m_writeFailing && reason == m_lastWriteError)
        return;
    report(reason);
    m_lastWriteError = reason;
    if (m_writeFailing)
        return;
    // Set before the message is added, so a further failure raised by adding it returns above
    // instead of adding another message.
    m_writeFailing = true;
    // One message per episode: the conversation is where a person and the agents both look.
    const QJsonObject msg = addMessage(QStringLiteral("system"), QStringLiteral("保存失败：%1").arg(reason), false);
    broadcast(QStringLiteral("message"), msg);
}

// Ends the episode, so the next failure is announced in the conversation again.
void Store::writeRecovered()
{
    if (!m_writeFailing)
        return;
    m_writeFailing = false;
    m_lastWriteError.clear();
    report(QStringLiteral("saving works again; everything is written"));
}

QStringList Store::unsavedReport() const
{
    QStringList lines;
    // The journal can vouch for unsaved changes only if it is in use, open and not broken;
    // otherwise the lines say the changes are lost.
    const bool journalHolds = m_journalEnabled && !m_journalBroken && m_journal.isOpen();
    for (const QString& id : m_dirtyTasks) {
        const QString name = taskRecord(id).value("name").toString();
        lines << (journalHolds
                      ? QStringLiteral("not saved: task \"%1\" (%2); its changes are kept in %3 and replayed at the next start")
                            .arg(name, id, m_journal.path())
                      : QStringLiteral("not saved: task \"%1\" (%2); its changes since the last save are lost").arg(name, id));
    }
    if (m_indexDirty)
        lines << (journalHolds ? QStringLiteral("not saved: the task list; kept in %1").arg(m_journal.path())
                               : QStringLiteral("not saved: the task list (tasks created, switched or purged since the last save)"));
    return lines;
}

}  // namespace zelkor::server
