#include "api/snapshotrelease.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace zelkor;

class TestSnapshotRelease : public QObject {
    Q_OBJECT
private slots:
    void lastReferenceIsFreedOnAPoolThread();
    void nullStaysNull();
};

void TestSnapshotRelease::lastReferenceIsFreedOnAPoolThread()
{
    auto inner = std::make_shared<const WorkspaceDto>(WorkspaceDto{});
    const std::weak_ptr<const WorkspaceDto> watch = inner;
    WorkspacePtr shared = releasedOffThread(std::move(inner));
    WorkspacePtr view = shared;
    QCOMPARE(view.get(), watch.lock().get());

    // Every pool thread waits on the gate, so nothing can free the snapshot until it opens.
    QThreadPool *pool = QThreadPool::globalInstance();
    // Shared by the tasks: a woken thread may still be inside acquire() when this test returns.
    const auto gate = std::make_shared<QSemaphore>();
    const auto started = std::make_shared<QSemaphore>();
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        pool->start([gate, started] {
            started->release();
            gate->acquire();
        });
    }
    started->acquire(threads);

    shared.reset();
    view.reset();
    QVERIFY2(!watch.expired(), "dropping the last reference must not free the snapshot on this thread");
    gate->release(threads);
    QTRY_VERIFY(watch.expired());
}

void TestSnapshotRelease::nullStaysNull()
{
    QVERIFY(!releasedOffThread(nullptr));
}

QTEST_GUILESS_MAIN(TestSnapshotRelease)
#include "tst_snapshotrelease.moc"
