#pragma once

#include "model/operation.h"
#include "model/workspace.h"

#include <QList>
#include <QString>

#include <optional>

namespace zelkor {

struct CanvasClip;
struct CanvasLane;

// Split at `sec` on the viewed timeline. No value: nothing to do (no such timeline). An empty
// list: no clip to split under the playhead. A primary clip that the playhead cuts is split
// alone; otherwise every clip under the playhead, except a linked audio clip whose partner is
// split too. The playhead cuts a clip where the backend does, on the nearest frame, and only
// inside it: a clip that starts or ends there has nothing to split.
std::optional<QList<Operation>> splitOperations(const WorkspaceDto *ws, const QString &timelineId,
                                                const QList<CanvasLane *> &lanes,
                                                const QString &primaryClipId, double sec);

// One "clip.delete" per selected clip still laid out; of a linked pair only the one selected
// first.
QList<Operation> deleteOperations(const QList<CanvasLane *> &lanes,
                                  const QList<QString> &selectedIds, bool ripple);

// The clipboard after a copy; no value leaves the clipboard as it is (no primary clip laid out).
std::optional<QList<ClipSpecDto>> copiedClips(const QList<CanvasLane *> &lanes,
                                              const QString &primaryClipId,
                                              const QList<QString> &selectedIds);

// The clips land at `sec` keeping their distances to the first one, on their own tracks; a
// linked pair copied whole lands as a linked pair ("linkWith" naming the other's add).
QList<Operation> pasteOperations(const QList<ClipSpecDto> &clipboard, const QString &timelineId,
                                 double sec);

struct LinkEdit {
    Operation op;
    QString label;
};
// Link the primary clip, or unlink it when it is linked already.
std::optional<LinkEdit> linkOperation(const QList<CanvasLane *> &lanes,
                                      const QString &primaryClipId, const QString &timelineId);

// The nearest video cut before (direction < 0) or after the playhead; an edge within 1 us of
// the playhead counts as the playhead itself.
std::optional<double> cutTarget(const WorkspaceDto *ws, const QString &timelineId,
                                double playheadSec, int direction);

// The end of the viewed timeline, in seconds.
std::optional<double> timelineEnd(const WorkspaceDto *ws, const QString &timelineId);

} // namespace zelkor
