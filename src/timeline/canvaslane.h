#pragma once

#include "model/workspace.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>

namespace zelkor {

// A clip as placed on a canvas row: the snapshot's clip (its texts shared with it) plus what
// the canvas needs beside it.
struct CanvasClip : ClipDto {
    QString timelineId;
    qint32 noteCount = 0;
    qint32 openIssueCount = 0;

    static CanvasClip fromClip(const ClipDto &clip, const QString &timelineId);
    double start() const { return ticksToSeconds(tlStart); }
    double length() const { return ticksToSeconds(tlDur); }
    double end() const { return start() + length(); }  // no tick sum: it could overflow
};

// One canvas row: a track of the shown timeline, or a member timeline of the shown group.
// The clips belong to the CanvasLayout the row is part of; the row lists them in its order.
struct CanvasLane {
    QString timelineId;
    QString timelineName;
    QString trackId;
    QString kind = kinds::kVideo;
    QString trackName;
    double height = 56;
    QList<CanvasClip *> clips;
    QList<CanvasClip *> markers;
    // Group view: the member's markers, its marker clips and the markers set on its frames.
    qsizetype markerCount = 0;
    bool isMainTrack = false;
    // Group view: how this member differs from the group's first member, and the ids of its
    // clips that the first member does not have; empty for the first member and in timeline view.
    QString differenceText;
    QSet<QString> clipsNotInFirst;
};

// The rows of one view and every clip on them, owned together. Rows and clips keep their
// addresses for the layout's life (also when the layout itself is moved), so a gesture can
// edit clips in place and move a clip from one row's list to another's.
class CanvasLayout {
public:
    CanvasLayout() = default;
    CanvasLayout(CanvasLayout &&) = default;
    CanvasLayout &operator=(CanvasLayout &&) = default;
    CanvasLayout(const CanvasLayout &) = delete;
    CanvasLayout &operator=(const CanvasLayout &) = delete;

    // The rows in display order.
    QList<CanvasLane *> &lanes() { return m_lanes; }
    const QList<CanvasLane *> &lanes() const { return m_lanes; }
    bool isEmpty() const { return m_lanes.isEmpty(); }

    // A new empty row appended to lanes().
    CanvasLane *appendLane();
    // A clip owned by this layout; the caller puts it into a row's clips or markers.
    CanvasClip *newClip(CanvasClip clip);
    void clear();

private:
    std::deque<CanvasLane> m_laneStore;
    std::deque<CanvasClip> m_clipStore;
    QList<CanvasLane *> m_lanes;
};

inline constexpr double kLaneHeightDefault = 56;
inline constexpr double kLaneHeightSubtitle = 26;
inline constexpr double kLaneHeightMarker = 30;
inline constexpr double kLaneHeightGroup = 44;

inline const QString kCompositeKind = QStringLiteral("composite");

CanvasLayout buildCanvasLanes(const WorkspaceDto &ws, const QString &timelineId,
                              const QString &groupId);
void countClipAnnotations(const WorkspaceDto &ws, const QList<CanvasLane *> &lanes);

CanvasClip *findLaneClip(const QList<CanvasLane *> &lanes, const QString &clipId);
CanvasLane *findClipLane(const QList<CanvasLane *> &lanes, const QString &clipId);
CanvasClip *linkedPartner(const QList<CanvasLane *> &lanes, const CanvasClip &clip);

double snapToFrame(double t, double fps);
// Invalid when the text is empty or is no colour; callers fall back to the kind colours.
QColor parseClipColor(const QString &text);

} // namespace zelkor
