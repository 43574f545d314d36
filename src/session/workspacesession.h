#pragma once

#include "model/workspace.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

namespace zelkor {

// The one owner of the snapshot the client shows. Snapshots are immutable and shared: views
// keep the one they were handed for as long as they need it. Streamed snapshots wait as the
// pending snapshot and are applied by a single-shot timer, so a burst becomes one apply with
// the newest; while the hold predicate (a running canvas drag) is true, the apply is put off
// and checked again. Also holds the current view: one timeline, one group, or nothing.
class WorkspaceSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kApplyDelayMs = 50;
    static constexpr int kHoldRecheckMs = 80;

    explicit WorkspaceSession(QObject *parent = nullptr);

    // The snapshot shown; null before the first one.
    WorkspacePtr current() const { return m_current; }
    // The pending snapshot when one waits, otherwise the current one.
    WorkspacePtr newest() const { return m_pending ? m_pending : m_current; }
    bool hasPending() const { return bool(m_pending); }

    // Makes ws current at once, without the timer (the first snapshot of a connection), and
    // emits workspaceApplied. A pending snapshot stays pending.
    void setCurrent(WorkspacePtr ws);
    // A streamed snapshot: replaces any pending one; the timer is started unless it runs.
    void offerStreamed(WorkspacePtr ws);
    // After an edit was posted: a waiting snapshot is applied on the next event-loop turn
    // unless the hold predicate is true. The timer keeps the 0 ms interval for later bursts.
    void applySoon();
    // Holds streamed snapshots back while it returns true; empty means never.
    void setHoldPredicate(std::function<bool()> hold);
    // The interval the timer starts with next (50 ms, or the 80 ms / 0 ms set last).
    int applyIntervalMs() const;
    bool isApplyScheduled() const;

    QString currentTimelineId() const { return m_timelineId; }
    QString currentGroupId() const { return m_groupId; }
    // Each clears the other id. Views are rebuilt by whoever switches the view, not by
    // viewChanged.
    void setTimelineView(const QString &timelineId);
    void setGroupView(const QString &groupId);
    // Task switch: neither a timeline nor a group is viewed until chosen again. Snapshots are
    // kept: the new task's snapshot replaces them when it arrives.
    void resetView();

signals:
    // ws became current (null never); every view is rebuilt from it.
    void workspaceApplied(zelkor::WorkspacePtr ws);
    // A streamed snapshot arrived and waits to be applied: it is the newest known from now on.
    void snapshotOffered(zelkor::WorkspacePtr ws);
    void viewChanged(QString timelineId, QString groupId);

private:
    void ensureTimer();
    void applyCheck();
    void setView(const QString &timelineId, const QString &groupId);

    WorkspacePtr m_current;
    WorkspacePtr m_pending;
    QTimer *m_applyTimer = nullptr;  // created with the first streamed snapshot
    std::function<bool()> m_hold;
    QString m_timelineId;
    QString m_groupId;
};

} // namespace zelkor
