#pragma once

#include "model/workspace.h"
#include "timeline/canvaslane.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace zelkor {

// Whether the clip has a partner: its linkId names a clip of the timeline.
bool isLinked(const TimelineDto &tl, const ClipDto &clip);

// The clip that linking `clip` pairs it with: of the unlinked clips of the other kind (sound for
// a picture, picture for a sound) from the same source, the one overlapping it longest on the
// timeline, the first in track order on a tie. Null when the clip is linked already, is neither
// picture nor sound, or no such clip overlaps it.
const ClipDto *linkCandidate(const TimelineDto &tl, const ClipDto &clip);

// Answers "does linkCandidate find a partner for this clip?" for every clip painted, from one
// pass over each timeline. Build it anew for every snapshot.
class LinkHintIndex {
public:
    void clear() { m_byTimeline.clear(); }
    bool hasHint(const WorkspaceDto *ws, const CanvasClip &clip);

private:
    // The unlinked clips of one kind and source, by start, with the latest end so far.
    struct Spans {
        QList<qint64> starts;
        QList<qint64> maxEnds;
    };
    struct Table {
        QHash<QString, Spans> bySource;  // key: kind + '\n' + sourceId
        QSet<ClipText> ids;
        QSet<ClipText> repeatedIds;      // answered by linkCandidate itself
    };
    QHash<QString, Table> m_byTimeline;
};

} // namespace zelkor
