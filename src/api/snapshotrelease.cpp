/*
 * Wraps a snapshot in a second owner whose deleter passes the original reference to a pool thread.
 */
#include "api/snapshotrelease.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace zelkor {

WorkspacePtr releasedOffThread(WorkspacePtr ws)
{
    if (!ws)
        return ws;
    // Taken first, because the capture below moves ws out and leaves it null.
    const WorkspaceDto *raw = ws.get();
    return WorkspacePtr(raw, [inner = std::move(ws)](const WorkspaceDto *) mutable {
        QThreadPool *pool = QCoreApplication::instance() ? QThreadPool::globalInstance() : nullptr;
        if (!pool) {
            inner.reset();
            return;
        }
        pool->start([last = std::move(inner)]() mutable { last.reset(); });
    });
}

} // namespace zelkor
