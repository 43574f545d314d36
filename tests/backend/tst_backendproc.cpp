/*
 * Tests the life of a backend process held by BackendProc: reusing one that answers, launching
 * one, reporting failure and stopping it. The backend is played by a scripted HTTP server, by a
 * shell script in a made-up installation, or by the real program linked into that installation.
 * ensureRunning reports through the finished signal before it returns, so most tests compare the
 * recorded signal straight after the call. Its three values say whether a backend was reused,
 * whether it is ready, and the error text. The last two tests also send notes, to prove that
 * acknowledged work outlives the process.
 */
#include "backend/backendproc.h"

#include "serverprocess.h"
#include "support/scriptedserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

using namespace zelkor;
using zelkor::testsupport::ScriptedReply;
using zelkor::testsupport::ScriptedServer;

namespace {

// Compared word for word with the error text. It is expected after a full wait and also when the
// process has exited early.
const QString kNotReady = QStringLiteral(
    "后端启动了但 15 秒内没就绪，请查看 workspace\\logs\\ 或手动运行 scripts\\start_backend.cmd。");
const QString kNotFound = QStringLiteral(
    "没找到 server\\bin\\zelkor.exe，无法自动启动后端（可设 ORVEX_BACKEND 指向已有实例）。");

// Settings that would change what BackendProc does. They are cleared before each test and put back
// afterwards, so the caller's shell cannot influence a result.
const char *const kEnvNames[] = {"ORVEX_BACKEND", "ORVEX_BACKEND_EXE", "ORVEX_NO_AUTOSTART"};

// Binds to port 0 so that the system picks a free port. The probe closes on return, which frees
// the port for the backend.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A process without a stat file is gone. One in state Z has ended but not yet been collected by
// its parent, and counts as dead too.
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The line reads like "4711 (zelkor) S 1". The name in brackets may itself contain a bracket,
    // so the last one is searched for; the state letter stands two characters after it.
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) != "Z";
}

// An installation root with <root>/server/bin/zelkor and, when asked, <root>/workspace.
struct FakeInstall {
    // Owns the folder on disk, which is removed together with this object, so an installation must
    // outlive the backend that runs from it.
    QTemporaryDir dir;
    QString root;
    QString exe;

    explicit FakeInstall(bool withWorkspace = true)
    {
        root = QDir(dir.path()).canonicalPath();
        QDir(root).mkpath(QStringLiteral("server/bin"));
        if (withWorkspace)
            QDir(root).mkpath(QStringLiteral("workspace"));
        // Only the path is set here. The file appears through writeScript or linkRealBackend, and
        // a test has to call one of them before a launch.
        exe = root + QStringLiteral("/server/bin/zelkor");
    }
    bool writeScript(const QByteArray &body) const
    {
        QFile file(exe);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\n" + body);
        // Closing writes out the buffered script. The owner's execute permission is then needed to
        // start it.
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Links instead of copying, so the program is started through a path inside this installation.
    // Returns false when the variable is unset, the program is absent or the link cannot be made;
    // callers then skip their test.
    bool linkRealBackend() const
    {
        const QString real = qEnvironmentVariable("ZELKOR_SERVER_EXE");
        return !real.isEmpty() && QFile::exists(real) && QFile::link(real, exe);
    }
};

// A backend address that answers its health probe with an error, counting the probes.
struct UnhealthyServer {
    ScriptedServer server;
    // The address answers but is not healthy, so ensureRunning can neither reuse it nor see a
    // launched script become ready.
    UnhealthyServer() { server.route("GET", QStringLiteral("/healthz"), ScriptedReply::raw(503, "down")); }
    int probes() const { return int(server.requestsTo(QStringLiteral("/healthz")).size()); }
};

// Posts one note per request to a backend, keeping a number of requests in flight, until a
// request fails; counts the notes the backend acknowledged.
struct BurstAgent {
    QString address;
    QNetworkAccessManager net;
    QStringList acknowledged;
    // Optional callback that gets the running total after each acknowledged note.
    std::function<void(int)> onAcknowledged;
    // Upper bound on the notes sent, so a burst ends even if no request fails.
    int maxNotes = 5000;
    int sent = 0;
    int inFlight = 0;
    bool failed = false;

