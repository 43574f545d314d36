/*
 * Runs the whole window against a backend process that is killed while connected, and checks the
 * overlay, its texts, the refusal of edits and the recovery by retry. In one test the client
 * started the backend itself and can see the process end; in the other the test owns the server,
 * so the loss shows through missing answers. Both tests set the environment variables before
 * AppComposition is built, and use editNow before or after the loss to see whether edits still get
 * through.
 */
#include "app/appcomposition.h"
#include "app/mainwindow.h"
#include "backend/backendproc.h"
#include "controller/connectioncontroller.h"
#include "controller/editingcontroller.h"
#include "controller/messagelogcontroller.h"
#include "fixture.h"
#include "serverprocess.h"
#include "session/workspacesession.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace zelkor;

namespace {

constexpr int kTimeoutMs = 30000;

// Builds a move of one clip on timeline "tl", the timeline the tests expect to be open in the
// fixture workspace.
Operation moveOf(const QString &clipId, double start)
{
    Operation op = newOperation(QStringLiteral("clip.move"));
    op.timelineId = QStringLiteral("tl");
    op.clipId = clipId;
    op.start = start;
    return op;
}

// An edit made now: true when it went to a backend and was applied.
std::optional<bool> editNow(AppComposition &app, double start)
{
    std::optional<bool> applied;
    app.editing()->execOps({moveOf(QStringLiteral("Q"), start)}, QStringLiteral("移动"), QStringLiteral("tl"),
                           [&applied](bool ok) { applied = ok; });
    // Three outcomes: true for applied, false for refused, and no value when no answer came within
    // the limit. Comparing with std::optional<bool>(false) therefore tells a refusal from a silent
    // hang.
    return QTest::qWaitFor([&] { return applied.has_value(); }, kTimeoutMs) ? applied : std::nullopt;
}

} // namespace

// The window against a stand-in backend that goes away while it is connected.
class TestBackendLoss : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startedBackendKilledShowsOverlayAndRetryStartsAnother();
    void silentBackendShowsOverlayAfterTheLimit();

private:
    QByteArray m_savedBackend, m_savedExe, m_savedNoAutostart;
};

// Runs before each test. Without the server executable the test is skipped; otherwise the
// variables the tests overwrite are remembered for cleanup().
void TestBackendLoss::init()
{
    if (qEnvironmentVariableIsEmpty("ZELKOR_SERVER_EXE"))
        QSKIP("the stand-in backend was not built");
    m_savedBackend = qgetenv("ORVEX_BACKEND");
    m_savedExe = qgetenv("ORVEX_BACKEND_EXE");
    m_savedNoAutostart = qgetenv("ORVEX_NO_AUTOSTART");
}

void TestBackendLoss::cleanup()
{
    qputenv("ORVEX_BACKEND", m_savedBackend);
    qputenv("ORVEX_BACKEND_EXE", m_savedExe);
    qputenv("ORVEX_NO_AUTOSTART", m_savedNoAutostart);
}

