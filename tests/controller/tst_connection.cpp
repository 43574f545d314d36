/*
 * Drives a ConnectionController against scripted HTTP servers and checks what reaches the session,
 * the overlay widgets and the signals. A test points ORVEX_BACKEND at its server, builds a Rig,
 * calls startup() and then waits on a signal or a widget's state, since replies arrive through the
 * event loop. The good path ends with a snapshot in the session and an open event stream; the
 * failing ones must leave the session empty and offer the retry button.
 */
#include "api/agentevent.h"
#include "api/apiclient.h"
#include "controller/connectioncontroller.h"
#include "session/workspacesession.h"
#include "support/scriptedserver.h"

#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace zelkor;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

namespace {

// Upper bound for a wait; one that is satisfied sooner returns at once.
constexpr int kTimeoutMs = 15000;

// Builds one server-sent event. Compact JSON keeps the data on a single line, and the blank line
// at the end is what makes the receiver dispatch the event.
QByteArray eventBytes(const QByteArray &name, const QJsonObject &data)
{
    return "event: " + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

// A backend that answers the health probe, the snapshot, the stream and pings.
void serveHealthy(ScriptedServer &server, const QString &name)
{
    server.route("GET", "/healthz", ScriptedReply::raw(200, "ok", "text/plain"));
    server.route("GET", "/api/workspace", ScriptedReply::json({{"name", name}}));
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    server.route("POST", "/api/ui/ping", ScriptedReply::json({}));
}

// The overlay widgets and a session, driven by one controller.
struct Rig {
    // Declaration order matters: the controller gets pointers to the session and the widgets, so
    // they are built before it and, as members die in reverse order, outlive it. The labels and
    // the button belong to the overlay.
    QFrame overlay;
    QLabel *status = new QLabel(&overlay);
    QLabel *detail = new QLabel(&overlay);
    QPushButton *retry = new QPushButton(&overlay);
    WorkspaceSession session;
    QList<ApiClient *> clients;  // every client handed out, in order
    ConnectionController connection{&session, ConnectionWidgets{&overlay, status, detail, retry}};
    QMetaObject::Connection recordClients = QObject::connect(
        &connection, &ConnectionController::clientChanged, [this](ApiClient *c) { clients.append(c); });
    QSignalSpy connected{&connection, &ConnectionController::connected};
    QSignalSpy logLines{&connection, &ConnectionController::logLine};
};

} // namespace

class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstSnapshotGoesToTheSessionAndTheStreamFollows();
    void retryReplacesTheClientAndReleasesTheOldOne();
    void aSilentBackendEndsInReadFailedWithRetry();
    void aTricklingSnapshotEndsInReadFailedWithRetry();

private:
    QByteArray m_savedBackend;
    QByteArray m_savedNoAutostart;
};

// Runs before each test function, so a test may overwrite ORVEX_BACKEND; cleanup() writes the
// saved values back even after a failed test.
void ConnectionTest::init()
{
    m_savedBackend = qgetenv("ORVEX_BACKEND");
    m_savedNoAutostart = qgetenv("ORVEX_NO_AUTOSTART");
    qputenv("ORVEX_NO_AUTOSTART", "1");
}

void ConnectionTest::cleanup()
{
    qputenv("ORVEX_BACKEND", m_savedBackend);
    qputenv("ORVEX_NO_AUTOSTART", m_savedNoAutostart);
}

void ConnectionTest::firstSnapshotGoesToTheSessionAndTheStreamFollows()
{
    ScriptedServer server;
    serveHealthy(server, "first");
    qputenv("ORVEX_BACKEND", server.baseUrl().toUtf8());
    Rig r;
    QStringList events;
    connect(&r.connection, &ConnectionController::eventReceived, this,
            [&](const AgentEventDto &ev) { events.append(ev.type); });
    // A top-level widget starts out hidden, so without this the isHidden() check below would prove
    // nothing.
    r.overlay.show();

    r.connection.startup(false);
    QVERIFY(r.connected.wait(kTimeoutMs));
    QCOMPARE(r.clients.size(), 1);
    QCOMPARE(r.clients.first(), r.connection.client());
    QCOMPARE(r.session.current()->name, QStringLiteral("first"));
    QVERIFY(r.overlay.isHidden());
    QCOMPARE(r.logLines.last().at(0).toString(), QStringLiteral("system"));
    QVERIFY(r.logLines.last().at(1).toString().startsWith(QStringLiteral("已连接后端 ") + server.baseUrl()));
    // The push below needs an open stream to travel on, and connected alone does not show that
    // there is one.
    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kTimeoutMs);

    // Streamed snapshots wait in the session; other events are passed on.
    QSignalSpy applied(&r.session, &WorkspaceSession::workspaceApplied);
    server.pushRaw(eventBytes("workspace", {{"name", "streamed"}})
                   + eventBytes("proxy_done", {{"count", 1}, {"total", 1}}));
    QVERIFY(applied.wait(kTimeoutMs));
    QCOMPARE(r.session.current()->name, QStringLiteral("streamed"));
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"proxy_done"}, kTimeoutMs);
}

