// The backend's HTTP front in this process, over real sockets, with routes that answer late, at
// once, from a device or not at all: the answers on a connection keep the order of its requests.
#include "core/httpserver.h"

#include <QBuffer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace zelkor::server;

namespace {

// Sends pipelined requests from plain sockets to an HttpServer and checks that its answers come
// back complete and in request order, even when a later one is ready first. initTestCase sets up
// the routes and the port that both tests share. The QTRY waits keep the event loop turning, on
// which the sockets and the timers of the late answers depend, so a blocking wait would stall the
// test.
constexpr int kWaitMs = 20000;

QByteArray fileBytes()
{
    // The content is the same on each call, so the route and the expected body can both be built
    // from it.
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

struct Answer {
    int status = 0;
    QByteArray body;
};

// Whole answers at the front of `buffer`, taken off it; stops at one that is not complete yet.
QList<Answer> takeAnswers(QByteArray& buffer)
{
    QList<Answer> answers;
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return answers;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        qint64 length = 0;
        for (const QByteArray& line : lines) {
            // The name is matched in lower case and the value cut after its 15 characters; trimmed
            // also drops the carriage return left by splitting at line feeds. Without this header
            // the body counts as empty.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line ending the head. For "now\n" the buffer must reach end + 4 + 4
        // bytes; until then it stays untouched for the next read.
        if (buffer.size() < end + 4 + length)
            return answers;
        answers << Answer{lines.first().split(' ').value(1).toInt(), buffer.mid(end + 4, length)};
        buffer.remove(0, end + 4 + length);
    }
}

}  // namespace

class TestHttpConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void answersKeepTheOrderOfTheRequests();
    void aLateAnswerForAClientThatLeftIsDropped();

private:
    HttpServer m_server;
    quint16 m_port = 0;
    // Counts timers that fired, whether or not a client was still there to get the answer.
    int m_lateAnswered = 0;
};

void TestHttpConnection::initTestCase()
{
    m_server.addRoute("GET", "/late", [this](const HttpRequest& request, HttpResponder&& r) {
        // The responder has to outlive this handler, so a shared pointer carries it into the
        // timer's callback.
        auto kept = std::make_shared<HttpResponder>(std::move(r));
        const int ms = request.query.queryItemValue("ms").toInt();
        QTimer::singleShot(ms, this, [this, kept, ms] {
            ++m_lateAnswered;
            HttpServer::replyText(*kept, 200, QStringLiteral("late %1").arg(ms));
        });
    });
    m_server.addRoute("GET", "/now", [](const HttpRequest&, HttpResponder&& r) { HttpServer::replyText(r, 200, "now"); });
    // Returns without using the responder; the test expects the server to answer 500 in its place,
    // so that the requests behind it are not held up.
    m_server.addRoute("GET", "/dropped", [](const HttpRequest&, HttpResponder&&) {});
    m_server.addRoute("GET", "/file", [](const HttpRequest&, HttpResponder&& r) {
        auto* device = new QBuffer;
        device->setData(fileBytes());
        device->open(QIODevice::ReadOnly);
        r.write(200, {{"Content-Type", "application/octet-stream"}}, device);
    });
    QString error;
    // Port 0 lets the system pick a free port, and the returned one is what the clients connect
    // to.
    m_port = m_server.listenOn(QHostAddress::LocalHost, 0, &error);
    QVERIFY2(m_port != 0, qPrintable(error));
}

void TestHttpConnection::answersKeepTheOrderOfTheRequests()
{
    // The slowest route comes first: the answer to /now is ready long before the 300 ms are over
    // and has to wait its turn.
    const QByteArrayList paths = {"/late?ms=300", "/now", "/dropped", "/file", "/late?ms=0", "/now"};
    QByteArray requests;
    for (const QByteArray& path : paths)
        requests += "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTcpSocket s;
    QByteArray buffer;
    QList<Answer> answers;
    connect(&s, &QTcpSocket::readyRead, this, [&] {
        buffer += s.readAll();
        answers += takeAnswers(buffer);
    });
    s.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    // Written before the connection stands; QTcpSocket buffers the bytes and sends them once
    // connected.
    s.write(requests);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), paths.size(), kWaitMs);
    const QList<int> statuses = {200, 200, 500, 200, 200, 200};
    const QByteArrayList bodies = {"late 300\n", "now\n", "the request was not answered\n", fileBytes(), "late 0\n", "now\n"};
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QCOMPARE(answers[i].status, statuses[i]);
        QCOMPARE(answers[i].body, bodies[i]);
    }
    // Not even the 500 in the middle may close the connection.
    QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
}

void TestHttpConnection::aLateAnswerForAClientThatLeftIsDropped()
{
    const int before = m_lateAnswered;
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        s.write("GET /late?ms=200 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /now HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Waits until the requests have left the socket's buffer, since abort would throw away
        // what is still in it.
        QTRY_VERIFY_WITH_TIMEOUT(s.bytesToWrite() == 0, kWaitMs);
        s.abort();
    }
    // Compared with the earlier count because the other test raises it too. Reaching it shows that
    // the late handler ran after its client had gone.
    QTRY_COMPARE_WITH_TIMEOUT(m_lateAnswered, before + 1, kWaitMs);
    // The front goes on serving.
    QTcpSocket next;
    QByteArray buffer;
    QList<Answer> answers;
    connect(&next, &QTcpSocket::readyRead, this, [&] {
        buffer += next.readAll();
        answers += takeAnswers(buffer);
    });
    next.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    next.write("GET /now HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, kWaitMs);
    QCOMPARE(answers.first().body, QByteArray("now\n"));
}

QTEST_GUILESS_MAIN(TestHttpConnection)
#include "tst_httpconnection.moc"
