#include "player/previewsession.h"

#include "model/timelinefps.h"
#include "player/playertexts.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelkor {

namespace {
qint64 toMs(double sec)
{
    return static_cast<qint64>(sec * 1000);
}

bool takesPosition(MediaState state)
{
    return state == MediaState::Loaded || state == MediaState::Ended;
}
} // namespace

PreviewSession::PreviewSession(const QList<MediaPort *> &ports, QObject *parent)
    : QObject(parent), m_tick(new QTimer(this))
{
    m_tick->setSingleShot(true);
    m_tick->setTimerType(Qt::PreciseTimer);
    connect(m_tick, &QTimer::timeout, this, &PreviewSession::tick);
    for (MediaPort *port : ports) {
        const int index = m_slots.size();
        Slot slot;
        slot.port = port;
        slot.seekableTimer = new QTimer(this);
        slot.seekableTimer->setSingleShot(true);
        slot.seekableTimer->setInterval(kSeekableWaitMs);
        connect(slot.seekableTimer, &QTimer::timeout, this,
                [this, index] { reopenIfNeverSeekable(index); });
        connect(port, &MediaPort::stateChanged, this,
                [this, index](quint64 load, MediaState state, bool seekable) {
                    onState(index, load, state, seekable);
                });
        connect(port, &MediaPort::errorRaised, this, [this, index](quint64 load, const QString &error) {
            if (load == m_slots[index].load.id)
                failLoad(index, error);
        });
        connect(port, &MediaPort::backwardRefused, this,
                [this, index](quint64 load) { onBackwardRefused(index, load); });
        m_slots.append(slot);
    }
}

void PreviewSession::setBackend(PlayerBackend *backend)
{
    m_backend = backend;
    m_resolved.clear();
}

void PreviewSession::setWorkspace(WorkspacePtr ws)
{
    m_ws = std::move(ws);
}

void PreviewSession::setTimeline(const QString &id)
{
    if (id == m_timelineId)
        return;
    m_timelineId = id;
    m_playing = false;
    m_tick->stop();
    for (int i = 0; i < m_slots.size(); ++i)
        unload(i);
    m_prepared = -1;
    m_shownClip = PlayerResolve();
    setShown(-1);
    setOverlay(QString());
}

PlayerResolve PreviewSession::resolve(double sec) const
{
    return resolveAt(m_ws.get(), m_timelineId, sec);
}

double PreviewSession::fps() const
{
    return timelineFps(m_ws.get(), m_timelineId);
}

QString PreviewSession::currentSource() const
{
    return m_shown >= 0 ? m_slots[m_shown].load.source : QString();
}

double PreviewSession::pendingSeek() const
{
    return m_shown >= 0 ? m_slots[m_shown].load.pendingSeek : -1.0;
}

bool PreviewSession::clockRunning() const
{
    return m_tick->isActive();
}

bool PreviewSession::timersIdle() const
{
    if (m_tick->isActive() || m_lateErrorWaits > 0)
        return false;
    return std::none_of(m_slots.cbegin(), m_slots.cend(),
                        [](const Slot &s) { return s.seekableTimer->isActive(); });
}

PreviewSession::Choice PreviewSession::pick(const PlayerResolve &r)
{
    Choice c;
    if (!m_backend)
        return c;
    const SourceChoice choice = chooseSource(m_ws.get(), r, m_failedCodecs);
    c.kind = choice.kind;
    c.path = choice.path;
    switch (choice.kind) {
    case SourceChoice::Nothing:
    case SourceChoice::ProxyMissing:
        return c;
    case SourceChoice::Proxy:
        c.proxy = true;
        break;
    case SourceChoice::NativeFile:
        // The media player would wait for a file that is not there.
        if (QFileInfo::exists(choice.path)) {
            m_missingAssets.remove(r.sourceId);
            c.source = QUrl::fromLocalFile(choice.path).toString();
            c.url = QUrl(c.source);
            return c;
        }
        reportMissing(r, choice.path);
        c.proxy = proxyReady(m_ws.get(), r.sourceId);
        c.missing = !c.proxy;
        if (c.missing) {
            c.source = QUrl::fromLocalFile(choice.path).toString();
            return c;
        }
        break;
    }
    c.source = m_backend->proxyUrl(r.sourceId);
    c.url = m_resolved.value(c.source);
    return c;
}

