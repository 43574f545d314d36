// The zelkor process under hostile or careless clients, over real sockets: bounded batches and
// bodies, request heads that could be framed two ways, pipelining, connection timeouts and
// keep-alive rules, the connection cap, slow openers, and running out of descriptors.
#include "fixture.h"
#include "serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;

QByteArray opsBody(qsizetype count)
{
    // A real edit first, then filler that every batch bound has to count.
    QByteArray body = R"({"author":"agent","operations":[{"id":"m","type":"clip.move","timelineId":"tl","clipId":"Q","start":6})";
    body.reserve(body.size() + count * 3 + 4);
    for (qsizetype i = 1; i < count; ++i)
        body += ",{}";
    return body + "]}";
}

const QByteArray kHealth = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

int revision(const QJsonObject& ws)
{
    return ws.value("timelines").toObject().value("tl").toObject().value("revision").toInt();
}

QString layoutOfQ(ServerProcess& server)
{
    return trackLayout(server.workspace(), "tl", "v1");
}

// Many raw connections at once.
class Sockets {
public:
    ~Sockets() { qDeleteAll(list); }
    QTcpSocket* open(quint16 port, const QByteArray& send = {})
    {
        auto* s = new QTcpSocket;
        list << s;
        s->connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!send.isEmpty())
            s->write(send);
        return s;
    }
    QList<QTcpSocket*> list;
};

// Everything the socket got until the server closed it (or the wait ran out).
QByteArray readUntilClosed(QTcpSocket& s)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (s.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < kWaitMs) {
        s.waitForReadyRead(200);
        got += s.readAll();
    }
    return got + s.readAll();
}

// One whole answer with a Content-Length, read off a kept-alive connection.
ServerProcess::Reply readReply(QTcpSocket& s)
{
    ServerProcess::Reply r;
    QByteArray head;
    while (!head.endsWith("\r\n\r\n")) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(kWaitMs))
            return r;
        head += s.read(1);
    }
    const QList<QByteArray> lines = head.split('\n');
    r.status = lines.first().split(' ').value(1).toInt();
    qint64 length = 0;
    for (const QByteArray& line : lines) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    while (r.body.size() < length) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(kWaitMs))
            return r;
        r.body += s.read(length - r.body.size());
    }
    r.json = QJsonDocument::fromJson(r.body).object();
    return r;
}

// The head and body of one answer, as text.
QByteArray readAnswer(QTcpSocket& s)
{
    const ServerProcess::Reply r = readReply(s);
    return "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.body;
}

// CPU time the process has used, in clock ticks (user + system).
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

}  // namespace

class TestServerGuard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void operationsPerRequestAreBounded_data();
    void operationsPerRequestAreBounded();
    void bodiesInFlightShareOneBudget();
    void ambiguousFramingIsRefused_data();
    void ambiguousFramingIsRefused();
    void pipelinedRequestsAreAnsweredInOrder();
    void connectionRules_data();
    void connectionRules();
    void eventStreamsOutliveTheIdleTimeout();
    void connectionCapMakesRoomAndSparesStreams();
    void slowOpenersLockNobodyOut_data();
    void slowOpenersLockNobodyOut();
    void runningOutOfDescriptorsNeitherSpinsNorStalls();
    void softFileLimitIsRaised();

private:
    bool restart(const QStringList& args, const QStringList& launcher = {});
    qint64 pid();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

void TestServerGuard::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(writeWorkspace(m_dir->path(), fixtureSnapshot()));
    QVERIFY(restart({}));
}

void TestServerGuard::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

bool TestServerGuard::restart(const QStringList& args, const QStringList& launcher)
{
    m_server = std::make_unique<ServerProcess>();
    m_server->setLauncher(launcher);
    if (m_server->start(m_dir->path(), args))
        return true;
    qWarning("%s", m_server->stderrText().constData());
    return false;
}

qint64 TestServerGuard::pid()
{
    return m_server->workspace().value("instance").toObject().value("pid").toInteger();
}

void TestServerGuard::operationsPerRequestAreBounded_data()
{
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<int>("status");
    QTest::addRow("10,000 operations are applied") << qsizetype(10000) << 200;
    QTest::addRow("10,001 operations are refused whole") << qsizetype(10001) << 413;
    QTest::addRow("a million tiny operations are refused whole") << qsizetype(1000000) << 413;
}

