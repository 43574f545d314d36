#pragma once

#include "model/workspace.h"
#include "timeline/canvaslane.h"

#include <QList>
#include <QString>

// Small snapshot builders for the canvas tests; times in seconds.
namespace zelkor::testfx {

ClipDto clip(const QString &id, double start, double dur, const QString &kind = QStringLiteral("video"));
TrackDto track(const QString &id, const QString &kind, QList<ClipDto> clips = {});
TimelineDto timeline(const QString &id, const QString &name, QList<TrackDto> tracks, double fps = 30,
                     double duration = 0);
AnchorDto clipAnchor(const QString &clipId, const QString &timelineId = QString());

// "trackId|kind|height|main|timelineName|trackName|clips|markers" per row, rows joined by ';'.
QString describe(const QList<CanvasLane *> &lanes);
// Timelines "tva" (video, video, audio), "mix" (subtitle, marker and empty tracks), "aud" (audio
// only), "grp" (for group views); groups "g1" (with a missing member) and "g2" (all missing).
WorkspaceDto layoutWorkspace();

} // namespace zelkor::testfx
