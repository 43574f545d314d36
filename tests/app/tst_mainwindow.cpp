#include "app/appsetup.h"
#include "app/mainwindow.h"
#include "backend/backendproc.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

using namespace zelkor;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void constructionBuildsTheIdleWindow();
    void applicationIdentityAndStyleSheet();
};

void TestMainWindow::init()
{
    // No test may reach a backend a developer happens to run on the default port.
    qputenv("ORVEX_NO_AUTOSTART", "1");
    qputenv("ORVEX_BACKEND", "http://127.0.0.1:1");
}

void TestMainWindow::constructionBuildsTheIdleWindow()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("ZelkorTandemcut (Qt)"));
    QCOMPARE(window.size(), QSize(1560, 900));
    // Nothing connects inside the constructor: the supervisor comes with the first startup.
    QVERIFY(!window.findChild<BackendProc *>());

    auto *overlay = window.findChild<QFrame *>(QStringLiteral("overlay"));
    QVERIFY(overlay);
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("overlayStatus"))->text(),
             QStringLiteral("正在连接后端…"));
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("overlayDetail"))->text().isEmpty());

    // Checked before the event loop runs: the zero-delay start has not happened yet.
    window.show();
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), window.centralWidget()->rect());
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("retryButton"))->isVisible());
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("progressRow"))->isVisible());
    auto *upper = window.findChild<QSplitter *>(QStringLiteral("upperSplitter"));
    auto *main = window.findChild<QSplitter *>(QStringLiteral("mainSplitter"));
    QCOMPARE(upper->count(), 4);
    QCOMPARE(main->count(), 2);
    QCOMPARE(main->widget(0), upper);
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
}

void TestMainWindow::applicationIdentityAndStyleSheet()
{
    setupApplication(*qApp);
    QCOMPARE(QApplication::applicationName(), QStringLiteral("ZelkorGuiQt"));
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("ZelkorTandemcut"));
    QCOMPARE(QApplication::organizationName(), QStringLiteral("Zelkor"));
    const QString sheet = qApp->styleSheet();
    for (const char *colour : {"#171A20", "#8B93A1", "#4FC3F7", "#DDE3EC"})
        QVERIFY2(sheet.contains(QLatin1String(colour)), colour);
    qApp->setStyleSheet(QString());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
