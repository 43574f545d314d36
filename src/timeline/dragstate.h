#pragma once

#include <QPointF>
#include <QList>
#include <QString>

#include <optional>

namespace zelkor {

enum class DragMode : int { None = 0, Scrub = 1, Move = 2, TrimStart = 3, TrimEnd = 4, Pan = 5, Band = 6 };

// Marks a row that refuses the dragged clip.
inline const QString kInvalidTrackId = QStringLiteral("#invalid");

// The one gesture of the canvas; reset values are those of an idle canvas.
struct DragState {
    DragMode mode = DragMode::None;
    bool moved = false;
    bool toggleOffOnRelease = false;
    bool reduceOnRelease = false;
    QPointF pressPos;
    QString clipId;
    double origStart = 0;
    double origDur = 0;
    double origSrcStart = 0;
    QString origTrackId;
    QString targetTrackId;
    double proposedStart = 0;
    double newDur = 0;
    double newSrcStart = 0;
    double newStart = 0;
    bool movingForward = true;
    // The start a move's operation carries: the proposed start where the backend places the
    // clip by its own rule (the magnetic main track), else the start the preview shows.
    double dropStart = 0;
    // Rows the painting explains a refused drop on: the row under the pointer that refuses
    // the clip, and the video row whose gaps cannot take it. Empty when not the case.
    QString refusedTrackId;
    QString noGapTrackId;
    // The time an edge snapped to in the last step, where the guide line is drawn.
    std::optional<double> snapGuide;
    // Where the pointer was at the last step: the readout follows it.
    QPointF pointerPos;
    // A rubber band adds to the selection it started from (Ctrl held at the press).
    bool bandAdds = false;
    QList<QString> bandBase;

    bool isClipEdit() const { return mode == DragMode::Move || mode == DragMode::TrimStart || mode == DragMode::TrimEnd; }
    bool isMoveFeedback() const { return moved && mode == DragMode::Move && !targetTrackId.isEmpty(); }
};

} // namespace zelkor
