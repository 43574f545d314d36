// What the backend keeps when things go wrong, over real HTTP against the process: a kill -9 in the
// middle of an agent's burst, a torn journal line, a disk that refuses writes, a corrupt task index,
// and a workspace larger than any stream bound.
#include "fixture.h"
#include "serverprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Starts the backend as a process on a temporary workspace, damages something and checks what a
// restart brings back. Most tests write over HTTP, kill or stop the process, start it again on the
// same or a copied folder and compare the workspace with what had been acknowledged. burstOp makes
// numbered edits and burstMismatch works out from their count alone what must be stored, so the
// two have to change together. The last test needs no restart: it follows event streams while the
// snapshot grows very large. init gives each test row a new folder and a server that is not yet
// running.
class TestServerDurability : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void acknowledgedEditsSurviveKill_data();
    void acknowledgedEditsSurviveKill();
    void tornJournalLineIsIgnored();
    void writeFailuresAreVisible_data();
    void writeFailuresAreVisible();
    void taskNamesSurviveCorruptIndex();
    void largeSnapshotStillStreams();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

namespace {

constexpr int kWaitMs = 60000;
constexpr int kBurst = 1000;

QJsonObject burstOp(int i)
{
    // Even steps add a note, odd steps move Q: both the order of the notes and the last position count.
    if (i % 2 == 0)
        return QJsonObject{{"id", QStringLiteral("op%1").arg(i)}, {"type", "note.add"},
                           {"content", QStringLiteral("burst %1").arg(i)}, {"anchor", QJsonObject{{"timelineId", "tl"}}}};
    // Starts repeat after a hundred steps and lie on whole frames of 0.04 s: step 1 moves to 6.04
    // s, step 99 to 9.96 s and step 101 to 6.04 s again. Neighbouring moves always differ.
    return QJsonObject{{"id", QStringLiteral("op%1").arg(i)}, {"type", "clip.move"}, {"timelineId", "tl"},
                       {"clipId", "Q"}, {"start", 6 + (i % 100) * 0.04}};
}

// The start is in ticks, 120000 to the second, and the clip is looked for on all tracks. A missing
// clip gives -1, which no expected start equals.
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
            // Notes are numbered from 1 in the order they were added, so steps 0, 2 and 4 must be
            // n1, n2 and n3. A lost or swapped note shows up as the wrong text.
            const QString content = notes.value(QStringLiteral("n%1").arg(++expectedNotes)).toObject().value("content").toString();
            if (content != QStringLiteral("burst %1").arg(i))
                return QStringLiteral("note n%1 reads \"%2\", expected \"burst %3\"").arg(expectedNotes).arg(content).arg(i);
        } else {
            lastMove = i;
        }
    }
    // The loop finds missing notes; the count also finds extra ones that were never acknowledged.
    if (notes.size() != expectedNotes)
        return QStringLiteral("%1 notes, expected %2").arg(notes.size()).arg(expectedNotes);
    // With just step 0 acknowledged nothing has moved and Q is still at 4 s, or 480000 ticks.
    // After step 1 it is 6.04 * 120000 = 724800; adding 0.5 before the cut to an integer absorbs
    // floating-point error.
    const qint64 expectedStart = lastMove < 0 ? 4 * 120000 : qint64((6 + (lastMove % 100) * 0.04) * 120000 + 0.5);
    if (clipStart(ws, "Q") != expectedStart)
        return QStringLiteral("Q starts at %1, expected %2").arg(clipStart(ws, "Q")).arg(expectedStart);
    const int revision = ws.value("timelines").toObject().value("tl").toObject().value("revision").toInt();
    // Moves raise the timeline's revision from 1 and notes do not. Seven operations contain three
    // moves, steps 1, 3 and 5, so the revision must be 4.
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
        // The request is written by hand on a bare socket. The answer's status line and headers
        // run through the same line loop as the events and drop out there, as they start with
        // neither "event:" nor "data:".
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
            const QByteArray line = m_line.left(nl);
            m_line.remove(0, nl + 1);
            // What is left after the removed line has not been searched yet, so the scan starts
            // again at its front.
            m_scanned = 0;
            if (line.startsWith("event:")) {
                m_pending = line.mid(6).trimmed();
            } else if (line.startsWith("data:") && !m_pending.isEmpty()) {
                const QByteArray data = line.mid(5).trimmed();
                // Taking the name also clears it, so a data line without an event line before it
                // is ignored. Of the data just its size and 16 bytes from either end are kept.
                events.append({std::exchange(m_pending, QByteArray()), data.size(), data.left(16), data.right(16)});
            }
        }
        m_scanned = m_line.size();
    }

    QTcpSocket m_socket;
    QByteArray m_line;
    qsizetype m_scanned = 0;
    QByteArray m_pending;
};

