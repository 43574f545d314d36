// What the backend keeps when things go wrong, over real HTTP against the process: a kill -9 in the
// middle of an agent's burst, a torn journal line, a disk that refuses writes, a corrupt task index,
// and a workspace larger than any stream bound.
#include "fixture.h"
#include "serverprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Each test runs on its own temporary folder holding the fixture workspace. The server is created
// but not started, so a test can still set a launcher.
class TestServerDurability : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void acknowledgedEditsSurviveKill_data();
    void acknowledgedEditsSurviveKill();
    void tornJournalLineIsIgnored();
    void writeFailuresAreVisible();
    void taskNamesSurviveCorruptIndex();
    void largeSnapshotStillStreams();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

namespace {

constexpr int kWaitMs = 60000;
// The upper bound for the number of operations sent before the kill.
constexpr int kBurst = 1000;

// The operation depends on `i` alone, which lets burstMismatch() work out the expected state
// without a record of what was sent.
QJsonObject burstOp(int i)
{
    // Even steps add a note, odd steps move Q: both the order of the notes and the last position count.
    if (i % 2 == 0)
        return QJsonObject{{"id", QStringLiteral("op%1").arg(i)}, {"type", "note.add"},
                           {"content", QStringLiteral("burst %1").arg(i)}, {"anchor", QJsonObject{{"timelineId", "tl"}}}};
    // Steps of 0.04 s are whole frames at 25 fps. Odd steps put Q between 6.04 s and 9.96 s, clear
    // of P, which ends at 2 s. Two moves in a row never share a position, so a lost last move
    // shows.
    return QJsonObject{{"id", QStringLiteral("op%1").arg(i)}, {"type", "clip.move"}, {"timelineId", "tl"},
                       {"clipId", "Q"}, {"start", 6 + (i % 100) * 0.04}};
}

// Looks through all tracks and returns ticks, or -1 when the clip is gone.
qint64 clipStart(const QJsonObject& ws, const QString& clipId)
{
    const QJsonObject tl = ws.value("timelines").toObject().value("tl").toObject();
    for (const QJsonValue& t : tl.value("tracks").toArray()) {
        for (const QJsonValue& c : t.toObject().value("clips").toArray()) {
            if (c.toObject().value("id").toString() == clipId)
                return c.toObject().value("tlStart").toInteger();
        }
    }
    return -1;
}

// Checks that exactly the first `acknowledged` operations of the burst are in `ws`, in order.
QString burstMismatch(const QJsonObject& ws, int acknowledged)
{
    const QJsonObject notes = ws.value("notes").toObject();
    int expectedNotes = 0, lastMove = -1;
    for (int i = 0; i < acknowledged; ++i) {
        if (i % 2 == 0) {
            // Notes are numbered in the order they were added: operation 0 is n1, operation 2 is
            // n2, operation 4 is n3. A lost or swapped note therefore shows up as wrong content.
            const QString content = notes.value(QStringLiteral("n%1").arg(++expectedNotes)).toObject().value("content").toString();
            if (content != QStringLiteral("burst %1").arg(i))
                return QStringLiteral("note n%1 reads \"%2\", expected \"burst %3\"").arg(expectedNotes).arg(content).arg(i);
        } else {
            lastMove = i;
        }
    }
    // Catches notes beyond the acknowledged ones, such as an operation applied twice on replay.
    if (notes.size() != expectedNotes)
        return QStringLiteral("%1 notes, expected %2").arg(notes.size()).arg(expectedNotes);
    // Only the last move matters, as each replaces the one before. With no move yet Q is still at
    // the fixture's 4 s; after operation 3 it is at 6.12 s, or 734400 ticks. The rounding is that
    // of the fixture.
    const qint64 expectedStart = lastMove < 0 ? 4 * 120000 : qint64((6 + (lastMove % 100) * 0.04) * 120000 + 0.5);
    if (clipStart(ws, "Q") != expectedStart)
        return QStringLiteral("Q starts at %1, expected %2").arg(clipStart(ws, "Q")).arg(expectedStart);
    // Moves raise the timeline's revision and notes do not. Five operations contain two moves, so
    // the revision goes from 1 to 3. This also reveals a lost move that a later one has covered.
    const int revision = ws.value("timelines").toObject().value("tl").toObject().value("revision").toInt();
    if (revision != 1 + acknowledged / 2)
        return QStringLiteral("revision %1, expected %2").arg(revision).arg(1 + acknowledged / 2);
    return {};
}

// A stream reader that keeps only the line it is reading, so snapshots of any size can be followed.
class LeanStream : public QObject {
public:
    struct Event {
        QByteArray name;
        qint64 size = 0;
        QByteArray head;  // the first and last bytes of the data
        QByteArray tail;
    };
    QList<Event> events;

