#include "app/appcomposition.h"
#include "app/appsetup.h"
#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    zelkor::setupApplication(app);
    zelkor::AppComposition composition;
    composition.window()->show();
    return app.exec();
}
