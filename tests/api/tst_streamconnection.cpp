/*
 * Runs StreamConnection against local servers and checks the body, error text, status and requests
 * that result. RawServer collects a request head, passes it to the test's answer function and
 * writes back the returned bytes, whole or in pieces, before closing; Reader empties the
 * connection when it signals data. The plain HTTP tests wait for finished, so the spy has to be
 * attached before open(). The back-pressure test reads nothing until the buffers are full, and the
 * TLS test uses ScriptedServer with a certificate made on the spot.
 */
#include "api/streamconnection.h"
#include "support/scriptedserver.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace zelkor;

namespace {

// Answers each connection with bytes the test writes itself, so that every framing can be
// sent exactly as a backend might, in pieces too. Requests are kept as they arrived.
class RawServer : public QObject {
public:
    // answer(request head) gives the bytes for that connection; it runs once the head is in.
    explicit RawServer(std::function<QByteArray(const QByteArray &)> answer, qsizetype piece = 0)
        : m_answer(std::move(answer)), m_piece(piece)
    {
        // Port 0 lets the system pick a free port, which url() then reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                m_sockets.append(s);
                // One answer a connection, once its request's head is in.
                auto head = std::make_shared<QByteArray>();
                // A head may arrive over several signals, so the bytes collect in a buffer the
                // lambda keeps between calls.
                connect(s, &QTcpSocket::readyRead, s, [this, s, head] {
                    *head += s->readAll();
                    if (!head->contains("\r\n\r\n"))
                        return;
                    const QByteArray request = *head;
                    // Without this, later bytes on the socket would find the blank line still in
                    // the buffer and send a second answer.
                    QObject::disconnect(s, &QTcpSocket::readyRead, s, nullptr);
                    // Recorded before the answer goes out, so a test that has seen the answer can
                    // count the requests.
                    heads.append(request);
                    send(s, m_answer(request));
                });
            }
        });
    }
    QUrl url(const QString &path = QStringLiteral("/api/events")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    QTcpSocket *socket(int i) const { return m_sockets.value(i); }

    QList<QByteArray> heads;

private:
    void send(QTcpSocket *s, const QByteArray &bytes)
    {
        // disconnectFromHost() closes once the written bytes have gone out, so the close can serve
        // as the end of the body.
        if (m_piece <= 0) {
            s->write(bytes);
            s->disconnectFromHost();
            return;
        }
        // A piece each turn of the event loop, so the reader sees the answer cut anywhere.
        auto at = std::make_shared<qsizetype>(0);
        // The timer belongs to the socket and dies with it. With 12 bytes in pieces of 5 the turns
        // write 5, 5 and 2, and the offset then stands at 15, past the end, which stops the timer
        // and closes the connection.
        auto *timer = new QTimer(s);
        connect(timer, &QTimer::timeout, s, [s, bytes, at, timer, piece = m_piece] {
            s->write(bytes.mid(*at, piece));
            *at += piece;
            if (*at >= bytes.size()) {
                timer->stop();
                s->disconnectFromHost();
            }
        });
        timer->start(0);
    }

    QTcpServer m_server;
    std::function<QByteArray(const QByteArray &)> m_answer;
    qsizetype m_piece;
    QList<QTcpSocket *> m_sockets;
};

// Reads the whole body as a reader would, on every readyRead.
struct Reader {
    explicit Reader(StreamConnection &c) : conn(c)
    {
        QObject::connect(&conn, &StreamConnection::readyRead, &conn, [this] {
            while (conn.bytesAvailable() > 0)
                body += conn.read(7000);
        });
    }
    StreamConnection &conn;
    QByteArray body;
};

// Ends without the blank line, so a test can add headers and must then close the head with an
// empty line of its own.
const QByteArray kOkHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";

} // namespace

class TestStreamConnection : public QObject {
    Q_OBJECT
private slots:
    void readsEveryFraming_data();
    void readsEveryFraming();
    void endsOnAnswersItCannotUse_data();
    void endsOnAnswersItCannotUse();
    void followsRedirectsWithinItsOrigin();
    void sendsTheRequestItWasGiven();
    void holdsBackASenderFasterThanItsReader();
    void readsOverTlsAndChecksTheCertificate();
};

