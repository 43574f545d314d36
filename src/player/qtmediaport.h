#pragma once

#include "player/mediaport.h"

#include <QVideoFrame>

#include <memory>

class QThread;
class QTimer;
class QVideoSink;

namespace zelkor {

class MediaWorker;
struct MediaWanted;

// A Qt Multimedia player on a thread of its own. Opening, seeking and letting go of media can
// wait on the media stack (a pipeline stopping, a slow or failing network source); that wait
// happens on the player's thread, and the calls here only leave word of what is wanted: when
// the player's thread comes back to it, it does the newest of each. The pictures arrive here,
// on the port's thread; those of the current load once the player has taken it up.
class QtMediaPort : public MediaPort {
    Q_OBJECT
public:
    explicit QtMediaPort(QObject *parent = nullptr);
    // Returns at once: the player is let go of on its own thread.
    ~QtMediaPort() override;

    void open(quint64 load, const QUrl &url) override;
    void seek(qint64 ms) override;
    void play(double rate) override;
    void pause() override;

    quint64 load() const { return m_load; }
    QUrl source() const { return m_url; }
    MediaState state() const { return m_state; }
    // As the player last said, for the current load.
    qint64 positionMs() const { return m_positionMs; }
    bool isPlaying() const { return m_playing; }
    QVideoFrame lastFrame() const { return m_lastFrame; }
    // Whether the player and its thread exist: from the first media the port is given on.
    bool hasPlayer() const { return m_worker != nullptr; }

    // Waits, up to timeoutMs, for the threads of ports already destroyed to end (teardown of
    // the program and tests); true when none is left.
    static bool waitForRetired(int timeoutMs);

signals:
    void frameArrived(const QVideoFrame &frame);

private:
    void start();
    void post();
    void onWorkerState(quint64 load, zelkor::MediaState state, bool seekable);
    void onFrame(const QVideoFrame &frame);
    void stopProbe();
    void refuseBackward();

    std::shared_ptr<MediaWanted> m_wanted;
    QThread *m_thread = nullptr;
    MediaWorker *m_worker = nullptr;
    QVideoSink *m_sink = nullptr;  // outlives the player: let go of after it, on the player's thread
    quint64 m_load = 0;
    QUrl m_url;
    MediaState m_state = MediaState::Empty;
    qint64 m_positionMs = 0;
    bool m_playing = false;
    bool m_acceptFrames = false;
    QVideoFrame m_lastFrame;
    // Asked to play backward: whether the pictures go back in time.
    QTimer *m_probeTimer = nullptr;
    bool m_probing = false;
    int m_framesBack = 0;
    int m_framesOn = 0;
    qint64 m_probeLastUs = -1;
};

} // namespace zelkor