    explicit BurstAgent(const QString &addr) : address(addr) {}
    // Opens several chains. Each reply starts the next request of its chain, which keeps that
    // number in flight until a failure or the limit.
    void start(int parallel)
    {
        for (int i = 0; i < parallel; ++i)
            sendNext();
    }
    void sendNext()
    {
        if (failed || sent >= maxNotes)
            return;
        // The counter makes each text unique, from "burst 0" upwards. The text also serves as the
        // operation id, so a stored note can be matched to its acknowledgement.
        const QString content = QStringLiteral("burst %1").arg(sent++);
        QNetworkRequest request(QUrl(address + QStringLiteral("/api/ops")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        const QJsonObject op{{"id", content}, {"type", "note.add"}, {"content", content}};
        const QJsonObject body{{"author", "agent"}, {"operations", QJsonArray{op}}};
        QNetworkReply *reply = net.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        ++inFlight;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, content] {
            --inFlight;
            reply->deleteLater();
            const QJsonArray results =
                QJsonDocument::fromJson(reply->readAll()).object().value("results").toArray();
            // A note counts only if the transfer succeeded and the body holds exactly one result
            // marked ok. A body that is not JSON gives an empty array and so counts as a failure.
            if (reply->error() != QNetworkReply::NoError || results.size() != 1
                || !results.first().toObject().value("ok").toBool()) {
                // Stops every chain from sending more. Replies still under way are handled as
                // usual and can still add acknowledged notes.
                failed = true;
                return;
            }
            acknowledged.append(content);
            // Runs before the next request is sent, so a callback that kills a process acts ahead
            // of further traffic.
            if (onAcknowledged)
                onAcknowledged(int(acknowledged.size()));
            sendNext();
        });
    }
};

} // namespace

class TestBackendProc : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reusesABackendThatAnswers();
    void autostartSwitch_data();
    void autostartSwitch();
    void noExecutable();
    void executableThatCannotStart();
    void backendThatExitsAtOnceEndsPollingEarly();
    void commandLineOutputAndWorkingDirectory();
    void startedBackendBecomesReadyAndStops();
    void killedClientLosesNoAcknowledgedOperation();

private:
    // A null value records that the variable was unset, which differs from set but empty.
    QHash<QByteArray, QByteArray> m_savedEnv;
};

void TestBackendProc::init()
{
    for (const char *name : kEnvNames) {
        m_savedEnv.insert(name, qgetenv(name));
        qunsetenv(name);
    }
}

void TestBackendProc::cleanup()
{
    for (auto it = m_savedEnv.cbegin(); it != m_savedEnv.cend(); ++it) {
        // Writing a null value back would leave the variable set to an empty string, so it is
        // removed instead.
        if (it.value().isNull())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}

void TestBackendProc::reusesABackendThatAnswers()
{
    ScriptedServer server;
    server.route("GET", QStringLiteral("/healthz"), ScriptedReply::raw(200, "ok", "text/plain"));
    BackendProc proc;
    QSignalSpy finished(&proc, &BackendProc::finished);
    QSignalSpy lines(&proc, &BackendProc::logLine);
    QVERIFY(proc.probe(server.baseUrl()));
    proc.ensureRunning(server.baseUrl());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{true, true, QString()}));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().first().toString(), QStringLiteral("已有后端在跑，直接复用（不动它）。"));
    // Zero means that no process is held: a reused backend belongs to someone else.
    QCOMPARE(proc.processId(), 0);
    QCOMPARE(proc.address(), server.baseUrl());
}

void TestBackendProc::autostartSwitch_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("switchedOff");
    QTest::addRow("exactly 1 switches it off") << QByteArray("1") << true;
    QTest::addRow("true does not") << QByteArray("true") << false;
    QTest::addRow("blank and 1 does not") << QByteArray(" 1") << false;
}

void TestBackendProc::autostartSwitch()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, switchedOff);
    UnhealthyServer backend;
    FakeInstall install;
    QVERIFY(install.writeScript("exit 0\n"));
    qputenv("ORVEX_NO_AUTOSTART", value);
    qputenv("ORVEX_BACKEND_EXE", install.exe.toUtf8());
    BackendProc proc;
    QSignalSpy finished(&proc, &BackendProc::finished);
    proc.ensureRunning(backend.server.baseUrl());
    QCOMPARE(finished.size(), 1);
    // The script exits at once and the address stays unhealthy, so both cases fail. The text tells
    // them apart: none when no start was tried, the not-ready message when one was.
    const QVariantList expected{false, false, switchedOff ? QString() : kNotReady};
    QCOMPARE(finished.first(), expected);
}

void TestBackendProc::noExecutable()
{
    UnhealthyServer backend;
    // The named path does not exist, so the lookup goes on to its search, which is expected to
    // find nothing either.
    qputenv("ORVEX_BACKEND_EXE", "/nonexistent/zelkor-backend");
    BackendProc proc;
    QSignalSpy finished(&proc, &BackendProc::finished);
    proc.ensureRunning(backend.server.baseUrl());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{false, false, kNotFound}));
    QCOMPARE(proc.processId(), 0);
}

