#include "app/appsetup.h"

#include "style/palette.h"

#include <QApplication>
#include <QFile>

namespace zelkor {

void setupApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("ZelkorGuiQt"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZelkorTandemcut"));
    QApplication::setOrganizationName(QStringLiteral("Zelkor"));
    QFile sheet(QStringLiteral(":/src/darktheme.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(palette::expandPalette(QString::fromUtf8(sheet.readAll())));
}

} // namespace zelkor