// A tmpfs of a few hundred KB, unmounted again however the test ends.
class SmallDisk {
public:
    // A failing QVERIFY leaves the test early, and the destructor is what still removes the mount
    // then.
    ~SmallDisk() { unmount(); }
    bool mount(const QString& path, int kib)
    {
        if (!QDir().mkpath(path))
            return false;
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kib), "tmpfs", path}) != 0)
            return false;
        // Set after the mount has succeeded, so unmount does nothing for a disk that was never
        // there.
        m_path = path;
        return true;
    }
    void unmount()
    {
        if (!m_path.isEmpty())
            QProcess::execute("umount", {"-l", m_path});  // lazily, should a failed test leave the backend running
        // Forgetting the path makes a second call harmless, as when the test unmounts by itself
        // and the destructor follows.
        m_path.clear();
    }
    QString path() const { return m_path; }

private:
    QString m_path;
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

void TestServerDurability::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(writeWorkspace(m_dir->path(), fixtureSnapshot()));
    // Created but not started, because a test may have to set a launcher or choose another folder
    // first.
    m_server = std::make_unique<ServerProcess>();
}

void TestServerDurability::cleanup()
{
    // The server goes before the folder, as its process works on the files that the second reset
    // removes.
    m_server.reset();
    m_dir.reset();
}

void TestServerDurability::acknowledgedEditsSurviveKill_data()
{
    QTest::addColumn<quint32>("seed");
    // Three seeds repeat on each run and one is new. The row's name contains the seed, so a
    // failure with the new one can be repeated.
    const quint32 fresh = QRandomGenerator::system()->generate();
    for (const quint32 seed : {1u, 2u, 3u, fresh})
        QTest::addRow("seed %u", seed) << seed;
}

void TestServerDurability::acknowledgedEditsSurviveKill()
{
    QFETCH(quint32, seed);
    // Gives 1 to 1000 operations. The count depends on the seed alone, so the moment of the kill
    // can be reproduced.
    const int acknowledged = 1 + int(QRandomGenerator(seed).bounded(quint32(kBurst)));
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    for (int i = 0; i < acknowledged; ++i) {
        // One operation per request, with the answer awaited before the next is sent. When the
        // kill comes nothing is under way, so exactly this many edits must be found.
        const QList<QJsonObject> results = m_server->ops({burstOp(i)}, QStringLiteral("agent"));
        QVERIFY2(results.size() == 1 && results.first().value("ok").toBool(),
                 qPrintable(QStringLiteral("seed %1: operation %2 refused").arg(seed).arg(i)));
    }
    // SIGKILL cannot be caught, so anything the backend would save on a normal exit is lost here.
    m_server->killNow();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    const QString mismatch = burstMismatch(m_server->workspace(), acknowledged);
    QVERIFY2(mismatch.isEmpty(),
             qPrintable(QStringLiteral("seed %1, killed after %2 acknowledged operations: %3").arg(seed).arg(acknowledged).arg(mismatch)));
}

void TestServerDurability::tornJournalLineIsIgnored()
{
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    // Five steps leave three notes, Q at 6.12 s and revision 3. If no result comes back, value(0)
    // yields an empty object and the check fails without an index error.
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_server->ops({burstOp(i)}).value(0).value("ok").toBool());
    m_server->killNow();
    {
        // What a crash in the middle of writing a line leaves behind.
        QFile journal(m_dir->path() + "/.zelkor/journal.log");
        QVERIFY(journal.open(QIODevice::Append));
        // The text breaks off inside a string and has no line feed, so whatever is appended next
        // would join it unless the backend deals with the fragment first.
        journal.write("{\"seq\":9999,\"task\":\"t1\",\"message\":{\"id\":\"m9");
    }
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QVERIFY(burstMismatch(m_server->workspace(), 5).isEmpty());
    // The warning comes through the process's error output and may arrive after the workspace has
    // been answered, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->stderrText().contains("cut short"), kWaitMs);
    // The fragment belonged to a message, which must not turn up half restored.
    QVERIFY(m_server->workspace().value("messages").toArray().isEmpty());
    // Appending goes on cleanly after the torn line.
    QVERIFY(m_server->ops({burstOp(5)}).value(0).value("ok").toBool());
    QVERIFY(m_server->ops({burstOp(6)}).value(0).value("ok").toBool());
    // A second kill and start make the backend read the lines written after the torn one. Had step
    // 5 been joined to the fragment, it would be missing from the seven.
    m_server->killNow();
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    const QString mismatch = burstMismatch(m_server->workspace(), 7);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestServerDurability::writeFailuresAreVisible_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("reason");
    // A file-size limit and a full disk both fail writes for root (a read-only folder would not).
    QTest::addRow("file-size limit") << "fsize" << "File too large";
    QTest::addRow("full disk") << "disk" << "No space left on device";
}

