#include "app/appcomposition.h"
#include "app/appsetup.h"
#include "app/mainwindow.h"

#include <QApplication>
#include <QSettings>

#include <memory>

int main(int argc, char *argv[])
{
    zelkor::setupMemory();
    QApplication app(argc, argv);
    zelkor::setupApplication(app);
    // Under the organisation and application names set up above.
    zelkor::AppComposition composition(nullptr, std::make_unique<QSettings>());
    composition.window()->show();
    return app.exec();
}