    explicit LeanStream(quint16 port)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onRead(); });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        // The socket buffers the request until the connection is up, so there is no wait here.
        // Events arrive only while the event loop runs.
        m_socket.write(QByteArrayLiteral("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"));
    }
    int count(const QByteArray& name) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; }));
    }

private:
    void onRead()
    {
        m_line += m_socket.readAll();
        qsizetype nl;
        // Searched from where the last read ended: a snapshot line arrives in thousands of pieces.
        while ((nl = m_line.indexOf('\n', m_scanned)) >= 0) {
            // Lines of the HTTP response head pass through here too and are ignored, as they start
            // with neither prefix.
            const QByteArray line = m_line.left(nl);
            m_line.remove(0, nl + 1);
            m_scanned = 0;
            if (line.startsWith("event:")) {
                m_pending = line.mid(6).trimmed();
            } else if (line.startsWith("data:") && !m_pending.isEmpty()) {
                const QByteArray data = line.mid(5).trimmed();
                // Only the size and 16 bytes from each end are kept, so the long line itself can
                // be freed.
                events.append({std::exchange(m_pending, QByteArray()), data.size(), data.left(16), data.right(16)});
            }
        }
        // What remains holds no newline, so the next search can begin at the new bytes. Starting
        // from 0 each time would make the cost of a long line grow with the square of its length.
        m_scanned = m_line.size();
    }

    QTcpSocket m_socket;
    QByteArray m_line;
    qsizetype m_scanned = 0;
    QByteArray m_pending;
};

int failureMessages(const QJsonObject& ws)
{
    int n = 0;
    for (const QJsonValue& m : ws.value("messages").toArray()) {
        if (m.toObject().value("text").toString().startsWith(QStringLiteral("保存失败：")))
            ++n;
    }
    return n;
}

}  // namespace

// Qt Test calls this before every data row as well, so each seed begins with an untouched
// workspace.
void TestServerDurability::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(writeWorkspace(m_dir->path(), fixtureSnapshot()));
    m_server = std::make_unique<ServerProcess>();
}

void TestServerDurability::cleanup()
{
    // The server goes first: its destructor kills the process and waits, and only then is the
    // folder removed.
    m_server.reset();
    m_dir.reset();
}

void TestServerDurability::acknowledgedEditsSurviveKill_data()
{
    QTest::addColumn<quint32>("seed");
    // The fixed seeds repeat the same kill points in every run and the fresh one tries a new
    // point. The row name contains the seed, so a failing run can be repeated by adding it to the
    // list.
    const quint32 fresh = QRandomGenerator::system()->generate();
    for (const quint32 seed : {1u, 2u, 3u, fresh})
        QTest::addRow("seed %u", seed) << seed;
}

