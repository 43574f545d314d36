#pragma once

#include "model/workspace.h"
#include "player/mediaport.h"
#include "player/playerbackend.h"
#include "player/playerrules.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTimer;

namespace zelkor {

// What the preview shows and plays, without a widget: which media is loaded on which media port
// for which clip, the seeks waiting for a load, the media prepared for the next cut, the
// fallback to the backend's edit proxy, and the reports of failures. Playback runs on a clock
// of its own through every clip and gap of the timeline to its end; each port only shows the
// media under the playhead when its turn comes. Nothing runs while nothing plays: the clock's
// timer is armed only during playback, the other timers only while a load waits for something.
class PreviewSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 16;
    static constexpr double kMaxRate = 4;
    // A loaded media that still cannot seek this long after it loaded is opened once more, at
    // most kMaxReopens times.
    static constexpr int kSeekableWaitMs = 500;
    static constexpr int kMaxReopens = 2;
    // How long an error raised before a media opened after a failed one has loaded waits to
    // be judged its own.
    static constexpr int kLateErrorWaitMs = 2000;

    // ports: two or more, not owned, alive as long as the session.
    explicit PreviewSession(const QList<MediaPort *> &ports, QObject *parent = nullptr);

    // Not owned; without one nothing is loaded.
    void setBackend(PlayerBackend *backend);
    PlayerBackend *backend() const { return m_backend; }
    void setWorkspace(WorkspacePtr ws);
    void setTimeline(const QString &id);
    void seekTo(double sec);
    void togglePlay();
    // rate > 0 forward, < 0 backward (frame by frame at that speed); again while playing
    // changes the rate from where the playhead is.
    void play(double rate);
    void pause();
    void step(int frames);
    // direction > 0 (L) or < 0 (J): starts playing that way at 1x, or doubles the speed already
    // running that way, up to kMaxRate.
    void shuttle(int direction);

    QString timelineId() const { return m_timelineId; }
    double playheadSeconds() const { return m_playheadSec; }
    bool isPlaying() const { return m_playing; }
    double rate() const { return m_playing ? m_rate : 0.0; }
    // The source (file URL, or the proxy URL it was asked under) of the media shown; empty in a gap.
    QString currentSource() const;
    double pendingSeek() const;
    QSet<QString> failedCodecs() const { return m_failedCodecs; }
    // Empty while no message stands over the picture.
    QString overlayText() const { return m_overlay; }
    // The port whose picture is shown; -1 shows black.
    int shownPort() const { return m_shown; }
    // The port holding the media of the next cut; -1 when none is prepared.
    int preparedPort() const { return m_prepared; }
    QString shownClipId() const { return m_shown >= 0 ? m_slots[m_shown].load.clip.clipId : QString(); }
    // The media position (seconds) the port was last told to take; -1 before any.
    double seekedTo(int port) const { return m_slots.value(port).load.seekedTo; }
    bool clockRunning() const;
    // Until a media player refuses, backward playback is asked of the media player; after that
    // it steps back a frame at a time, by seeks.
    bool playsBackwardByMedia() const { return m_backwardByMedia; }
    bool timersIdle() const;

signals:
    void playheadAdvanced(double sec, bool playing);
    void statusMessage(QString msg);
    void overlayChanged(const QString &text);
    void shownChanged(int port);

private:
    struct Load {
        quint64 id = 0;
        PlayerResolve clip;
        QString source;      // the file's URL, or the proxy URL as the backend names it
        QUrl url;            // what the port was given (a proxy URL after its redirects)
        double target = -1;  // media seconds the load was opened to show
        double pendingSeek = -1;
        double seekedTo = -1;
        MediaState state = MediaState::Empty;
        bool seekable = false;
        bool proxy = false;
        bool resolving = false;  // waiting for the proxy URL's redirects
        bool failed = false;
        bool loaded = false;     // the port said so for this load
        QStringList errors;      // raised by this media once it failed (or by the one it replaced)
        QString heldError;       // raised before loading, right after a failed media
        QString message;         // what the overlay says while this media is shown
        int reopens = 0;
    };
    struct Slot {
        MediaPort *port = nullptr;
        QTimer *seekableTimer = nullptr;
        Load load;
    };
    struct Choice {
        SourceChoice::Kind kind = SourceChoice::Nothing;
        QString source;
        QUrl url;
        bool proxy = false;
        bool missing = false;
        QString path;
    };

    PlayerResolve resolve(double sec) const;
    Choice pick(const PlayerResolve &r);
    void reportMissing(const PlayerResolve &r, const QString &path);
    void show(double sec);
    void present(const PlayerResolve &r, double mediaSec);
    void enterGap();
    void enterSegment(const PlayerResolve &r, double sec);
    void prepareNext();
    int slotWith(const QString &source) const;
    int slotForNewLoad() const;
    void startLoad(int slot, const PlayerResolve &r, const Choice &c, double mediaSec);
    void openResolved(int slot, quint64 load, const QUrl &url);
    void unload(int slot);
    void setShown(int slot);
    void setOverlay(const QString &text);
    void showLoadMessage(int slot);
    void applyPendingSeek(int slot);
    void syncPlayState(int slot);
    bool waitsForSeekable(int slot) const;
    void armSeekableWait(int slot);
    void reopenIfNeverSeekable(int slot);
    void onState(int slot, quint64 load, MediaState state, bool seekable);
    void failLoad(int slot, const QString &error);
    void fallBackToProxy(int slot);
    double clockNow() const;
    void restartClock();
    void scheduleTick();
    void tick();
    void finish(double at);
    double fps() const;
    bool mediaPlaysNow() const;
    void onBackwardRefused(int slot, quint64 load);

    QList<Slot> m_slots;
    PlayerBackend *m_backend = nullptr;
    WorkspacePtr m_ws;
    QString m_timelineId;
    double m_playheadSec = 0;
    bool m_playing = false;
    double m_rate = 1;
    QElapsedTimer m_clock;
    double m_clockStartSec = 0;
    qint64 m_lastBackwardFrame = 0;
    bool m_backwardByMedia = true;
    QTimer *m_tick = nullptr;
    int m_shown = -1;
    int m_prepared = -1;
    PlayerResolve m_shownClip;  // the clip under the playhead the shown media belongs to
    QString m_overlay;
    quint64 m_loadSerial = 0;
    QSet<QString> m_failedCodecs;
    // Assets whose file was missing when last looked for; reported once until it is back.
    QSet<QString> m_missingAssets;
    // Proxy URLs and where their redirects led.
    QHash<QString, QUrl> m_resolved;
    int m_lateErrorWaits = 0;
};

} // namespace zelkor
