/*
 * Tests the main window from construction to close: the idle state, connecting, failing and
 * retrying, starting or reusing a backend, and keeping the layout between runs. init() points the
 * environment at an unused address with autostart off, and each test changes just what it needs
 * before building AppComposition. Since start-up happens in the event loop, a test can inspect the
 * window before anything connects. Tests that need a real server share one demo workspace and are
 * skipped when the executable is absent.
 */
#include "api/apiclient.h"
#include "app/appcomposition.h"
#include "app/appsetup.h"
#include "app/mainwindow.h"
#include "backend/backendproc.h"
#include "controller/connectioncontroller.h"
#include "controller/messagelogmodel.h"
#include "player/playerpane.h"
#include "player/qtmediaport.h"
#include "session/workspacesession.h"
#include "timeline/mediacache.h"
#include "timeline/timelinecanvas.h"
#include "support/scriptedserver.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoWidget>

#include <algorithm>

using namespace zelkor;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

namespace {

const char *const kEnvNames[] = {"ORVEX_BACKEND", "ORVEX_BACKEND_EXE", "ORVEX_NO_AUTOSTART"};
constexpr int kConnectTimeoutMs = 30000;

// Port 0 lets the system choose. The number is read while the socket still listens, and the port
// is released when probe goes out of scope.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Serves two purposes: an address where no backend is expected to answer, and one for a backend
// about to be started.
QString freeAddress()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(freePort());
}

// Asks with a BackendProc of its own, independent of the window under test, so it also works after
// that window has closed.
bool backendAnswers(const QString &address)
{
    BackendProc probe;
    return probe.probe(address);
}

// Empty when the variable is unset or names no existing file; callers take that as "skip".
QString realBackend()
{
    const QString exe = qEnvironmentVariable("ZELKOR_SERVER_EXE");
    return !exe.isEmpty() && QFile::exists(exe) ? exe : QString();
}

// The window, seen through its role widgets.
struct WindowView {
    MainWindow &window;
    QFrame *overlay() const { return window.findChild<QFrame *>(QStringLiteral("overlay")); }
    QString status() const { return window.findChild<QLabel *>(QStringLiteral("overlayStatus"))->text(); }
    QString detail() const { return window.findChild<QLabel *>(QStringLiteral("overlayDetail"))->text(); }
    QPushButton *retry() const { return window.findChild<QPushButton *>(QStringLiteral("retryButton")); }
    // Looks at the button's own hidden state, not isVisible(), so the answer holds even before the
    // window is shown.
    bool retryShown() const { return !retry()->isHidden(); }
    bool overlayShown() const { return !overlay()->isHidden(); }
    QStringList log() const
    {
        auto *view = window.findChild<QListView *>(QStringLiteral("messageLog"));
        // The cast needs the view to use MessageLogModel directly; with a proxy model in between
        // it would give null.
        return qobject_cast<MessageLogModel *>(view->model())->lines();
    }
};

// The full log line expected after connecting. The pid is turned into a string so that all four
// values go into one arg() call, which fills the places in a single pass and leaves any % inside a
// value alone.
QString connectedLine(const QString &address, const QString &id, qint64 pid, const QString &ver)
{
    return QStringLiteral("[系] 已连接后端 %1（实例 %2 · pid %3 · v%4）。本项目不内置 agent——外部 agent "
                          "无状态对接，按操作标准读写同一工程。")
        .arg(address, id, QString::number(pid), ver);
}

// A running stand-in backend, started by the test (not by the window).
struct RunningBackend {
    QProcess process;
    QString address = freeAddress();

    bool start(const QString &exe, const QString &ws)
    {
        process.start(exe, {QStringLiteral("-ws"), ws, QStringLiteral("-addr"), address.mid(7)});
        if (!process.waitForStarted())
            return false;
        // Polls up to 100 times with 100 ms between tries, about ten seconds plus the time of the
        // probes, and gives up early if the process has ended.
        for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
            if (backendAnswers(address))
                return true;
            QTest::qWait(100);
        }
        return false;
    }
    // Also runs when a failed check leaves the test early, so no server process stays behind.
    ~RunningBackend()
    {
        process.kill();
        process.waitForFinished();
    }
};