void TestStreamConnection::readsEveryFraming_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qsizetype>("piece");
    const QByteArray events = "event: message\ndata: {\"a\":1}\n\nevent: workspace\ndata: {}\n\n";
    // The events take 57 bytes. The first chunk is 0x1a, or 26 bytes, and ends inside the first
    // data line; the second holds the other 31, written as 1f. The extension after the semicolon
    // and the trailer after the zero chunk must not reach the body.
    const QByteArray chunked = kOkHead + "Transfer-Encoding: chunked\r\n\r\n" + "1a;ext=1\r\n"
        + events.left(26) + "\r\n" + QByteArray::number(events.size() - 26, 16) + "\r\n" + events.mid(26)
        + "\r\n0\r\nX-Trailer: t\r\n\r\n";
    const QByteArray length = kOkHead + "Content-Length: " + QByteArray::number(events.size()) + "\r\n\r\n"
        + events + "bytes past the length";
    // A piece of 0 sends the answer in one write; pieces of 1 cut between every two bytes, so also
    // between CR and LF and inside the chunk sizes.
    for (qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(5)}) {
        const QByteArray cut = piece ? QByteArray(" in pieces of ") + QByteArray::number(piece) : QByteArray();
        QTest::addRow("ends with the connection%s", cut.constData()) << kOkHead + "\r\n" + events << events << piece;
        QTest::addRow("with a length%s", cut.constData()) << length << events << piece;
        QTest::addRow("chunked, with an extension and a trailer%s", cut.constData()) << chunked << events << piece;
        QTest::addRow("after an interim answer%s", cut.constData())
            << "HTTP/1.1 100 Continue\r\n\r\n" + kOkHead + "\r\n" + events << events << piece;
    }
    QTest::addRow("LF line ends, HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\nX: y\n\n") + events << events
                                           << qsizetype(0);
    QTest::addRow("an empty body with a length") << kOkHead + "Content-Length: 0\r\n\r\n" << QByteArray()
                                                 << qsizetype(0);
}

void TestStreamConnection::readsEveryFraming()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    QFETCH(qsizetype, piece);
    RawServer server([answer](const QByteArray &) { return answer; }, piece);
    StreamConnection conn;
    Reader reader(conn);
    QSignalSpy finished(&conn, &StreamConnection::finished);
    conn.open(server.url(), {});
    QVERIFY(finished.wait(10000));
    QCOMPARE(reader.body, body);
    QCOMPARE(conn.errorString(), QString());
    QCOMPARE(conn.statusCode(), 200);
    // One more turn of the event loop lets a second finished signal show up before the count.
    QTest::qWait(0);
    QCOMPARE(finished.size(), 1);
}

void TestStreamConnection::endsOnAnswersItCannotUse_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");
    QTest::addRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!")
                               << QStringLiteral("HTTP 404");
    QTest::addRow("no status line") << QByteArray("hello\r\n\r\n") << QStringLiteral("malformed HTTP answer");
    QTest::addRow("closed inside the head") << QByteArray("HTTP/1.1 200 OK\r\nX: y")
                                            << QStringLiteral("malformed HTTP answer");
    QTest::addRow("body shorter than its length") << kOkHead + "Content-Length: 100\r\n\r\nshort"
                                                  << QStringLiteral("connection closed before the body ended");
    QTest::addRow("chunk size that is no number") << kOkHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"
                                                  << QStringLiteral("malformed HTTP answer");
    QTest::addRow("chunks cut short") << kOkHead + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc"
                                      << QStringLiteral("connection closed before the body ended");
    // The x's alone pass the limit by 10 bytes, so the line is too long whatever the limit's
    // value.
    QTest::addRow("a header line past the head's bound")
        << kOkHead + "X-Big: " + QByteArray(StreamConnection::kHeadLimit + 10, 'x') + "\r\n\r\n"
        << QStringLiteral("HTTP answer line too long");
    // A different port makes a different origin, even on the same host.
    QTest::addRow("redirect to another port")
        << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:1/api/events\r\n\r\n")
        << QStringLiteral("redirect to another origin refused: http://127.0.0.1:1/api/events");
}

void TestStreamConnection::endsOnAnswersItCannotUse()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    RawServer server([answer](const QByteArray &) { return answer; });
    StreamConnection conn;
    Reader reader(conn);
    QSignalSpy finished(&conn, &StreamConnection::finished);
    conn.open(server.url(), {});
    QVERIFY(finished.wait(10000));
    QCOMPARE(conn.errorString(), error);
    QTest::qWait(0);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(server.heads.size(), 1);  // nothing followed elsewhere or again
}

void TestStreamConnection::followsRedirectsWithinItsOrigin()
{
    RawServer server([](const QByteArray &head) -> QByteArray {
        // The space after the path keeps /api/events2 from matching; without it the second request
        // would be redirected again.
        if (head.startsWith("GET /api/events "))
            return "HTTP/1.1 308 Permanent Redirect\r\nLocation: /api/events2?x=1\r\nContent-Length: 0\r\n\r\n";
        return kOkHead + "\r\nevent: message\ndata: {}\n\n";
    });
    StreamConnection conn;
    Reader reader(conn);
    QSignalSpy finished(&conn, &StreamConnection::finished);
    conn.open(server.url(), {});
    QVERIFY(finished.wait(10000));
    QCOMPARE(conn.errorString(), QString());
    QCOMPARE(reader.body, QByteArray("event: message\ndata: {}\n\n"));
    // RawServer closes after an answer and records one head a connection, so two heads mean the
    // redirect was followed on a second connection.
    QCOMPARE(server.heads.size(), 2);
    QVERIFY(server.heads.at(1).startsWith("GET /api/events2?x=1 HTTP/1.1\r\n"));
}

