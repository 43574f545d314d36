// The zelkor process over real HTTP: endpoints, event stream, persistence, safety checks.
#include "fixture.h"
#include "serverprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Starts a real server on a throwaway workspace, talks to it over HTTP or raw sockets, and checks
// both its answers and the files it leaves behind. init gives a test function, and each of its
// data rows, its own directory and server process, so no state passes from one test to the next.
// Tests change state with POST requests and read it back through workspace(), an EventClient or
// the files under .zelkor. Where a test reads or damages those files, it saves or stops the server
// first, because a change need not be on disk when its request is answered.
constexpr int kWaitMs = 20000;

// A file that cannot be opened reads as empty, so a missing file shows up as a failed content or
// JSON check in the calling test.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The operation id comes from the clip alone, so repeated moves of Q all carry "op-Q". The batches
// below rely on such repeats still being applied one by one.
QJsonObject moveOp(const QString& clipId, double start)
{
    return QJsonObject{{"id", "op-" + clipId}, {"type", "clip.move"}, {"timelineId", "tl"},
                       {"clipId", clipId}, {"start", start}};
}

// A missing timeline gives 0 rather than an error, because absent JSON values convert to 0. The
// fixture starts at 1, so 0 cannot be mistaken for an untouched timeline.
int revision(const QJsonObject& ws)
{
    return ws.value("timelines").toObject().value("tl").toObject().value("revision").toInt();
}

}  // namespace

// Qt Test finds the tests through the private slots and runs init and cleanup around each one,
// once per row where a slot of the same name ending in _data supplies rows.
class TestServerHttp : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void safetyRules_data();
    void safetyRules();
    void workspaceCarriesInstanceAndPresence();
    void streamStartsWithSnapshotAndCoalesces();
    void streamCarriesMessagesAndAgentPlayheadToEveryClient();
    void changesSurviveRestart();
    void corruptFileIsMovedAside_data();
    void corruptFileIsMovedAside();
    void tasksCreateSwitchPurge();
    void briefFollowsTheConversation();
    void clientLogIsBoundedWithOneRotation();
    void remoteListenAddressNeedsConsent();
    void demoWorkspace();
    void eventStreamsKeepASlotForTheWindow();

private:
    // Declared before the server so that it is destroyed after it: the process works inside this
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

// The workspace has to be written before the process starts, since the tests expect the fixture to
// be what the server loads.
void TestServerHttp::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(writeWorkspace(m_dir->path(), fixtureSnapshot()));
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
}

// The server goes first; deleting the directory under a running process would let it write into a
// vanishing workspace.
void TestServerHttp::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

