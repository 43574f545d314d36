#pragma once

#include "model/operation.h"
#include "model/workspace.h"

#include <QList>
#include <QString>

namespace zelkor {

// The timeline's clips as a restorable list: tracks in the timeline's order, clips in each
// track's order. Empty when the snapshot is missing or does not hold the timeline.
QList<ClipSpecDto> snapshotTimeline(const WorkspaceDto *ws, const QString &timelineId);

// Equal length and, position by position, equal id, trackId, tlStart, tlDur, srcStart, linkId
// and kind. Label, colour, source and speed do not make two lists differ.
bool sameClipLists(const QList<ClipSpecDto> &a, const QList<ClipSpecDto> &b);

} // namespace zelkor