// Reads the workspace through a separate client, so a test knows what the window should show. A
// failed check returns from this helper alone, so the caller must look at currentTestFailed().
void fetchSnapshot(const QString &address, WorkspaceDto *out)
{
    ApiClient api(address);
    bool done = false;
    api.fetchWorkspace([&](WorkspacePtr ws, const QString &error) {
        // On failure this leaves just the callback: done stays false and the wait below runs into
        // its limit.
        QVERIFY2(error.isEmpty() && ws, qPrintable(error));
        *out = *ws;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, kConnectTimeoutMs);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void constructionBuildsTheIdleWindow();
    void applicationIdentityAndStyleSheet();
    void noBackendAndNoAutostartOffersRetry();
    void failedSnapshotThenRetryOnAChangedAddress();
    void connectsToARunningBackendAndLeavesItRunning();
    void startsTheBackendAndStopsItOnClose();
    void layoutKeptBetweenRuns_data();
    void layoutKeptBetweenRuns();

private:
    QHash<QByteArray, QByteArray> m_savedEnv;
    QString m_backendExe;
    // One demo workspace for the whole run: making it takes seconds.
    QTemporaryDir m_demo;
    QString m_demoWorkspace;
};

// Has the server write its demo workspace once and requires exit code 0. Without an executable the
// path stays empty and the tests that need it skip themselves.
void TestMainWindow::initTestCase()
{
    m_backendExe = realBackend();
    if (m_backendExe.isEmpty())
        return;
    m_demoWorkspace = m_demo.filePath(QStringLiteral("workspace"));
    QCOMPARE(QProcess::execute(m_backendExe, {QStringLiteral("-demo"), m_demoWorkspace}), 0);
}

void TestMainWindow::init()
{
    for (const char *name : kEnvNames)
        m_savedEnv.insert(name, qgetenv(name));
    // No test may reach or start a backend a developer happens to have.
    qputenv("ORVEX_NO_AUTOSTART", "1");
    qputenv("ORVEX_BACKEND", freeAddress().toUtf8());
    qunsetenv("ORVEX_BACKEND_EXE");
}

void TestMainWindow::cleanup()
{
    for (auto it = m_savedEnv.cbegin(); it != m_savedEnv.cend(); ++it) {
        // A null value means the variable did not exist, so it is removed again instead of being
        // set to empty.
        if (it.value().isNull())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}

// Goes through three stages: just constructed, shown but with no event loop run yet, and started.
// The supervisor must be absent in the first two and appear in the third.
void TestMainWindow::constructionBuildsTheIdleWindow()
{
    AppComposition app;
    MainWindow &window = *app.window();
    [[maybe_unused]] ConnectionController &connection = *app.connection();
    WindowView view{window};
    QCOMPARE(window.windowTitle(), QStringLiteral("ZelkorTandemcut (Qt)"));
    QCOMPARE(window.size(), QSize(1560, 900));
    // Nothing connects inside the constructor: the supervisor comes with the first startup.
    QVERIFY(!connection.backendProc());
    QVERIFY(!connection.client());
    QCOMPARE(view.status(), QStringLiteral("正在连接后端…"));
    QVERIFY(view.detail().isEmpty());
    QVERIFY(view.overlayShown());
    QVERIFY(!view.retryShown());

    auto *upper = window.findChild<QSplitter *>(QStringLiteral("upperSplitter"));
    auto *main = window.findChild<QSplitter *>(QStringLiteral("mainSplitter"));
    QCOMPARE(main->orientation(), Qt::Vertical);
    QCOMPARE(upper->orientation(), Qt::Horizontal);
    QCOMPARE(main->widget(0), upper);
    // The canvas sits in the lower pane with its scroll bars.
    QCOMPARE(main->widget(1)->objectName(), QStringLiteral("timelinePanel"));
    QCOMPARE(window.canvas()->objectName(), QStringLiteral("canvas"));
    QCOMPARE(window.canvas()->parentWidget(), main->widget(1));
    QCOMPARE(upper->widget(1)->objectName(), QStringLiteral("player"));
    // The media players and the video surface wait for the first clip shown.
    QVERIFY(window.findChild<QVideoWidget *>() == nullptr);
    QVERIFY(!window.player()->port(0)->hasPlayer());
    QVERIFY(!window.player()->port(1)->hasPlayer());
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(bar->isTextVisible());

    // Shown before the event loop runs: the zero-delay start has not happened yet.
    window.show();
    QVERIFY(view.overlay()->isVisible());
    // The overlay covers the whole central widget, so nothing beneath it can be clicked while the
    // window is not connected.
    QCOMPARE(view.overlay()->geometry(), window.centralWidget()->rect());
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("progressRow"))->isVisible());
    QVERIFY(!view.retry()->isVisible());
    QVERIFY(!connection.backendProc());
    QTRY_VERIFY(connection.backendProc());

    // The splitters share out the space they get in the proportions they were given.
    const QList<int> upperSizes = upper->sizes();
    const QList<int> upperGiven{220, 380, 250, 700};
    QCOMPARE(upperSizes.size(), 4);
    // A tolerance of 2 pixels allows for rounding when the splitter shares out the width.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(qAbs(upperSizes[i] - upperGiven[i]) <= 2, qPrintable(QString::number(upperSizes[i])));
    const QList<int> mainSizes = main->sizes();
    // The upper part gets twice the height of the lower one: 580 over 290 fits exactly, and 582
    // over 290 is still accepted.
    QVERIFY2(qAbs(mainSizes[0] - 2 * mainSizes[1]) <= 2,
             qPrintable(QStringLiteral("%1 %2").arg(mainSizes[0]).arg(mainSizes[1])));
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
    // Every colour name of the sheet was known to the palette.
    QVERIFY2(!sheet.contains(QLatin1Char('@')), qPrintable(sheet));
    // The application object is shared by all tests here, so the sheet is taken off again before
    // later ones measure their windows.
    qApp->setStyleSheet(QString());
}