// The expected text is searched for in the whole raw answer, head included, so a row can also
// check a second status line.
void TestServerHttp::safetyRules_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bodyPart");

    // Closes the head of every request here; whatever a row appends after it is body. It must
    // therefore come after the row's other headers.
    const QByteArray end = "Connection: close\r\n\r\n";
    // The port in Host is a fixed 9, whatever port the server listens on: the row expects the host
    // name to decide, not the port.
    QTest::addRow("loopback host served") << "GET /healthz HTTP/1.1\r\nHost: localhost:9\r\n" + end << 200 << QByteArray("ok");
    QTest::addRow("foreign host refused") << "GET /api/workspace HTTP/1.1\r\nHost: evil.example:8617\r\n" + end << 421 << QByteArray("evil.example");
    QTest::addRow("missing host refused") << "GET /healthz HTTP/1.1\r\n" + end << 421 << QByteArray("Host");
    QTest::addRow("foreign origin refused")
        << "GET /api/workspace HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n" + end << 403 << QByteArray("origin");
    QTest::addRow("loopback origin served")
        << "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:3000\r\n" + end << 200 << QByteArray("ok");
    // The length of 13 counts the newline after the 12 characters of JSON. The body is well
    // formed, so the content type is the reason left for refusing it.
    QTest::addRow("text/plain POST refused")
        << "POST /api/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n" + end + "{\"text\":\"x\"}\n"
        << 415 << QByteArray("application/json");
    QTest::addRow("form POST refused")
        << "POST /api/save HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 2\r\n" + end + "{}"
        << 415 << QByteArray("application/json");
    // 67108865 is 64 × 1024 × 1024 + 1, one byte over the limit. Just 15 bytes of body follow, so
    // a server that waited for the rest would never answer 413.
    QTest::addRow("body over 64 MiB refused before it is read")
        << "POST /api/ops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 67108865\r\n" + end + "{\"operations\":["
        << 413 << QByteArray("too large");
    // Two answers are checked in one string: it must begin with the interim 100 and later contain
    // the final 200.
    QTest::addRow("expect-continue answered before the body")
        << "POST /api/save HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 2\r\n" + end + "{}"
        << 100 << QByteArray("HTTP/1.1 200 OK");
    QTest::addRow("malformed JSON")
        << "POST /api/ops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 5\r\n" + end + "{bad}"
        << 400 << QByteArray("invalid JSON: ");
    // An empty array is valid JSON, but it gets the same error prefix as malformed text because
    // the endpoint wants an object.
    QTest::addRow("JSON that is not an object")
        << "POST /api/ops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n" + end + "[]"
        << 400 << QByteArray("invalid JSON: ");
    QTest::addRow("operations not an array")
        << "POST /api/ops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 17\r\n" + end + "{\"operations\":{}}"
        << 400 << QByteArray("operations");
    QTest::addRow("unknown path") << "GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + end << 404 << QByteArray("not found");
    // Sent as raw bytes, so the dot segments reach the server unchanged instead of being
    // normalised by a URL class first.
    QTest::addRow("path outside the API") << "GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n" + end << 404 << QByteArray("not found");
    // The path exists for POST, which is why the answer is 405 here and 404 in the two rows above.
    QTest::addRow("wrong method") << "GET /api/ops HTTP/1.1\r\nHost: 127.0.0.1\r\n" + end << 405 << QByteArray("method not allowed");
}

void TestServerHttp::safetyRules()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, bodyPart);
    const QByteArray answer = m_server->raw(request, bodyPart);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.left(200).constData());
    QVERIFY2(answer.contains(bodyPart), answer.left(400).constData());
    // Whatever the row sent, the process must still be serving other connections afterwards.
    QCOMPARE(m_server->get("/healthz").status, 200);
}