void PreviewSession::reportMissing(const PlayerResolve &r, const QString &path)
{
    // Once per asset while its file stays away, however often the playhead passes it.
    if (m_missingAssets.contains(r.sourceId))
        return;
    m_missingAssets.insert(r.sourceId);
    m_backend->postClientLog(playertext::kClientLogLevel,
                             playertext::kClientLogFailure.arg(r.sourceId, r.codec,
                                                               playertext::kMissingFile.arg(path)));
}

void PreviewSession::seekTo(double sec)
{
    m_playheadSec = sec;
    if (m_playing)
        restartClock();
    show(sec);
    if (m_playing) {
        prepareNext();
        scheduleTick();
    }
}

void PreviewSession::show(double sec)
{
    const PlayerResolve r = resolve(sec);
    if (!r.found) {
        m_shownClip = r;
        enterGap();
        return;
    }
    present(r, mediaSecondsAt(r, sec));
}

void PreviewSession::enterGap()
{
    if (m_shown >= 0 && m_shown != m_prepared)
        unload(m_shown);
    setShown(-1);
    setOverlay(playertext::kGap);
}

void PreviewSession::present(const PlayerResolve &r, double mediaSec)
{
    const Choice c = pick(r);
    if (c.kind == SourceChoice::Nothing)
        return;
    if (c.kind == SourceChoice::ProxyMissing) {
        // The media shown stays; only the message says why it is not this clip's.
        setOverlay(playertext::kProxyMissing.arg(r.codec));
        return;
    }
    m_shownClip = r;
    const int has = slotWith(c.source);
    if (has >= 0) {
        Slot &s = m_slots[has];
        if (has == m_prepared)
            m_prepared = -1;
        s.load.clip = r;
        // A seek already waiting for the load stays; this one is dropped.
        if (s.load.pendingSeek < 0)
            s.load.pendingSeek = mediaSec;
        setShown(has);
        applyPendingSeek(has);
        armSeekableWait(has);
        syncPlayState(has);
        // Back on media already open (say after a missing-proxy message for another clip): its
        // picture is what belongs here, unless this very media failed.
        showLoadMessage(has);
        return;
    }
    const int slot = slotForNewLoad();
    if (slot == m_prepared)
        m_prepared = -1;
    startLoad(slot, r, c, mediaSec);
    setShown(slot);
    showLoadMessage(slot);
}

int PreviewSession::slotWith(const QString &source) const
{
    if (m_shown >= 0 && m_slots[m_shown].load.source == source)
        return m_shown;
    for (int i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].load.source == source)
            return i;
    }
    return -1;
}

int PreviewSession::slotForNewLoad() const
{
    // A failed media is replaced on its own port: that port may still deliver its last errors,
    // which the replacement must be able to tell apart.
    if (m_shown >= 0 && m_slots[m_shown].load.failed)
        return m_shown;
    for (int i = 0; i < m_slots.size(); ++i) {
        if (i != m_shown && i != m_prepared)
            return i;
    }
    for (int i = 0; i < m_slots.size(); ++i) {
        if (i != m_shown)
            return i;
    }
    return std::max(0, m_shown);
}

