/*
 * Judges the link by the time since the newest answer and whether a failure followed it.
 */
#include "controller/linkwatch.h"

namespace zelkor {

void LinkWatch::start(qint64 nowMs)
{
    m_lastAnswerMs = nowMs;
    m_failing = false;
    m_lastError.clear();
}

void LinkWatch::answered(qint64 nowMs)
{
    // An answer reported late with an older time must not move the clock back.
    m_lastAnswerMs = qMax(m_lastAnswerMs, nowMs);
    m_failing = false;
}

void LinkWatch::failed(qint64 nowMs, const QString &error)
{
    Q_UNUSED(nowMs);
    m_failing = true;
    m_lastError = error;
}

bool LinkWatch::lost(qint64 nowMs) const
{
    const qint64 silent = nowMs - m_lastAnswerMs;
    return (m_failing && silent > m_limitMs) || silent > 3 * qint64(m_limitMs);
}

} // namespace zelkor
