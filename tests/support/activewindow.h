#pragma once

class QWidget;

namespace zelkor {

// Makes the shown window the active one (keys go to its focus widget) and waits until it is.
bool makeActiveWindow(QWidget *window);

} // namespace zelkor