void TestMainWindow::noBackendAndNoAutostartOffersRetry()
{
    // The unused address that init() chose; it has to appear in the status text.
    const QString address = QString::fromUtf8(qgetenv("ORVEX_BACKEND"));
    AppComposition app;
    MainWindow &window = *app.window();
    [[maybe_unused]] ConnectionController &connection = *app.connection();
    WindowView view{window};
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(view.retryShown(), kConnectTimeoutMs);
    // The status keeps naming the step that was reached, while the detail gives the reason it
    // stopped there.
    QCOMPARE(view.status(), QStringLiteral("连接后端 %1 …").arg(address));
    QCOMPARE(view.detail(), QStringLiteral("后端未在运行（ORVEX_NO_AUTOSTART=1，不自动拉起）。"));
    QVERIFY(view.overlayShown());
    QVERIFY(!connection.client());
}

void TestMainWindow::failedSnapshotThenRetryOnAChangedAddress()
{
    ScriptedServer broken;
    broken.route("GET", QStringLiteral("/healthz"), ScriptedReply::raw(200, "ok", "text/plain"));
    // The health check passes but the snapshot fails, so the attempt gets as far as creating a
    // client. This is a later stage than an unreachable backend, where no client exists.
    broken.route("GET", QStringLiteral("/api/workspace"), ScriptedReply::raw(500, "store unreadable", "text/plain"));
    qputenv("ORVEX_BACKEND", broken.baseUrl().toUtf8());
    AppComposition app;
    MainWindow &window = *app.window();
    [[maybe_unused]] ConnectionController &connection = *app.connection();
    WindowView view{window};
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(view.retryShown(), kConnectTimeoutMs);
    QCOMPARE(view.status(), QStringLiteral("读取工作区…"));
    QVERIFY2(view.detail().startsWith(QStringLiteral("读取工作区失败: ")), qPrintable(view.detail()));
    // The prefix alone would not help the user; a reason must follow it.
    QVERIFY(view.detail().size() > QStringLiteral("读取工作区失败: ").size());
    QVERIFY(view.overlayShown());
    // QPointer turns null once the object is deleted, which later shows that the retry got rid of
    // this client.
    QPointer<ApiClient> first = connection.client();
    QVERIFY(first);
    QVERIFY(!connection.startedBackend());

    // The retry resolves the address again; a snapshot without an instance names it "?".
    ScriptedServer healthy;
    healthy.route("GET", QStringLiteral("/healthz"), ScriptedReply::raw(200, "ok", "text/plain"));
    healthy.route("GET", QStringLiteral("/api/workspace"), ScriptedReply::json(QJsonObject{{"name", "w"}}));
    healthy.route("GET", QStringLiteral("/api/events"), ScriptedReply::eventStream());
    qputenv("ORVEX_BACKEND", healthy.baseUrl().toUtf8());
    view.retry()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!view.overlayShown(), kConnectTimeoutMs);
    QVERIFY(!view.retryShown());
    QCOMPARE(connection.backendUrl(), healthy.baseUrl());
    QVERIFY(connection.client() != first);
    // The snapshot has no instance, so the line reads "实例 ? · pid 0 · v?".
    QVERIFY(view.log().contains(connectedLine(healthy.baseUrl(), "?", 0, "?")));
    QTRY_COMPARE_WITH_TIMEOUT(healthy.openStreamCount(), 1, kConnectTimeoutMs);

    // The first client is released: one client remains, and the views use the new address.
    QTRY_VERIFY(!first);
    // One remaining client alone would not show that the others moved on, so the player and the
    // canvas are checked separately for the new address.
    QCOMPARE(connection.findChildren<ApiClient *>().size(), 1);
    PlayerBackend *playerBackend = window.player()->backend();
    QVERIFY(playerBackend);
    QVERIFY2(playerBackend->proxyUrl("a b").startsWith(healthy.baseUrl() + "/"),
             qPrintable(playerBackend->proxyUrl("a b")));
    // Added just before use; the same path on the first server must stay without requests.
    healthy.route("POST", QStringLiteral("/api/clientlog"), ScriptedReply::json(QJsonObject{}));
    playerBackend->postClientLog("ERROR", "playback failed");
    QTRY_COMPARE_WITH_TIMEOUT(healthy.requestsTo("/api/clientlog").size(), 1, kConnectTimeoutMs);
    QCOMPARE(broken.requestsTo("/api/clientlog").size(), 0);
    MediaSource *media = window.canvas()->mediaCache()->source();
    QVERIFY(media && media->isAvailable());
    const QString strip = media->stripUrl("a b", 1, 0.25, 24, 96, 54);
    // The space in the id is encoded as %20, the start is written with three decimals and the
    // interval with six: 1 gives 1.000 and 0.25 gives 0.250000.
    QCOMPARE(strip, healthy.baseUrl() + "/api/media/strip?assetId=a%20b&start=1.000&interval=0.250000&count=24&w=96&h=54");
}

