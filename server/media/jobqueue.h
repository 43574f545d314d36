#pragma once

#include <QList>
#include <QObject>
#include <functional>

namespace zelkor {

// Runs jobs one at a time, in the order they were queued. A job starts its asynchronous
// work and calls `done` once when it has finished; nothing here blocks the event loop.
class JobQueue : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Job = std::function<void(Done done)>;

    explicit JobQueue(int limit, QObject* parent = nullptr);

    bool enqueue(Job job);  // false when the queue is full
    int pending() const { return int(m_waiting.size()) + (m_running ? 1 : 0); }

signals:
    void idle();

private:
    void startNext();

    QList<Job> m_waiting;
    int m_limit;
    bool m_running = false;
    quint64 m_generation = 0;
};

}  // namespace zelkor
