#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace zelkor {

// How far a media player got with the media it was last given.
enum class MediaState {
    Empty,    // nothing set
    Loading,  // opening; no position can be taken yet
    Loaded,   // open; takes positions (when seekable) and plays
    Ended,    // played to the end of the media
    Invalid,  // could not be opened
};

// What the preview session needs of one media player. Calls return at once: a player that
// waits on its media stack waits elsewhere, and a later call replaces what an earlier one asked
// for and has not done yet. Every report names the load it is about (the number open() was
// given), so a report about media since replaced is told apart.
class MediaPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // An empty url lets go of the media.
    virtual void open(quint64 load, const QUrl &url) = 0;
    virtual void seek(qint64 ms) = 0;
    // 1 is real time; a negative rate plays backward where the player can (it says when not).
    virtual void play(double rate) = 0;
    virtual void pause() = 0;

signals:
    void stateChanged(quint64 load, zelkor::MediaState state, bool seekable);
    void errorRaised(quint64 load, const QString &error);
    // Asked to play backward, the player did not.
    void backwardRefused(quint64 load);
};

} // namespace zelkor