void TestBackendProc::executableThatCannotStart()
{
    UnhealthyServer backend;
    FakeInstall install;
    QVERIFY(install.writeScript("exit 0\n"));
    // Without the execute permission the file is still found but cannot be run, which separates
    // this failure from a missing executable.
    QVERIFY(QFile::setPermissions(install.exe, QFile::ReadOwner | QFile::WriteOwner));
    qputenv("ORVEX_BACKEND_EXE", install.exe.toUtf8());
    BackendProc proc;
    QSignalSpy finished(&proc, &BackendProc::finished);
    QSignalSpy lines(&proc, &BackendProc::logLine);
    proc.ensureRunning(backend.server.baseUrl());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(lines.size(), 1);
    // The 0 is QProcess::FailedToStart.
    QCOMPARE(lines.first().first().toString(), QStringLiteral("启动后端失败: %1 (0)").arg(install.exe));
    const QString error = finished.first().at(2).toString();
    // The fixed prefix is eight characters long, so a longer text proves that a reason follows it.
    QVERIFY2(error.startsWith(QStringLiteral("启动后端失败: ")) && error.size() > 8, qPrintable(error));
    QCOMPARE(finished.first().at(1).toBool(), false);
    QCOMPARE(proc.processId(), 0);
}

void TestBackendProc::backendThatExitsAtOnceEndsPollingEarly()
{
    UnhealthyServer backend;
    FakeInstall install;
    QVERIFY(install.writeScript("exit 3\n"));
    qputenv("ORVEX_BACKEND_EXE", install.exe.toUtf8());
    BackendProc proc;
    QSignalSpy finished(&proc, &BackendProc::finished);
    proc.ensureRunning(backend.server.baseUrl());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{false, false, kNotReady}));
    // Full polling would probe 61 times; an exited process stops it after the first polls.
    QVERIFY2(backend.probes() <= 4, qPrintable(QString::number(backend.probes())));
}

void TestBackendProc::commandLineOutputAndWorkingDirectory()
{
    FakeInstall install;
    // The script reports its arguments and working directory on standard output and one word on
    // standard error, so that a single log shows all three.
    QVERIFY(install.writeScript("echo \"args: $*\"\necho \"cwd: $(pwd)\"\necho oops >&2\n"));
    qputenv("ORVEX_BACKEND_EXE", install.exe.toUtf8());
    BackendProc proc;
    QSignalSpy finished(&proc, &BackendProc::finished);
    // No port in the address: the backend is told to serve port 80.
    proc.ensureRunning(QStringLiteral("http://127.0.0.1"));
    QCOMPARE(finished.size(), 1);
    // The installation has a workspace but no logs folder, so BackendProc has to create it.
    const QString logPath = install.root + QStringLiteral("/workspace/logs/backend-console.log");
    QCOMPARE(proc.outputLogPath(), logPath);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString output = QString::fromUtf8(log.readAll());
    QVERIFY2(output.contains(QStringLiteral("args: -ws %1/workspace -addr 127.0.0.1:80").arg(install.root)),
             qPrintable(output));
    // The line end in the pattern makes sure the directory is the root itself and not a folder
    // below it.
    QVERIFY2(output.contains(QStringLiteral("cwd: %1\n").arg(install.root)), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("oops")), qPrintable(output));

    // Without a workspace folder nothing is created and the output is discarded.
    FakeInstall bare(false);
    QVERIFY(bare.writeScript("echo \"args: $*\"\n"));
    qputenv("ORVEX_BACKEND_EXE", bare.exe.toUtf8());
    // The same object is used again on purpose: the log path of the first run must not remain.
    proc.ensureRunning(QStringLiteral("http://127.0.0.1"));
    QVERIFY(proc.outputLogPath().isEmpty());
    QVERIFY(!QFileInfo::exists(bare.root + QStringLiteral("/workspace")));
}

