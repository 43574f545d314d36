#include "support/activewindow.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace zelkor {

bool makeActiveWindow(QWidget *window)
{
// setActiveWindow is deprecated from 6.5 on; before, it is the one that takes effect at once.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    window->activateWindow();
#else
    QApplication::setActiveWindow(window);
#endif
    return QTest::qWaitForWindowActive(window);
}

} // namespace zelkor