void TestServerGuard::operationsPerRequestAreBounded()
{
    QFETCH(qsizetype, count);
    QFETCH(int, status);
    const ServerProcess::Reply r = m_server->postRaw("/api/ops", opsBody(count), "application/json");
    QCOMPARE(r.status, status);
    if (status == 200) {
        QCOMPARE(r.json.value("results").toArray().size(), count);
        QCOMPARE(layoutOfQ(*m_server), QStringLiteral("P@1-2~aP Q@6-7"));
    } else {
        QCOMPARE(r.body, QByteArray("too many operations in one request (at most 10000); nothing was applied\n"));
        QCOMPARE(layoutOfQ(*m_server), QStringLiteral("P@1-2~aP Q@4-5"));
    }
    QCOMPARE(m_server->get("/healthz").status, 200);
}

void TestServerGuard::bodiesInFlightShareOneBudget()
{
    // 16 bodies of 60 MiB announced at once: four fit into 256 MiB, the others are told to come back.
    const QByteArray head = "POST /api/ops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: 62914560\r\n\r\n{\"operations\":[";
    for (int round = 0; round < 2; ++round) {
        // A round trip first, so the server has seen the previous round's connections go.
        QCOMPARE(m_server->get("/healthz").status, 200);
        Sockets sockets;
        for (int i = 0; i < 16; ++i)
            sockets.open(m_server->port(), head);
        auto busy = [&] {
            int n = 0;
            for (QTcpSocket* s : sockets.list) {
                s->waitForReadyRead(10);
                if (s->peek(64).startsWith("HTTP/1.1 503 "))
                    ++n;
            }
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(busy(), 12, kWaitMs);
        for (QTcpSocket* s : sockets.list) {
            if (s->peek(64).startsWith("HTTP/1.1 503 "))
                QVERIFY(s->readAll().contains("busy"));
            else
                QCOMPARE(s->bytesAvailable(), 0);
        }
        // Small requests still pass while the budget is taken.
        QCOMPARE(m_server->get("/healthz").status, 200);
        QCOMPARE(m_server->post("/api/save", {}).status, 200);
        // Leaving gives the budget back (the second round finds it whole again).
    }
}

void TestServerGuard::ambiguousFramingIsRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");

    const QByteArray body = R"({"author":"agent","text":"posted"})";
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const QByteArray line = "POST /api/messages HTTP/1.1\r\n";
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray json = "Content-Type: application/json\r\n";
    {
        // Line feeds alone end this head; its body holds a CR LF CR LF that a reader looking only
        // for that would take as the end of the head, and then the next head would hide in the body.
        QByteArray first = R"({"author":"agent","text":"hidden")";
        first += QByteArray(396 - first.size(), ' ') + "\r\n\r\n";
        first += QByteArray(449 - first.size(), ' ') + '}';
        const QByteArray next = line + host + json + "Content-Length: 4000000000\r\n\r\n" + QByteArray(4096, ' ');
        QTest::addRow("head ended by bare line feeds")
            << "POST /api/messages HTTP/1.1\nHost: 127.0.0.1\nContent-Type: application/json\nContent-Length: 450\n\n"
                   + first + next
            << 400 << QByteArray("CR LF");
    }
    QTest::addRow("bare carriage return") << line + "Host: 127.0.0.1\r" + json + length + "\r\n" + body << 400 << QByteArray("CR LF");
    QTest::addRow("folded header line") << line + host + json + "X-Note: a\r\n b\r\n" + length + "\r\n" + body << 400 << QByteArray("folded");
    QTest::addRow("blank before the colon") << line + host + json + "Content-Length : 33\r\n\r\n" + body << 400 << QByteArray("header line");
    QTest::addRow("control byte in a value") << line + host + json + "X-Note: a\x01b\r\n" + length + "\r\n" + body << 400 << QByteArray("header line");
    QTest::addRow("two Host headers") << line + host + "Host: evil.example\r\n" + json + length + "\r\n" + body << 400 << QByteArray("Host");
    QTest::addRow("two lengths") << line + host + json + length + "Content-Length: 2\r\n\r\n" + body << 400 << QByteArray("Content-Length");
    QTest::addRow("chunked body") << line + host + json + "Transfer-Encoding: chunked\r\n\r\n21\r\n" + body + "\r\n0\r\n\r\n" << 411 << QByteArray("Content-Length");
    QTest::addRow("target that is not a path")
        << "POST http://127.0.0.1/api/messages HTTP/1.1\r\n" + host + json + length + "\r\n" + body << 400 << QByteArray("request line");
    QTest::addRow("blank line before the request") << "\r\n" + line + host + json + length + "\r\n" + body << 400 << QByteArray("request line");
}

