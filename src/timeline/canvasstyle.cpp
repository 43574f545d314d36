/*
 * Turns a clip or lane into what is drawn for it: fill, base colour, box and text. The functions
 * don't call each other and keep no state, so each result follows from its arguments and the
 * constants in the header.
 */
#include "timeline/canvasstyle.h"

#include "timeline/canvasview.h"

#include <algorithm>

namespace zelkor {

ClipFill clipFillFor(const QString &kind, double boxWidth)
{
    ClipFill f;
    // A box at or under its kind's limit keeps the plain fill: a video clip 24 px wide gets alpha
    // 230, no thumbnails and no tint.
    if (kind == kinds::kAudio && boxWidth > 8) {
        f.waveform = true;
    } else if (kind == kinds::kVideo && boxWidth > 24) {
        f.alpha = 210;
        f.thumbnails = true;
        f.tintAlpha = 90;
    }
    return f;
}

QColor clipBaseColor(const CanvasClip &clip)
{
    const QColor own = parseClipColor(clip.color.toString());
    if (own.isValid()) {
        QColor c = own;
        c.setAlpha(255);
        return c;
    }
    if (clip.kind == kinds::kAudio)
        return canvascolor::kindAudio;
    if (clip.kind == kinds::kMarker)
        return canvascolor::kindMarker;
    if (clip.kind == kinds::kSubtitle)
        return canvascolor::kindSubtitle;
    if (clip.kind == kinds::kMock)
        return canvascolor::kindMock;
    return canvascolor::kindOther;
}

QRectF clipBox(double x0, double x1, double rowTop, double rowHeight)
{
    // A box from 100 to 400 starts at the header edge, 150, and becomes 250 wide, so its right end
    // stays put.
    const double left = std::max(kHeaderWidth, x0);
    return QRectF(left, rowTop + 1, x1 - left, rowHeight - 2);
}

QString clipLabel(const CanvasClip &clip)
{
    return clip.label.isEmpty() ? clip.id.toString() : clip.label.toString();
}

QString laneHeaderText(const CanvasLane &lane, bool groupView)
{
    if (groupView)
        return canvastext::groupHeader.arg(lane.timelineName).arg(lane.markerCount);
    return lane.trackName.isEmpty() ? lane.trackId : lane.trackName;
}

} // namespace zelkor
