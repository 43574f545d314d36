#pragma once

#include "model/workspace.h"
#include "timeline/canvasstate.h"

#include <QPointF>
#include <QString>

// Timelines written as text for the drag tests, times in seconds:
//   "v1:video P@1-2~aP Q@4-5/s0.5/mm2; a1:audio aP@1-2~P"
// one track per ';' part ("id:kind", then its clips); a clip is id@start-end with optional
// "/s<in-point>", "/m<source id>", "/k<clip kind>" (default: the track's kind) and "~<linked id>".
namespace zelkor::testfx {

// The timeline "tl" at the given fps, with media m1 10 s, m2 4 s, m3 3 s (1920 x 1080).
WorkspaceDto dragWorkspace(const QString &tracks, double fps = 25);

// The server tests' fixture project:
//   v1 P 1-2 (aP), Q 4-5 (in-point 0.5); v2 (main) A 0-2 (aA), B 2-5 (aB), C 5-6;
//   a1 aP 1-2, U 4-5; a2 aA 0-2, aB 2-5.
extern const char *const kFixtureTracks;

// "v2=A@0-2 C@2-3 B@3-6; a2=aA@0-2 aB@3-6" for the given rows (all when empty), clips in row
// order; a clip whose trackId differs from its row's is written "aP@1-2>a2".
QString layoutText(const QList<CanvasLane *> &lanes, const QStringList &trackIds = {});

// Widget point at time sec in the middle of row `lane` (no vertical scroll).
QPointF pointAt(const CanvasState &state, double sec, int lane);
int laneIndexOf(const CanvasState &state, const QString &clipId);

} // namespace zelkor::testfx
