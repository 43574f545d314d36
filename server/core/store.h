#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include "core/journal.h"
#include "core/jsonbytes.h"
#include "core/opsengine.h"
#include "core/timelinedata.h"

namespace zelkor::server {

// The workspace on disk: one snapshot per task plus a small task index, all under <ws>/.zelkor/.
// The snapshots in memory are the single source of truth. Every accepted change is appended to a
// journal before it is answered; the snapshot files are checkpoints, written atomically half a
// minute after changes (or when the journal grows large, or on request), after which the journal
// is emptied. At start the journal is replayed over the snapshot files.
class Store : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxMessages = 5000;
    // Without a journal the files are all there is, so they follow closely.
    static constexpr int kPersistDelayMs = 500;
    // With the journal a checkpoint is only there to keep replay short; writing a large workspace
    // holds the event loop for a moment, so it is not done often.
    static constexpr int kCheckpointDelayMs = 30000;
    static constexpr int kRetryDelayMs = 2000;
    static constexpr qint64 kJournalCheckpointBytes = 64ll * 1024 * 1024;

    explicit Store(const QString& wsRoot, QObject* parent = nullptr);

    // Without the journal, changes reach the disk only with the next checkpoint (for measurements).
    void setJournalEnabled(bool enabled) { m_journalEnabled = enabled; }
    bool journalEnabled() const { return m_journalEnabled; }

    // Creates folders, reads the index and every task, replays the journal; unreadable files are moved aside.
    bool load(QString* error);

    QString wsRoot() const { return m_wsRoot; }
    QString storeDir() const;
    QString cacheDir() const;

    // The active task's snapshot; callers that change it call markChanged().
    QJsonObject& snapshot();
    const QJsonObject& snapshot() const;
    QString activeTaskId() const { return m_active; }
    QJsonObject activeTask() const;
    QList<QJsonObject> tasks() const { return m_tasks; }

    // The served snapshot: the active task's data followed by "task", "tasks", "instance" and "ui".
    // Only the parts changed since the last call are serialised again.
    QByteArray workspaceBytes();
    QJsonObject workspaceJson();
    // The members that are served but not stored with the task.
    QJsonObject servedExtras() const;
    void setInstance(const QJsonObject& instance) { m_instance = instance; }
    void setHeadless(bool headless) { m_headless = headless; }
    // A window's ping; `windowToken` is the token its event stream will carry.
    void notePing(const QString& windowToken = QString());
    bool uiOnline() const;
    // The stream request of the window that pings: it is never shut out by other streams.
    bool isWindow(const QString& token) const { return !token.isEmpty() && token == m_windowToken && uiOnline(); }

    // A change that clients should see: one coalesced "workspace" event and a persist follow.
    void markChanged();
    // A change that is kept but not streamed as a snapshot (the playhead, so scrubbing is never undone).
    void markChangedQuietly();
    // Streams a named event with a JSON object to every client.
    void broadcast(const QString& name, const QJsonObject& data);
    // Writes a checkpoint of everything not yet in the files; a failure is reported once per episode
    // in the conversation and retried.
    bool persistNow(QString* error = nullptr);
    // What a failed final checkpoint leaves unsaved, one line per task, and where it can still be found.
    QStringList unsavedReport() const;
    bool writeFailing() const { return m_writeFailing; }

    // Applies one request's operations in order, journals the accepted ones and marks the change.
    // When the journal cannot take them nothing is applied, every result is refused and `refused`
    // holds the reason.
    QList<OpResult> applyOps(const QString& author, const QJsonArray& operations, QString* refused = nullptr);

    // Every change below is journaled before it is answered. One that cannot be (a full disk, a file
    // size limit) is not made: the call returns an empty id, an empty object or false, and refusal()
    // says why. The first refusal of an episode is also said in the conversation.
    QString refusal() const { return m_refusal; }

