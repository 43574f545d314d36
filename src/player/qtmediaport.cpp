#include "player/qtmediaport.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaPlayer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QVideoSink>

namespace zelkor {

// What the port wants of its player; written on the port's thread, taken by the player's.
struct MediaWanted {
    QMutex mutex;
    quint64 load = 0;
    QUrl url;
    qint64 seekMs = -1;
    quint64 seekSerial = 0;
    bool playing = false;
    double rate = 1;
    bool posted = false;  // a sync is on its way to the player's thread
};

namespace {

MediaState stateOf(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::NoMedia: return MediaState::Empty;
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::StalledMedia: return MediaState::Loading;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia: return MediaState::Loaded;
    case QMediaPlayer::EndOfMedia: return MediaState::Ended;
    case QMediaPlayer::InvalidMedia: return MediaState::Invalid;
    }
    return MediaState::Empty;
}

// Threads of destroyed ports, still letting go of their players.
QMutex g_retiredMutex;
QList<QThread *> g_retired;

void waitAtExit()
{
    QtMediaPort::waitForRetired(5000);
}

} // namespace

class MediaWorker : public QObject {
    Q_OBJECT
public:
    MediaWorker(std::shared_ptr<MediaWanted> wanted, QVideoSink *sink)
        : m_wanted(std::move(wanted)), m_sink(sink)
    {
    }
    ~MediaWorker() override
    {
        // The player first (this may wait on its pipeline; it waits here), the picture sink
        // it drew into after it, on the sink's own thread.
        delete m_player;
        m_player = nullptr;
        if (m_sink)
            m_sink->deleteLater();
    }

    void sync()
    {
        MediaWanted w;
        {
            QMutexLocker lock(&m_wanted->mutex);
            w.load = m_wanted->load;
            w.url = m_wanted->url;
            w.seekMs = m_wanted->seekMs;
            w.seekSerial = m_wanted->seekSerial;
            w.playing = m_wanted->playing;
            w.rate = m_wanted->rate;
            m_wanted->posted = false;
        }
        if (!m_player)
            create();
        // One load may be opened empty first and then with its media (once its URL is known).
        const bool fresh = w.load != m_load || w.url != m_url;
        if (fresh) {
            m_load = w.load;
            m_url = w.url;
            m_newErrors.clear();
            m_inSetSource = true;
            m_newBegun = false;
            // The same URL again is a reopen; the player ignores a source it already has.
            if (!w.url.isEmpty() && m_player->source() == w.url)
                m_player->setSource(QUrl());
            m_player->setSource(w.url);
            m_inSetSource = false;
            m_lastState = stateOf(m_player->mediaStatus());
            m_lastSeekable = m_player->isSeekable();
            for (const QString &error : std::as_const(m_newErrors))
                emit errorRaised(m_load, error);
            m_newErrors.clear();
            emit stateChanged(m_load, m_lastState, m_lastSeekable);
            m_playing = false;
            m_seekSerial = w.seekSerial;
        }
        if (w.url.isEmpty())
            return;
        if (w.seekSerial != m_seekSerial) {
            m_seekSerial = w.seekSerial;
            if (w.seekMs >= 0)
                m_player->setPosition(w.seekMs);
        }
        if (w.rate != m_rate) {
            m_rate = w.rate;
            m_player->setPlaybackRate(w.rate);
        }
        if (fresh || w.playing != m_playing) {
            m_playing = w.playing;
            if (w.playing)
                m_player->play();
            else
                m_player->pause();
        }
    }

signals:
    void stateChanged(quint64 load, zelkor::MediaState state, bool seekable);
    void errorRaised(quint64 load, const QString &error);
    void positionChanged(quint64 load, qint64 ms);
    void playingChanged(quint64 load, bool playing);

private:
    void create()
    {
        m_player = new QMediaPlayer(this);
        m_audio = new QAudioOutput(m_player);
        m_player->setAudioOutput(m_audio);
        m_player->setVideoSink(m_sink);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (m_inSetSource) {
                // What the player says while it lets go of the old media is about that media,
                // up to the moment it starts on the new one.
                if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia)
                    m_newBegun = true;
                return;
            }
            if (status == QMediaPlayer::InvalidMedia) {
                // Some players tell a failed load only this way, without an error of its own.
                const QString error = m_player->errorString();
                emit errorRaised(m_load, error.isEmpty() ? QStringLiteral("InvalidMedia") : error);
            }
            report();
        });
        connect(m_player, &QMediaPlayer::seekableChanged, this, [this] {
            if (!m_inSetSource)
                report();
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error error, const QString &text) {
                    if (error == QMediaPlayer::NoError)
                        return;
                    if (m_inSetSource) {
                        if (m_newBegun)
                            m_newErrors.append(text);
                        return;
                    }
                    emit errorRaised(m_load, text);
                });
        connect(m_player, &QMediaPlayer::positionChanged, this,
                [this](qint64 ms) { emit positionChanged(m_load, ms); });
        connect(m_player, &QMediaPlayer::playbackStateChanged, this,
                [this](QMediaPlayer::PlaybackState state) {
                    emit playingChanged(m_load, state == QMediaPlayer::PlayingState);
                });
    }

    void report()
    {
        const MediaState state = stateOf(m_player->mediaStatus());
        const bool seekable = m_player->isSeekable();
        if (state == m_lastState && seekable == m_lastSeekable)
            return;
        m_lastState = state;
        m_lastSeekable = seekable;
        emit stateChanged(m_load, state, seekable);
    }

    std::shared_ptr<MediaWanted> m_wanted;
    QVideoSink *m_sink;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    quint64 m_load = 0;
    QUrl m_url;
    quint64 m_seekSerial = 0;
    double m_rate = 1;
    bool m_playing = false;
    bool m_inSetSource = false;
    bool m_newBegun = false;
    QStringList m_newErrors;
    MediaState m_lastState = MediaState::Empty;
    bool m_lastSeekable = false;
};

QtMediaPort::QtMediaPort(QObject *parent)
    : MediaPort(parent), m_wanted(std::make_shared<MediaWanted>())
{
    static const bool exitHook = [] {
        qAddPostRoutine(waitAtExit);
        return true;
    }();
    Q_UNUSED(exitHook);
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
    // At most one sync waits for the player's thread; it takes whatever is wanted by then.
    if (m_wanted->posted)
        return;
    m_wanted->posted = true;
    QMetaObject::invokeMethod(m_worker, &MediaWorker::sync, Qt::QueuedConnection);
}

void QtMediaPort::open(quint64 load, const QUrl &url)
{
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
    QMutexLocker lock(&m_wanted->mutex);
    if (m_wanted->playing && m_wanted->rate == rate)
        return;
    m_wanted->playing = true;
    m_wanted->rate = rate;
    post();
}

void QtMediaPort::pause()
{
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
    emit frameArrived(frame);
}

} // namespace zelkor

#include "qtmediaport.moc"
