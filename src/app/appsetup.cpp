#include "app/appsetup.h"

#include "style/palette.h"

#include <QApplication>
#include <QFile>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelkor {

void setupMemory()
{
#if defined(__GLIBC__)
    // glibc raises its threshold for giving a block a mapping of its own each time such a block
    // is freed; after the first snapshot, buffers of several megabytes (line buffers, records
    // arrays) would come from the heap, whose freed pages stay resident and add to the next
    // snapshot's peak. A fixed threshold keeps them in mappings that go back when freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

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