void TestServerGuard::ambiguousFramingIsRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    s.write(request);
    // Refused once, then closed: nothing after the refused head is read as a request.
    const QByteArray got = readUntilClosed(s);
    QVERIFY2(got.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), got.constData());
    QVERIFY2(got.contains(reason), got.constData());
    QCOMPARE(got.count("HTTP/1.1 "), 1);
    QCOMPARE(m_server->get("/api/brief").json.value("messages").toArray().size(), 0);
}

void TestServerGuard::pipelinedRequestsAreAnsweredInOrder()
{
    constexpr int kRequests = 1000;
    const int before = revision(m_server->workspace());
    QByteArray stream;
    for (int i = 0; i < kRequests; ++i) {
        const QByteArray body = R"({"author":"agent","operations":[{"id":"p)" + QByteArray::number(i)
            + R"(","type":"clip.move","timelineId":"tl","clipId":"Q","start":)" + (i % 2 ? "6" : "8") + "}]}";
        stream += "POST /api/ops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    QVERIFY(stream.size() > 150 * 1024);
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    s.write(stream);
    for (int i = 0; i < kRequests; ++i) {
        const ServerProcess::Reply r = readReply(s);
        QVERIFY2(r.status == 200, qPrintable(QStringLiteral("answer %1: %2 %3").arg(i).arg(r.status).arg(QString::fromUtf8(r.body))));
        const QJsonObject result = r.json.value("results").toArray().first().toObject();
        QCOMPARE(result.value("opId").toString(), QStringLiteral("p%1").arg(i));
        QVERIFY(result.value("ok").toBool());
    }
    QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(revision(m_server->workspace()), before + kRequests);

    // A stream asked for behind another request starts once that one is answered.
    QTcpSocket t;
    t.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    t.write(kHealth + "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(readAnswer(t).startsWith("HTTP/1.1 200 {\"ok\":true"));
    QByteArray events;
    while (!events.contains("event: workspace\ndata: {") && t.waitForReadyRead(kWaitMs))
        events += t.readAll();
    QVERIFY2(events.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"), events.left(200).constData());
}

void TestServerGuard::connectionRules_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answerStart");  // empty: no answer expected before the close

    const QByteArray health = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::addRow("head that never ends is timed out") << QByteArray("GET /healthz HTTP/1.1\r\nHost: 1") << QByteArray("HTTP/1.1 408 ");
    QTest::addRow("connection without a request is closed") << QByteArray() << QByteArray();
    QTest::addRow("kept-alive connection closed when idle") << health + "\r\n" << QByteArray("HTTP/1.1 200 ");
    QTest::addRow("Connection: close honoured") << health + "Connection: close\r\n\r\n" << QByteArray("HTTP/1.1 200 ");
    QTest::addRow("HTTP/1.0 closed after the answer") << QByteArray("GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("HTTP/1.1 200 ");
    QTest::addRow("body that stops arriving is dropped")
        << QByteArray("POST /api/save HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{")
        << QByteArray();
}

void TestServerGuard::connectionRules()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answerStart);
    QVERIFY(restart({"-header-timeout", "2", "-idle-timeout", "2"}));
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(s.waitForConnected(kWaitMs));
    s.write(request);
    const QByteArray got = readUntilClosed(s);
    QCOMPARE(s.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(answerStart.isEmpty() ? got.isEmpty() : got.startsWith(answerStart), got.constData());
    QCOMPARE(m_server->get("/healthz").status, 200);
}