void TestServerDurability::writeFailuresAreVisible()
{
    QFETCH(QString, limit);
    QFETCH(QString, reason);
    QString wsDir = m_dir->path();
    SmallDisk disk;
    if (limit == "fsize") {
        // The limit of 256 KB holds for each file. Seven messages of 40 KB come to 280 KB, so a
        // journal taking them all has to fail by the seventh.
        m_server->setLauncher({QStringLiteral("prlimit"), QStringLiteral("--fsize=262144")});
    } else {
        if (!disk.mount(m_dir->path() + "/small", 384))
            QSKIP("a small filesystem cannot be mounted here (needs root)");
        // This row works on the small disk, so the workspace that init wrote into the temporary
        // folder is left aside.
        wsDir = disk.path();
        QVERIFY(writeWorkspace(wsDir, fixtureSnapshot()));
    }
    QVERIFY2(m_server->start(wsDir), m_server->stderrText().constData());
    EventClient stream(m_server->url("/api/events"));
    // The first snapshot shows that the stream is connected, so the failure message sent later
    // cannot be missed.
    QTRY_COMPARE_WITH_TIMEOUT(stream.count("workspace"), 1, kWaitMs);

    // Messages of 40 KB until the journal cannot take one more; a few more right after the first refusal.
    QStringList acknowledged;
    int refusals = 0;
    // Forty messages would come to 1600 KB, well past both limits; the bound keeps the loop finite
    // should the backend never refuse.
    for (int i = 0; i < 40 && refusals < 4; ++i) {
        // The leading number makes the texts differ, so the later comparison also notices a wrong
        // order.
        const QString text = QString::number(i) + QString(40 * 1024, QLatin1Char('x'));
        const auto reply = m_server->post("/api/messages", {{"author", "agent"}, {"text", text}});
        if (reply.status == 200) {
            acknowledged << text;
            continue;
        }
        // Nothing but 507 may follow a failed write, and the body must carry the system's own
        // reason.
        QCOMPARE(reply.status, 507);
        QVERIFY2(reply.body.contains(reason.toUtf8()), reply.body.constData());
        ++refusals;
    }
    QVERIFY(!acknowledged.isEmpty());
    QCOMPARE(refusals, 4);
    // A refused operation changes nothing either.
    const QJsonObject before = m_server->workspace();
    // At 300 KB the note is larger than the file-size limit and than the room the messages left on
    // the disk, so it cannot slip into a remaining gap.
    const QString big(300 * 1024, QLatin1Char('y'));
    const auto refusedOps = m_server->post("/api/ops", {{"operations", QJsonArray{QJsonObject{{"type", "note.add"}, {"content", big},
                                                        {"anchor", QJsonObject{{"timelineId", "tl"}}}}}}});
    QCOMPARE(refusedOps.status, 507);
    QCOMPARE(m_server->workspace().value("notes"), before.value("notes"));

    // Filtered by author because the backend's own failure message stands in the same list.
    auto agentTexts = [](const QJsonObject& ws) {
        QStringList texts;
        for (const QJsonValue& m : ws.value("messages").toArray())
            if (m.toObject().value("author").toString() == "agent")
                texts << m.toObject().value("text").toString();
        return texts;
    };
    QCOMPARE(agentTexts(before), acknowledged);
    // One message for the whole episode, naming the system's reason, in the conversation and on the stream.
    QCOMPARE(failureMessages(before), 1);
    // By now the refused operation has followed the four refused messages, and the stream must
    // still have carried a single failure message.
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(stream.events.begin(), stream.events.end(), [&](const EventClient::Event& e) {
                                 const QString text = e.json().value("text").toString();
                                 return e.name == "message" && text.startsWith("保存失败：") && text.contains(reason);
                             }) == 1,
                             kWaitMs);

    // Everything acknowledged is there after a kill, and nothing that was refused.
    m_server->killNow();
    // The restart runs without the file-size limit, so what is tested is the stored data and not
    // another failing write.
    m_server->setLauncher({});
    if (limit == "disk") {
        // The copy lies beside the mount point, not below it, so it survives the unmount and gives
        // the backend room to write again.
        const QString copy = m_dir->path() + "/copy";
        QVERIFY(QProcess::execute("cp", {"-a", wsDir, copy}) == 0);
        disk.unmount();
        wsDir = copy;
    }
    QVERIFY2(m_server->start(wsDir), m_server->stderrText().constData());
    QCOMPARE(agentTexts(m_server->workspace()), acknowledged);
}

