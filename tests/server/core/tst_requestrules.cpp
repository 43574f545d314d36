// The socket-free rules of request reading: how a request head is read and framed, and how
// operations are counted before a body is parsed.
#include "core/opsbatch.h"
#include "core/requestframer.h"

#include <QTest>

using namespace zelkor::server;

// Feeds byte strings straight to the request parser, the framer and the operation counter, without
// a socket. The heads rows fix which request heads are let through and the status that refuses the
// others. The framing rows cut one stream into chunks of several sizes and demand the same
// requests and the same refusal each time. The counting rows check how many items of the
// operations list are found by a scan that stops just past a limit. Each test reads its rows from
// the _data method of the same name.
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
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("status");  // 0: let through
    // Length and close are compared in rows with status 0; in refused rows they merely fill the
    // column.
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("close");

    // The blocks leave out the blank line that ends a head, as parseRequestHead gets the text
    // before it.
    QTest::addRow("plain GET keeps alive") << QByteArray("GET / HTTP/1.1\r\nHost: a") << 0 << 0ll << false;
    QTest::addRow("Connection: close") << QByteArray("GET / HTTP/1.1\r\nconnection: Close") << 0 << 0ll << true;
    QTest::addRow("close among other tokens") << QByteArray("GET / HTTP/1.1\r\nConnection: upgrade, close") << 0 << 0ll << true;
    QTest::addRow("HTTP/1.0 closes") << QByteArray("GET / HTTP/1.0\r\nHost: a") << 0 << 0ll << true;
    // HTTP/1.0 closes by default, so here the header reverses the default, just as close does for
    // HTTP/1.1.
    QTest::addRow("HTTP/1.0 keep-alive stays") << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive") << 0 << 0ll << false;
    QTest::addRow("body length read") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 42") << 0 << 42ll << false;
    // Common number conversions take a leading plus, so the digits have to be checked apart from
    // the conversion.
    QTest::addRow("signed length refused") << QByteArray("POST / HTTP/1.1\r\nContent-Length: +42") << 400 << 0ll << false;
    // Refused although both values are 4: a repeated length is an error in itself, not just a
    // contradicting one.
    QTest::addRow("two lengths refused") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 4") << 400 << 0ll << false;
    // Twenty digits do not fit a signed 64-bit number, whose largest value has nineteen; the
    // overflow must end in a refusal and not in a wrapped or zero length.
    QTest::addRow("endless length refused") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999") << 400 << 0ll << false;
    QTest::addRow("chunked body refused") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked") << 411 << 0ll << false;
    QTest::addRow("request line without version") << QByteArray("GET /") << 400 << 0ll << false;
    QTest::addRow("other protocol") << QByteArray("GET / HTTP/2.0") << 505 << 0ll << false;
    QTest::addRow("header line without colon") << QByteArray("GET / HTTP/1.1\r\nnonsense") << 400 << 0ll << false;
    QTest::addRow("bare line feed") << QByteArray("GET / HTTP/1.1\nHost: a") << 400 << 0ll << false;
    // Were the lone carriage return taken as part of the value, the length after it would
    // disappear into Host, while a reader that ends lines there would see a body of 4 bytes.
    QTest::addRow("bare carriage return") << QByteArray("GET / HTTP/1.1\r\nHost: a\rContent-Length: 4") << 400 << 0ll << false;
    QTest::addRow("folded line") << QByteArray("GET / HTTP/1.1\r\nX-Note: a\r\n\tb") << 400 << 0ll << false;
    QTest::addRow("blank before the colon") << QByteArray("POST / HTTP/1.1\r\nContent-Length : 4") << 400 << 0ll << false;
    QTest::addRow("control byte in a value") << QByteArray("GET / HTTP/1.1\r\nX-Note: a\x7f") << 400 << 0ll << false;
    QTest::addRow("blanks around a value") << QByteArray("POST / HTTP/1.1\r\nContent-Length:\t 7 ") << 0 << 7ll << false;
    // The second name is in lower case, so duplicates must be found without regard to case.
    QTest::addRow("two Host headers") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nhost: b") << 400 << 0ll << false;
    QTest::addRow("proxy form target") << QByteArray("GET http://a/ HTTP/1.1\r\nHost: a") << 400 << 0ll << false;
    QTest::addRow("two blanks in the request line") << QByteArray("GET  / HTTP/1.1\r\nHost: a") << 400 << 0ll << false;
    QTest::addRow("version in lower case") << QByteArray("GET / http/1.1\r\nHost: a") << 400 << 0ll << false;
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
    // After a refusal the head's fields are not looked at; what counts is the status and that
    // there is a reason to send back.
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
    QTest::addColumn<QByteArray>("seen");  // method, target and body of each request let through

    const QByteArray get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    // Of the five line ends after the 6, two close the head and three are the body of 6 bytes. A
    // framer that searched for the next blank line instead of counting would split here.
    const QByteArray post = "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n\r\n\r\n\r\n";
    QTest::addRow("pipelined requests") << get + post + get << 3 << 0 << QByteArray("GET /a;POST /b \r\n\r\n\r\n;GET /a;");
    QTest::addRow("body bytes that look like a head end") << post << 1 << 0 << QByteArray("POST /b \r\n\r\n\r\n;");
    // One byte over the 1024 the framer is given. No body bytes follow, so the refusal must come
    // from the announced length.
    QTest::addRow("oversized body refused after the good ones")
        << get + "POST /c HTTP/1.1\r\nContent-Length: 1025\r\n\r\n" << 1 << 413 << QByteArray("GET /a;");
    // These 605 bytes have no line end at all, so the limit must apply while the head is still
    // incomplete.
    QTest::addRow("oversized head refused") << "GET /" + QByteArray(600, 'a') << 0 << 431 << QByteArray();
    // "GET /" and " HTTP/1.1" make 14 bytes, so 498 letters give a head of exactly 512. The
    // closing blank line does not count towards the limit.
    QTest::addRow("head of exactly the limit") << "GET /" + QByteArray(512 - 14, 'a') + " HTTP/1.1\r\n\r\n" << 1 << 0
                                               << "GET /" + QByteArray(512 - 14, 'a') + ';';
    QTest::addRow("head one past the limit") << "GET /" + QByteArray(513 - 14, 'a') + " HTTP/1.1\r\n\r\n" << 0 << 431 << QByteArray();
    // No complete head ever arrives in this stream, so the bare line feed has to be noticed as it
    // is read.
    QTest::addRow("line feeds alone refused before the head ends") << QByteArray("GET /a HTTP/1.1\nHost: x\n") << 0 << 400 << QByteArray();
    // The stream goes on with a blank line and a good request, yet just the first request counts:
    // after a refusal nothing more is taken from the connection.
    QTest::addRow("request after bare line feeds never read")
        << get + "POST /b HTTP/1.1\nContent-Length: 4\n\n\r\n\r\n" + get << 1 << 400 << QByteArray("GET /a;");
    QTest::addRow("blank line before a request") << "\r\n" + get << 0 << 400 << QByteArray();
}

