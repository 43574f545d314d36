/*
 * Runs the server executable as a child process and tests it over HTTP, from importing a folder to
 * rendering and restarting. The setup makes a short clip, starts the server, reads its address
 * from the output and opens the event stream. Events arriving there are parsed into m_events,
 * which the tests poll while the Qt event loop runs. Requests go to whatever address m_base holds,
 * so a test with a server of its own swaps that field and puts it back at the end.
 */
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One parsed block of the event stream: its event name and its data line as a JSON object.
struct Event {
    QString name;
    QJsonObject data;
};

}  // namespace

// The media endpoints inside the real backend: store, event stream and snapshot together.
class MediaBackendTest : public QObject {
    Q_OBJECT

private:
    QNetworkRequest request(const QString& path) const
    {
        QNetworkRequest req(QUrl(m_base + path));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        return req;
    }
    // Turns an asynchronous reply into a status and body. The wait runs the event loop, so stream
    // events are still collected meanwhile. A reply without an HTTP status gives 0, which fails
    // the callers' comparison with 200.
    QPair<int, QByteArray> call(QNetworkReply* reply)
    {
        QSignalSpy done(reply, &QNetworkReply::finished);
        // If the reply has already finished, its signal was sent before the spy existed, and
        // waiting would use up the full 30 seconds.
        if (!reply->isFinished())
            done.wait(30000);
        const QPair<int, QByteArray> r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                       reply->readAll()};
        reply->deleteLater();
        return r;
    }
    QPair<int, QByteArray> post(const QString& path, const QJsonObject& body)
    {
        return call(m_nam.post(request(path), QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    // Fetches a fresh snapshot on every call. A body that is not a JSON object gives an empty
    // object, so lookups in it yield empty values.
    QJsonObject workspace()
    {
        return QJsonDocument::fromJson(call(m_nam.get(request("/api/workspace"))).second).object();
    }
    // Runs whenever the stream has new bytes. These may end in the middle of an event, so they are
    // appended to m_streamBuffer and only blocks closed by a blank line are taken out; the rest
    // waits for the next call.
    void readStream()
    {
        m_streamBuffer += m_stream->readAll();
        // Set on the first bytes received, which is what initTestCase waits for.
        m_streamOpen = true;
        qsizetype end;
        while ((end = m_streamBuffer.indexOf("\n\n")) >= 0) {
            const QByteArray block = m_streamBuffer.left(end);
            // Two more bytes than the block, to drop the blank-line separator as well.
            m_streamBuffer.remove(0, end + 2);
            Event e;
            for (const QByteArray& line : block.split('\n')) {
                // The offsets skip the prefixes: "event: " is 7 bytes and "data: " is 6. If a
                // block had several data lines, the last one would win.
                if (line.startsWith("event: "))
                    e.name = QString::fromUtf8(line.mid(7));
                else if (line.startsWith("data: "))
                    e.data = QJsonDocument::fromJson(line.mid(6)).object();
            }
            // Leaves out blocks without a name and the "workspace" events, so that m_events holds
            // just the events whose order the tests compare.
            if (!e.name.isEmpty() && e.name != QLatin1String("workspace"))
                m_events.append(e);
        }
    }
    // Gives the data of the first event with this name since the stream opened, even if it arrived
    // before the call. Events are not removed from the list, so a second wait for the same name
    // returns the same event. After two minutes it gives an empty object, and the caller's checks
    // then fail.
    QJsonObject waitEvent(const QString& name)
    {
        QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            for (const Event& e : m_events)
                if (e.name == name)
                    return e.data;
            // Runs the event loop, without which readStream would not be called and the list could
            // not grow.
            QTest::qWait(20);
        }
        return {};
    }
    QStringList eventNames() const
    {
        QStringList out;
        for (const Event& e : m_events)
            out << e.name;
        return out;
    }

    // Starts the backend on a workspace; its address, or empty.
    QString startBackend(QProcess& process, const QString& ws, const QProcessEnvironment& env)
    {
        process.setProgram(qEnvironmentVariable("ZELKOR_SERVER_EXE"));
        // Port 0 lets the system pick a free port, so several servers can run side by side; the
        // chosen address is then read from the output.
        process.setArguments({"-ws", ws, "-addr", "127.0.0.1:0", "-headless"});
        process.setProcessEnvironment(env);
        process.start();
        if (!process.waitForStarted(10000))
            return {};
        const QRegularExpression listening(QStringLiteral("listening on (http://[^ \\n]+)"));
        QDeadlineTimer deadline(20000);
        QByteArray out;
        // Also ends when the process exits, so a server that fails at startup does not cost the
        // whole 20 seconds.
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            out += process.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch())
                return m.captured(1);
        }
        return {};
    }

    QTemporaryDir m_tmp;
    QProcess m_backend;
    // The server that request() addresses; renderCutShortByClosingIsSaidAtTheNextStart changes it
    // for a while.
    QString m_base;
    QNetworkAccessManager m_nam;
    QNetworkReply* m_stream = nullptr;
    QByteArray m_streamBuffer;
    bool m_streamOpen = false;
    QList<Event> m_events;

