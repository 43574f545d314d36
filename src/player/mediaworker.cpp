/*
 * Keeps one QMediaPlayer in line with a shared record of what is wanted. sync() copies that record
 * under its mutex, then applies the differences from what it applied last: source, position, rate,
 * play state. The player's own signals come back through the lambdas set up in create(), which tag
 * them with m_load. While m_inSetSource is set, status, seekable and error signals are held back,
 * and sync() reports the outcome itself once the source is in place.
 */
#include "player/mediaworker.h"

#include <QAudioOutput>
#include <QMutexLocker>
#include <QVideoSink>

namespace zelkor {

namespace {

// Loaded, buffering and buffered media share one state, so moves among them give report() nothing
// new to send.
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

} // namespace

MediaWorker::MediaWorker(std::shared_ptr<MediaWanted> wanted, QVideoSink *sink)
    : m_wanted(std::move(wanted)), m_sink(sink)
{
}

// The player is deleted by hand because QObject would remove its children only after this body,
// when the sink's deletion is already posted.
MediaWorker::~MediaWorker()
{
    delete m_player;
    m_player = nullptr;
    if (m_sink)
        m_sink->deleteLater();
}

void MediaWorker::sync()
{
    MediaWanted w;
    {
        // Held for the copy alone: the player calls below may take long, and the writer must not
        // wait for them.
        QMutexLocker lock(&m_wanted->mutex);
        w.load = m_wanted->load;
        w.url = m_wanted->url;
        w.seekMs = m_wanted->seekMs;
        w.seekSerial = m_wanted->seekSerial;
        w.playing = m_wanted->playing;
        w.rate = m_wanted->rate;
        // Cleared under the same lock as the copy, so a change written later is not mistaken for
        // one this run carries out.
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
        // Read back from the player because its signals were held back; report() compares later
        // changes with these values.
        m_lastState = stateOf(m_player->mediaStatus());
        m_lastSeekable = m_player->isSeekable();
        for (const QString &error : std::as_const(m_newErrors))
            emit errorRaised(m_load, error);
        m_newErrors.clear();
        emit stateChanged(m_load, m_lastState, m_lastSeekable);
        m_playing = false;
        m_seekSerial = w.seekSerial;
    }
    // m_rate stays as it was, so a rate wanted meanwhile still counts as a difference once there
    // is media.
    if (w.url.isEmpty())
        return;
    // The serial tells requests apart, not the position: a second seek to 2000 ms after playing on
    // to 3500 must still move the player.
    if (w.seekSerial != m_seekSerial) {
        m_seekSerial = w.seekSerial;
        if (w.seekMs >= 0)
            m_player->setPosition(w.seekMs);
    }
    if (w.rate != m_rate) {
        m_rate = w.rate;
        m_player->setPlaybackRate(w.rate);
    }
    // A fresh source gets an explicit play() or pause() even when m_playing already matches, since
    // it starts out stopped.
    if (fresh || w.playing != m_playing) {
        m_playing = w.playing;
        if (w.playing)
            m_player->play();
        else
            m_player->pause();
    }
}

// Runs from the first sync(), so the player belongs to the thread that calls it. The lambdas then
// run inside the player's calls, which m_inSetSource relies on.
void MediaWorker::create()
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
                // Errors raised before m_newBegun belong to the old media and are dropped; later
                // ones wait until setSource() has returned.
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

// A status signal and a seekable signal for the same change result in one report, as the second
// finds both values already recorded.
void MediaWorker::report()
{
    const MediaState state = stateOf(m_player->mediaStatus());
    const bool seekable = m_player->isSeekable();
    if (state == m_lastState && seekable == m_lastSeekable)
        return;
    m_lastState = state;
    m_lastSeekable = seekable;
    emit stateChanged(m_load, state, seekable);
}

} // namespace zelkor
