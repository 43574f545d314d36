/*
 * Checks how ApiClient reads the event stream at /api/events, reconnects after it ends and sends
 * its UI pings, by talking to a local ScriptedServer. A streaming test routes a reply, opens the
 * events, waits until the server counts one open stream and only then pushes bytes. Client and
 * server both advance while the QTRY macros spin the event loop, so results are awaited rather
 * than read straight after a push. Signal spies and lambdas record what the client emits, and the
 * server's request log shows how often it connected.
 */
#include "api/apiclient.h"
#include "api/eventstreamparser.h"
#include "support/scriptedserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace zelkor;
using namespace zelkor::testsupport;

namespace {

// Milliseconds. Used where a wait spans a reconnect, a large snapshot or several ping intervals,
// since a plain QTRY macro gives up after five seconds.
constexpr int kLongWait = 15000;

// Counts requests ever made, including those whose connection was dropped or has ended, while
// openStreamCount() falls back to 0. Together they tell a reopened stream from one that never
// closed.
int streamRequests(const ScriptedServer &server)
{
    return int(server.requestsTo("/api/events").size());
}

// A snapshot of a few megabytes: long enough to read that a later event overtaking it would show.
QByteArray largeSnapshot(const QString &name)
{
    QJsonArray messages;
    // Each message takes roughly 100 bytes in UTF-8, so 20000 of them give about 2 MB.
    for (int i = 0; i < 20000; ++i)
        messages.append(QJsonObject{{"id", QString("m%1").arg(i)}, {"author", "agent"},
                                    {"text", QString("第 %1 条消息，内容稍长一些以便快照有分量").arg(i)}});
    // Compact output holds no line feeds, so the whole snapshot fits on a single data line of the
    // stream.
    return QJsonDocument(QJsonObject{{"name", name}, {"messages", messages}}).toJson(QJsonDocument::Compact);
}

// A field of /proc/self/status in KiB; -1 where there is none.
qint64 statusKiB(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The multiline option lets ^ and $ match at each line of the file. For "VmRSS:   51200 kB"
    // the capture is 51200.
    const QRegularExpression re(QString("^%1:\\s+(\\d+) kB$").arg(field), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Starts a fresh peak (VmHWM) from the current resident size.
bool resetPeakMemory()
{
    // Writing 5 here makes the kernel set VmHWM back to the current resident size. QFile buffers
    // the byte and flushes it when it is destroyed on return, so the reset comes before the
    // caller's next step.
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

// QTest runs each private slot as a test case. Each builds its own server and client, so no state
// carries over between them.
class TestEventStream : public QObject {
    Q_OBJECT
private slots:
    void deliversEventsInStreamOrder();
    void eventsAfterASnapshotArriveAfterIt();
    void reopensAfterTheServerClosesWithAnEmptyBuffer();
    void keepsRetryingWhileConnectionsDrop();
    void streamNeverFollowsARedirectToAnotherPort();
    void overlongLineDropsTheStream();
    void overlongLineStaysWithinItsBoundInMemory();
    void receiverMayDestroyTheClient();
    void pingsAtOnceThenEveryInterval();
};

void TestEventStream::deliversEventsInStreamOrder()
{
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    ApiClient client(server.baseUrl());
    QSignalSpy snapshots(&client, &ApiClient::workspaceReceived);
    QSignalSpy events(&client, &ApiClient::eventReceived);
    QStringList order;
    // Both signals write into one list, because two separate spies could not show how snapshots
    // and events interleave.
    connect(&client, &ApiClient::workspaceReceived, this, [&](WorkspacePtr ws) { order << "ws:" + ws->name; });
    connect(&client, &ApiClient::eventReceived, this, [&](const AgentEventDto &ev) { order << ev.type; });

    client.openEvents();
    client.openEvents();  // one stream at a time
    QTRY_COMPARE(server.openStreamCount(), 1);
    // The first event ends its lines with CRLF and the others with a bare LF; both forms have to
    // parse within one stream.
    const QByteArray bytes = "event: workspace\r\ndata: {\"name\":\"首个\"}\r\n\r\n"
                             "event: message\ndata: {\"id\":\"m\",\"author\":\"agent\",\"text\":\"hi\"}\n\n"
                             "event: job_progress\ndata: {\"pct\":40}\n\n"
                             "event: workspace\ndata: {\"name\":\"second\"}\n\n";
    server.pushRaw(bytes, 5, 1);
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(order, (QStringList{"ws:首个", "message", "job_progress", "ws:second"}));
    // Still one request, so the second openEvents() did not connect again.
    QCOMPARE(streamRequests(server), 1);

    // Workspace events go out through the other signal, so index 0 here is the message and index 1
    // the job progress.
    const auto message = events.at(0).at(0).value<AgentEventDto>();
    QCOMPARE(message.author, QString("agent"));
    QCOMPARE(message.text, QString("hi"));
    // A message payload fills the author and text fields, whereas the progress payload below is
    // handed over as a JSON object in data.
    QVERIFY(!message.hasData);
    const auto progress = events.at(1).at(0).value<AgentEventDto>();
    QVERIFY(progress.hasData);
    QCOMPARE(progress.data.value("pct").toInt(), 40);
    QCOMPARE(snapshots.size(), 2);
}

void TestEventStream::eventsAfterASnapshotArriveAfterIt()
{
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    ApiClient client(server.baseUrl());
    QStringList order;
    bool allOnClientThread = true;
    const auto note = [&](const QString &what) {
        order << what;
        allOnClientThread = allOnClientThread && QThread::currentThread() == client.thread();
    };
    connect(&client, &ApiClient::workspaceReceived, this, [&](WorkspacePtr ws) {
        // The message count in the label shows that the snapshot arrived whole: "ws:big:20000".
        note("ws:" + ws->name + ":" + QString::number(ws->messages.size()));
    });
    connect(&client, &ApiClient::eventReceived, this, [&](const AgentEventDto &ev) { note(ev.type + ":" + ev.text); });
    client.openEvents();
    QTRY_COMPARE(server.openStreamCount(), 1);

    // replace() edits in place, so each use below works on a copy of this template.
    const QByteArray message = R"({"id":"x","author":"agent","text":"%1"})";
    // Written in one piece: everything after the large snapshot is already there while it is read.
    server.pushRaw("event: message\ndata: " + QByteArray(message).replace("%1", "before") + "\n\n"
                   + "event: workspace\ndata: " + largeSnapshot("big") + "\n\n"
                   + "event: message\ndata: " + QByteArray(message).replace("%1", "after") + "\n\n"
                   + "event: workspace\ndata: {\"name\":\"small\"}\n\n"
                   + "event: job_done\ndata: last\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 5, kLongWait);
    // The last payload is not JSON and is expected as plain text, unchanged.
    QCOMPARE(order, (QStringList{"message:before", "ws:big:20000", "message:after", "ws:small:0", "job_done:last"}));
    QVERIFY(allOnClientThread);
}

void TestEventStream::reopensAfterTheServerClosesWithAnEmptyBuffer()
{
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    ApiClient client(server.baseUrl());
    QStringList got;
    connect(&client, &ApiClient::eventReceived, this, [&](const AgentEventDto &ev) { got << ev.type + ":" + ev.text; });

    client.openEvents();
    QTRY_COMPARE(server.openStreamCount(), 1);
    // A pending name and half a data line are left behind when the stream ends.
    server.pushRaw("event: first\ndata: {\"a\":1}\nevent: stale\ndata: {\"b\":");
    // No blank line follows the first event, so a complete data line is enough to deliver it.
    QTRY_COMPARE(got, QStringList{"first:{\"a\":1}"});
    server.closeStreams();

    // Waiting: the old reply is gone and the new one is not open yet.
    QTRY_VERIFY(!client.eventsOpen());
    // The count has not moved yet: the client waits before it reconnects.
    QCOMPARE(streamRequests(server), 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kLongWait);
    QCOMPARE(streamRequests(server), 2);
    QVERIFY(client.eventsOpen());

    // Each leftover would show here. A kept half line would be completed by "2}", and a kept name
    // would deliver the orphan line as "stale". With both cleared, the orphan has no name and is
    // dropped, leaving only "fresh".
    server.pushRaw("2}\ndata: orphan\nevent: fresh\ndata: ok\n");
    QTRY_COMPARE(got, (QStringList{"first:{\"a\":1}", "fresh:ok"}));
}

void TestEventStream::keepsRetryingWhileConnectionsDrop()
{
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::drop());
    ApiClient client(server.baseUrl());
    QSignalSpy events(&client, &ApiClient::eventReceived);
    client.openEvents();
    // Three requests show that a failed retry leads to another one, not just that the first
    // failure is retried.
    QTRY_VERIFY_WITH_TIMEOUT(streamRequests(server) >= 3, kLongWait);

    // Changing the route lets a later attempt succeed, which shows the client recovers by itself
    // without another openEvents().
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kLongWait);
    server.pushEvent("tick", "{}");
    QTRY_COMPARE(events.size(), 1);
}

void TestEventStream::streamNeverFollowsARedirectToAnotherPort()
{
    ScriptedServer home;
    ScriptedServer elsewhere;
    elsewhere.route("GET", "/api/events", ScriptedReply::eventStream());
    home.route("GET", "/api/events", ScriptedReply::redirect((elsewhere.baseUrl() + "/api/events").toLatin1(), 307));
    ApiClient client(home.baseUrl());
    client.openEvents();
    // Refused, ended and reopened at home, never taken elsewhere.
    QTRY_VERIFY_WITH_TIMEOUT(streamRequests(home) >= 2, kLongWait);
    // The second request at home comes after the first redirect was handled, so a followed
    // redirect would be in this log by now.
    QVERIFY(elsewhere.requests().isEmpty());
}

void TestEventStream::overlongLineDropsTheStream()
{
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    ApiClient client(server.baseUrl());
    client.setStreamLineLimit(4096);
    QSignalSpy snapshots(&client, &ApiClient::workspaceReceived);
    QSignalSpy closed(&server, &ScriptedServer::streamClosed);
    client.openEvents();
    QTRY_COMPARE(server.openStreamCount(), 1);

    // The first event is complete and short. The second line passes 4096 bytes without a line
    // feed, so the limit has to act on an unfinished line.
    server.pushRaw("event: workspace\ndata: {\"name\":\"before\"}\n\nevent: workspace\ndata: {\"name\":\""
                   + QByteArray(10000, 'x'));
    QTRY_COMPARE(closed.size(), 1);
    // The event ahead of the overlong line is still delivered, although both came in one push.
    QCOMPARE(snapshots.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kLongWait);
    QCOMPARE(streamRequests(server), 2);
    server.pushEvent("workspace", "{\"name\":\"small\"}");
    QTRY_COMPARE(snapshots.size(), 2);
    QCOMPARE(snapshots.at(0).at(0).value<WorkspacePtr>()->name, QString("before"));
    QCOMPARE(snapshots.at(1).at(0).value<WorkspacePtr>()->name, QString("small"));
}

void TestEventStream::overlongLineStaysWithinItsBoundInMemory()
{
    constexpr qint64 kMiB = 1024 * 1024;
    // Room for what else the process allocates meanwhile, test server included. The ceiling
    // becomes 256 + 32 = 288 MiB, below the 300 MiB pushed, so buffering everything would fail.
    constexpr qint64 kMargin = 32 * kMiB;
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    ApiClient client(server.baseUrl());
    QSignalSpy closed(&server, &ScriptedServer::streamClosed);
    QSignalSpy snapshots(&client, &ApiClient::workspaceReceived);
    client.openEvents();
    QTRY_COMPARE(server.openStreamCount(), 1);
    server.pushEvent("workspace", R"({"name":"before"})");
    QTRY_COMPARE(snapshots.size(), 1);

    // Read after one snapshot has gone through, so that memory first needed for delivery counts in
    // the baseline and not as growth.
    const qint64 before = statusKiB("VmRSS");
    if (before < 0 || !resetPeakMemory())
        QSKIP("no /proc/self/status or clear_refs to measure the peak with");
    // 300 MiB without a line feed, against the default bound of 256 MiB.
    server.pushRaw("event: workspace\ndata: {\"name\":\"");
    server.pushRepeated(QByteArray(kMiB, 'x'), 300);
    QVERIFY(closed.wait(120000));
    const qint64 peak = statusKiB("VmHWM");
    // Both figures are in KiB: a rise of 270336 KiB becomes 264 MiB in bytes.
    const qint64 grownBytes = (peak - before) * 1024;
    qInfo("peak resident size grew by %lld MiB", grownBytes / kMiB);
    QVERIFY2(grownBytes <= EventStreamParser::kDefaultLineLimit + kMargin,
             qPrintable(QString("grew by %1 MiB").arg(grownBytes / kMiB)));

    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kLongWait);
    server.pushEvent("workspace", R"({"name":"after"})");
    QTRY_COMPARE(snapshots.size(), 2);
    QCOMPARE(snapshots.at(1).at(0).value<WorkspacePtr>()->name, QString("after"));
}

void TestEventStream::receiverMayDestroyTheClient()
{
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    auto *client = new ApiClient(server.baseUrl());
    // Turns null when the client is destroyed, which lets the test see the deletion and makes a
    // repeated delete harmless.
    QPointer<ApiClient> guard(client);
    int delivered = 0;
    connect(client, &ApiClient::eventReceived, this, [&](const AgentEventDto &) {
        ++delivered;
        // Deletes the sender while its signal is still being emitted, so the client must not touch
        // its members once the emit returns.
        delete guard.data();
    });
    client->openEvents();
    QTRY_COMPARE(server.openStreamCount(), 1);
    // Both events arrive in one push. The second is already at hand when the first destroys the
    // client, and it must not be delivered.
    server.pushRaw("event: a\ndata: 1\nevent: b\ndata: 2\n");
    QTRY_VERIFY(guard.isNull());
    QTRY_COMPARE(server.openStreamCount(), 0);
    QCOMPARE(delivered, 1);
}

void TestEventStream::pingsAtOnceThenEveryInterval()
{
    ScriptedServer server;
    ApiClient client(server.baseUrl());
    client.startUiPing();
    client.startUiPing();  // a second start keeps the one timer
    QCOMPARE(server.requests().size(), 0);  // posted, not sent from inside the call
    // The limit is shorter than one interval, so a first ping that waited for the timer would miss
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/api/ui/ping").size(), 1, ApiClient::kPingIntervalMs - 500);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/api/ui/ping").size(), 3, kLongWait);
    // Every ping names the window by the token its event stream carries.
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    client.openEvents();
    QTRY_COMPARE(server.openStreamCount(), 1);
    const QByteArray token = server.requestsTo("/api/events").first().header("X-Zelkor-Window");
    QCOMPARE(token.size(), 36);
    // Covers pings sent before the stream was opened, so the token must already have been fixed by
    // then.
    for (const RecordedRequest &ping : server.requestsTo("/api/ui/ping")) {
        QCOMPARE(ping.method, QByteArray("POST"));
        QCOMPARE(ping.json(), (QJsonObject{{"window", QString::fromLatin1(token)}}));
        QCOMPARE(ping.header("Content-Type"), QByteArray("application/json"));
    }
    client.stopUiPing();
    client.stopUiPing();
    // Starting after a stop pings at once again, which brings the count from three to four.
    client.startUiPing();
    QTRY_COMPARE(server.requestsTo("/api/ui/ping").size(), 4);
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEventStream)
#include "tst_eventstream.moc"