void TestStreamConnection::sendsTheRequestItWasGiven()
{
    RawServer server([](const QByteArray &) { return kOkHead + "\r\n"; });
    StreamConnection conn;
    QSignalSpy finished(&conn, &StreamConnection::finished);
    conn.open(server.url(QStringLiteral("/api/events?since=3")), {{"Accept", "text/event-stream"}});
    QVERIFY(finished.wait(10000));
    QCOMPARE(server.heads.size(), 1);
    const QByteArray head = server.heads.at(0);
    QVERIFY2(head.startsWith("GET /api/events?since=3 HTTP/1.1\r\n"), head.constData());
    QVERIFY(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.url().port()) + "\r\n"));
    QVERIFY(head.contains("\r\nAccept: text/event-stream\r\n"));
}

// A reader that does not keep up takes no more than its buffers: the rest stays with the
// sender, held back by TCP, and arrives whole once the reader reads again.
void TestStreamConnection::holdsBackASenderFasterThanItsReader()
{
    constexpr qsizetype kBody = qsizetype(48) * 1024 * 1024;
    QByteArray body(kBody, 'e');
    RawServer server([&body](const QByteArray &) { return kOkHead + "\r\n" + body; });
    StreamConnection conn;
    QSignalSpy ready(&conn, &StreamConnection::readyRead);
    QSignalSpy finished(&conn, &StreamConnection::finished);
    conn.open(server.url(), {});
    QVERIFY(ready.wait(10000));
    QTRY_COMPARE(conn.bytesAvailable(), qint64(StreamConnection::kBodyBuffer));
    QTest::qWait(300);  // time for anything that would still be taken
    QCOMPARE(conn.bytesAvailable(), qint64(StreamConnection::kBodyBuffer));
    // What the kernel buffers between the two sockets is at most a few megabytes.
    QTcpSocket *sender = server.socket(0);
    QVERIFY(sender);
    // More than 24 MiB still waits in the server's own write buffer, so the connection cannot have
    // taken it.
    QVERIFY2(sender->bytesToWrite() > kBody / 2, qPrintable(QString::number(sender->bytesToWrite())));

    qint64 total = 0;
    QObject::connect(&conn, &StreamConnection::readyRead, &conn, [&] {
        while (conn.bytesAvailable() > 0)
            total += conn.read(1 << 20).size();
    });
    // A full buffer may have no further readyRead to announce, so the first drain is done by hand;
    // it makes room, and the handler above counts what follows.
    while (conn.bytesAvailable() > 0)
        total += conn.read(1 << 20).size();
    QVERIFY(finished.wait(60000));
    QCOMPARE(total, qint64(kBody));
    QCOMPARE(conn.errorString(), QString());
}

// Over https the connection is encrypted and the server's certificate checked: one the
// system does not trust ends the stream; trusted, the events arrive.
void TestStreamConnection::readsOverTlsAndChecksTheCertificate()
{
    using namespace zelkor::testsupport;
    QTemporaryDir dir;
    const QString key = dir.filePath("key.pem");
    const QString cert = dir.filePath("cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                              "-out", cert});
    // waitForFinished() also returns false when the program could not be started, so a machine
    // without openssl skips the test.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        QSKIP("openssl could not make a test certificate");
    QFile keyFile(key);
    QFile certFile(cert);
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    tls.setLocalCertificate(certificate);
    ScriptedServer server(tls);
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    const QUrl url(server.baseUrl() + "/api/events");
    QCOMPARE(url.scheme(), QStringLiteral("https"));

    {
        StreamConnection untrusted;
        QSignalSpy finished(&untrusted, &StreamConnection::finished);
        untrusted.open(url, {});
        QVERIFY(finished.wait(10000));
        QVERIFY(!untrusted.errorString().isEmpty());
        // The handshake fails before a request is sent, so the server has no stream open.
        QCOMPARE(server.openStreamCount(), 0);
    }

    // The default configuration is shared by the whole process, so the earlier one is kept to be
    // put back at the end.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    // This replaces the list of authorities instead of adding to it; the self-signed certificate
    // is its own authority.
    trusting.setCaCertificates({certificate});
    QSslConfiguration::setDefaultConfiguration(trusting);
    StreamConnection conn;
    Reader reader(conn);
    conn.open(url, {{"Accept", "text/event-stream"}});
    // The event is pushed once the server counts an open stream, so that there is one to receive
    // it.
    QTRY_COMPARE(server.openStreamCount(), 1);
    server.pushEvent("message", R"({"text":"over tls"})");
    QTRY_VERIFY(reader.body.contains(R"(data: {"text":"over tls"})"));
    QCOMPARE(conn.errorString(), QString());
    QSslConfiguration::setDefaultConfiguration(before);
}

QTEST_GUILESS_MAIN(TestStreamConnection)
#include "tst_streamconnection.moc"
