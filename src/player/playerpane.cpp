#include "player/playerpane.h"

#include "model/workspace.h"
#include "player/playertexts.h"

#include <QAudioOutput>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <cmath>
#include <utility>

namespace zelkor {

namespace {
constexpr int kPollIntervalMs = 16;
constexpr int kOverlayInset = 16;
// A loaded media that still cannot seek this long after it loaded is opened once more, at most
// this often.
constexpr qint64 kSeekableWaitMs = 500;
constexpr int kMaxReopens = 2;
// How long an error raised before a media opened after a failed one has loaded waits to be
// judged its own.
constexpr int kLateErrorWaitMs = 2000;
// The media position is trusted while it stays this close to the running playhead.
constexpr double kFollowTolerance = 0.05;

// Qt reports BufferedMedia once playback has started and EndOfMedia after it ran out;
// the media is open and can take a position in all of these.
bool canTakePosition(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
        || status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
}

bool isPlayingMedia(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
}
} // namespace

PlayerPane::PlayerPane(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_video = new QVideoWidget(this);
    m_video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_video, 1);

    m_overlay = new QLabel(this);
    m_overlay->setWordWrap(true);
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setStyleSheet(playertext::kOverlayStyle);
    m_overlay->hide();

    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);
    m_player->setAudioOutput(m_audio);
    m_player->setVideoOutput(m_video);

    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &PlayerPane::onTick);
    m_pollTimer->start();
    // How long a loaded media may stay unseekable with a seek waiting; armed by the load, so the
    // tick has nothing to check while the preview stands still.
    m_seekableTimer = new QTimer(this);
    m_seekableTimer->setSingleShot(true);
    m_seekableTimer->setInterval(kSeekableWaitMs);
    connect(m_seekableTimer, &QTimer::timeout, this, &PlayerPane::reopenIfNeverSeekable);

    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &PlayerPane::onMediaStatus);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &PlayerPane::onPlaybackState);
    connect(m_player, &QMediaPlayer::errorOccurred, this, &PlayerPane::onPlayerError);
    // Some backends report the media loaded before it can seek; the waiting seek then
    // goes out as soon as seeking becomes possible.
    connect(m_player, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
        if (seekable && signalsCurrentMedia()) {
            m_seekableTimer->stop();
            applyPendingSeek();
        }
    });
}

void PlayerPane::setBackend(PlayerBackend *backend)
{
    m_backend = backend;
}

void PlayerPane::setWorkspace(WorkspacePtr ws)
{
    m_ws = std::move(ws);
}

void PlayerPane::setTimeline(const QString &id)
{
    if (id == m_timelineId)
        return;
    m_timelineId = id;
    unloadMedia();
    m_playing = false;
    hideOverlay();
}

PlayerResolve PlayerPane::resolve(double sec) const
{
    return resolveAt(m_ws.get(), m_timelineId, sec);
}

void PlayerPane::seekTo(double sec)
{
    m_playheadSec = sec;
    const PlayerResolve r = resolve(sec);
    if (r.found) {
        loadSource(r, mediaSecondsAt(r, sec));
        return;
    }
    if (m_playing) {
        m_player->pause();
        m_playing = false;
    }
    unloadMedia();
    showOverlay(playertext::kGap);
}

void PlayerPane::loadSource(const PlayerResolve &r, double mediaSec)
{
    if (!m_backend)
        return;
    const SourceChoice choice = chooseSource(m_ws.get(), r, m_failedCodecs);
    QString url;
    bool proxy = false;
    bool missing = false;
    switch (choice.kind) {
    case SourceChoice::Nothing:
        return;
    case SourceChoice::ProxyMissing:
        showOverlay(playertext::kProxyMissing.arg(r.codec));
        return;
    case SourceChoice::Proxy:
        url = m_backend->proxyUrl(r.sourceId);
        proxy = true;
        break;
    case SourceChoice::NativeFile:
        // The media player would wait on this thread for a file that is not there.
        if (QFileInfo::exists(choice.path)) {
            m_missingAssets.remove(r.sourceId);
            url = QUrl::fromLocalFile(choice.path).toString();
            break;
        }
        reportMissing(r, choice.path);
        proxy = proxyReady(m_ws.get(), r.sourceId);
        missing = !proxy;
        url = proxy ? m_backend->proxyUrl(r.sourceId) : QUrl::fromLocalFile(choice.path).toString();
        break;
    }

    if (url == m_currentSource) {
        // A seek already waiting for the load stays; this one is dropped.
        if (m_pendingSeek < 0)
            m_pendingSeek = mediaSec;
        applyPendingSeek();
        armSeekableWait();
        // Back on the media already open (say after a missing-proxy message for another clip):
        // its picture is what belongs here, unless this very media failed.
        if (!m_load.failed)
            hideOverlay();
        return;
    }
    m_currentSource = url;
    m_pendingSeek = mediaSec;
    // The player may still deliver the tail of the burst of errors the failed media raised.
    const QStringList burst = m_load.failed ? m_load.errors : QStringList();
    m_load = Load{};
    m_seekableTimer->stop();  // it waited on the media being replaced
    m_load.clip = r;
    m_load.serial = ++m_loadSerial;
    m_load.proxy = proxy;
    m_load.errors = burst;
    if (missing) {
        m_load.failed = true;
        setPlayerSource(QUrl());
        showOverlay(playertext::kMissingFile.arg(choice.path));
        return;
    }
    openOnPlayer(QUrl(url));
    hideOverlay();
}

