/*
 * Feeds byte strings to an EventStreamParser and compares the events it hands out, each written as
 * one line of text. feed() takes bytes in pieces and returns false when an unfinished line grows
 * past the limit; takeEvent() hands out finished events until it returns false. The table in
 * events_data() fixes how lines become events, and events() replays its rows under many splits.
 * The other tests cover what is held between feeds: the unfinished line, the pending event name
 * and events not yet taken.
 */
#include "api/eventstreamparser.h"

#include <QJsonDocument>
#include <QTest>

using namespace zelkor;

namespace {

// One line per event: "workspace:<name>" or "<type>|<text>|<author>|<id>|<data or ->".
QString summary(const StreamEvent &ev)
{
    if (ev.kind == StreamEvent::Kind::Workspace) {
        QStringList timelines;
        for (const TimelineDto &t : ev.workspace->timelines)
            timelines << t.id + QLatin1Char('=') + t.name;
        // Timelines follow the name when there are some, as in "workspace:w t1=a,t2=b".
        return QStringLiteral("workspace:") + ev.workspace->name
            + (timelines.isEmpty() ? QString() : QLatin1Char(' ') + timelines.join(QLatin1Char(',')));
    }
    const AgentEventDto &a = ev.agent;
    // A dash means no object data, which keeps it apart from an empty object, shown as {}.
    const QString data = a.hasData ? QString::fromUtf8(QJsonDocument(a.data).toJson(QJsonDocument::Compact))
                                   : QStringLiteral("-");
    // Empty fields stay visible as neighbouring bars: tick|x|||- has text x, no author, no id and
    // no data.
    return QStringList{a.type, a.text, a.author, a.id, data}.join(QLatin1Char('|'));
}

QStringList drain(EventStreamParser &parser)
{
    QStringList out;
    // One object serves all calls, so takeEvent() has to overwrite whatever the previous event
    // left in the fields summary() reads.
    StreamEvent ev;
    while (parser.takeEvent(ev))
        out << summary(ev);
    return out;
}

QStringList feedInPieces(const QByteArray &input, const QList<qsizetype> &cuts)
{
    // The cuts are offsets from the start of the input, in rising order, not lengths: for 10
    // bytes, {3, 7} feeds bytes 0 to 2, 3 to 6 and 7 to 9. With no cuts the input goes in whole.
    EventStreamParser parser;
    QStringList out;
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        parser.feed(QByteArrayView(input).sliced(at, cut - at));
        out << drain(parser);
        at = cut;
    }
    parser.feed(QByteArrayView(input).sliced(at));
    return out << drain(parser);
}

} // namespace

class TestEventStreamParser : public QObject {
    Q_OBJECT
private slots:
    void events_data();
    void events();
    void lineLimit();
    void resetDropsEverythingHeld();
};

