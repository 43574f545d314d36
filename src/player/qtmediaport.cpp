#include "player/qtmediaport.h"

#include "player/mediaworker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QVideoSink>

namespace zelkor {

namespace {

// Threads of destroyed ports, still letting go of their players.
QMutex g_retiredMutex;
QList<QThread *> g_retired;

void waitAtExit()
{
    QtMediaPort::waitForRetired(5000);
}

} // namespace

QtMediaPort::QtMediaPort(QObject *parent)
    : MediaPort(parent), m_wanted(std::make_shared<MediaWanted>())
{
    static const bool exitHook = [] {
        qAddPostRoutine(waitAtExit);
        return true;
    }();
    Q_UNUSED(exitHook);
    // The player has this long to show that it plays backward when asked to.
    m_probeTimer = new QTimer(this);
    m_probeTimer->setSingleShot(true);
    m_probeTimer->setInterval(800);
    connect(m_probeTimer, &QTimer::timeout, this, &QtMediaPort::refuseBackward);
}

void QtMediaPort::start()
{
    // The first picture sink maps the media stack's libraries, tens of megabytes of them; a
    // port that is never given media never makes one.
    m_sink = new QVideoSink;  // no parent: it outlives this port until the player is gone
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &QtMediaPort::onFrame);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("media"));
    m_worker = new MediaWorker(m_wanted, m_sink);
    m_worker->moveToThread(m_thread);
    connect(m_worker, &MediaWorker::stateChanged, this, &QtMediaPort::onWorkerState);
    connect(m_worker, &MediaWorker::errorRaised, this, [this](quint64 load, const QString &error) {
        if (load == m_load)
            emit errorRaised(load, error);
    });
    connect(m_worker, &MediaWorker::positionChanged, this, [this](quint64 load, qint64 ms) {
        if (load == m_load)
            m_positionMs = ms;
    });
    connect(m_worker, &MediaWorker::playingChanged, this, [this](quint64 load, bool playing) {
        if (load == m_load)
            m_playing = playing;
    });
    m_thread->start();
}

QtMediaPort::~QtMediaPort()
{
    if (!m_worker)
        return;
    disconnect(m_sink, nullptr, this, nullptr);
    // Deleted as the thread finishes, after anything already queued for it.
    m_worker->deleteLater();
    QThread *thread = m_thread;
    {
        QMutexLocker lock(&g_retiredMutex);
        g_retired.append(thread);
    }
    QObject::connect(thread, &QThread::finished, thread, [thread] {
        QMutexLocker lock(&g_retiredMutex);
        g_retired.removeOne(thread);
    }, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->quit();
}

bool QtMediaPort::waitForRetired(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QThread *thread = nullptr;
        {
            QMutexLocker lock(&g_retiredMutex);
            if (g_retired.isEmpty())
                return true;
            thread = g_retired.first();
        }
        if (!thread->wait(deadline))
            return false;
        QMutexLocker lock(&g_retiredMutex);
        g_retired.removeOne(thread);
    }
}

void QtMediaPort::post()
{
    if (!m_worker) {
        // Until it is first given media there is no player to tell.
        if (m_wanted->url.isEmpty())
            return;
        start();
    }
    // At most one sync waits for the player's thread; it takes whatever is wanted by then.
    if (m_wanted->posted)
        return;
    m_wanted->posted = true;
    QMetaObject::invokeMethod(m_worker, &MediaWorker::sync, Qt::QueuedConnection);
}

void QtMediaPort::open(quint64 load, const QUrl &url)
{
    stopProbe();
    m_load = load;
    m_url = url;
    m_state = url.isEmpty() ? MediaState::Empty : MediaState::Loading;
    m_positionMs = 0;
    m_playing = false;
    m_acceptFrames = false;
    m_lastFrame = QVideoFrame();
    QMutexLocker lock(&m_wanted->mutex);
    m_wanted->load = load;
    m_wanted->url = url;
    m_wanted->seekMs = -1;
    m_wanted->playing = false;
    if (!m_worker && url.isEmpty()) {
        // Nothing to let go of: the report the player would give, given as it would, later.
        QMetaObject::invokeMethod(
            this, [this, load] { onWorkerState(load, MediaState::Empty, false); }, Qt::QueuedConnection);
        return;
    }
    post();
}

void QtMediaPort::seek(qint64 ms)
{
    m_positionMs = ms;
    QMutexLocker lock(&m_wanted->mutex);
    m_wanted->seekMs = ms;
    ++m_wanted->seekSerial;
    post();
}

void QtMediaPort::play(double rate)
{
    {
        QMutexLocker lock(&m_wanted->mutex);
        if (m_wanted->playing && m_wanted->rate == rate)
            return;
        m_wanted->playing = true;
        m_wanted->rate = rate;
        post();
    }
    stopProbe();
    // Whether a player plays backward is told by what it shows, not by which one it is.
    if (rate < 0) {
        m_probing = true;
        m_probeTimer->start();
    }
}

void QtMediaPort::pause()
{
    stopProbe();
    QMutexLocker lock(&m_wanted->mutex);
    if (!m_wanted->playing)
        return;
    m_wanted->playing = false;
    post();
}

void QtMediaPort::onWorkerState(quint64 load, MediaState state, bool seekable)
{
    if (load != m_load)
        return;
    m_state = state;
    // The player reports on a load first once it has let go of the media before; pictures
    // queued here after that report are of this load (the preroll picture among them).
    if (state != MediaState::Empty && state != MediaState::Invalid)
        m_acceptFrames = true;
    emit stateChanged(load, state, seekable);
}

void QtMediaPort::onFrame(const QVideoFrame &frame)
{
    // Pictures of the media before this load are not shown.
    if (!m_acceptFrames || !frame.isValid())
        return;
    m_lastFrame = frame;
    if (m_probing && frame.startTime() >= 0) {
        if (m_probeLastUs >= 0) {
            if (frame.startTime() < m_probeLastUs)
                ++m_framesBack;
            else if (frame.startTime() > m_probeLastUs)
                ++m_framesOn;
        }
        m_probeLastUs = frame.startTime();
        if (m_framesBack >= 2)
            stopProbe();
        else if (m_framesOn >= 2)
            refuseBackward();
    }
    emit frameArrived(frame);
}

void QtMediaPort::stopProbe()
{
    m_probing = false;
    m_framesBack = 0;
    m_framesOn = 0;
    m_probeLastUs = -1;
    if (m_probeTimer)
        m_probeTimer->stop();
}

void QtMediaPort::refuseBackward()
{
    if (!m_probing)
        return;
    stopProbe();
    emit backwardRefused(m_load);
}

} // namespace zelkor
