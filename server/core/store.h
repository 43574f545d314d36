#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include "core/timelinedata.h"

namespace zelkor::server {

// The workspace on disk: one snapshot per task plus a small task index, all under <ws>/.zelkor/.
// The snapshots in memory are the single source of truth; files follow them, written atomically
// at most every 500 ms while changes keep coming, and at once on request.
class Store : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxMessages = 5000;
    static constexpr int kPersistDelayMs = 500;

    explicit Store(const QString& wsRoot, QObject* parent = nullptr);

    // Creates folders, reads the index and every task; unreadable files are moved aside.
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

    // The served snapshot: the active task's data with "task", "tasks", "instance" and "ui".
    QByteArray workspaceBytes();
    QJsonObject workspaceJson();
    // The active task's snapshot as stored, serialised once per change.
    QByteArray snapshotBytes();
    void setInstance(const QJsonObject& instance);
    void setHeadless(bool headless) { m_headless = headless; m_cache.clear(); }
    void notePing();
    bool uiOnline() const;

    // A change that clients should see: one coalesced "workspace" event and a persist follow.
    void markChanged();
    // A change that is kept but not streamed as a snapshot (the playhead, so scrubbing is never undone).
    void markChangedQuietly();
    // Streams a named event with a JSON object to every client.
    void broadcast(const QString& name, const QJsonObject& data);
    bool persistNow(QString* error = nullptr);

    // Media and timelines, for the code that imports and analyses media.
    QJsonObject media(const QString& id) const;
    QString addMedia(QJsonObject asset);
    bool setMediaFields(const QString& id, const QJsonObject& fields);
    QJsonObject timeline(const QString& id) const;
    QString addTimeline(QJsonObject timeline);
    void setAsr(const QString& timelineId, const QJsonObject& asr);

    QJsonObject addMessage(const QString& author, const QString& text);
    void setPlayhead(const QString& timelineId, qint64 ticks);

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
    QJsonObject servedExtras() const;
    QString indexPath() const;
    QString taskPath(const QString& id) const;
    QString uniqueId(const QString& prefix, const QJsonObject& taken) const;
    QJsonObject readFileOrMoveAside(const QString& path, bool* ok);
    void moveAside(const QString& path, const QString& why);
    void schedulePersist();
    QString newTaskId() const;
    QJsonObject makeTask(const QString& name, const QString& description) const;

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
    QByteArray m_cache;
    bool m_cacheOnline = false;
    QByteArray m_snapshotBytes;
    TimelineCache m_timelineCache;
};

}  // namespace zelkor::server
