#pragma once

class QApplication;

namespace zelkor {

// Names the application and applies the dark style sheet when it is present.
void setupApplication(QApplication &app);

} // namespace zelkor
