#pragma once

#include "model/timelinefps.h"
#include "model/workspace.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace zelkor {

// The clip the player shows at one timeline position.
struct PlayerResolve {
    QString clipId;
    QString sourceId;
    QString codec;
    qint64 tlStart = 0;
    qint64 tlDur = 0;
    qint64 srcStart = 0;
    double speed = 1.0;
    bool found = false;
};

// First clip of kind "video" or "mock" on a video track covering sec (end exclusive).
// Called on every playback tick: a linear walk that allocates nothing but the result.
PlayerResolve resolveAt(const WorkspaceDto *ws, const QString &timelineId, double sec);

// Timeline seconds -> seconds inside the clip's source, and back.
double mediaSecondsAt(const PlayerResolve &r, double sec);
double timelineSecondsAt(const PlayerResolve &r, double mediaSec);
double clipEndSeconds(const PlayerResolve &r);
// Whether the playhead at sec is at or past the clip's end, in the ticks resolveAt looks clips up
// by: a playhead a rounding error short of the end already finds no clip (or the next one).
bool reachedClipEnd(const PlayerResolve &r, double sec);

// What an error the media player raises means for the media now set on it.
enum class LoadError {
    OneMoreOfItsOwn,     // the media already failed: one more of its errors, reported already
    OfTheReplacedMedia,  // the proxy took over from a failed media, which raised this very error
    WaitForProgress,     // opened right after a failed media and not loaded yet: may be that media's
    Failure,             // this media failed
};
// failed: this media failed already; proxy: it is the backend's edit proxy; loaded: the media
// player said it loaded; earlierErrors: errors of this media once it failed, or of the failed
// media it replaced.
LoadError judgeLoadError(bool failed, bool proxy, bool loaded, const QStringList &earlierErrors,
                         const QString &error);

// The playhead after stepping a number of frames; never below 0.
double steppedPlayhead(double playheadSec, int frames, double fps);

// Which media the player opens for a clip: its own file first; the backend's edit proxy
// only for a codec that has already failed to decode here.
struct SourceChoice {
    enum Kind {
        Nothing,       // no asset to open: leave the player as it is
        NativeFile,    // open `path` as a local file
        Proxy,         // open the backend's proxy of the asset
        ProxyMissing,  // the codec cannot be decoded here and no proxy is ready
    };
    Kind kind = Nothing;
    QString path;
};

SourceChoice chooseSource(const WorkspaceDto *ws, const PlayerResolve &r,
                          const QSet<QString> &failedCodecs);

bool proxyReady(const WorkspaceDto *ws, const QString &assetId);

// Where playback of the timeline ends: the later of its duration and the end of its last clip
// (any track), in seconds; 0 for a timeline that is not there.
double playbackEnd(const WorkspaceDto *ws, const QString &timelineId);

// The first place after sec (direction > 0) or before it (direction < 0) where the clip
// resolveAt finds changes: an edge of a shown clip. No value when there is none on that side.
std::optional<double> nextBoundary(const WorkspaceDto *ws, const QString &timelineId, double sec,
                                   int direction);

// Whether a and b show the same stretch of the same media at the same place of the timeline.
bool sameClip(const PlayerResolve &a, const PlayerResolve &b);

// Whether media playing on through a's end arrives where b begins (the two halves of a split):
// the same source at the same speed, b's media start where a's ends (within half a frame).
bool continuesInto(const PlayerResolve &a, const PlayerResolve &b, double fps);

} // namespace zelkor
