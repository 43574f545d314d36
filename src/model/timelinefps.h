#pragma once

#include "model/workspace.h"

namespace zelkor {

// Frame rate assumed when a timeline names none.
inline constexpr double kDefaultFps = 30;

// The timeline's fps when the workspace is set, the id is not empty, the timeline exists and its
// fps is positive; otherwise kDefaultFps. Canvas snapping and player stepping share this rule.
double timelineFps(const WorkspaceDto *ws, const QString &timelineId);

} // namespace zelkor