void ConnectionTest::retryReplacesTheClientAndReleasesTheOldOne()
{
    ScriptedServer broken;
    serveHealthy(broken, "never");
    broken.route("GET", "/api/workspace", ScriptedReply::raw(500, "store unreadable", "text/plain"));
    qputenv("ORVEX_BACKEND", broken.baseUrl().toUtf8());
    Rig r;
    r.connection.startup(false);
    QTRY_VERIFY_WITH_TIMEOUT(!r.retry->isHidden(), kTimeoutMs);
    QVERIFY(r.detail->text().startsWith(QStringLiteral("读取工作区失败: ")));
    QVERIFY(!r.session.current());
    // QPointer turns null when the client is deleted, which lets the test see the release after
    // the retry.
    QPointer<ApiClient> first = r.connection.client();
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(!broken.requestsTo("/api/ui/ping").isEmpty(), kTimeoutMs);

    ScriptedServer healthy;
    serveHealthy(healthy, "second");
    // The address is looked up again on retry, so changing the variable before the click is enough
    // to move to the other server.
    qputenv("ORVEX_BACKEND", healthy.baseUrl().toUtf8());
    r.retry->click();
    QVERIFY(r.connected.wait(kTimeoutMs));
    QCOMPARE(r.clients.size(), 2);
    QCOMPARE(r.clients.last(), r.connection.client());
    QCOMPARE(r.connection.backendUrl(), healthy.baseUrl());
    QCOMPARE(r.session.current()->name, QStringLiteral("second"));
    QTRY_VERIFY_WITH_TIMEOUT(!first, kTimeoutMs);
    QCOMPARE(r.connection.findChildren<ApiClient *>().size(), 1);
    QCOMPARE(r.connection.client()->baseUrl(), healthy.baseUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!healthy.requestsTo("/api/ui/ping").isEmpty(), kTimeoutMs);
}

void ConnectionTest::aSilentBackendEndsInReadFailedWithRetry()
{
    ScriptedServer silent;
    serveHealthy(silent, "never");
    silent.route("GET", "/api/workspace", ScriptedReply::never());
    qputenv("ORVEX_BACKEND", silent.baseUrl().toUtf8());
    Rig r;
    // Set before startup() so that it holds for the client made there, as the last check confirms.
    // The 500 ms appear as 0.5 seconds in the message.
    r.connection.setSnapshotStallLimit(500);
    r.connection.startup(false);
    QTRY_VERIFY_WITH_TIMEOUT(!r.retry->isHidden(), kTimeoutMs);
    QCOMPARE(r.status->text(), QStringLiteral("读取工作区…"));
    QCOMPARE(r.detail->text(), QStringLiteral("读取工作区失败: 0.5 秒内没有收到数据"));
    QVERIFY(!r.overlay.isHidden());
    QVERIFY(!r.session.current());
    QCOMPARE(r.connection.client()->snapshotStallLimit(), 500);
}

void ConnectionTest::aTricklingSnapshotEndsInReadFailedWithRetry()
{
    ScriptedServer slow;
    serveHealthy(slow, "never");
    // The body is valid JSON, so its speed is the one thing wrong with it. Its 50023 bytes in
    // chunks of 128 make about 391 chunks, and at 50 ms each that is over 19 s, longer than
    // kTimeoutMs: the read has to be given up midway for the retry button to appear in time.
    ScriptedReply trickle = ScriptedReply::raw(200, R"({"name":"慢","pad":")" + QByteArray(50000, 'x') + R"("})");
    trickle.chunkSize = 128;
    trickle.chunkPauseMs = 50;
    slow.route("GET", "/api/workspace", trickle);
    qputenv("ORVEX_BACKEND", slow.baseUrl().toUtf8());
    Rig r;
    r.connection.setSnapshotPace(SnapshotPace{200, 20000});
    r.connection.startup(false);
    QTRY_VERIFY_WITH_TIMEOUT(!r.retry->isHidden(), kTimeoutMs);
    QVERIFY2(r.detail->text().startsWith(QStringLiteral("读取工作区失败: ")) && r.detail->text().endsWith(QStringLiteral("读取过慢")),
             qPrintable(r.detail->text()));
    QVERIFY(!r.overlay.isHidden());
    QVERIFY(!r.session.current());
}

// QTEST_MAIN creates a QApplication, which the widgets in Rig need.
QTEST_MAIN(ConnectionTest)
#include "tst_connection.moc"