void TestBackendProc::startedBackendBecomesReadyAndStops()
{
    FakeInstall install;
    if (!install.linkRealBackend())
        QSKIP("the stand-in backend is not built");
    qputenv("ORVEX_BACKEND_EXE", install.exe.toUtf8());
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
    BackendProc proc;
    QSignalSpy finished(&proc, &BackendProc::finished);
    QSignalSpy lines(&proc, &BackendProc::logLine);
    proc.ensureRunning(address);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{false, true, QString()}));
    const qint64 pid = proc.processId();
    QVERIFY(pid > 0);
    QVERIFY(BackendProc::attachToKillOnCloseJob(pid));
    QVERIFY(proc.probe(address));

    // A second call reuses the backend it started and keeps holding it.
    proc.ensureRunning(address);
    QCOMPARE(finished.last(), (QVariantList{true, true, QString()}));
    // An unchanged pid proves that no second process was started.
    QCOMPARE(proc.processId(), pid);

    // Stopping asks the backend to end, so it saves what its journal holds on the way out.
    const QFileInfo journal(install.root + QStringLiteral("/workspace/.zelkor/journal.log"));
    BurstAgent agent(address);
    agent.maxNotes = 1;
    agent.start(1);
    QTRY_COMPARE_WITH_TIMEOUT(agent.acknowledged.size(), 1, 10000);
    // The note must be in the journal at this point, or finding the journal empty after the stop
    // would prove nothing. A new QFileInfo is made for each look because the object caches the
    // size.
    QVERIFY(QFileInfo(journal.filePath()).size() > 0);
    proc.stop();
    QCOMPARE(proc.processId(), 0);
    // Checked without waiting, so stop may return only once the process has ended.
    QVERIFY(!processAlive(pid));
    QCOMPARE(QFileInfo(journal.filePath()).size(), 0);
    QVERIFY(!proc.probe(address));
    proc.stop();  // nothing held: nothing happens

    // A started backend that dies later is reported with its crash code.
    proc.ensureRunning(address);
    QCOMPARE(finished.last(), (QVariantList{false, true, QString()}));
    // Drops the lines from the earlier starts, so that the count of one below covers the crash
    // report alone.
    lines.clear();
    ::kill(pid_t(proc.processId()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 1, 10000);
    // The 1 is QProcess::Crashed, which Qt reports for a process ended by a signal.
    QCOMPARE(lines.first().first().toString(), QStringLiteral("启动后端失败: %1 (1)").arg(install.exe));
}

void TestBackendProc::killedClientLosesNoAcknowledgedOperation()
{
    FakeInstall install;
    if (!install.linkRealBackend())
        QSKIP("the stand-in backend is not built");
    // The backend is started by a separate helper program, because the owner has to be killed
    // while this test goes on and observes.
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the helper only, whose BackendProc then launches the backend from this installation.
    env.insert(QStringLiteral("ORVEX_BACKEND_EXE"), install.exe);
    client.setProcessEnvironment(env);
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
    client.start(QStringLiteral(GUARD_HELPER_EXE), {address});
    QVERIFY(client.waitForStarted());
    // The helper prints its single line after its own ensureRunning has returned. The 30 seconds
    // leave room for the backend's 15-second start limit.
    QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 30000);
    // The line reads like "ready 4711 1": the outcome, the backend's pid and whether attaching it
    // to the kill-on-close job succeeded.
    const QList<QByteArray> report = client.readLine().trimmed().split(' ');
    QCOMPARE(report.size(), 3);
    QCOMPARE(report.at(0), QByteArray("ready"));
    QCOMPARE(report.at(2), QByteArray("1"));
    const qint64 backendPid = report.at(1).toLongLong();
    QVERIFY(processAlive(backendPid));

    // An agent's burst of notes, several in flight at once; the client dies in the middle of it.
    BurstAgent agent(address);
    agent.onAcknowledged = [&](int count) {
        // The total grows by one per call, so the kill is sent exactly once, with more notes still
        // to come. SIGKILL leaves the helper no chance to stop its backend itself.
        if (count == 40)
            ::kill(pid_t(client.processId()), SIGKILL);
    };
    agent.start(6);
    QTRY_VERIFY_WITH_TIMEOUT(agent.acknowledged.size() >= 40, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(backendPid), 10000);
    // The list of acknowledged notes is final only when no reply is outstanding; comparing earlier
    // could miss late ones.
    QTRY_VERIFY_WITH_TIMEOUT(agent.inFlight == 0, 30000);
    QVERIFY(agent.acknowledged.size() >= 40);

    // The backend had the time to save: everything is in its files, nothing left to replay.
    const QString ws = install.root + QStringLiteral("/workspace");
    const QFileInfo journal(ws + QStringLiteral("/.zelkor/journal.log"));
    // Either form means that nothing is waiting to be replayed: the journal was removed or it was
    // emptied.
    QVERIFY(!journal.exists() || journal.size() == 0);

    // A new backend on the same workspace can know the notes only from what the first one left on
    // disk.
    ServerProcess backend;
    QVERIFY(backend.start(ws));
    QSet<QString> stored;
    for (const QJsonValue &note : backend.workspace().value("notes").toObject())
        stored.insert(note.toObject().value("content").toString());
    // Compared in one direction only. The store may hold extra notes that were written while their
    // reply was lost, but each acknowledged one has to be there.
    for (const QString &content : std::as_const(agent.acknowledged))
        QVERIFY2(stored.contains(content), qPrintable(content));
}

// Runs with an event loop but without a display; network replies, process signals and the retrying
// checks depend on that loop.
QTEST_GUILESS_MAIN(TestBackendProc)
#include "tst_backendproc.moc"