void TestMainWindow::connectsToARunningBackendAndLeavesItRunning()
{
    if (m_backendExe.isEmpty())
        QSKIP("the stand-in backend is not built");
    RunningBackend backend;
    QVERIFY(backend.start(m_backendExe, m_demoWorkspace));
    WorkspaceDto ws;
    fetchSnapshot(backend.address, &ws);
    // A check that fails inside fetchSnapshot() does not leave this function, and going on would
    // use an empty workspace.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ws.instance.has_value());
    QVERIFY(!ws.order.isEmpty());
    qputenv("ORVEX_BACKEND", backend.address.toUtf8());

    AppComposition app;
    MainWindow &window = *app.window();
    [[maybe_unused]] ConnectionController &connection = *app.connection();
    WindowView view{window};
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!view.overlayShown(), kConnectTimeoutMs);
    const QStringList log = view.log();
    QVERIFY(log.contains(QStringLiteral("[系] 已有后端在跑，直接复用（不动它）。")));
    // The id and version come from the separately read snapshot, and the pid from the process the
    // test started, so the window must be talking to that very server.
    QVERIFY2(log.contains(connectedLine(backend.address, ws.instance->id, backend.process.processId(),
                                        ws.instance->ver)),
             qPrintable(log.join('\n')));
    QCOMPARE(app.session()->currentTimelineId(), ws.order.first());
    QVERIFY(!connection.startedBackend());

    window.close();
    // Closing the window must not stop a backend it merely found: it still answers, and its
    // process still runs.
    QVERIFY(backendAnswers(backend.address));
    QCOMPARE(backend.process.state(), QProcess::Running);
}

void TestMainWindow::startsTheBackendAndStopsItOnClose()
{
    if (m_backendExe.isEmpty())
        QSKIP("the stand-in backend is not built");
    // The install layout: <root>/server/bin/zelkor and <root>/workspace.
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("server/bin")));
    const QString linked = root.filePath(QStringLiteral("server/bin/zelkor"));
    QVERIFY(QFile::link(m_backendExe, linked));
    // The demo workspace is linked into the layout instead of being made again.
    QVERIFY(QFile::link(m_demoWorkspace, root.filePath(QStringLiteral("workspace"))));
    // Undoes the default set by init(). The address still comes from there, and as nothing answers
    // on it, the window has to start the backend itself.
    qunsetenv("ORVEX_NO_AUTOSTART");
    qputenv("ORVEX_BACKEND_EXE", linked.toUtf8());
    const QString address = QString::fromUtf8(qgetenv("ORVEX_BACKEND"));

    AppComposition app;
    MainWindow &window = *app.window();
    [[maybe_unused]] ConnectionController &connection = *app.connection();
    WindowView view{window};
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!view.overlayShown(), kConnectTimeoutMs);
    QVERIFY(connection.startedBackend());
    // Taken while the backend runs, to show that the 0 found after closing is a real change.
    const qint64 pid = connection.backendProc()->processId();
    QVERIFY(pid > 0);
    QVERIFY(backendAnswers(address));
    // Only the beginning is known in advance: the instance id, pid and version belong to a process
    // the window started.
    const QString connectedPrefix = QStringLiteral("[系] 已连接后端 %1（实例 ").arg(address);
    const QStringList log = view.log();
    QVERIFY(std::any_of(log.cbegin(), log.cend(),
                        [&](const QString &line) { return line.startsWith(connectedPrefix); }));

    window.close();
    // Checked directly after close() without waiting: the backend has to be stopped by the time
    // the call returns.
    QCOMPARE(connection.backendProc()->processId(), 0);
    QVERIFY(!backendAnswers(address));
}

