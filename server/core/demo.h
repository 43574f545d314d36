#pragma once

#include <QString>

namespace zelkor::server {

// Creates a demo workspace in `dir` (generated media, two timelines, a note, a group) and the
// address file <dir>/.env. Refuses a folder that already holds a workspace.
bool createDemoWorkspace(const QString& dir, QString* error);

}  // namespace zelkor::server