void TestServerDurability::taskNamesSurviveCorruptIndex()
{
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QCOMPARE(m_server->post("/api/tasks", {{"action", "create"}, {"name", "第二版"}, {"description", "更紧凑"}}).status, 200);
    // A clean exit comes first, so the damage to the index is the one fault in this test.
    QCOMPARE(m_server->stop(), 0);
    {
        QFile index(m_dir->path() + "/.zelkor/index.json");
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The whole index is replaced by text that ends inside a value, so no name can be read
        // from it.
        index.write("{\"tasks\": [tru");
    }
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    QStringList seen;
    for (const QJsonValue& t : m_server->workspace().value("tasks").toArray())
        seen << t.toObject().value("name").toString() + "/" + t.toObject().value("description").toString();
    // Both the created task and the one from the fixture must return with name, description and
    // order, so these have to be kept somewhere besides the index.
    QCOMPARE(seen, (QStringList{"fixture/test task", "第二版/更紧凑"}));
}

void TestServerDurability::largeSnapshotStillStreams()
{
    QVERIFY2(m_server->start(m_dir->path()), m_server->stderrText().constData());
    // Connected while the workspace is still small, so this stream sees the messages arrive one by
    // one; the one opened later gets the large snapshot as its first event.
    LeanStream early(m_server->port());
    QTRY_COMPARE_WITH_TIMEOUT(early.count("workspace"), 1, kWaitMs);

    // Each message is within the body limit; together they make a snapshot past every stream bound.
    const qint64 messageBytes = 30ll * 1024 * 1024;
    const QByteArray text(messageBytes, 'x');
    for (int i = 0; i < 3; ++i) {
        // The body is put together by hand; a text of nothing but x needs no escaping in JSON.
        const QByteArray body = "{\"author\":\"agent\",\"text\":\"" + text + "\"}";
        QCOMPARE(m_server->postRaw("/api/messages", body, "application/json").status, 200);
    }
    QTRY_COMPARE_WITH_TIMEOUT(early.count("message"), 3, kWaitMs);
    for (const LeanStream::Event& e : early.events) {
        // The event wraps the text in a JSON object, so whole data must be longer than the text
        // alone.
        if (e.name == "message")
            QVERIFY(e.size > messageBytes);
    }

    // The plain endpoint gives the reference size: more than 90 MB of text, which the stream must
    // then deliver to the byte.
    const qint64 snapshotBytes = m_server->get("/api/workspace").body.size();
    QVERIFY(snapshotBytes > 3 * messageBytes);
    LeanStream late(m_server->port());
    QTRY_COMPARE_WITH_TIMEOUT(late.count("workspace"), 1, kWaitMs);
    QCOMPARE(late.events.first().size, snapshotBytes);
    // Braces at both ends show that the data was not cut at the front or the back.
    QVERIFY(late.events.first().head.startsWith("{") && late.events.first().tail.endsWith("}"));

    // A change reaches both, whole.
    QVERIFY(m_server->ops({burstOp(1)}).value(0).value("ok").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(late.count("workspace"), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(early.count("workspace"), 2, kWaitMs);
    // Moving Q removes none of the messages, so the new snapshot cannot be smaller. Equal sizes on
    // both streams show that neither was cut short.
    QVERIFY(late.events.last().size >= snapshotBytes);
    QCOMPARE(early.events.last().size, late.events.last().size);
}

QTEST_GUILESS_MAIN(TestServerDurability)
#include "tst_serverdurability.moc"
