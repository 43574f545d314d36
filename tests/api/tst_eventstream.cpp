#include "api/apiclient.h"
#include "support/scriptedserver.h"

#include <QSignalSpy>
#include <QTest>

using namespace zelkor;
using namespace zelkor::testsupport;

namespace {

constexpr int kLongWait = 15000;

int streamRequests(const ScriptedServer &server)
{
    return int(server.requestsTo("/api/events").size());
}

} // namespace

class TestEventStream : public QObject {
    Q_OBJECT
private slots:
    void deliversEventsInStreamOrder();
    void reopensAfterTheServerClosesWithAnEmptyBuffer();
    void keepsRetryingWhileConnectionsDrop();
    void overlongLineDropsTheStream();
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
    connect(&client, &ApiClient::workspaceReceived, this, [&](WorkspacePtr ws) { order << "ws:" + ws->name; });
    connect(&client, &ApiClient::eventReceived, this, [&](const AgentEventDto &ev) { order << ev.type; });

    client.openEvents();
    client.openEvents();  // one stream at a time
    QTRY_COMPARE(server.openStreamCount(), 1);
    const QByteArray bytes = "event: workspace\r\ndata: {\"name\":\"首个\"}\r\n\r\n"
                             "event: message\ndata: {\"id\":\"m\",\"author\":\"agent\",\"text\":\"hi\"}\n\n"
                             "event: job_progress\ndata: {\"pct\":40}\n\n"
                             "event: workspace\ndata: {\"name\":\"second\"}\n\n";
    server.pushRaw(bytes, 5, 1);
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(order, (QStringList{"ws:首个", "message", "job_progress", "ws:second"}));
    QCOMPARE(streamRequests(server), 1);

    const auto message = events.at(0).at(0).value<AgentEventDto>();
    QCOMPARE(message.author, QString("agent"));
    QCOMPARE(message.text, QString("hi"));
    QVERIFY(!message.hasData);
    const auto progress = events.at(1).at(0).value<AgentEventDto>();
    QVERIFY(progress.hasData);
    QCOMPARE(progress.data.value("pct").toInt(), 40);
    QCOMPARE(snapshots.size(), 2);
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
    QTRY_COMPARE(got, QStringList{"first:{\"a\":1}"});
    server.closeStreams();

    // Waiting: the old reply is gone and the new one is not open yet.
    QTRY_VERIFY(!client.eventsOpen());
    QCOMPARE(streamRequests(server), 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kLongWait);
    QCOMPARE(streamRequests(server), 2);
    QVERIFY(client.eventsOpen());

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
    QTRY_VERIFY_WITH_TIMEOUT(streamRequests(server) >= 3, kLongWait);

    server.route("GET", "/api/events", ScriptedReply::eventStream());
    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kLongWait);
    server.pushEvent("tick", "{}");
    QTRY_COMPARE(events.size(), 1);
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

    server.pushRaw("event: workspace\ndata: {\"name\":\"before\"}\n\nevent: workspace\ndata: {\"name\":\""
                   + QByteArray(10000, 'x'));
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(snapshots.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.openStreamCount(), 1, kLongWait);
    QCOMPARE(streamRequests(server), 2);
    server.pushEvent("workspace", "{\"name\":\"small\"}");
    QTRY_COMPARE(snapshots.size(), 2);
    QCOMPARE(snapshots.at(0).at(0).value<WorkspacePtr>()->name, QString("before"));
    QCOMPARE(snapshots.at(1).at(0).value<WorkspacePtr>()->name, QString("small"));
}

void TestEventStream::receiverMayDestroyTheClient()
{
    ScriptedServer server;
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    auto *client = new ApiClient(server.baseUrl());
    QPointer<ApiClient> guard(client);
    int delivered = 0;
    connect(client, &ApiClient::eventReceived, this, [&](const AgentEventDto &) {
        ++delivered;
        delete guard.data();
    });
    client->openEvents();
    QTRY_COMPARE(server.openStreamCount(), 1);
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
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/api/ui/ping").size(), 1, ApiClient::kPingIntervalMs - 500);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsTo("/api/ui/ping").size(), 3, kLongWait);
    for (const RecordedRequest &ping : server.requests()) {
        QCOMPARE(ping.method, QByteArray("POST"));
        QCOMPARE(ping.body, QByteArray("{}"));
        QCOMPARE(ping.header("Content-Type"), QByteArray("application/json"));
    }
    client.stopUiPing();
    client.stopUiPing();
    client.startUiPing();
    QTRY_COMPARE(server.requestsTo("/api/ui/ping").size(), 4);
}

QTEST_GUILESS_MAIN(TestEventStream)
#include "tst_eventstream.moc"
