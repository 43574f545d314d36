#pragma once

#include "model/workspace.h"
#include "player/playerbackend.h"
#include "player/playerrules.h"

#include <QMediaPlayer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QTimer;
class QVideoWidget;

namespace zelkor {

// Preview of the source media under the timeline playhead. Opens one clip's source file
// (or the backend's edit proxy once its codec has failed here), seeks inside it, plays
// it to the clip's end and reports the playhead as playback advances.
class PlayerPane : public QWidget {
    Q_OBJECT
public:
    explicit PlayerPane(QWidget *parent = nullptr);

    // Not owned; must outlive the pane or be replaced first. Without one nothing is loaded.
    void setBackend(PlayerBackend *backend);
    PlayerBackend *backend() const { return m_backend; }
    void setWorkspace(WorkspacePtr ws);
    void setTimeline(const QString &id);
    void seekTo(double sec);
    void togglePlay();
    void step(int frames);

    QString timelineId() const { return m_timelineId; }
    double playheadSeconds() const { return m_playheadSec; }
    bool isPlaying() const { return m_playing; }
    QString currentSource() const { return m_currentSource; }
    double pendingSeek() const { return m_pendingSeek; }
    QSet<QString> failedCodecs() const { return m_failedCodecs; }
    QMediaPlayer *mediaPlayer() const { return m_player; }
    QLabel *overlay() const { return m_overlay; }

signals:
    void playheadAdvanced(double sec, bool playing);
    void statusMessage(QString msg);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    PlayerResolve resolve(double sec) const;
    void loadSource(const PlayerResolve &r, double mediaSec);
    void applyPendingSeek();
    void reopenIfNeverSeekable();
    bool waitsForSeekable() const;
    void armSeekableWait();
    void setPlayerSource(const QUrl &url);
    // Sets the media and plays or pauses it as the pane does.
    void openOnPlayer(const QUrl &url);
    bool signalsCurrentMedia() const;
    void unloadMedia();
    void showOverlay(const QString &text);
    void hideOverlay();
    void placeOverlay();
    void onTick();
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onPlaybackState(QMediaPlayer::PlaybackState state);
    void onPlayerError(QMediaPlayer::Error error, const QString &errorString);
    void failLoad(const QString &errorString);
    void reportMissing(const PlayerResolve &r, const QString &path);

    PlayerBackend *m_backend = nullptr;
    WorkspacePtr m_ws;
    QString m_timelineId;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    QVideoWidget *m_video = nullptr;
    QLabel *m_overlay = nullptr;
    QTimer *m_pollTimer = nullptr;
    QTimer *m_seekableTimer = nullptr;  // how long a loaded media may stay unseekable with a seek waiting
    QString m_currentSource;
    double m_playheadSec = 0;
    double m_pendingSeek = -1;
    bool m_playing = false;
    qint64 m_lastTickMs = 0;
    QSet<QString> m_failedCodecs;
    // Assets whose file was missing when last looked for; reported once until it is back.
    QSet<QString> m_missingAssets;
    // The media now set on the player: the clip it was opened for, and whether it failed.
    struct Load {
        PlayerResolve clip;
        quint64 serial = 0;
        bool proxy = false;  // the backend's edit proxy rather than the file
        bool failed = false;
        QStringList errors;  // raised by this media once it failed (or by the one it replaced)
        bool loaded = false;  // the media player said so for this media
        QString heldError;    // raised before loading, right after a failed media
        int reopens = 0;
    };
    Load m_load;
    quint64 m_loadSerial = 0;
    bool m_replacingSource = false;
};

} // namespace zelkor
