/*
 * Checks which locale Qt's own dialog texts are taken from, and that installing the translations
 * really changes them. Rows pair a system locale with the expected one for qtTextsLocale; a second
 * test then installs translations into the running application and reads button texts.
 */
#include "app/appsetup.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace zelkor;

class TestAppSetup : public QObject {
    Q_OBJECT
private slots:
    void qtTextsFollowTheWindowsLanguage_data();
    void qtTextsFollowTheWindowsLanguage();
    void dialogButtonsSpeakChinese();
};

void TestAppSetup::qtTextsFollowTheWindowsLanguage_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("texts");
    QTest::addRow("simplified Chinese system") << "zh_CN" << "zh_CN";
    QTest::addRow("traditional Chinese system keeps its script") << "zh_TW" << "zh_TW";
    QTest::addRow("English system: the window's Chinese") << "en_US" << "zh_CN";
    QTest::addRow("German system: the window's Chinese") << "de_DE" << "zh_CN";
    QTest::addRow("C locale: the window's Chinese") << "C" << "zh_CN";
}

void TestAppSetup::qtTextsFollowTheWindowsLanguage()
{
    QFETCH(QString, system);
    QFETCH(QString, texts);
    QCOMPARE(qtTextsLocale(QLocale(system)).name(), texts);
}

void TestAppSetup::dialogButtonsSpeakChinese()
{
    // Built and read before the translations go in: its button text is the baseline that the later
    // box must differ from.
    QMessageBox before;
    before.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    const QString english = before.button(QMessageBox::Yes)->text();
    // English is passed on purpose: as in the en_US row above, a system that is not Chinese falls
    // back to zh_CN.
    QVERIFY2(installQtTranslations(*qApp, QLocale(QStringLiteral("en_US"))),
             "Qt's Chinese translations are missing (Debian: qt6-translations-l10n)");
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    const QString yes = box.button(QMessageBox::Yes)->text();
    QVERIFY2(yes != english && yes.contains(QStringLiteral("是")), qPrintable(yes));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Directory:"), QStringLiteral("目录："));
}

QTEST_MAIN(TestAppSetup)
#include "tst_appsetup.moc"
