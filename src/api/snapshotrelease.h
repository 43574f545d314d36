#pragma once

#include "model/workspace.h"

namespace zelkor {

// The same snapshot, shared as before, except that whoever drops the last reference only
// hands it to a pool thread: freeing a large snapshot takes tens of milliseconds, and the
// last reference is usually dropped by the GUI thread when a newer snapshot replaces it.
// Null stays null. Once the application object is gone the snapshot is freed in place.
WorkspacePtr releasedOffThread(WorkspacePtr ws);

} // namespace zelkor