void TestServerDurability::acknowledgedEditsSurviveKill()
{
    QFETCH(quint32, seed);
    // bounded() gives 0 to 999, so between 1 and 1000 operations are sent.
    const int acknowledged = 1 + int(QRandomGenerator(seed).bounded(quint32(kBurst)));
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    for (int i = 0; i < acknowledged; ++i) {
        // One operation per request, with the reply awaited, so each one is acknowledged before
        // the next is sent and before the kill.
        const QList<QJsonObject> results = m_server->ops({burstOp(i)}, QStringLiteral("agent"));
        QVERIFY2(results.size() == 1 && results.first().value("ok").toBool(),
                 qPrintable(QStringLiteral("seed %1: operation %2 refused").arg(seed).arg(i)));
    }
    m_server->killNow();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    const QString mismatch = burstMismatch(m_server->workspace(), acknowledged);
    QVERIFY2(mismatch.isEmpty(),
             qPrintable(QStringLiteral("seed %1, killed after %2 acknowledged operations: %3").arg(seed).arg(acknowledged).arg(mismatch)));
}

void TestServerDurability::tornJournalLineIsIgnored()
{
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_server->ops({burstOp(i)}).value(0).value("ok").toBool());
    // The server has to be gone before the test appends to its journal.
    m_server->killNow();
    {
        // What a crash in the middle of writing a line leaves behind.
        QFile journal(m_dir->path() + "/.zelkor/journal.log");
        QVERIFY(journal.open(QIODevice::Append));
        // The text stops inside a string, with no closing brace and no newline.
        journal.write("{\"seq\":9999,\"task\":\"t1\",\"message\":{\"id\":\"m9");
    }
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QVERIFY(burstMismatch(m_server->workspace(), 5).isEmpty());
    // Error output arrives asynchronously, so it is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->stderrText().contains("cut short"), kWaitMs);
    // The torn line began a message, so an empty list shows that no part of it was applied.
    QVERIFY(m_server->workspace().value("messages").toArray().isEmpty());
    // Appending goes on cleanly after the torn line.
    QVERIFY(m_server->ops({burstOp(5)}).value(0).value("ok").toBool());
    QVERIFY(m_server->ops({burstOp(6)}).value(0).value("ok").toBool());
    m_server->killNow();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    // The second restart proves that the lines written after the torn one can be read back. Seven
    // operations make four notes and three moves, so Q is at 6.2 s and the revision is 4.
    const QString mismatch = burstMismatch(m_server->workspace(), 7);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestServerDurability::writeFailuresAreVisible()
{
    // A file-size limit fails writes for root as a full disk does (a read-only folder would not).
    m_server->setLauncher({QStringLiteral("prlimit"), QStringLiteral("--fsize=262144")});
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    EventClient stream(m_server->url("/api/events"));
    // Waiting for the first snapshot makes sure the stream is connected before the failure
    // happens, so the notice is seen as it is sent.
    QTRY_COMPARE_WITH_TIMEOUT(stream.count("workspace"), 1, kWaitMs);

    // Neither the journal line nor the snapshot with this message fits any more.
    const QString big(300 * 1024, QLatin1Char('x'));
    // The text is 307200 bytes against a file limit of 262144. The request still succeeds, because
    // the message is accepted even though it cannot be stored.
    QCOMPARE(m_server->post("/api/messages", {{"author", "agent"}, {"text", big}}).status, 200);
    // Edits go on being accepted while writes fail. Odd steps only, so these are all moves.
    for (int i = 1; i < 6; i += 2)
        QVERIFY(m_server->ops({burstOp(i)}).value(0).value("ok").toBool());
    // An explicit save, unlike an edit, has to report the failure to its caller.
    const auto save = m_server->post("/api/save", {});
    QCOMPARE(save.status, 500);
    QVERIFY2(save.body.contains("cannot write"), save.body.constData());
    QCOMPARE(m_server->post("/api/messages", {{"author", "agent"}, {"text", "again"}}).status, 200);

    // One message for the whole episode, in the conversation and on the stream.
    QCOMPARE(failureMessages(m_server->workspace()), 1);
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(stream.events.begin(), stream.events.end(), [](const EventClient::Event& e) {
                                 return e.name == "message" && e.json().value("text").toString().startsWith("保存失败：");
                             }) == 1,
                             kWaitMs);
    // The failure notice therefore came before this message, and the later post did not add
    // another one.
    QVERIFY(m_server->workspace().value("messages").toArray().last().toObject().value("text").toString() == "again");

    // Stopping says what is lost and does not claim success.
    const int code = m_server->stop();
    QVERIFY2(code != 0, qPrintable(QStringLiteral("exit code %1").arg(code)));
    // The text is written during shutdown; stop() collects it after the exit.
    QVERIFY2(m_server->stderrText().contains("not saved: task \"fixture\" (t1)"), m_server->stderrText().constData());
}