void TestMainWindow::layoutKeptBetweenRuns_data()
{
    QTest::addColumn<QString>("before");  // what the settings file holds when the window starts
    QTest::addRow("first run: built size and proportions") << "nothing";
    QTest::addRow("unreadable values are ignored") << "garbage";
    QTest::addRow("size, position and splitters of the previous run") << "previous run";
}

void TestMainWindow::layoutKeptBetweenRuns()
{
    QFETCH(QString, before);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // Each call opens a new settings object on the same file, which is handed over to one
    // AppComposition. Two windows in a test thus share nothing but the file, like two runs of the
    // program.
    const auto settings = [&] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
    const auto splitters = [](MainWindow &w) {
        return std::pair{w.findChild<QSplitter *>(QStringLiteral("upperSplitter")),
                         w.findChild<QSplitter *>(QStringLiteral("mainSplitter"))};
    };

    QRect savedGeometry;
    QList<int> savedUpper, savedMain;
    if (before == QLatin1String("garbage")) {
        QSettings raw(path, QSettings::IniFormat);
        // Each key holds a value of an unsuitable type or content. The window must fall back to
        // its built layout, as if the file were empty. Leaving the block destroys the object,
        // which writes the file before the window reads it.
        raw.setValue(QStringLiteral("window/size"), QByteArray("not a size"));
        raw.setValue(QStringLiteral("window/pos"), QStringLiteral("far away"));
        raw.setValue(QStringLiteral("window/maximized"), 7);
        raw.setValue(QStringLiteral("window/upperSplitter"), 42);
        raw.setValue(QStringLiteral("window/mainSplitter"), QByteArray("\xff\x00"));
    } else if (before == QLatin1String("previous run")) {
        AppComposition first(nullptr, settings());
        MainWindow &w = *first.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setGeometry(QRect(40, 30, 1300, 720));
        // The window system may apply a new geometry with a delay, so wait for it before dividing
        // the space.
        QTRY_COMPARE(w.size(), QSize(1300, 720));
        auto [upper, main] = splitters(w);
        // The widths add up to the window's 1300 pixels, and the 300 to 400 split below turns the
        // built 2:1 proportion round. Restored sizes cannot be mistaken for the defaults.
        upper->setSizes({300, 250, 350, 400});
        main->setSizes({300, 400});
        // The real values are read back, because a splitter adjusts requested sizes to the space
        // it has.
        savedGeometry = w.geometry();
        savedUpper = upper->sizes();
        savedMain = main->sizes();
        w.close();
    }

    AppComposition app(nullptr, settings());
    MainWindow &w = *app.window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto [upper, main] = splitters(w);
    const auto near = [](const QList<int> &got, const QList<int> &want) {
        // Comparing the lengths first keeps the loop below within both lists.
        if (got.size() != want.size())
            return false;
        for (int i = 0; i < got.size(); ++i) {
            if (qAbs(got[i] - want[i]) > 2)
                return false;
        }
        return true;
    };
    if (before == QLatin1String("previous run")) {
        QTRY_COMPARE(w.geometry(), savedGeometry);
        QVERIFY2(near(upper->sizes(), savedUpper), qPrintable(QDebug::toString(upper->sizes())));
        QVERIFY2(near(main->sizes(), savedMain), qPrintable(QDebug::toString(main->sizes())));
        // The checks that follow describe the built layout, which must not apply to a restored
        // one.
        return;
    }
    // Shared by the first run and the unreadable file: both must give the built size and
    // proportions.
    QCOMPARE(w.size(), QSize(1560, 900));
    QTRY_VERIFY2(near(upper->sizes(), {220, 380, 250, 700}), qPrintable(QDebug::toString(upper->sizes())));
    const QList<int> m = main->sizes();
    // The length is tested first so that m[0] and m[1] exist.
    QVERIFY2(m.size() == 2 && qAbs(m[0] - 2 * m[1]) <= 2, qPrintable(QDebug::toString(m)));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
