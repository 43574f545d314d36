#include "app/appsetup.h"

#include "style/palette.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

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

QLocale qtTextsLocale(const QLocale &system)
{
    if (system.language() == QLocale::Chinese)
        return system;
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
}

bool installQtTranslations(QApplication &app, const QLocale &system)
{
    const QLocale locale = qtTextsLocale(system);
    // Where Qt keeps them, and beside the program for a deployment that carries its own.
    const QStringList dirs{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                           QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    for (const QString &dir : dirs) {
        // "qt" names Qt's modules together; older layouts have the base module alone.
        for (const QString &catalog : {QStringLiteral("qt"), QStringLiteral("qtbase")}) {
            auto *translator = new QTranslator(&app);
            if (translator->load(locale, catalog, QStringLiteral("_"), dir)
                && QCoreApplication::installTranslator(translator))
                return true;
            delete translator;
        }
    }
    return false;
}

void setupApplication(QApplication &app)
{
    installQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("ZelkorGuiQt"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZelkorTandemcut"));
    QApplication::setOrganizationName(QStringLiteral("Zelkor"));
    QFile sheet(QStringLiteral(":/src/darktheme.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(palette::expandPalette(QString::fromUtf8(sheet.readAll())));
}

} // namespace zelkor