void PreviewSession::startLoad(int slot, const PlayerResolve &r, const Choice &c, double mediaSec)
{
    Slot &s = m_slots[slot];
    // The port may still deliver the tail of the burst of errors the failed media raised.
    const QStringList burst = s.load.failed ? s.load.errors : QStringList();
    s.seekableTimer->stop();  // it waited on the media being replaced
    s.load = Load{};
    s.load.id = ++m_loadSerial;
    s.load.clip = r;
    s.load.source = c.source;
    s.load.proxy = c.proxy;
    s.load.errors = burst;
    s.load.target = mediaSec;
    s.load.pendingSeek = mediaSec;
    if (c.missing) {
        s.load.failed = true;
        s.load.message = playertext::kMissingFile.arg(c.path);
        s.port->open(s.load.id, QUrl());
        return;
    }
    if (!c.proxy || !c.url.isEmpty()) {
        openResolved(slot, s.load.id, c.url);
        return;
    }
    // The media player would follow a redirect anywhere; it is handed only where the backend's
    // redirects lead while they stay with the backend.
    s.load.resolving = true;
    s.port->open(s.load.id, QUrl());
    const quint64 id = s.load.id;
    const QString source = c.source;
    m_backend->resolveProxy(r.sourceId, [self = QPointer<PreviewSession>(this), slot, id, source](
                                            const QUrl &url, const QString &error) {
        if (!self || self->m_slots[slot].load.id != id)
            return;
        self->m_slots[slot].load.resolving = false;
        if (!error.isEmpty()) {
            // Refused before any media was opened: no late error of another can be this.
            self->m_slots[slot].load.errors.clear();
            self->failLoad(slot, error);
            return;
        }
        self->m_resolved.insert(source, url);
        self->openResolved(slot, id, url);
    });
}

void PreviewSession::openResolved(int slot, quint64 load, const QUrl &url)
{
    Slot &s = m_slots[slot];
    s.load.url = url;
    s.load.state = MediaState::Loading;
    s.port->open(load, url);
    // Paused until the waiting seek is made: a paused player shows the frame it holds.
    s.port->pause();
}

void PreviewSession::unload(int slot)
{
    Slot &s = m_slots[slot];
    s.seekableTimer->stop();
    s.load = Load{};
    s.load.id = ++m_loadSerial;
    s.port->open(s.load.id, QUrl());
}

void PreviewSession::setShown(int slot)
{
    if (slot == m_shown)
        return;
    const int before = m_shown;
    m_shown = slot;
    if (before >= 0)
        m_slots[before].port->pause();
    emit shownChanged(slot);
}

void PreviewSession::setOverlay(const QString &text)
{
    if (text == m_overlay)
        return;
    m_overlay = text;
    emit overlayChanged(text);
}

void PreviewSession::showLoadMessage(int slot)
{
    const Load &l = m_slots[slot].load;
    setOverlay(l.failed ? l.message : QString());
}

void PreviewSession::applyPendingSeek(int slot)
{
    Load &l = m_slots[slot].load;
    if (l.pendingSeek < 0 || !takesPosition(l.state) || !l.seekable)
        return;
    double target = l.pendingSeek;
    // Shown while the clock runs: where the clock is now, not where it was when the load began.
    if (slot == m_shown && mediaPlaysNow() && l.clip.found)
        target = std::max(mediaSecondsAt(l.clip, clockNow()), ticksToSeconds(l.clip.srcStart));
    m_slots[slot].port->seek(toMs(target));
    l.pendingSeek = -1;
    l.seekedTo = target;
    syncPlayState(slot);
}

void PreviewSession::syncPlayState(int slot)
{
    const Load &l = m_slots[slot].load;
    if (slot == m_shown && mediaPlaysNow() && l.loaded && !l.failed && l.pendingSeek < 0)
        m_slots[slot].port->play(m_rate);
    else
        m_slots[slot].port->pause();
}

bool PreviewSession::waitsForSeekable(int slot) const
{
    const Load &l = m_slots[slot].load;
    return l.pendingSeek >= 0 && !l.failed && l.loaded && !l.seekable && takesPosition(l.state);
}

void PreviewSession::armSeekableWait(int slot)
{
    Slot &s = m_slots[slot];
    if (waitsForSeekable(slot) && s.load.reopens < kMaxReopens && !s.seekableTimer->isActive())
        s.seekableTimer->start();
}