void TestServerGuard::eventStreamsOutliveTheIdleTimeout()
{
    QVERIFY(restart({"-header-timeout", "2", "-idle-timeout", "2"}));
    EventClient stream(m_server->url("/api/events"));
    QTRY_COMPARE_WITH_TIMEOUT(stream.count("workspace"), 1, kWaitMs);
    // A kept-alive connection opened after the stream: once the server has closed it for being
    // idle, the stream has been quiet for longer than that too.
    QTcpSocket idle;
    idle.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(idle.waitForConnected(kWaitMs));
    idle.write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(readUntilClosed(idle).startsWith("HTTP/1.1 200 "));
    QVERIFY(!stream.finished);
    QCOMPARE(m_server->ops({QJsonObject{{"type", "clip.move"}, {"timelineId", "tl"}, {"clipId", "Q"}, {"start", 7}}})
                 .value(0).value("ok").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(stream.count("workspace"), 2, kWaitMs);
}

void TestServerGuard::connectionCapMakesRoomAndSparesStreams()
{
    // Kept-alive connections must outlast opening all the others on a busy machine.
    QVERIFY(restart({"-idle-timeout", "600"}));
    // Streams open first do not take places of the 512.
    EventClient a(m_server->url("/api/events")), b(m_server->url("/api/events"));
    QTRY_VERIFY_WITH_TIMEOUT(a.count("workspace") == 1 && b.count("workspace") == 1, kWaitMs);
    Sockets sockets;
    for (int i = 0; i < 512; ++i) {
        // Each is answered once, so it has been accepted, then stays open (kept alive).
        QTcpSocket* s = sockets.open(m_server->port(), kHealth);
        const QByteArray got = readAnswer(*s);
        QVERIFY2(got.startsWith("HTTP/1.1 200 "), qPrintable(QStringLiteral("connection %1: %2").arg(i).arg(QString::fromLatin1(got))));
    }
    // One more is served at once; the connection idle the longest makes room for it.
    QTcpSocket* extra = sockets.open(m_server->port(), kHealth);
    QVERIFY(readAnswer(*extra).startsWith("HTTP/1.1 200 "));
    QTRY_COMPARE_WITH_TIMEOUT(sockets.list.first()->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    sockets.list[1]->write(kHealth);
    QVERIFY(readAnswer(*sockets.list[1]).startsWith("HTTP/1.1 200 "));
    QVERIFY(!a.finished && !b.finished);
}

void TestServerGuard::slowOpenersLockNobodyOut_data()
{
    QTest::addColumn<QStringList>("launcher");
    QTest::addColumn<int>("openers");
    QTest::addRow("more openers than the connection cap") << QStringList() << 600;
    QTest::addRow("more openers than descriptors") << QStringList{"prlimit", "--nofile=256"} << 300;
}

void TestServerGuard::slowOpenersLockNobodyOut()
{
    QFETCH(QStringList, launcher);
    QFETCH(int, openers);
    // Heads never time out here: only making room can let a newcomer in.
    QVERIFY(restart({"-header-timeout", "600", "-idle-timeout", "600"}, launcher));
    QTcpSocket peer;
    peer.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    peer.write(kHealth);
    QVERIFY(readAnswer(peer).startsWith("HTTP/1.1 200 "));
    // Connections that send one byte of a head and then nothing.
    Sockets sockets;
    for (int i = 0; i < openers; ++i)
        sockets.open(m_server->port(), "G");
    for (QTcpSocket* s : sockets.list)
        QVERIFY(s->state() == QAbstractSocket::ConnectedState || s->waitForConnected(kWaitMs));
    QTcpSocket newcomer;
    newcomer.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    newcomer.write(kHealth);
    const QByteArray got = readAnswer(newcomer);
    QVERIFY2(got.startsWith("HTTP/1.1 200 "), got.constData());
    // A peer that sends its requests keeps its place.
    peer.write(kHealth);
    QVERIFY(readAnswer(peer).startsWith("HTTP/1.1 200 "));
}

void TestServerGuard::runningOutOfDescriptorsNeitherSpinsNorStalls()
{
    QVERIFY(restart({"-header-timeout", "1"}, {"prlimit", "--nofile=32"}));
    const qint64 serverPid = pid();
    QVERIFY(serverPid > 0);
    // More one-byte connections than the process has descriptors.
    Sockets sockets;
    for (int i = 0; i < 120; ++i)
        sockets.open(m_server->port(), "G");
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = cpuTicks(serverPid);
    // Served again once the stalled heads are timed out.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->get("/healthz").status, 200, kWaitMs);
    for (QTcpSocket* s : sockets.list)
        QTRY_COMPARE_WITH_TIMEOUT(s->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    const double cpuSeconds = double(cpuTicks(serverPid) - cpuBefore) / double(sysconf(_SC_CLK_TCK));
    const double wallSeconds = wall.elapsed() / 1000.0;
    // Waiting for descriptors is not busy work: well under one core for the whole episode.
    QVERIFY2(cpuSeconds < 0.5 * wallSeconds,
             qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpuSeconds).arg(wallSeconds)));
    const QByteArray log = m_server->stderrText();
    QVERIFY2(log.contains("out of file descriptors"), log.constData());
}

void TestServerGuard::softFileLimitIsRaised()
{
    QVERIFY(restart({}, {"prlimit", "--nofile=256:4096"}));
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QByteArray text = limits.readAll();
    const qsizetype at = text.indexOf("Max open files");
    QVERIFY(at >= 0);
    QCOMPARE(text.mid(at).split('\n').first().simplified(), QByteArray("Max open files 4096 4096 files"));
}

QTEST_GUILESS_MAIN(TestServerGuard)
#include "tst_serverguard.moc"