void TestEventStreamParser::events_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");

    const QByteArray message = R"({"id":"m1","author":"agent","text":"好的","createdAt":"t"})";
    QTest::addRow("snapshot") << QByteArray("event: workspace\ndata: {\"name\":\"演示\"}\n\n")
                              << QStringList{"workspace:演示"};
    QTest::addRow("crlf line ends") << QByteArray("event: workspace\r\ndata: {\"name\":\"w\"}\r\n\r\n")
                                    << QStringList{"workspace:w"};
    // The line feed that ends the data line also completes the event; no blank line is needed.
    QTest::addRow("message") << "event: message\ndata: " + message + "\n" << QStringList{"message|好的|agent|m1|-"};
    // An object is kept twice, as the text received and as parsed data, so it fills two fields.
    QTest::addRow("other event with object data")
            << QByteArray("event: import_done\ndata: {\"count\":3}\n")
            << QStringList{R"(import_done|{"count":3}|||{"count":3})"};
    QTest::addRow("other event with text data") << QByteArray("event: note\ndata: hello world \n")
                                                << QStringList{"note|hello world|||-"};
    QTest::addRow("other event with array data") << QByteArray("event: note\ndata: [1,2]\n")
                                                 << QStringList{"note|[1,2]|||-"};
    QTest::addRow("other event with empty data") << QByteArray("event: ping\ndata:\n") << QStringList{"ping||||-"};
    // A snapshot or message whose data cannot be read gives no event at all, where other types
    // fall back to plain text.
    QTest::addRow("snapshot not json") << QByteArray("event: workspace\ndata: nope\n") << QStringList{};
    QTest::addRow("snapshot array") << QByteArray("event: workspace\ndata: [{}]\n") << QStringList{};
    QTest::addRow("message not json") << QByteArray("event: message\ndata: {oops\n") << QStringList{};
    QTest::addRow("data without event") << QByteArray("data: {\"name\":\"w\"}\n") << QStringList{};
    // The first data line uses up the event name, so the second has none and is dropped. The
    // general server-sent events format would join the two instead.
    QTest::addRow("second data line dropped")
            << "event: message\ndata: " + message + "\ndata: {\"text\":\"second\"}\n"
            << QStringList{"message|好的|agent|m1|-"};
    QTest::addRow("second event line wins") << QByteArray("event: a\nevent: b\ndata: x\n") << QStringList{"b|x|||-"};
    QTest::addRow("blanks trimmed") << QByteArray("event: \t  tick \t \ndata:   {\"a\":1}  \t  \n")
                                    << QStringList{R"(tick|{"a":1}|||{"a":1})"};
    QTest::addRow("no blank after colon") << QByteArray("event:tick\ndata:{}\n") << QStringList{"tick|{}|||{}"};
    QTest::addRow("unicode blanks trimmed")
            << QByteArray("event:\u3000tick\u00a0\ndata:\u2003x y\u3000\u0085\n") << QStringList{"tick|x y|||-"};
    // The blank line after the name does not clear it, so the data line further down still belongs
    // to tick.
    QTest::addRow("comments ids retries and blanks ignored")
            << QByteArray(": hi\nid: 5\nretry: 100\n\nevent: tick\n\nid: 6\ndata: x\n") << QStringList{"tick|x|||-"};
    QTest::addRow("field names are case sensitive")
            << QByteArray("Event: a\nevent: tick\nDATA: x\ndata: y\n") << QStringList{"tick|y|||-"};
    QTest::addRow("blank event name sets nothing") << QByteArray("event:   \ndata: x\n") << QStringList{};
    QTest::addRow("unterminated line waits") << QByteArray("event: tick\ndata: x") << QStringList{};
    // A carriage return alone ends no line, so the whole input is one event line and no data line
    // follows.
    QTest::addRow("lone carriage return stays in the line")
            << QByteArray("event: a\rdata: x\n") << QStringList{};
    QTest::addRow("only one carriage return dropped")
            << QByteArray("event: tick\ndata: x\r\r\n") << QStringList{"tick|x|||-"};
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    QTest::addRow("invalid utf-8 in a snapshot reads as replacement")
            << QByteArray("event: workspace\ndata: {\"name\":\"a\xff" "b\"}\n") << QStringList{"workspace:a\ufffdb"};
    // A three-byte character with its last byte missing. The expected text is decoded from the
    // same bytes, so the row does not fix how many replacement characters appear.
    QTest::addRow("invalid utf-8 in text") << QByteArray("event: note\ndata: \xe4\xbd x\n")
                                           << QStringList{"note|" + QString::fromUtf8("\xe4\xbd x") + "|||-"};
    QTest::addRow("byte order mark before a field")
            << QByteArray("\xEF\xBB\xBF" "event: tick\ndata: x\n") << QStringList{"tick|x|||-"};
    QTest::addRow("byte order mark inside data is text")
            << QByteArray("event: note\ndata:\xEF\xBB\xBF" "x\n") << QStringList{"note|\ufeffx|||-"};
    // The second name holds an escaped quote and a closing brace, which a plain search for quotes
    // and braces would take for the end.
    const QByteArray timelines = R"({"name":"w","timelines":{"t1":{"name":"一"},"t2":{"name":"b\"}"}}})";
    // The bytes E3 80 80 are an ideographic space, which JSON does not count as white space, so
    // the parser has to trim it on both sides. The tick behind it shows that ordinary lines are
    // read again.
    QTest::addRow("snapshot with timelines, white space around it")
            << "event: workspace\ndata: \xE3\x80\x80 " + timelines + " \xE3\x80\x80\t\r\nevent: tick\ndata: 1\n"
            << QStringList{"workspace:w t1=一,t2=b\"}", "tick|1|||-"};
    QTest::addRow("snapshot after a byte order mark and a comment")
            << "event: workspace\n: keep-alive\n\xEF\xBB\xBF" "data:" + timelines + "\n"
            << QStringList{"workspace:w t1=一,t2=b\"}"};
    // Without its last brace the snapshot is still incomplete when the line ends; the tick after
    // it must not be lost.
    QTest::addRow("snapshot refused, the stream goes on")
            << "event: workspace\ndata: " + timelines.chopped(1) + "\nevent: tick\ndata: 1\n"
            << QStringList{"tick|1|||-"};
    QTest::addRow("events in stream order")
            << "event: workspace\ndata: {\"name\":\"1\"}\n\nevent: message\ndata: " + message
                    + "\n\nevent: tick\ndata: {}\n\nevent: workspace\ndata: {\"name\":\"2\"}\n\n"
            << QStringList{"workspace:1", "message|好的|agent|m1|-", "tick|{}|||{}", "workspace:2"};
}