void PlayerPane::reportMissing(const PlayerResolve &r, const QString &path)
{
    // Once per asset while its file stays away, however often the playhead passes it.
    if (m_missingAssets.contains(r.sourceId))
        return;
    m_missingAssets.insert(r.sourceId);
    m_backend->postClientLog(playertext::kClientLogLevel,
                             playertext::kClientLogFailure.arg(r.sourceId, r.codec,
                                                               playertext::kMissingFile.arg(path)));
}

void PlayerPane::applyPendingSeek()
{
    if (m_pendingSeek < 0 || !canTakePosition(m_player->mediaStatus())
        || !m_player->isSeekable())
        return;
    m_player->setPosition(static_cast<qint64>(m_pendingSeek * 1000));
    m_pendingSeek = -1;
}

bool PlayerPane::waitsForSeekable() const
{
    return m_pendingSeek >= 0 && signalsCurrentMedia() && !m_load.failed && m_load.loaded
        && !m_player->isSeekable() && canTakePosition(m_player->mediaStatus());
}

void PlayerPane::armSeekableWait()
{
    if (waitsForSeekable() && m_load.reopens < kMaxReopens && !m_seekableTimer->isActive())
        m_seekableTimer->start();
}

void PlayerPane::reopenIfNeverSeekable()
{
    // The media player asks whether the media can seek once, as the load completes; when that
    // question loses a race (a sound output still connecting, say) the answer stays "no" for
    // good and the waiting seek would never be made. Opening the media again asks again.
    if (!waitsForSeekable() || m_load.reopens >= kMaxReopens)
        return;
    ++m_load.reopens;
    m_load.loaded = false;
    const QUrl url(m_currentSource);
    setPlayerSource(QUrl());
    openOnPlayer(url);
}

void PlayerPane::setPlayerSource(const QUrl &url)
{
    m_replacingSource = true;
    m_player->setSource(url);
    m_replacingSource = false;
}

void PlayerPane::openOnPlayer(const QUrl &url)
{
    setPlayerSource(url);
    // A stopped player shows no picture; paused, it shows the frame at the playhead. Playback
    // that was running (say when the proxy takes over) goes on in the new media.
    if (m_playing)
        m_player->play();
    else
        m_player->pause();
}

void PlayerPane::unloadMedia()
{
    m_currentSource.clear();
    m_load = Load{};
    m_seekableTimer->stop();
    setPlayerSource(QUrl());
}

bool PlayerPane::signalsCurrentMedia() const
{
    // While setSource lets go of the previous media it still reports on it (loaded, stopped,
    // seekable); those reports, and any about a source since emptied, are not about ours.
    return !m_replacingSource && !m_currentSource.isEmpty()
        && m_player->source() == QUrl(m_currentSource);
}

void PlayerPane::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    if (!signalsCurrentMedia())
        return;
    if (status == QMediaPlayer::LoadedMedia) {
        // Buffering reports can come before the load is complete; seekability is known only now.
        m_load.loaded = true;
        applyPendingSeek();
        armSeekableWait();
    } else if (status == QMediaPlayer::InvalidMedia) {
        // Some backends tell a failed load only this way, without an error signal.
        const QString error = m_player->errorString();
        failLoad(error.isEmpty() ? QStringLiteral("InvalidMedia") : error);
    }
}

void PlayerPane::togglePlay()
{
    if (m_playing) {
        m_player->pause();
        m_playing = false;
        return;
    }
    if (!resolve(m_playheadSec).found) {
        emit statusMessage(playertext::kNoClip);
        return;
    }
    seekTo(m_playheadSec);
    m_player->play();
    m_playing = true;
    m_lastTickMs = 0;
}