void TestRequestRules::framingIsTheSameWhateverTheChunks()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, requests);
    QFETCH(int, status);
    QFETCH(QByteArray, seen);
    // Small chunks end inside line ends, heads and bodies at varying places, while the last size
    // delivers the whole stream in one call.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(7), stream.size()}) {
        RequestFramer framer(512, 1024);
        Refusal refused;
        QByteArray got;
        for (qsizetype at = 0; at < stream.size() && !refused; at += chunk) {
            refused = framer.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)), {});
            // Drained even when the feed was refused, since one chunk can hold good requests
            // followed by a bad one.
            while (framer.hasRequest()) {
                const ParsedRequest r = framer.takeRequest();
                // A body is set off by a blank and left out when empty, which gives "GET /a;" but
                // "POST /b " followed by the body.
                got += r.head.method + ' ' + r.head.target + (r.body.isEmpty() ? "" : ' ' + r.body) + ';';
            }
        }
        QCOMPARE(framer.completedRequests(), qint64(requests));
        QCOMPARE(refused.status, status);
        QCOMPARE(got, seen);
    }
}

void TestRequestRules::operationsAreCountedWithoutParsing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qsizetype>("count");

    QTest::addRow("empty list") << QByteArray(R"({"operations":[]})") << qsizetype(0);
    QTest::addRow("objects, numbers and strings") << QByteArray(R"({"operations":[{"a":[1,2]},3,"x,y"]})") << qsizetype(3);
    QTest::addRow("nested lists count once") << QByteArray(R"({"operations":[[[],[]],[]]})") << qsizetype(2);
    // The inner list has three items and comes first, so a scan that ignored the nesting depth
    // would answer 3.
    QTest::addRow("member of an inner object ignored") << QByteArray(R"({"x":{"operations":[1,2,3]},"operations":[1]})") << qsizetype(1);
    // The escaped quotes keep the key inside the string; taking them as the string's end would
    // make the text look like a member.
    QTest::addRow("key inside a string ignored") << QByteArray(R"({"y":"\"operations\":[1,2]","operations":[1]})") << qsizetype(1);
    // With the limit of 5 the scan gives up at 6. The caller learns that there are too many, not
    // how many.
    QTest::addRow("counting stops past the limit") << QByteArray(R"({"operations":[1,2,3,4,5,6,7]})") << qsizetype(6);
    // Items before the break still count; the broken text is no reason for the counter to fail.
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
