#pragma once

#include "timeline/canvaspainter.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <initializer_list>

// Rendering helpers for the canvas tests: a painter with its state over a laid-out snapshot,
// and pixel probes.
namespace zelkor::testfx {

// What the raster engine makes of the layers filled one over another on bg.
QColor over(const QColor &bg, std::initializer_list<QColor> layers);
QColor alpha(QColor c, int a);
QColor px(const QImage &img, double x, double y);
bool anyPixel(const QImage &img, const QRect &area, const std::function<bool(QColor)> &pred);
std::function<bool(QColor)> is(const QColor &c);
std::function<bool(QColor)> isNot(const QColor &c);

// A painter, its state and a snapshot laid out as the window does it.
struct Scene {
    CanvasState state;
    QList<CanvasLane *> &lanes = state.layout.lanes();
    CanvasPainter painter;
    QSize size{800, 300};

    Scene(const WorkspaceDto &w, const QString &timelineId, const QString &groupId = QString());
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    QImage render();
    double top(int row) const;
    // Box of a clip by the geometry rules.
    QRectF box(int row, const CanvasClip &c) const;
};

WorkspaceDto oneTrack(const QString &kind, QList<ClipDto> clips);
ClipDto withLabel(ClipDto c, const QString &label);

} // namespace zelkor::testfx