    // Media and timelines, for the code that imports and analyses media.
    QJsonObject media(const QString& id) const;
    QString addMedia(QJsonObject asset);
    bool setMediaFields(const QString& id, const QJsonObject& fields);
    QJsonObject timeline(const QString& id) const;
    QString addTimeline(QJsonObject timeline);
    bool setAsr(const QString& timelineId, const QJsonObject& asr);
    bool setRender(const QString& renderId, const QJsonObject& record);

    QJsonObject addMessage(const QString& author, const QString& text);
    bool setPlayhead(const QString& timelineId, qint64 ticks);

    QString createTask(const QString& name, const QString& description);
    bool switchTask(const QString& id);
    bool purgeTask(const QString& id);
    bool hasTask(const QString& id) const;

    TimelineCache& timelineCache() { return m_timelineCache; }

    static QJsonObject emptySnapshot(const QString& name);
    static QString nowText();

signals:
    void workspaceChanged();
    void eventRequested(const QString& name, const QJsonObject& data);

private:
    QString indexPath() const;
    QString taskPath(const QString& id) const;
    QString journalPath() const;
    QString uniqueId(const QString& prefix, const QJsonObject& taken) const;
    QJsonObject readFileOrMoveAside(const QString& path, bool* ok, QString* why = nullptr);
    // Returns where the file went, or an empty text when it could not be moved.
    QString moveAside(const QString& path, const QString& why);
    void reportLosses(const Journal::Contents& contents, const QString& journalAside);
    // In the conversation of the active task, where a person and the agents both look.
    void sayStartupLosses();
    void loadTasks(const QJsonObject& index, bool indexOk);
    void loadJournal();
    bool replay(const QJsonObject& entry, QString* problem);
    void schedulePersist();
    bool writeTask(const QString& id, qint64 seq, QString* error);
    bool writeIndex(qint64 seq, QString* error);
    void finishCheckpoint();
    QString newTaskId() const;
    QJsonObject makeTask(const QString& name, const QString& description) const;
    QJsonObject taskRecord(const QString& id) const;
    void insertTask(const QJsonObject& record);
    void removeTask(const QString& id);
    void removeTaskFiles(const QString& id);
    // Records a change of the active task (or of the task list when `task` is false) in the journal;
    // false when the line could not be written.
    bool journal(QJsonObject entry, bool task = true, QString* refused = nullptr);
    bool put(const QJsonArray& puts);
    // `durable` false: shown even when the journal cannot take it (the store's own reports).
    QJsonObject addMessage(const QString& author, const QString& text, bool durable);
    void writeFailed(const QString& reason);
    void writeRecovered();

    QString m_wsRoot;
    QList<QJsonObject> m_tasks;
    QHash<QString, QJsonObject> m_snapshots;
    QString m_active;
    QSet<QString> m_dirtyTasks;
    bool m_indexDirty = false;
    QSet<QString> m_blockedPaths;  // files that could not be moved aside are never overwritten
    QTimer m_persistTimer;
    QJsonObject m_instance;
    bool m_headless = false;
    QElapsedTimer m_lastPing;
    QString m_windowToken;
    JsonBytesCache m_bytes;
    QString m_bytesTask;
    TimelineCache m_timelineCache;

    Journal m_journal;
    bool m_journalEnabled = true;
    bool m_journalBroken = false;  // a line failed: nothing more is appended until a checkpoint holds it all
    bool m_replaying = false;
    qint64 m_indexSeq = 0;              // the last journal line the index file holds
    QHash<QString, qint64> m_fileSeq;   // the same for each task file
    // Tasks whose newest file could not be read at start: why, and the older copy used instead.
    struct Fallback {
        QString why;
        qint64 previousSeq = 0;
        bool previousUsed = false;
    };
    QHash<QString, Fallback> m_fallbacks;
    QStringList m_startupLosses;
    bool m_writeFailing = false;
    QString m_lastWriteError;
    QString m_refusal;
};

}  // namespace zelkor::server
