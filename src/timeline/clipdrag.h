#pragma once

#include "model/operation.h"
#include "timeline/canvasstate.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>

#include <limits>
#include <vector>

namespace zelkor {

// Values of the clips a gesture touched, before it first touched them, keyed by clip id.
struct DragMaps {
    // Keyed by the clips' own ids, which they share.
    QHash<ClipText, qint64> mainLaneStarts;  // the main track at the press, when pressed there
    QHash<ClipText, qint64> origStarts;
    QHash<ClipText, qint64> origDurs;
    QHash<ClipText, qint64> origSrcStarts;
    QHash<ClipText, ClipText> origTrackIds;

    void clear();
    bool isEmpty() const;
};

// The move and trim rules of a clip gesture over the rows of a CanvasState: every step edits
// the laid-out clips in place and remembers what it changed, so a cancel restores the press
// and a release sends one operation. The state's DragState is the gesture record.
// Clip and row pointers are looked up once per gesture: the rows must not be replaced while a
// gesture runs (end it with resetDrag first).
class ClipDrag {
public:
    explicit ClipDrag(CanvasState &state);
    ClipDrag(const ClipDrag &) = delete;
    ClipDrag &operator=(const ClipDrag &) = delete;

    void beginDrag(DragMode mode, QPointF pos, const CanvasClip &clip, int laneIndex);
    void moveStep(QPointF pos);
    void trimStep(QPointF pos);
    void revertDrag();
    // The operation of a finished gesture; empty without one.
    QList<Operation> emitDragOps() const;
    // Why a release of the gesture now sends nothing, for the message log; empty when it sends.
    QString refusal() const;
    void resetDrag();

    // The main track's packing: the clips end to end from 0 in the order of their keys (start
    // at the press, else current start), clip inserted where its middle falls.
    void placeMagnetic(CanvasLane &lane, CanvasClip &clip, double x);
    // Packs the row end to end from 0 in list order.
    void repackMainLane(CanvasLane &lane);
    QString audioTrackFor(const QString &targetTrackId, const QString &fallback) const;

    const DragMaps &maps() const { return m_maps; }

private:
    // Per-gesture facts about one row's clips, computed once.
    struct LaneFacts {
        std::vector<CanvasClip *> partners;  // linked partner of clip k, or null
        std::vector<qint64> pressStarts;     // mainLaneStarts of clip k, or kNoKey
        bool keysFromPress = false;
        bool recorded = false;               // every clip and partner is in origStarts
    };
    static constexpr qint64 kNoKey = std::numeric_limits<qint64>::min();

    void applyMove(CanvasClip &c, CanvasLane &r, double a);
    // Back over its own row: what an earlier step over another row changed goes back.
    void undoCross(CanvasClip &c);
    // Lays clips out end to end from 0 in the given order (indices into lane.clips; -1 = clip).
    void packInOrder(CanvasLane &lane, LaneFacts &facts, CanvasClip *clip, const std::vector<int> &order);
    void recordStart(const CanvasClip &c);
    void recordTrack(const CanvasClip &c);
    LaneFacts &factsFor(const CanvasLane &lane);
    CanvasClip *partnerOf(const CanvasClip &c);
    CanvasClip *clipById(const ClipText &id);
    CanvasLane *laneById(const QString &trackId) const;
    double fps() const;

    CanvasState &m_state;
    DragMaps m_maps;
    CanvasClip *m_clip = nullptr;  // the dragged clip and its row, found at the press
    CanvasLane *m_lane = nullptr;
    QHash<const CanvasLane *, LaneFacts> m_facts;
    QHash<ClipText, CanvasClip *> m_byId;  // first clip of each id in row order; built on demand
    bool m_byIdBuilt = false;
};

} // namespace zelkor
