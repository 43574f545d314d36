#pragma once

#include "player/mediaport.h"

#include <QMediaPlayer>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

class QAudioOutput;
class QVideoSink;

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

// The media player of one QtMediaPort, on the port's own thread: it does the newest of what
// the port wants each time it comes back to it, and reports about the load it has taken up.
class MediaWorker : public QObject {
    Q_OBJECT
public:
    MediaWorker(std::shared_ptr<MediaWanted> wanted, QVideoSink *sink);
    // The player first (this may wait on its pipeline; it waits here), the picture sink it
    // drew into after it, on the sink's own thread.
    ~MediaWorker() override;

    void sync();

signals:
    void stateChanged(quint64 load, zelkor::MediaState state, bool seekable);
    void errorRaised(quint64 load, const QString &error);
    void positionChanged(quint64 load, qint64 ms);
    void playingChanged(quint64 load, bool playing);

private:
    void create();
    void report();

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

} // namespace zelkor