private slots:
    void initTestCase()
    {
        const QString exe = qEnvironmentVariable("ZELKOR_SERVER_EXE");
        // Skipping here, in initTestCase, skips all the tests of the class.
        if (exe.isEmpty())
            QSKIP("ZELKOR_SERVER_EXE is not set");
        QVERIFY(QDir().mkpath(m_tmp.path() + "/in"));
        QVERIFY(QDir().mkpath(m_tmp.path() + "/ws"));
        // Two seconds of test picture and a 300 Hz tone. The space in the file name has to survive
        // import, proxy and render, and the "file:" prefix keeps ffmpeg from reading the path as
        // another protocol.
        QCOMPARE(QProcess::execute("ffmpeg", {"-hide_banner", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                              "testsrc=size=96x64:rate=25:duration=2", "-f", "lavfi", "-i",
                                              "sine=frequency=300:duration=2", "-c:v", "libx264", "-preset",
                                              "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                              "file:" + m_tmp.path() + "/in/clip one.mp4"}),
                 0);
        // A file that is not media, which the import has to name in its error text while still
        // counting the clip.
        QFile junk(m_tmp.path() + "/in/readme.md");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("# not a video\n");
        junk.close();

        m_backend.setProgram(exe);
        m_backend.setArguments({"-ws", m_tmp.path() + "/ws", "-addr", "127.0.0.1:0", "-headless"});
        m_backend.start();
        QVERIFY(m_backend.waitForStarted(10000));
        const QRegularExpression listening(QStringLiteral("listening on (http://[^ \\n]+)"));
        QDeadlineTimer deadline(20000);
        QByteArray out;
        while (m_base.isEmpty() && !deadline.hasExpired() && m_backend.state() == QProcess::Running) {
            m_backend.waitForReadyRead(200);
            out += m_backend.readAllStandardOutput();
            const auto m = listening.match(QString::fromUtf8(out));
            if (m.hasMatch())
                m_base = m.captured(1);
        }
        // On failure the message is the server's own output so far.
        QVERIFY2(!m_base.isEmpty(), out.constData());

        QNetworkRequest streamReq(QUrl(m_base + "/api/events"));
        streamReq.setRawHeader("Accept", "text/event-stream");
        m_stream = m_nam.get(streamReq);
        connect(m_stream, &QNetworkReply::readyRead, this, &MediaBackendTest::readStream);
        // The stream has to be delivering before a test posts a job, or that job's first events
        // could be missed.
        QTRY_VERIFY_WITH_TIMEOUT(m_streamOpen, 10000);
    }

    void cleanupTestCase()
    {
        if (m_stream)
            m_stream->abort();
        // Asks the server to close first and kills it only if it is still running after five
        // seconds.
        if (m_backend.state() != QProcess::NotRunning) {
            m_backend.terminate();
            if (!m_backend.waitForFinished(5000))
                m_backend.kill();
        }
    }

    void importProxyAndRenderThroughTheStore()
    {
        QCOMPARE(post("/api/import/scan", {{"dir", m_tmp.path() + "/in"}}).first, 200);
        const QJsonObject imported = waitEvent("import_done");
        // A skipped file does not make the import fail: ok is true, one clip is counted, and the
        // error still mentions the other file.
        QCOMPARE(imported.value("ok").toBool(), true);
        QCOMPARE(imported.value("count").toInt(), 1);
        QVERIFY(imported.value("error").toString().contains("readme.md"));
        // Compares the very first events on the stream, so no other job may run on the main server
        // before this test.
        QCOMPARE(eventNames().mid(0, 3), QStringList({"import_progress", "import_progress", "import_done"}));

        QJsonObject ws = workspace();
        const QJsonObject media = ws.value("media").toObject();
        QCOMPARE(media.size(), 1);
        const QString assetId = media.keys().first();
        QCOMPARE(media.value(assetId).toObject().value("name").toString(), QString("clip one.mp4"));
        const QJsonArray order = ws.value("order").toArray();
        QCOMPARE(order.size(), 1);
        const QString tl = order.at(0).toString();
        const QJsonArray tracks = ws.value("timelines").toObject().value(tl).toObject().value("tracks").toArray();
        QCOMPARE(tracks.size(), 2);
        // The first clip on both tracks has to come from the one imported asset.
        QCOMPARE(tracks.at(0)["clips"].toArray().at(0)["sourceId"].toString(), assetId);
        QCOMPARE(tracks.at(1)["clips"].toArray().at(0)["sourceId"].toString(), assetId);

        QCOMPARE(post("/api/proxy/build", {{"all", true}}).first, 200);
        QCOMPARE(waitEvent("proxy_done"), QJsonObject({{"count", 1}, {"total", 1}}));
        // Polls the snapshot instead of reading it once, so the state may show up slightly after
        // the event.
        QTRY_COMPARE_WITH_TIMEOUT(workspace().value("media").toObject().value(assetId)["proxyState"].toString(),
                                  QString("done"), 10000);
        // The id goes into a query string, so reserved characters in it have to be encoded.
        QNetworkRequest range = request("/api/media/proxy?assetId=" + QUrl::toPercentEncoding(assetId));
        range.setRawHeader("Range", "bytes=0-15");
        const auto part = call(m_nam.get(range));
        // Both ends of a byte range are included, so 0-15 is 16 bytes, and 206 is the HTTP status
        // for partial content.
        QCOMPARE(part.first, 206);
        QCOMPARE(part.second.size(), 16);

        QCOMPARE(post("/api/render", {{"timelineId", tl}}).first, 200);
        const QJsonObject rendered = waitEvent("render_done");
        QVERIFY2(rendered.value("ok").toBool(), qPrintable(rendered.value("error").toString()));
        const QString out = rendered.value("out").toString();
        // Compares with the canonical path, since the temporary folder may itself be reached
        // through a symbolic link.
        QVERIFY(out.startsWith(QDir(m_tmp.path() + "/ws/renders").canonicalPath() + "/"));
        QVERIFY(QFile(out).size() > 0);
    }

    void renderCutShortByClosingIsSaidAtTheNextStart()
    {
        // ffmpeg reading its first input no faster than it plays, so the render still runs when the
        // backend is told to close.
        const QString slow = m_tmp.path() + "/slow-ffmpeg";
        QFile script(slow);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Because of exec, ffmpeg replaces the shell and keeps its process id, so a signal sent to
        // the process reaches ffmpeg itself. As -re comes before the passed arguments, it applies
        // to the first input.
        script.write("#!/bin/sh\nexec ffmpeg -re \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZELKOR_FFMPEG", slow);
        const QString ws = m_tmp.path() + "/ws-closed";
        QVERIFY(QDir().mkpath(ws));
        const QString mainBase = m_base;
        QProcess backend;
        m_base = startBackend(backend, ws, env);
        QVERIFY(!m_base.isEmpty());
        QCOMPARE(post("/api/import/scan", {{"dir", m_tmp.path() + "/in"}}).first, 200);
        // The event stream belongs to the main server, so the end of this import has to be read
        // from the snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(workspace().value("order").toArray().size() == 1, 60000);
        const QString tl = workspace().value("order").toArray().at(0).toString();
        // Long enough to be cut short: the clip ten times over.
        const QJsonObject clip = workspace().value("timelines").toObject().value(tl)["tracks"].toArray().at(0)["clips"].toArray().at(0).toObject();
        QJsonArray ops;
        // Nine added clips and the imported one make ten, each two seconds long. Their operation
        // ids run from add0 to add8.
        for (int i = 0; i < 9; ++i)
            ops.append(QJsonObject{{"id", QString("add%1").arg(i)}, {"type", "clip.add"}, {"timelineId", tl},
                                   {"trackId", clip.value("trackId")}, {"sourceId", clip.value("sourceId")},
                                   {"start", 100}, {"dur", 2}});
        QCOMPARE(post("/api/ops", {{"author", "agent"}, {"operations", ops}}).first, 200);
        QCOMPARE(post("/api/render", {{"timelineId", tl}, {"out", "cut.mp4"}}).first, 200);
        const QDir renders(ws + "/renders");
        // The hidden partial file shows that the render is writing. Closing the server before that
        // would not test an interrupted render.
        QTRY_VERIFY_WITH_TIMEOUT(!renders.entryList({".cut.mp4.*.part"}, QDir::Files | QDir::Hidden).isEmpty(), 30000);

        backend.terminate();
        QVERIFY(backend.waitForFinished(15000));
        QCOMPARE(backend.exitCode(), 0);
        // Neither a partial nor a finished file may remain. Hidden files are listed only when
        // asked for, hence the extra filter.
        QCOMPARE(renders.entryList({".*", "*"}, QDir::Files | QDir::Hidden), QStringList());

        QProcess again;
        // Starts on the same workspace, so whatever it reports about the render must have been
        // stored there or worked out at startup.
        m_base = startBackend(again, ws, env);
        QVERIFY(!m_base.isEmpty());
        const QJsonObject snapshot = workspace();
        const QJsonObject records = snapshot.value("renders").toObject();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.begin()->toObject().value("state").toString(), QString("error"));
        bool said = false;
        // One single message has to meet all the conditions: written by "system", starting with
        // "render failed" and giving the closing of the backend as the reason.
        for (const QJsonValue& m : snapshot.value("messages").toArray())
            said = said || (m["author"].toString() == "system" && m["text"].toString().startsWith("渲染失败")
                            && m["text"].toString().contains("后端关闭"));
        QVERIFY(said);
        again.terminate();
        QVERIFY(again.waitForFinished(15000));
        // Later requests should reach the main server again.
        m_base = mainBase;
    }
};

QTEST_GUILESS_MAIN(MediaBackendTest)
#include "tst_mediabackend.moc"
