#pragma once

#include "model/operation.h"
#include "timeline/canvasstate.h"
#include "timeline/editassist.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>

#include <vector>

namespace zelkor {

// Values of the clips a gesture touched, before it first touched them, keyed by clip id.
struct DragMaps {
    // Keyed by the clips' own ids, which they share.
    QHash<ClipText, qint64> mainLaneStarts;  // the main track at the press, when pressed there
    QHash<ClipText, qint64> origStarts;
    QHash<ClipText, qint64> origDurs;
    QHash<ClipText, qint64> origSrcStarts;
    QHash<ClipText, QString> origTrackIds;

    void clear();
    bool isEmpty() const;
};

// The move and trim rules of a clip gesture over the rows of a CanvasState: every step lays the
// touched clips out afresh from their values at the press, as the backend will place them for
// the operation the release sends, and remembers what it changed, so a cancel restores the
// press. The state's DragState is the gesture record.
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

    // The main track's packing: the clips end to end from 0 in the order of their starts, clip
    // inserted where its middle at x falls (the clip need not be on the row yet).
    void placeMagnetic(CanvasLane &lane, CanvasClip &clip, double x);
    // Packs the row end to end from 0 in list order, leaving out `without` (a clip leaving it).
    void repackMainLane(CanvasLane &lane, const CanvasClip *without = nullptr);
    QString audioTrackFor(const QString &targetTrackId, const QString &fallback) const;

    const DragMaps &maps() const { return m_maps; }

private:
    // Per-gesture facts about one row's clips, computed once.
    struct LaneFacts {
        std::vector<CanvasClip *> partners;  // linked partner of clip k, or null
        bool recorded = false;               // every clip and partner is in origStarts
    };
    template <typename T>
    struct Saved {
        CanvasClip *clip;
        T value;
    };

    void applyMove(CanvasClip &c, CanvasLane &r, double a);
    // Lays clips out end to end from 0 in the given order (indices into lane.clips; -1 = clip).
    void packInOrder(CanvasLane &lane, LaneFacts &facts, CanvasClip *clip, const std::vector<int> &order);
    // Puts every clip the gesture changed back as it was at the press.
    void restore();
    void recordStart(CanvasClip &c);
    void recordTrim(CanvasClip &c);
    void setTrack(CanvasClip &c, const QString &trackId);
    LaneFacts &factsFor(const CanvasLane &lane);
    CanvasClip *partnerOf(const CanvasClip &c);
    CanvasClip *clipById(const ClipText &id);
    CanvasLane *laneById(const QString &trackId) const;
    double fps() const;
    // What the clip pointers, saved values and lookups of the last gesture held goes.
    void forgetGesture();
    // The gesture's snap targets, built at its first step.
    const SnapTargets &snapTargets();

    CanvasState &m_state;
    DragMaps m_maps;
    CanvasClip *m_clip = nullptr;  // the dragged clip and its row, found at the press
    CanvasLane *m_lane = nullptr;
    CanvasClip *m_partner = nullptr;  // its linked partner and the partner's row, if any
    CanvasLane *m_partnerLane = nullptr;
    CanvasLane *m_main = nullptr;
    std::vector<Saved<qint64>> m_savedStarts, m_savedDurs, m_savedSrcStarts;
    std::vector<Saved<QString>> m_savedTracks;
    SnapTargets m_snapTargets;
    bool m_snapBuilt = false;
    QHash<const CanvasLane *, LaneFacts> m_facts;
    QHash<ClipText, CanvasClip *> m_byId;  // first clip of each id in row order; built on demand
    bool m_byIdBuilt = false;
};

} // namespace zelkor
