// The socket-free rules in front of the HTTP parser: how a request head is read and framed, and how
// operations are counted before a body is parsed.
#include "core/opsbatch.h"
#include "core/requestframer.h"

#include <QTest>

using namespace zelkor::server;

// Each test slot runs once per row of the _data slot with the same name.
class TestRequestRules : public QObject {
    Q_OBJECT

private slots:
    void heads_data();
    void heads();
    void framingIsTheSameWhateverTheChunks_data();
    void framingIsTheSameWhateverTheChunks();
    void operationsAreCountedWithoutParsing_data();
    void operationsAreCountedWithoutParsing();
};

void TestRequestRules::heads_data()
{
    // Blocks are passed without the blank line that ends a head.
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("status");  // 0: let through
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("close");

    QTest::addRow("plain GET keeps alive") << QByteArray("GET / HTTP/1.1\r\nHost: a") << 0 << 0ll << false;
    // Header names and the close token match in either case.
    QTest::addRow("Connection: close") << QByteArray("GET / HTTP/1.1\r\nconnection: Close") << 0 << 0ll << true;
    QTest::addRow("close among other tokens") << QByteArray("GET / HTTP/1.1\r\nConnection: upgrade, close") << 0 << 0ll << true;
    // The version sets the default, close for 1.0 and keep-alive for 1.1, and a Connection header
    // overrides it, as the next row shows.
    QTest::addRow("HTTP/1.0 closes") << QByteArray("GET / HTTP/1.0\r\nHost: a") << 0 << 0ll << true;
    QTest::addRow("HTTP/1.0 keep-alive stays") << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive") << 0 << 0ll << false;
    QTest::addRow("body length read") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 42") << 0 << 42ll << false;
    QTest::addRow("signed length refused") << QByteArray("POST / HTTP/1.1\r\nContent-Length: +42") << 400 << 0ll << false;
    // Equal values do not help: a repeated length is refused even when both say 4.
    QTest::addRow("two lengths refused") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 4") << 400 << 0ll << false;
    // The value is above the largest qint64, 9223372036854775807, so it must be refused rather
    // than wrapped or clamped.
    QTest::addRow("endless length refused") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999") << 400 << 0ll << false;
    QTest::addRow("chunked body refused") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked") << 411 << 0ll << false;
    QTest::addRow("request line without version") << QByteArray("GET /") << 400 << 0ll << false;
    QTest::addRow("other protocol") << QByteArray("GET / HTTP/2.0") << 505 << 0ll << false;
    QTest::addRow("header line without colon") << QByteArray("GET / HTTP/1.1\r\nnonsense") << 400 << 0ll << false;
}

void TestRequestRules::heads()
{
    QFETCH(QByteArray, block);
    QFETCH(int, status);
    QFETCH(qint64, length);
    QFETCH(bool, close);
    RequestHead head;
    const Refusal r = parseRequestHead(block, &head);
    QCOMPARE(r.status, status);
    // Length and close mean something only for a head that is let through; in refused rows they
    // are fillers. A refusal has to carry a text instead.
    if (status == 0) {
        QCOMPARE(head.contentLength, length);
        QCOMPARE(head.close, close);
    } else {
        QVERIFY(!r.text.isEmpty());
    }
}

void TestRequestRules::framingIsTheSameWhateverTheChunks_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("requests");  // complete requests let through
    QTest::addColumn<int>("status");    // the refusal that ends the stream, 0 for none

    const QByteArray get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    // After the blank line come exactly six body bytes, three CRLF pairs. A framer that looked for
    // the next blank line instead of counting would end the body too early.
    const QByteArray post = "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n\r\n\r\n\r\n";
    QTest::addRow("pipelined requests") << get + post + get << 3 << 0;
    QTest::addRow("body bytes that look like a head end") << post << 1 << 0;
    // 1025 is one more than the body limit of 1024, and no body bytes follow, so the refusal has
    // to come from the head alone.
    QTest::addRow("oversized body refused after the good ones")
        << get + "POST /c HTTP/1.1\r\nContent-Length: 1025\r\n\r\n" << 1 << 413;
    // No end of head ever comes, so the framer must refuse once the limit is passed rather than
    // wait for more.
    QTest::addRow("oversized head refused") << "GET /" + QByteArray(600, 'a') << 0 << 431;
    // "GET /" and " HTTP/1.1" take 14 bytes, so 498 letters make a head of 512. The closing blank
    // line does not count towards the limit.
    QTest::addRow("head of exactly the limit") << "GET /" + QByteArray(512 - 14, 'a') + " HTTP/1.1\r\n\r\n" << 1 << 0;
    QTest::addRow("head one past the limit") << "GET /" + QByteArray(513 - 14, 'a') + " HTTP/1.1\r\n\r\n" << 0 << 431;
}

void TestRequestRules::framingIsTheSameWhateverTheChunks()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, requests);
    QFETCH(int, status);
    // One byte at a time splits every delimiter, 3 and 7 cut at shifting places, and the last
    // value feeds the whole stream at once. All must give the same result.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(7), stream.size()}) {
        RequestFramer framer(512, 1024);
        Refusal refused;
        // The last piece is cut to what is left: 10 bytes in threes go in as 3, 3, 3 and 1.
        // Feeding stops at the first refusal.
        for (qsizetype at = 0; at < stream.size() && !refused; at += chunk)
            refused = framer.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)), {});
        QCOMPARE(framer.completedRequests(), qint64(requests));
        QCOMPARE(refused.status, status);
    }
}

void TestRequestRules::operationsAreCountedWithoutParsing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qsizetype>("count");

    QTest::addRow("empty list") << QByteArray(R"({"operations":[]})") << qsizetype(0);
    QTest::addRow("objects, numbers and strings") << QByteArray(R"({"operations":[{"a":[1,2]},3,"x,y"]})") << qsizetype(3);
    // The outer list has two items, [[],[]] and []; the lists inside them add nothing.
    QTest::addRow("nested lists count once") << QByteArray(R"({"operations":[[[],[]],[]]})") << qsizetype(2);
    QTest::addRow("member of an inner object ignored") << QByteArray(R"({"x":{"operations":[1,2,3]},"operations":[1]})") << qsizetype(1);
    // The escaped quotes keep the first "operations" inside the value of "y", so only the real
    // member counts.
    QTest::addRow("key inside a string ignored") << QByteArray(R"({"y":"\"operations\":[1,2]","operations":[1]})") << qsizetype(1);
    // With a limit of 5, the count stops at 6, which is enough to know that the limit is exceeded.
    QTest::addRow("counting stops past the limit") << QByteArray(R"({"operations":[1,2,3,4,5,6,7]})") << qsizetype(6);
    // The items seen so far count even though the closing brackets are absent.
    QTest::addRow("unfinished text") << QByteArray(R"({"operations":[1,2)") << qsizetype(2);
}

void TestRequestRules::operationsAreCountedWithoutParsing()
{
    QFETCH(QByteArray, json);
    QFETCH(qsizetype, count);
    QCOMPARE(countMemberArrayItems(json, "operations", 5), count);
}

QTEST_GUILESS_MAIN(TestRequestRules)
#include "tst_requestrules.moc"