// Every input is fed whole, one byte at a time, and cut in two at every byte (between CR
// and LF, inside UTF-8 sequences): the events must not depend on how the bytes arrive.
void TestEventStreamParser::events()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);

    QCOMPARE(feedInPieces(input, {}), expected);
    // Cuts at 1 to size - 1 give pieces of one byte: five bytes are cut at 1, 2, 3 and 4.
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < input.size(); ++i)
        everyByte << i;
    QCOMPARE(feedInPieces(input, everyByte), expected);
    // Both ends are included, so an empty first or last piece must change nothing. The work grows
    // with the square of a row's length, which is a reason to keep rows short.
    for (qsizetype i = 0; i <= input.size(); ++i)
        QCOMPARE(feedInPieces(input, {i}), expected);
}

void TestEventStreamParser::lineLimit()
{
    EventStreamParser parser(16);
    QVERIFY(parser.feed("event: tick\n"));
    QVERIFY(parser.feed(QByteArray(16, 'x')));  // at the limit is fine
    QCOMPARE(parser.bufferedBytes(), 16);
    // The 17th byte goes over: feed() returns false and drops both the held bytes and the name
    // tick.
    QVERIFY(!parser.feed("y"));
    QCOMPARE(parser.bufferedBytes(), 0);
    QVERIFY(parser.pendingName().isEmpty());

    // Events of the complete lines before an overlong one are kept.
    QVERIFY(!parser.feed("event: a\ndata: 1\nevent: b\ndata: " + QByteArray(32, 'x')));
    // The parser works on after a refusal without a reset(). Event a can still be taken, while the
    // name b is lost with its line.
    QCOMPARE(drain(parser), QStringList{"a|1|||-"});
    QVERIFY(parser.pendingName().isEmpty());

    // Only bytes still waiting for their line feed count: long complete lines pass.
    const QByteArray longData(1000, 'z');
    QVERIFY(parser.feed("event: note\ndata: " + longData + "\nevent: next\n"));
    QCOMPARE(drain(parser), QStringList{"note|" + QString::fromLatin1(longData) + "|||-"});
    QCOMPARE(parser.pendingName(), QString("next"));

    // A snapshot's line is read as it arrives, not held, but its bytes count all the same.
    EventStreamParser snapshots(64);
    QVERIFY(snapshots.feed("event: workspace\ndata: {\"name\":\""));
    QVERIFY(snapshots.feed(QByteArray(40, 'x')));
    // 6 bytes of field name, colon and blank, 9 of the opening JSON and 40 of the name make 55,
    // under 64; the next 10 make 65 and are refused.
    QCOMPARE(snapshots.bufferedBytes(), 6 + 9 + 40);
    QVERIFY(!snapshots.feed(QByteArray(10, 'x')));
    QCOMPARE(snapshots.bufferedBytes(), 0);
    // After the refusal the parser starts on a new line, so the leading "} is an unknown line and
    // is skipped. The snapshot behind it is longer than 64 bytes but complete within this feed.
    QVERIFY(snapshots.feed("\"}\nevent: workspace\ndata: {\"name\":\"" + QByteArray(100, 'w') + "\"}\n"));
    QCOMPARE(drain(snapshots), QStringList{"workspace:" + QString(100, 'w')});
}

void TestEventStreamParser::resetDropsEverythingHeld()
{
    EventStreamParser parser;
    QVERIFY(parser.feed("event: a\ndata: 1\nevent: b\ndata: {\"x\":"));
    parser.reset();
    // Had the half line been kept, 2} would complete it as b's data; had the name been kept, 3
    // would go to b. Event a was finished but not yet taken, and reset() drops it as well.
    QVERIFY(parser.feed("2}\ndata: 3\nevent: c\ndata: 4\n"));
    QCOMPARE(drain(parser), QStringList{"c|4|||-"});
}

QTEST_GUILESS_MAIN(TestEventStreamParser)
#include "tst_eventstreamparser.moc"