void PlayerPane::onTick()
{
    if (!m_playing)
        return;
    const PlayerResolve r = resolve(m_playheadSec);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const double dt = m_lastTickMs > 0 ? (now - m_lastTickMs) / 1000.0 : 0.0;
    m_lastTickMs = now;

    if (!r.found) {
        // The clip under the playhead went away during playback: keep time running.
        m_playheadSec += dt;
        emit playheadAdvanced(m_playheadSec, true);
        return;
    }

    double d = m_playheadSec + dt;
    if (m_player->playbackState() == QMediaPlayer::PlayingState
        && isPlayingMedia(m_player->mediaStatus())) {
        const double fromMedia = timelineSecondsAt(r, m_player->position() / 1000.0);
        if (std::abs(fromMedia - m_playheadSec) <= kFollowTolerance)
            d = fromMedia;
    }
    // Also on the wall-clock path: while the media is still loading the playhead must not
    // run past the clip that was started.
    if (reachedClipEnd(r, d)) {
        m_playing = false;
        m_player->pause();
        d = clipEndSeconds(r);
    }
    m_playheadSec = d;
    emit playheadAdvanced(d, m_playing);
}

void PlayerPane::onPlaybackState(QMediaPlayer::PlaybackState state)
{
    // A stop while setSource replaces the media is ours, not the media's end.
    if (state != QMediaPlayer::StoppedState || !m_playing || !signalsCurrentMedia())
        return;
    const PlayerResolve r = resolve(m_playheadSec);
    if (!r.found)
        return;
    m_playheadSec = clipEndSeconds(r);
    m_playing = false;
    emit playheadAdvanced(m_playheadSec, false);
}

void PlayerPane::step(int frames)
{
    const double fps = timelineFps(m_ws.get(), m_timelineId);
    m_player->pause();
    m_playing = false;
    m_playheadSec = steppedPlayhead(m_playheadSec, frames, fps);
    seekTo(m_playheadSec);
    emit playheadAdvanced(m_playheadSec, false);
}

void PlayerPane::onPlayerError(QMediaPlayer::Error error, const QString &errorString)
{
    if (error == QMediaPlayer::NoError || !signalsCurrentMedia())
        return;
    failLoad(errorString);
}

void PlayerPane::failLoad(const QString &errorString)
{
    // Errors belong to the media that is loaded, wherever the playhead went since; a failing
    // load raises several of them and is reported once.
    if (m_currentSource.isEmpty())
        return;
    switch (judgeLoadError(m_load.failed, m_load.proxy, m_load.loaded, m_load.errors, errorString)) {
    case LoadError::OneMoreOfItsOwn:
        m_load.errors.append(errorString);
        return;
    case LoadError::OfTheReplacedMedia:
        return;
    case LoadError::WaitForProgress:
        if (m_load.heldError.isEmpty()) {
            m_load.heldError = errorString;
            QTimer::singleShot(kLateErrorWaitMs, this, [this, serial = m_load.serial] {
                if (m_load.serial != serial || m_load.loaded || m_load.failed)
                    return;
                const QString error = std::exchange(m_load.heldError, QString());
                m_load.errors.clear();
                failLoad(error);
            });
        }
        return;
    case LoadError::Failure:
        break;
    }
    m_load.failed = true;
    m_load.errors = {errorString};
    const PlayerResolve r = m_load.clip;
    if (m_load.proxy) {
        // Nothing to fall back to: say so, and leave it there.
        if (m_backend)
            m_backend->postClientLog(playertext::kClientLogLevel,
                                     playertext::kClientLogProxyFailure.arg(r.sourceId, r.codec, errorString));
        showOverlay(playertext::kProxyFailed.arg(errorString));
        return;
    }
    if (!r.codec.isEmpty())
        m_failedCodecs.insert(r.codec);
    if (m_backend)
        m_backend->postClientLog(playertext::kClientLogLevel,
                                 playertext::kClientLogFailure.arg(r.sourceId, r.codec, errorString));
    showOverlay(playertext::kNativeFailed.arg(r.codec));
    if (!proxyReady(m_ws.get(), r.sourceId))
        return;
    // The failing load raises its errors in a burst; switch once they are all through, so
    // none of them is taken for a failure of the proxy.
    QTimer::singleShot(0, this, [this, serial = m_load.serial] {
        if (m_load.serial != serial)
            return;  // another media was opened meanwhile
        const PlayerResolve now = resolve(m_playheadSec);
        if (now.found && proxyReady(m_ws.get(), now.sourceId))
            loadSource(now, mediaSecondsAt(now, m_playheadSec));
    });
}

void PlayerPane::showOverlay(const QString &text)
{
    m_overlay->setText(text);
    placeOverlay();
    // The video surface is a native window that no sibling widget can paint over; while a
    // message stands there is no picture to show, so the surface steps aside.
    m_video->hide();
    m_overlay->show();
    m_overlay->raise();
}

void PlayerPane::hideOverlay()
{
    m_overlay->hide();
    m_video->show();
}

void PlayerPane::placeOverlay()
{
    m_overlay->setGeometry(
        rect().adjusted(kOverlayInset, kOverlayInset, -kOverlayInset, -kOverlayInset));
}

void PlayerPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A message shown before a resize stays over the video area.
    if (!m_overlay->isHidden())
        placeOverlay();
}

} // namespace zelkor
