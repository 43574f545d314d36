/*
 * Resolves a usable frame rate by id; the negated comparison also sends a NaN rate to the default.
 */
#include "model/timelinefps.h"

namespace zelkor {

double timelineFps(const WorkspaceDto *ws, const QString &timelineId)
{
    if (!ws || timelineId.isEmpty())
        return kDefaultFps;
    const auto it = ws->timelines.constFind(timelineId);
    if (it == ws->timelines.cend() || !(it->fps > 0))
        return kDefaultFps;
    return it->fps;
}

} // namespace zelkor
