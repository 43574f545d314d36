#include "media/jobqueue.h"

#include <QPointer>
#include <QTimer>
#include <memory>

namespace zelkor {

JobQueue::JobQueue(int limit, QObject* parent) : QObject(parent), m_limit(limit) {}

bool JobQueue::enqueue(Job job)
{
    if (pending() >= m_limit)
        return false;
    m_waiting.append(std::move(job));
    if (!m_running)
        QTimer::singleShot(0, this, &JobQueue::startNext);
    return true;
}

void JobQueue::startNext()
{
    if (m_running)
        return;
    if (m_waiting.isEmpty()) {
        emit idle();
        return;
    }
    m_running = true;
    const quint64 generation = ++m_generation;
    Job job = m_waiting.takeFirst();
    QPointer<JobQueue> self(this);
    auto called = std::make_shared<bool>(false);
    job([self, called, generation] {
        if (*called || !self || self->m_generation != generation)
            return;
        *called = true;
        self->m_running = false;
        // Next job on a fresh turn of the loop, so a job finishing inside its own start does not recurse.
        QTimer::singleShot(0, self.data(), &JobQueue::startNext);
    });
}

}  // namespace zelkor
