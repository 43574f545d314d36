#pragma once

#include <QLocale>

class QApplication;

namespace zelkor {

// The language of Qt's own texts (dialog buttons, the file dialog's messages). The window speaks
// Chinese: a Chinese system locale keeps its script and region, any other gets simplified Chinese.
QLocale qtTextsLocale(const QLocale &system);
// Installs Qt's translations for qtTextsLocale(system) on the application; false when none were
// found (Qt's texts then stay English).
bool installQtTranslations(QApplication &app, const QLocale &system = QLocale::system());

// Tunes the C library's allocator for a client that reads snapshots of tens of megabytes; call
// first thing in main().
void setupMemory();
// Names the application and applies the dark style sheet when it is present.
void setupApplication(QApplication &app);

} // namespace zelkor
