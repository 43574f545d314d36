/*
 * Publishes workspace snapshots to the views in one of two ways: setCurrent does it at once, while
 * offerStreamed parks the snapshot and lets a timer publish it through applyCheck. applySoon
 * shortens that wait to the next event-loop turn. Both entrances drop a null snapshot, so it never
 * displaces the one being shown or waiting.
 */
#include "session/workspacesession.h"

#include <QTimer>

namespace zelkor {

WorkspaceSession::WorkspaceSession(QObject *parent)
    : QObject(parent)
{
}

void WorkspaceSession::setCurrent(WorkspacePtr ws)
{
    if (!ws)
        return;
    m_current = std::move(ws);
    emit workspaceApplied(m_current);
}

void WorkspaceSession::offerStreamed(WorkspacePtr ws)
{
    if (!ws)
        return;
    m_pending = std::move(ws);
    emit snapshotOffered(m_pending);
    ensureTimer();
    // Only the first snapshot of a burst starts the timer; later ones replace the pending one.
    if (!m_applyTimer->isActive())
        m_applyTimer->start();
}

void WorkspaceSession::applySoon()
{
    // Returning while held loses nothing: the timer started by offerStreamed still runs, and
    // applyCheck looks again.
    if (!m_pending || (m_hold && m_hold()))
        return;
    ensureTimer();
    m_applyTimer->start(0);
}

void WorkspaceSession::setHoldPredicate(std::function<bool()> hold)
{
    m_hold = std::move(hold);
}

int WorkspaceSession::applyIntervalMs() const
{
    return m_applyTimer ? m_applyTimer->interval() : kApplyDelayMs;
}

bool WorkspaceSession::isApplyScheduled() const
{
    return m_applyTimer && m_applyTimer->isActive();
}

void WorkspaceSession::ensureTimer()
{
    if (m_applyTimer)
        return;
    m_applyTimer = new QTimer(this);
    // Single-shot, so applyCheck itself has to restart it for as long as the hold lasts.
    m_applyTimer->setSingleShot(true);
    m_applyTimer->setInterval(kApplyDelayMs);
    connect(m_applyTimer, &QTimer::timeout, this, &WorkspaceSession::applyCheck);
}

void WorkspaceSession::applyCheck()
{
    if (!m_pending)
        return;
    // Replacing the rows under a running drag would pull the clips from under the pointer.
    if (m_hold && m_hold()) {
        m_applyTimer->start(kHoldRecheckMs);
        return;
    }
    m_current = std::move(m_pending);
    // Emptied before the signal, so slots see hasPending() false and a snapshot offered from a
    // slot is not wiped afterwards.
    m_pending.reset();
    emit workspaceApplied(m_current);
}

void WorkspaceSession::setTimelineView(const QString &timelineId)
{
    setView(timelineId, QString());
}

void WorkspaceSession::setGroupView(const QString &groupId)
{
    setView(QString(), groupId);
}

void WorkspaceSession::resetView()
{
    setView(QString(), QString());
}

void WorkspaceSession::setView(const QString &timelineId, const QString &groupId)
{
    m_timelineId = timelineId;
    m_groupId = groupId;
    emit viewChanged(m_timelineId, m_groupId);
}

} // namespace zelkor
