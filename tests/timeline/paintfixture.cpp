/*
 * Paints a workspace snapshot into an image and probes its pixels. Scene lays the snapshot out
 * once, in its constructor; a test may then change state.view before render() and ask top() or
 * box() where a row or clip should appear. over() computes an expected blend, and px() or
 * anyPixel() with is() or isNot() checks the image against it.
 */
#include "paintfixture.h"
#include "timelinefixture.h"

#include <QPainter>

namespace zelkor::testfx {

QColor over(const QColor &bg, std::initializer_list<QColor> layers)
{
    // Blending on one pixel of the format render() uses gives the same rounding as the painted
    // canvas.
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    img.fill(bg);
    QPainter p(&img);
    for (const QColor &c : layers)
        p.fillRect(0, 0, 1, 1, c);
    p.end();
    return QColor(img.pixel(0, 0));
}

QColor alpha(QColor c, int a)
{
    c.setAlpha(a);
    return c;
}

QColor px(const QImage &img, double x, double y)
{
    return QColor(img.pixel(int(x), int(y)));
}

bool anyPixel(const QImage &img, const QRect &area, const std::function<bool(QColor)> &pred)
{
    // An area wholly outside the image becomes an empty rectangle, so the result is false.
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (pred(QColor(img.pixel(x, y))))
                return true;
        }
    }
    return false;
}

std::function<bool(QColor)> is(const QColor &c)
{
    // rgb() leaves alpha out of the comparison.
    return [c](QColor p) { return p.rgb() == c.rgb(); };
}

std::function<bool(QColor)> isNot(const QColor &c)
{
    return [c](QColor p) { return p.rgb() != c.rgb(); };
}

Scene::Scene(const WorkspaceDto &w, const QString &timelineId, const QString &groupId)
{
    state.ws = std::make_shared<const WorkspaceDto>(w);
    state.layout = buildCanvasLanes(w, timelineId, groupId);
    // Needs the lanes just built: lanes refers to the list inside state.layout.
    countClipAnnotations(w, lanes);
    state.view.timelineId = timelineId;
    state.view.groupId = groupId;
    state.view.playheadSeconds = 1e6;  // out of sight unless a test wants it
}

QImage Scene::render()
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // Spots the painter leaves untouched stay magenta.
    img.fill(Qt::magenta);
    QPainter p(&img);
    painter.paint(p, state, size, nullptr);
    return img;
}

double Scene::top(int row) const
{
    return laneTop(lanes, row) - state.view.scrollY;
}

QRectF Scene::box(int row, const CanvasClip &c) const
{
    return clipBox(state.view.xAtTime(c.start()), state.view.xAtTime(c.end()), top(row), lanes[row]->height);
}

WorkspaceDto oneTrack(const QString &kind, QList<ClipDto> clips)
{
    WorkspaceDto ws;
    ws.timelines.insert("t", timeline("t", "T", {track("r0", kind, std::move(clips))}));
    return ws;
}

ClipDto withLabel(ClipDto c, const QString &label)
{
    c.label = label;
    return c;
}

} // namespace zelkor::testfx