void TestServerDurability::taskNamesSurviveCorruptIndex()
{
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QCOMPARE(m_server->post("/api/tasks", {{"action", "create"}, {"name", "第二版"}, {"description", "更紧凑"}}).status, 200);
    // A clean exit is required here, so that the only damage found at the next start is the one
    // made below.
    QCOMPARE(m_server->stop(), 0);
    {
        QFile index(m_dir->path() + "/.zelkor/index.json");
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The index is replaced by JSON that breaks off in the middle of a value, so nothing can
        // be parsed from it.
        index.write("{\"tasks\": [tru");
    }
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QStringList seen;
    for (const QJsonValue& t : m_server->workspace().value("tasks").toArray())
        seen << t.toObject().value("name").toString() + "/" + t.toObject().value("description").toString();
    // The fixture snapshot has no description, so "test task" can only come from something the
    // server wrote elsewhere during its first run. The order of the tasks has to survive too.
    QCOMPARE(seen, (QStringList{"fixture/test task", "第二版/更紧凑"}));
}

void TestServerDurability::largeSnapshotStillStreams()
{
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    // This reader connects while the workspace is still small and has to live through its growth;
    // `late` below gets the large snapshot as its first event.
    LeanStream early(m_server->port());
    QTRY_COMPARE_WITH_TIMEOUT(early.count("workspace"), 1, kWaitMs);

    // Each message is within the body limit; together they make a snapshot past every stream bound.
    const qint64 messageBytes = 30ll * 1024 * 1024;
    const QByteArray text(messageBytes, 'x');
    for (int i = 0; i < 3; ++i) {
        // The body is put together as text, which works because the letters need no JSON escaping.
        const QByteArray body = "{\"author\":\"agent\",\"text\":\"" + text + "\"}";
        QCOMPARE(m_server->postRaw("/api/messages", body, "application/json").status, 200);
    }
    QTRY_COMPARE_WITH_TIMEOUT(early.count("message"), 3, kWaitMs);
    for (const LeanStream::Event& e : early.events) {
        // The event holds the whole text plus the JSON around it, so its size must be strictly
        // larger.
        if (e.name == "message")
            QVERIFY(e.size > messageBytes);
    }

    const qint64 snapshotBytes = m_server->get("/api/workspace").body.size();
    QVERIFY(snapshotBytes > 3 * messageBytes);
    LeanStream late(m_server->port());
    QTRY_COMPARE_WITH_TIMEOUT(late.count("workspace"), 1, kWaitMs);
    // The streamed snapshot must be as long as the body of a plain GET, and the braces at both
    // ends show that it was not cut.
    QCOMPARE(late.events.first().size, snapshotBytes);
    QVERIFY(late.events.first().head.startsWith("{") && late.events.first().tail.endsWith("}"));

    // A change reaches both, whole.
    QVERIFY(m_server->ops({burstOp(1)}).value(0).value("ok").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(late.count("workspace"), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(early.count("workspace"), 2, kWaitMs);
    // The snapshot does not shrink: Q's start goes from 480000 to 724800 and the revision from 1
    // to 2, with the same number of digits.
    QVERIFY(late.events.last().size >= snapshotBytes);
    QCOMPARE(early.events.last().size, late.events.last().size);
}

QTEST_GUILESS_MAIN(TestServerDurability)
#include "tst_serverdurability.moc"
