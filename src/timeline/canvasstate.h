#pragma once

#include "timeline/canvaslane.h"
#include "timeline/canvasview.h"
#include "timeline/changeoverlay.h"
#include "timeline/dragstate.h"

#include <QList>
#include <QSet>
#include <QString>

namespace zelkor {

// Everything the canvas shows besides its caches: the snapshot it was handed (shared, never
// changed) and the rows it laid out from it (its own, edited in place by gestures).
struct CanvasState {
    CanvasLayout layout;
    WorkspacePtr ws;
    CanvasView view;
    QList<QString> selectedIds;
    QSet<QString> selectedSet;
    QString primaryClipId;
    DragState drag;
    ChangeOverlay changes;
    // Moves and trims snap to edges, the playhead and 0 (N toggles it).
    bool snapping = true;

    const QList<CanvasLane *> &lanes() const { return layout.lanes(); }
    bool hasLanes() const { return !layout.isEmpty(); }
};

// Finds the clips of one list that may reach into a time window without visiting all of
// them, when the list is ordered by start (the usual case); otherwise every clip is a
// candidate. Valid until the list or any clip's times change.
class ClipSpanIndex {
public:
    void build(const QList<CanvasClip *> &clips);
    // Index range [first, last) of the clips that may overlap [from, to] (ticks).
    std::pair<int, int> candidates(qint64 from, qint64 to) const;
    bool isSorted() const { return m_sorted; }
    int size() const { return int(m_starts.size()); }

private:
    QList<qint64> m_starts;
    qint64 m_maxDur = 0;
    bool m_sorted = true;
};

} // namespace zelkor