void TestBackendLoss::startedBackendKilledShowsOverlayAndRetryStartsAnother()
{
    // The install layout the client starts its backend in: <root>/server/bin, <root>/workspace.
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("server/bin")));
    QVERIFY(writeWorkspace(root.filePath("workspace"), fixtureSnapshot(), QStringLiteral("k1")));
    const QString exe = root.filePath("server/bin/zelkor");
    QVERIFY(QFile::link(qEnvironmentVariable("ZELKOR_SERVER_EXE"), exe));
    QTcpServer probe;
    // Listening without a port number lets the system pick a free one. It has to be read before
    // close(), which then frees it for the backend.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    qputenv("ORVEX_BACKEND", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());
    qputenv("ORVEX_BACKEND_EXE", exe.toUtf8());
    qunsetenv("ORVEX_NO_AUTOSTART");

    AppComposition app;
    MainWindow *w = app.window();
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(app.connection()->isConnected(), kTimeoutMs);
    QVERIFY(app.connection()->startedBackend());
    // Being connected is not enough for an edit: the operations name timeline "tl", so wait until
    // it is the current one.
    QTRY_COMPARE_WITH_TIMEOUT(app.session()->currentTimelineId(), QStringLiteral("tl"), kTimeoutMs);
    QCOMPARE(editNow(app, 10), std::optional<bool>(true));

    const qint64 pid = app.connection()->backendProc()->processId();
    // Guards the next call: kill() with 0 would signal the test's own process group, and with -1
    // nearly every process the user may signal.
    QVERIFY(pid > 0);
    ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(w->overlay()->isVisible(), kTimeoutMs);
    QCOMPARE(w->overlayStatus()->text(), QStringLiteral("与后端的连接已断开"));
    QCOMPARE(w->overlayDetail()->text(), QStringLiteral("本客户端启动的后端进程意外结束（被终止或崩溃）。"));
    QVERIFY(w->retryButton()->isVisible());
    QVERIFY(app.messageLog()->lines().contains(QStringLiteral("[!] 本客户端启动的后端进程意外结束（被终止或崩溃）。")));
    // Nothing is posted while the overlay shows.
    QCOMPARE(editNow(app, 11), std::optional<bool>(false));
    QCOMPARE(app.editing()->repliesOutstanding(), 0);

    // Retry starts a backend again, as at startup; edits go to it.
    w->retryButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(app.connection()->isConnected(), kTimeoutMs);
    QVERIFY(!w->overlay()->isVisible());
    const qint64 second = app.connection()->backendProc()->processId();
    // A different, positive id shows that the retry launched a new process rather than keeping the
    // dead one's.
    QVERIFY(second > 0 && second != pid);
    QCOMPARE(editNow(app, 12), std::optional<bool>(true));
    app.connection()->shutdown();
}

void TestBackendLoss::silentBackendShowsOverlayAfterTheLimit()
{
    // A backend this client did not start: only the failing pings and stream tell.
    QTemporaryDir ws;
    QVERIFY(writeWorkspace(ws.path(), fixtureSnapshot(), QStringLiteral("k1")));
    ServerProcess server;
    QVERIFY(server.start(ws.path()));
    qputenv("ORVEX_BACKEND", QStringLiteral("http://127.0.0.1:%1").arg(server.port()).toUtf8());
    qputenv("ORVEX_NO_AUTOSTART", "1");

    AppComposition app;
    // Set before the event loop first runs, so the shorter limit of 1500 ms applies from the first
    // connection on.
    app.connection()->setLinkLossLimit(1500);
    MainWindow *w = app.window();
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(app.connection()->isConnected(), kTimeoutMs);
    QVERIFY(!app.connection()->startedBackend());

    QElapsedTimer gone;
    server.killNow();
    gone.start();
    QTRY_VERIFY_WITH_TIMEOUT(w->overlay()->isVisible(), kTimeoutMs);
    // Not at the first failed ping: only once answers have failed for longer than the limit.
    QVERIFY(gone.elapsed() >= 1500);
    QCOMPARE(w->overlayStatus()->text(), QStringLiteral("与后端的连接已断开"));
    // The 1500 ms limit appears in the message as 1 whole second. Only the start is compared,
    // because the error text after "HTTP 0: " depends on how the connection failed.
    QVERIFY2(w->overlayDetail()->text().startsWith(QStringLiteral("后端 1 秒没有回应：HTTP 0: ")),
             qPrintable(w->overlayDetail()->text()));
    QCOMPARE(editNow(app, 11), std::optional<bool>(false));

    // The backend is back at another address; the retry finds it there.
    QVERIFY(server.start(ws.path()));
    // The restarted server's port is read anew, and the variable must be set before the click,
    // since the retry takes the address from it.
    qputenv("ORVEX_BACKEND", QStringLiteral("http://127.0.0.1:%1").arg(server.port()).toUtf8());
    w->retryButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(app.connection()->isConnected(), kTimeoutMs);
    QVERIFY(!w->overlay()->isVisible());
    QCOMPARE(editNow(app, 12), std::optional<bool>(true));
}

QTEST_MAIN(TestBackendLoss)
#include "tst_backendloss.moc"
