#include "timeline/canvasstyle.h"

#include "timeline/canvasview.h"

#include <algorithm>

namespace zelkor {

namespace {

QString sourceKey(const QString &kind, const QString &sourceId)
{
    return kind + QLatin1Char('\n') + sourceId;
}

} // namespace

ClipFill clipFillFor(const QString &kind, double boxWidth)
{
    ClipFill f;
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
    const QColor own = parseClipColor(clip.color);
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
    const double left = std::max(kHeaderWidth, x0);
    return QRectF(left, rowTop + 1, x1 - left, rowHeight - 2);
}

QString clipLabel(const CanvasClip &clip)
{
    return clip.label.isEmpty() ? clip.id : clip.label;
}

QString laneHeaderText(const CanvasLane &lane, bool groupView)
{
    if (groupView)
        return canvastext::groupHeader.arg(lane.timelineName).arg(lane.markers.size());
    return lane.trackName.isEmpty() ? lane.trackId : lane.trackName;
}

bool LinkHintIndex::hasHint(const WorkspaceDto *ws, const CanvasClip &clip)
{
    if (!ws || !clip.linkId.isEmpty())
        return false;
    QString other;
    if (clip.kind == kinds::kVideo)
        other = kinds::kAudio;
    else if (clip.kind == kinds::kAudio)
        other = kinds::kVideo;
    else
        return false;
    auto it = m_byTimeline.find(clip.timelineId);
    if (it == m_byTimeline.end()) {
        const auto tl = ws->timelines.constFind(clip.timelineId);
        if (tl == ws->timelines.cend())
            return false;
        Table table;
        for (const TrackDto &track : tl->tracks) {
            for (const ClipDto &c : track.clips) {
                if (c.kind != kinds::kVideo && c.kind != kinds::kAudio)
                    continue;
                const QString key = sourceKey(c.kind, c.sourceId);
                const auto o = table.find(key);
                if (o == table.end())
                    table.insert(key, Owners{c.id, false});
                else if (o->firstId != c.id)
                    o->several = true;
            }
        }
        it = m_byTimeline.insert(clip.timelineId, table);
    }
    const auto o = it->constFind(sourceKey(other, clip.sourceId));
    if (o == it->cend())
        return false;
    return o->several || o->firstId != clip.id;
}

} // namespace zelkor