void PreviewSession::reopenIfNeverSeekable(int slot)
{
    // Some media players ask whether the media can seek once, as the load completes; when that
    // question loses a race the answer stays "no" for good and the waiting seek would never be
    // made. Opening the media again asks again.
    if (!waitsForSeekable(slot) || m_slots[slot].load.reopens >= kMaxReopens)
        return;
    Load &l = m_slots[slot].load;
    ++l.reopens;
    l.loaded = false;
    l.seekable = false;
    l.id = ++m_loadSerial;
    openResolved(slot, l.id, l.url);
}

void PreviewSession::onState(int slot, quint64 load, MediaState state, bool seekable)
{
    Load &l = m_slots[slot].load;
    if (load != l.id || l.resolving)
        return;
    l.state = state;
    l.seekable = seekable;
    if (state == MediaState::Loaded)
        l.loaded = true;
    if (takesPosition(state)) {
        if (seekable)
            m_slots[slot].seekableTimer->stop();
        applyPendingSeek(slot);
        armSeekableWait(slot);
        syncPlayState(slot);
    }
}

void PreviewSession::failLoad(int slot, const QString &error)
{
    // Errors belong to the media that is loaded, wherever the playhead went since; a failing
    // load raises several of them and is reported once.
    Load &l = m_slots[slot].load;
    if (l.source.isEmpty())
        return;
    switch (judgeLoadError(l.failed, l.proxy && !l.resolving, l.loaded, l.errors, error)) {
    case LoadError::OneMoreOfItsOwn:
        l.errors.append(error);
        return;
    case LoadError::OfTheReplacedMedia:
        return;
    case LoadError::WaitForProgress:
        if (l.heldError.isEmpty()) {
            l.heldError = error;
            ++m_lateErrorWaits;
            QTimer::singleShot(kLateErrorWaitMs, this, [this, slot, id = l.id] {
                --m_lateErrorWaits;
                Load &now = m_slots[slot].load;
                if (now.id != id || now.loaded || now.failed)
                    return;
                const QString held = std::exchange(now.heldError, QString());
                now.errors.clear();
                failLoad(slot, held);
            });
        }
        return;
    case LoadError::Failure:
        break;
    }
    l.failed = true;
    l.errors = {error};
    m_slots[slot].seekableTimer->stop();
    m_slots[slot].port->pause();
    const PlayerResolve r = l.clip;
    if (l.proxy) {
        // Nothing to fall back to: say so, and leave it there.
        if (m_backend)
            m_backend->postClientLog(playertext::kClientLogLevel,
                                     playertext::kClientLogProxyFailure.arg(r.sourceId, r.codec, error));
        l.message = playertext::kProxyFailed.arg(error);
        if (slot == m_shown)
            showLoadMessage(slot);
        return;
    }
    if (!r.codec.isEmpty())
        m_failedCodecs.insert(r.codec);
    if (m_backend)
        m_backend->postClientLog(playertext::kClientLogLevel,
                                 playertext::kClientLogFailure.arg(r.sourceId, r.codec, error));
    l.message = playertext::kNativeFailed.arg(r.codec);
    if (slot == m_shown)
        showLoadMessage(slot);
    if (!proxyReady(m_ws.get(), r.sourceId))
        return;
    // The failing load raises its errors in a burst; switch once they are all through, so
    // none of them is taken for a failure of the proxy.
    QTimer::singleShot(0, this, [this, slot, id = l.id] {
        if (m_slots[slot].load.id == id)
            fallBackToProxy(slot);
    });
}

void PreviewSession::fallBackToProxy(int slot)
{
    if (slot == m_shown) {
        const double at = m_playing ? clockNow() : m_playheadSec;
        const PlayerResolve now = resolve(at);
        if (now.found && proxyReady(m_ws.get(), now.sourceId))
            present(now, mediaSecondsAt(now, at));
        return;
    }
    // Prepared media for the next cut: prepared again, from the proxy this time.
    const Load failed = m_slots[slot].load;
    const Choice c = pick(failed.clip);
    if (c.kind == SourceChoice::Proxy || (c.kind == SourceChoice::NativeFile && c.proxy))
        startLoad(slot, failed.clip, c, failed.target);
}

} // namespace zelkor
