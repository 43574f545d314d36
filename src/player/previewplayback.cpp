#include "player/previewsession.h"

#include "player/playertexts.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

// The playback clock of the preview session: playing, pausing and stepping, the ticks that move
// the playhead, the cuts it crosses and the media prepared for the next one.
namespace zelkor {

void PreviewSession::togglePlay()
{
    if (m_playing)
        pause();
    else
        play(1.0);
}

void PreviewSession::play(double rate)
{
    if (rate == 0)
        return;
    const double end = playbackEnd(m_ws.get(), m_timelineId);
    if (end <= 0) {
        emit statusMessage(playertext::kNoClip);
        return;
    }
    if (m_playing)
        m_playheadSec = clockNow();
    m_rate = std::clamp(rate, -kMaxRate, kMaxRate);
    // From the end forward plays from the start again; from the start backward has nowhere to go.
    if (m_rate > 0 && m_playheadSec >= end)
        m_playheadSec = 0;
    if (m_rate < 0 && m_playheadSec <= 0) {
        pause();
        return;
    }
    m_playing = true;
    restartClock();
    m_lastBackwardFrame = -1;
    show(m_playheadSec);
    if (m_shown >= 0)
        syncPlayState(m_shown);
    prepareNext();
    scheduleTick();
}

void PreviewSession::pause()
{
    if (!m_playing)
        return;
    m_playheadSec = std::clamp(clockNow(), 0.0, playbackEnd(m_ws.get(), m_timelineId));
    m_playing = false;
    m_tick->stop();
    // The frame held is the one under the playhead where the clock stopped.
    show(m_playheadSec);
}

void PreviewSession::step(int frames)
{
    if (m_playing) {
        m_playing = false;
        m_tick->stop();
        m_playheadSec = clockNow();
    }
    if (m_shown >= 0)
        m_slots[m_shown].port->pause();
    m_playheadSec = steppedPlayhead(m_playheadSec, frames, fps());
    show(m_playheadSec);
    emit playheadAdvanced(m_playheadSec, false);
}

void PreviewSession::shuttle(int direction)
{
    if (direction == 0)
        return;
    const bool sameWay = m_playing && (direction > 0) == (m_rate > 0);
    const double speed = sameWay ? std::min(kMaxRate, std::abs(m_rate) * 2) : 1.0;
    play(direction > 0 ? speed : -speed);
}

double PreviewSession::clockNow() const
{
    if (!m_playing || !m_clock.isValid())
        return m_playheadSec;
    return m_clockStartSec + m_clock.nsecsElapsed() / 1e9 * m_rate;
}

void PreviewSession::restartClock()
{
    m_clockStartSec = m_playheadSec;
    m_clock.start();
}

bool PreviewSession::mediaPlaysNow() const
{
    return m_playing && (m_rate > 0 || m_backwardByMedia);
}

void PreviewSession::onBackwardRefused(int slot, quint64 load)
{
    if (load != m_slots[slot].load.id || !m_backwardByMedia)
        return;
    // Learnt once for the session: from now on backward goes a frame at a time.
    m_backwardByMedia = false;
    m_slots[slot].port->pause();
    if (m_playing && m_rate < 0) {
        m_lastBackwardFrame = -1;
        scheduleTick();
    }
}

void PreviewSession::scheduleTick()
{
    if (!m_playing)
        return;
    const double now = clockNow();
    int ms = kTickMs;
    if (m_rate < 0 && !m_backwardByMedia) {
        ms = std::max(1, int(std::lround(1000.0 / fps() / -m_rate)));
    } else {
        // Wake at the next cut, not up to a tick after it.
        const int direction = m_rate > 0 ? 1 : -1;
        double next = direction > 0 ? playbackEnd(m_ws.get(), m_timelineId) : 0.0;
        if (const auto b = nextBoundary(m_ws.get(), m_timelineId, now, direction))
            next = direction > 0 ? std::min(next, *b) : std::max(next, *b);
        const double toNext = (next - now) / m_rate * 1000.0;
        if (toNext < kTickMs)
            ms = std::max(0, int(std::ceil(toNext)));
    }
    m_tick->start(ms);
}

void PreviewSession::tick()
{
    if (!m_playing)
        return;
    const double end = playbackEnd(m_ws.get(), m_timelineId);
    const double sec = clockNow();
    if (m_rate > 0 && sec >= end) {
        finish(end);
        return;
    }
    if (m_rate < 0 && sec <= 0) {
        finish(0);
        return;
    }
    m_playheadSec = sec;
    if (m_rate < 0 && !m_backwardByMedia) {
        // Backward, one frame after another: each new frame is a seek of the paused media.
        const double f = fps();
        const qint64 frame = qint64(std::floor(sec * f));
        if (frame != m_lastBackwardFrame) {
            m_lastBackwardFrame = frame;
            show(std::max(0.0, frame / f));
        }
    } else if (m_rate < 0) {
        // The media plays backward itself; at a cut the clip before is opened at its end.
        const PlayerResolve r = resolve(sec);
        if (!sameClip(r, m_shownClip))
            show(sec);
    } else {
        const PlayerResolve r = resolve(sec);
        if (!sameClip(r, m_shownClip))
            enterSegment(r, sec);
    }
    emit playheadAdvanced(sec, true);
    scheduleTick();
}

void PreviewSession::enterSegment(const PlayerResolve &r, double sec)
{
    const PlayerResolve before = m_shownClip;
    if (!r.found) {
        m_shownClip = r;
        enterGap();
        prepareNext();
        return;
    }
    if (m_shown >= 0 && continuesInto(before, r, fps())
        && m_slots[m_shown].load.source == pick(r).source) {
        // The media playing runs on into the next clip: nothing to switch.
        m_shownClip = r;
        m_slots[m_shown].load.clip = r;
        prepareNext();
        return;
    }
    if (m_prepared >= 0 && sameClip(m_slots[m_prepared].load.clip, r)
        && m_slots[m_prepared].load.source == pick(r).source) {
        const int slot = m_prepared;
        m_prepared = -1;
        m_shownClip = r;
        setShown(slot);
        showLoadMessage(slot);
        applyPendingSeek(slot);
        syncPlayState(slot);
        prepareNext();
        return;
    }
    present(r, mediaSecondsAt(r, sec));
    prepareNext();
}

void PreviewSession::prepareNext()
{
    if (!m_playing || m_rate <= 0 || !m_backend)
        return;
    // The first clip after the playhead that is not the one shown.
    double at = clockNow();
    PlayerResolve next;
    double boundary = 0;
    for (int guard = 0; guard < 64 && !next.found; ++guard) {
        const auto b = nextBoundary(m_ws.get(), m_timelineId, at, 1);
        if (!b)
            return;
        boundary = *b;
        next = resolve(boundary);
        if (next.found && sameClip(next, m_shownClip))
            next = PlayerResolve();
        at = boundary;
    }
    if (!next.found)
        return;
    const Choice c = pick(next);
    if (c.kind == SourceChoice::Nothing || c.kind == SourceChoice::ProxyMissing || c.missing)
        return;
    if (m_shown >= 0 && continuesInto(m_shownClip, next, fps()) && m_slots[m_shown].load.source == c.source)
        return;
    if (m_prepared >= 0 && sameClip(m_slots[m_prepared].load.clip, next)
        && m_slots[m_prepared].load.source == c.source)
        return;
    int slot = m_prepared;
    if (slot < 0 || slot == m_shown) {
        slot = -1;
        for (int i = 0; i < m_slots.size() && slot < 0; ++i) {
            if (i != m_shown)
                slot = i;
        }
    }
    if (slot < 0)
        return;
    const double mediaSec = mediaSecondsAt(next, boundary);
    m_prepared = slot;
    Slot &s = m_slots[slot];
    if (s.load.source == c.source && !s.load.failed) {
        s.load.clip = next;
        s.load.target = mediaSec;
        s.load.pendingSeek = mediaSec;
        applyPendingSeek(slot);
        syncPlayState(slot);
        return;
    }
    startLoad(slot, next, c, mediaSec);
}

void PreviewSession::finish(double at)
{
    m_playing = false;
    m_tick->stop();
    m_playheadSec = at;
    if (m_shown >= 0)
        m_slots[m_shown].port->pause();
    emit playheadAdvanced(at, false);
}

} // namespace zelkor
