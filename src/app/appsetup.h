#pragma once

class QApplication;

namespace zelkor {

// Tunes the C library's allocator for a client that reads snapshots of tens of megabytes; call
// first thing in main().
void setupMemory();
// Names the application and applies the dark style sheet when it is present.
void setupApplication(QApplication &app);

} // namespace zelkor