void TestServerHttp::workspaceCarriesInstanceAndPresence()
{
    QJsonObject ws = m_server->workspace();
    const QJsonObject instance = ws.value("instance").toObject();
    QVERIFY(!instance.value("id").toString().isEmpty());
    QCOMPARE(instance.value("addr").toString(), QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    // Both sides are made canonical because the temporary directory may be reached through a
    // symbolic link, and then the plain strings would differ for the same place.
    QCOMPARE(QDir(instance.value("wsRoot").toString()).canonicalPath(), QDir(m_dir->path()).canonicalPath());
    QCOMPARE(instance.value("activeTask").toString(), QStringLiteral("t1"));
    QVERIFY(!instance.value("startedAt").toString().isEmpty());
    QVERIFY(!instance.value("ver").toString().isEmpty());
    QVERIFY(instance.value("pid").toInteger() > 0);
    QCOMPARE(ws.value("task").toObject().value("name").toString(), QStringLiteral("fixture"));
    QCOMPARE(ws.value("tasks").toArray().size(), 1);
    // Nothing has pinged yet, so presence must start as offline; the ping below, even with an
    // empty body, turns it on.
    QCOMPARE(ws.value("ui").toObject().value("online").toBool(), false);

    QCOMPARE(m_server->post("/api/ui/ping", {}).status, 200);
    ws = m_server->workspace();
    QCOMPARE(ws.value("ui").toObject().value("online").toBool(), true);
    QCOMPARE(ws.value("ui").toObject().value("headless").toBool(), false);
}

void TestServerHttp::streamStartsWithSnapshotAndCoalesces()
{
    EventClient stream(m_server->url("/api/events"));
    QTRY_COMPARE_WITH_TIMEOUT(stream.count("workspace"), 1, kWaitMs);
    // The fixture timeline is at revision 1. The later sums build on that: 1 + 10 moves = 11, then
    // 11 + 40 = 51.
    QCOMPARE(revision(stream.events.first().json()), 1);
    QVERIFY(stream.rawText.isEmpty() || stream.rawText.startsWith("event: workspace\n"));

    // All changes of one request become one snapshot.
    QList<QJsonObject> batch;
    for (int i = 0; i < 10; ++i)
        batch << moveOp("Q", 30 + i);
    QCOMPARE(m_server->ops(batch).size(), 10);
    QTRY_COMPARE_WITH_TIMEOUT(stream.count("workspace"), 2, kWaitMs);
    // The second snapshot must already hold all ten moves. Had the server streamed after each
    // operation, the second event would have shown revision 2.
    QCOMPARE(revision(stream.events.last().json()), 11);

    // Many changes fired at once reach the stream as fewer snapshots, the last one current.
    QNetworkAccessManager nam;
    // QNetworkAccessManager spreads these posts over several connections, so their order of
    // arrival is not fixed. That is why the checks below compare revisions and not where Q ends
    // up.
    QList<QNetworkReply*> replies;
    constexpr int kChanges = 40;
    for (int i = 0; i < kChanges; ++i) {
        QNetworkRequest req(m_server->url("/api/ops"));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QJsonObject body{{"operations", QJsonArray{moveOp("Q", 6 + i)}}};
        replies << nam.post(req, QJsonDocument(body).toJson());
    }
    for (QNetworkReply* r : replies) {
        // A reply that has already finished will not emit the signal again, so waiting for it
        // would run into the timeout and fail.
        if (!r->isFinished())
            QVERIFY(QSignalSpy(r, &QNetworkReply::finished).wait(kWaitMs));
        QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        r->deleteLater();
    }
    const int finalRevision = revision(m_server->workspace());
    QCOMPARE(finalRevision, 11 + kChanges);
    QTRY_COMPARE_WITH_TIMEOUT(revision(stream.events.last().json()), finalRevision, kWaitMs);
    // The two snapshots counted earlier are taken off. One snapshot per change would give 40 here
    // and fail, so at least two changes must have shared one.
    QVERIFY2(stream.count("workspace") - 2 < kChanges, qPrintable(QString::number(stream.count("workspace"))));
}

void TestServerHttp::streamCarriesMessagesAndAgentPlayheadToEveryClient()
{
    EventClient first(m_server->url("/api/events"));
    EventClient second(m_server->url("/api/events"));
    // A client that stops reading and one that vanishes must not hold up the others.
    QTcpSocket stalled;
    stalled.connectToHost("127.0.0.1", m_server->port());
    QVERIFY(stalled.waitForConnected(kWaitMs));
    stalled.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    {
        QTcpSocket gone;
        gone.connectToHost("127.0.0.1", m_server->port());
        QVERIFY(gone.waitForConnected(kWaitMs));
        gone.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // abort() throws away unsent data, so the request has to be written out first; otherwise
        // the server might see a connection that never asked for a stream.
        gone.waitForBytesWritten(kWaitMs);
        gone.abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(first.count("workspace"), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(second.count("workspace"), 1, kWaitMs);

    const auto msg = m_server->post("/api/messages", {{"author", "human"}, {"text", "剪短一点"}});
    QCOMPARE(msg.status, 200);
    // The window's own playhead report is stored but not streamed; the agent's is streamed.
    QCOMPARE(m_server->post("/api/playhead", {{"timelineId", "tl"}, {"sec", 1.5}}).status, 200);
    // The playhead is stored in whole units of 1/120000 second: 1.5 s becomes 180000, and the 4.25
    // s below becomes 510000.
    QCOMPARE(m_server->workspace().value("playhead").toInteger(), 180000);
    QCOMPARE(m_server->post("/api/playhead", {{"timelineId", "tl"}, {"sec", 4.25}, {"author", "agent"}}).status, 200);
    QCOMPARE(m_server->workspace().value("playheadTimelineId").toString(), QStringLiteral("tl"));
    QCOMPARE(m_server->workspace().value("playhead").toInteger(), 510000);

    for (EventClient* c : {&first, &second}) {
        // The agent's playhead is the last thing posted, so once it arrives the message must be
        // there too and needs no wait of its own. A count of 2 would mean the window's report had
        // been streamed as well.
        QTRY_COMPARE_WITH_TIMEOUT(c->count("playhead"), 1, kWaitMs);
        QCOMPARE(c->count("message"), 1);
        // The result is used without an end check; the count compared just above leaves the test
        // early when there is no message to find.
        const QJsonObject m = std::find_if(c->events.begin(), c->events.end(), [](const auto& e) { return e.name == "message"; })->json();
        QCOMPARE(m.value("id").toString(), msg.json.value("id").toString());
        QCOMPARE(m.value("author").toString(), QStringLiteral("human"));
        QCOMPARE(m.value("text").toString(), QStringLiteral("剪短一点"));
        QVERIFY(!m.value("createdAt").toString().isEmpty());
        const QJsonObject p = c->events.last().json();
        QCOMPARE(c->events.last().name, QStringLiteral("playhead"));
        QCOMPARE(p.value("timelineId").toString(), QStringLiteral("tl"));
        QCOMPARE(p.value("sec").toDouble(), 4.25);
    }
    // Neither message nor playhead produced a snapshot that would move a scrubbing user.
    QCOMPARE(first.count("workspace"), 1);
    // Text of blanks alone counts as missing. The playhead checks that follow separate an unknown
    // timeline, 404, from a number sent as a string, 400.
    QCOMPARE(m_server->post("/api/messages", {{"author", "human"}, {"text", "  "}}).status, 400);
    QCOMPARE(m_server->post("/api/playhead", {{"timelineId", "nope"}, {"sec", 1}}).status, 404);
    QCOMPARE(m_server->post("/api/playhead", {{"timelineId", "tl"}, {"sec", "1"}}).status, 400);
}

void TestServerHttp::changesSurviveRestart()
{
    QVERIFY(m_server->ops({moveOp("Q", 8)}).value(0).value("ok").toBool());
    // The explicit save makes sure the file is up to date before it is read directly from disk.
    QCOMPARE(m_server->post("/api/save", {}).status, 200);
    const QString taskFile = m_dir->path() + "/.zelkor/tasks/t1.json";
    QVERIFY(compareLayouts(QJsonDocument::fromJson(readFile(taskFile)).object(), "tl", "v1=P@1-2~aP Q@8-9").isEmpty());

    // A change followed at once by SIGTERM is still written.
    QVERIFY(m_server->ops({moveOp("Q", 12)}).value(0).value("ok").toBool());
    QCOMPARE(m_server->stop(), 0);
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    const QString mismatch = compareLayouts(m_server->workspace(), "tl", "v1=P@1-2~aP Q@12-13");
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Revision 1 from the fixture plus the two moves. The counter must be carried across the
    // restart, not begun again.
    QCOMPARE(revision(m_server->workspace()), 3);
    // A normal stop and start must not make the server take its own files for damaged ones.
    QVERIFY(QDir(m_dir->path() + "/.zelkor/tasks").entryList({"*.corrupt-*"}, QDir::Files).isEmpty());
}

void TestServerHttp::corruptFileIsMovedAside_data()
{
    QTest::addColumn<QString>("file");
    // All the files to overwrite, while the first column names the one whose rescue is checked.
    QTest::addColumn<QStringList>("cut");
    QTest::addColumn<int>("timelines");  // what survives: the index alone can be rebuilt from the task files
    QTest::addRow("task snapshot: the copy before it is used") << "tasks/t1.json" << QStringList{"tasks/t1.json"} << 1;
    // With both copies damaged no timeline can be recovered, yet the server still has to start,
    // with an empty set.
    QTest::addRow("task snapshot and the copy before it")
        << "tasks/t1.json" << QStringList{"tasks/t1.json", "tasks/t1.json.prev"} << 0;
    QTest::addRow("task index") << "index.json" << QStringList{"index.json"} << 1;
}

void TestServerHttp::corruptFileIsMovedAside()
{
    QFETCH(QString, file);
    QFETCH(QStringList, cut);
    QFETCH(int, timelines);
    // The server must be down before the files are damaged, because it writes pending changes when
    // it stops and could replace the garbage.
    QCOMPARE(m_server->stop(), 0);
    const QString path = m_dir->path() + "/.zelkor/" + file;
    const QByteArray garbage = "{\"timelines\": {truncated";
    for (const QString& c : cut) {
        QFile f(m_dir->path() + "/.zelkor/" + c);
        // Opening for writing would create a missing file, and the row would then pass without
        // having damaged anything the server had stored.
        QVERIFY(f.exists());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage);
    }
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QCOMPARE(m_server->workspace().value("timelines").toObject().size(), timelines);
    // Retried because the process's error output reaches the test asynchronously, possibly after
    // the server is already answering.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->stderrText().contains("moved aside"), kWaitMs);

    const QFileInfo info(path);
    const QStringList aside = info.dir().entryList({info.fileName() + ".corrupt-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    // The damaged content must be kept byte for byte, so that someone can still try to recover it
    // by hand.
    QCOMPARE(readFile(info.dir().filePath(aside.first())), garbage);
    // The store goes on working and writes a fresh file in its place.
    QCOMPARE(m_server->post("/api/messages", {{"text", "still here"}}).status, 200);
    QCOMPARE(m_server->post("/api/save", {}).status, 200);
    // Covers a missing file as well: readFile then gives no bytes, and those parse to a null
    // document.
    QVERIFY(!QJsonDocument::fromJson(readFile(path)).isNull());
}

void TestServerHttp::tasksCreateSwitchPurge()
{
    // The blanks around the name are deliberate: the workspace must report it trimmed.
    auto created = m_server->post("/api/tasks", {{"action", "create"}, {"name", " 第二版 "}, {"description", "更紧凑"}});
    QCOMPARE(created.status, 200);
    const QString newId = created.json.value("taskId").toString();
    QJsonObject ws = m_server->workspace();
    QCOMPARE(ws.value("task").toObject().value("id").toString(), newId);
    QCOMPARE(ws.value("task").toObject().value("name").toString(), QStringLiteral("第二版"));
    QCOMPARE(ws.value("tasks").toArray().size(), 2);
    QCOMPARE(ws.value("timelines").toObject().size(), 0);
    QCOMPARE(ws.value("media").toObject().size(), 3);  // the media library comes along
    // The file may not have been written yet, in which case a save is requested. Its existence is
    // checked for certain after the later save.
    QVERIFY(QFile::exists(m_dir->path() + "/.zelkor/tasks/" + newId + ".json") || m_server->post("/api/save", {}).status == 200);

    QCOMPARE(m_server->post("/api/tasks", {{"action", "switch"}, {"id", "t1"}}).status, 200);
    QCOMPARE(m_server->workspace().value("timelines").toObject().size(), 1);
    // An unknown task gives 404, while an unsupported action or a create without a name gives 400.
    QCOMPARE(m_server->post("/api/tasks", {{"action", "switch"}, {"id", "nope"}}).status, 404);
    QCOMPARE(m_server->post("/api/tasks", {{"action", "rename"}, {"id", "t1"}}).status, 400);
    QCOMPARE(m_server->post("/api/tasks", {{"action", "create"}}).status, 400);

    QCOMPARE(m_server->post("/api/save", {}).status, 200);
    QVERIFY(QFile::exists(m_dir->path() + "/.zelkor/tasks/" + newId + ".json"));
    // The task being purged is not the active one, since t1 was switched to above. The active task
    // is purged further down.
    QCOMPARE(m_server->post("/api/tasks", {{"action", "purge"}, {"id", newId}}).status, 200);
    QVERIFY(!QFile::exists(m_dir->path() + "/.zelkor/tasks/" + newId + ".json"));
    QCOMPARE(m_server->workspace().value("tasks").toArray().size(), 1);

    // Purging the only task leaves an empty default task.
    QCOMPARE(m_server->post("/api/tasks", {{"action", "purge"}, {"id", "t1"}}).status, 200);
    ws = m_server->workspace();
    QCOMPARE(ws.value("tasks").toArray().size(), 1);
    QVERIFY(!ws.value("task").toObject().value("id").toString().isEmpty());
    QCOMPARE(ws.value("timelines").toObject().size(), 0);
    QVERIFY(!QFile::exists(m_dir->path() + "/.zelkor/tasks/t1.json"));
}

void TestServerHttp::briefFollowsTheConversation()
{
    // The window appends its state to the message after a marker. The brief must return what
    // follows the marker as uiContext, even though the agent's later reply carries none.
    const QString context = QStringLiteral("\n[界面上下文] viewing=tl@1.00s selectedClip=B");
    const auto first = m_server->post("/api/messages", {{"author", "human"}, {"text", "把 B 剪短" + context}});
    const auto reply = m_server->post("/api/messages", {{"author", "agent"}, {"text", "好的"}});
    QCOMPARE(first.status, 200);
    QCOMPARE(reply.status, 200);

    QJsonObject brief = m_server->get("/api/brief").json;
    QCOMPARE(brief.value("taskInfo").toObject().value("name").toString(), QStringLiteral("fixture"));
    QCOMPARE(brief.value("taskInfo").toObject().value("description").toString(), QStringLiteral("test task"));
    QCOMPARE(brief.value("messages").toArray().size(), 2);
    QCOMPARE(brief.value("cursor").toString(), reply.json.value("id").toString());
    QCOMPARE(brief.value("uiContext").toString(), QStringLiteral("viewing=tl@1.00s selectedClip=B"));

    brief = m_server->get("/api/brief?since=" + first.json.value("id").toString()).json;
    QCOMPARE(brief.value("messages").toArray().size(), 1);
    QCOMPARE(brief.value("messages").toArray().first().toObject().value("text").toString(), QStringLiteral("好的"));
    // Asking from the newest id gives no messages but the same cursor, so a poller can keep
    // passing on whatever cursor it last received.
    brief = m_server->get("/api/brief?since=" + brief.value("cursor").toString()).json;
    QCOMPARE(brief.value("messages").toArray().size(), 0);
    QCOMPARE(brief.value("cursor").toString(), reply.json.value("id").toString());
}

void TestServerHttp::clientLogIsBoundedWithOneRotation()
{
    QCOMPARE(m_server->post("/api/clientlog", {{"level", "ERROR"}, {"message", "无法播放\nsecond line"}}).status, 200);
    const QString log = m_dir->path() + "/logs/client.log";
    const QByteArray text = readFile(log);
    // The line break inside the message is stored as a backslash and an n, so one report stays one
    // line and cannot pass for two entries.
    QVERIFY(text.contains("ERROR 无法播放\\nsecond line\n"));
    QCOMPARE(text.count('\n'), 1);

    // 80 messages of 16 KiB make 1.25 MiB. That is past the 1 MiB limit, so the log must rotate,
    // but too little to fill a second file.
    const QString big(16 * 1024, QChar('x'));
    for (int i = 0; i < 80; ++i)
        QCOMPARE(m_server->post("/api/clientlog", {{"level", "INFO"}, {"message", big}}).status, 200);
    QVERIFY(QFileInfo(log).size() <= 1024 * 1024);
    QVERIFY(QFileInfo::exists(log + ".1"));
    QVERIFY(QFileInfo(log + ".1").size() <= 1024 * 1024);
    QVERIFY(!QFileInfo::exists(log + ".2"));
}

void TestServerHttp::remoteListenAddressNeedsConsent()
{
    QProcess p;
    // Run through QProcess directly because this process is expected to exit by itself. Port 0
    // lets the system choose, so a port already in use cannot be the cause of the failure.
    p.start(qEnvironmentVariable("ZELKOR_SERVER_EXE"), {"-ws", m_dir->path(), "-addr", "0.0.0.0:0"});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("-allow-remote"));
}

void TestServerHttp::demoWorkspace()
{
    const QString dir = m_dir->path() + "/demo";
    QProcess p;
    p.start(qEnvironmentVariable("ZELKOR_SERVER_EXE"), {"-demo", dir});
    // Allows six times the usual wait, as this run has to produce the media files that are checked
    // below.
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QCOMPARE(readFile(dir + "/.env"), QByteArray("ORVEX_BACKEND=http://127.0.0.1:8617\n"));

    ServerProcess demo;
    QVERIFY2(demo.start(dir), demo.stderrText().constData());
    const QJsonObject ws = demo.workspace();
    QCOMPARE(ws.value("order").toArray().size(), 2);
    QCOMPARE(ws.value("groups").toObject().size(), 1);
    QCOMPARE(ws.value("notes").toObject().size(), 1);
    for (const QJsonValue& m : ws.value("media").toObject())
        QVERIFY2(QFileInfo(m.toObject().value("path").toString()).size() > 0, qPrintable(m.toObject().value("path").toString()));
    // Two video tracks, a packed main track with linked sound.
    QCOMPARE(trackLayout(ws, "tl1", "v2"), QStringLiteral("c1@0-3~c2 c3@3-5~c4 c5@5-8~c6"));
    // The sound track mirrors the video track: c2 covers 0 to 3 and names c1 as its partner, just
    // as c1 names c2.
    QCOMPARE(trackLayout(ws, "tl1", "a2"), QStringLiteral("c2@0-3~c1 c4@3-5~c3 c6@5-8~c5"));
    // Start 0 is where c1 already sits, so the move must be accepted although the place is taken.
    QVERIFY(demo.ops({QJsonObject{{"id", "o"}, {"type", "clip.move"}, {"timelineId", "tl1"}, {"clipId", "c5"}, {"start", 0}}})
                .value(0).value("ok").toBool());
    QCOMPARE(demo.stop(), 0);

    // The same directory now holds a workspace, and a second demo run must refuse it instead of
    // overwriting it.
    p.start(qEnvironmentVariable("ZELKOR_SERVER_EXE"), {"-demo", dir});
    QVERIFY(p.waitForFinished(kWaitMs));
    QVERIFY(p.exitCode() != 0);
    QVERIFY(p.readAllStandardError().contains("already holds a workspace"));
}

void TestServerHttp::eventStreamsKeepASlotForTheWindow()
{
    // Keeps the sockets open for the whole test. Destroying one would close its connection and
    // could free a stream slot, which would upset the counts.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Opens a stream and returns the status line once the answer starts.
    auto open = [&](const QByteArray& token) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
        QByteArray request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
        if (!token.isEmpty())
            request += "X-Zelkor-Window: " + token + "\r\n";
        socket->write(request + "\r\n");
        QByteArray answer;
        QElapsedTimer t;
        t.start();
        // Short waits in a loop, because the status line may arrive in pieces and the overall
        // limit has to be checked between them.
        while (!answer.contains("\r\n") && t.elapsed() < kWaitMs) {
            if (socket->waitForReadyRead(200))
                answer += socket->readAll();
        }
        // Refused connections are stored too, so positions in the list follow the order of the
        // calls.
        sockets.push_back(std::move(socket));
        return answer.left(answer.indexOf("\r\n"));
    };
    // Another local client takes every stream it can: all but one.
    for (int i = 0; i < 63; ++i)
        QCOMPARE(open({}), QByteArray("HTTP/1.1 200 OK"));
    // 63 streams are open, and this would be the 64th. The last slot is held back for a window
    // that has identified itself.
    QCOMPARE(open({}), QByteArray("HTTP/1.1 503 Service Unavailable"));
    // A token no window pinged with gets nothing either.
    QCOMPARE(open("made-up"), QByteArray("HTTP/1.1 503 Service Unavailable"));
    // The ping makes the token known to the server; the same header was worth nothing for a token
    // that had not been pinged.
    QCOMPARE(m_server->post("/api/ui/ping", {{"window", "w-1"}}).status, 200);
    QCOMPARE(open("w-1"), QByteArray("HTTP/1.1 200 OK"));
    // The window reconnecting while its old stream is still open takes its place.
    QCOMPARE(open("w-1"), QByteArray("HTTP/1.1 200 OK"));
    // The list now holds 67 sockets: 63 streams, two refusals and two for w-1. Index 65 is
    // therefore the window's first stream.
    QTcpSocket& older = *sockets[sockets.size() - 2];
    // The state is checked first because waitForDisconnected returns false on a socket that is
    // already closed.
    QVERIFY(older.state() == QAbstractSocket::UnconnectedState || older.waitForDisconnected(kWaitMs));
    // Replacing the window's stream must not leave a slot over that an anonymous client could
    // take.
    QCOMPARE(open({}), QByteArray("HTTP/1.1 503 Service Unavailable"));
}

// Provides an event loop without a GUI, which the sockets and network replies need. The moc output
// is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerHttp)
#include "tst_serverhttp.moc"
