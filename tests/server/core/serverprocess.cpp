/*
 * Runs the server as a child process and talks to it with blocking calls, while event streams are
 * read in the background of those waits. A successful start comes first, because the port is
 * learned from the server's standard output. Every HTTP call then spins the event loop until its
 * reply is finished, which also lets open event streams receive data. Standard error is gathered
 * across restarts, so a test can look at it after the process is gone.
 */
#include "serverprocess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {
constexpr int kTimeoutMs = 20000;
// A reply always comes; a body of tens of MiB on a loaded machine can take longer than the other waits.
constexpr int kReplyTimeoutMs = 120000;
}

ServerProcess::~ServerProcess()
{
    // Waiting for the exit matters to callers that delete the workspace folder next: the process
    // must not write there any more.
    if (running()) {
        m_process->kill();
        m_process->waitForFinished(kTimeoutMs);
    }
    delete m_process;
}

bool ServerProcess::start(const QString& wsDir, const QStringList& extraArgs)
{
    // A restart drops the old QProcess with any error output not yet read; stop() and killNow()
    // collect it beforehand. The port stays 0 until the new one is known.
    delete m_process;
    m_process = new QProcess;
    m_port = 0;
    // The launcher goes in front, so {"prlimit", "--fsize=262144"} makes prlimit the program and
    // the server path one of its arguments. stop() signals the pid started here, so a launcher has
    // to replace itself with the server, as prlimit does.
    QStringList command = m_launcher;
    command << qEnvironmentVariable("ZELKOR_SERVER_EXE") << "-ws" << wsDir << "-addr" << "127.0.0.1:0" << extraArgs;
    m_process->start(command.takeFirst(), command);
    if (!m_process->waitForStarted(kTimeoutMs))
        return false;
    static const QRegularExpression re(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // A server that exits early ends the loop at once instead of using up the timeout.
    while (timer.elapsed() < kTimeoutMs && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
        const auto m = re.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            return true;
        }
    }
    // Kept so that the caller can print why the start failed.
    m_stderr += m_process->readAllStandardError();
    return false;
}

int ServerProcess::stop()
{
    if (!running())
        return -1;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(kTimeoutMs))
        return -1;
    m_stderr += m_process->readAllStandardError();
    // A process that SIGTERM itself ends counts as a crash exit and gives -1, so 0 means the
    // server handled the signal and left by itself.
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void ServerProcess::killNow()
{
    if (!running())
        return;
    // SIGKILL cannot be handled, so the server gets no chance to save. After the wait, a new
    // server can open the same folder without overlap.
    m_process->kill();
    m_process->waitForFinished(kTimeoutMs);
    m_stderr += m_process->readAllStandardError();
}

QByteArray ServerProcess::stderrText()
{
    // Reading drains the pipe, hence the appending. Only output that has already arrived is
    // included, so a test expecting a line has to poll.
    if (m_process)
        m_stderr += m_process->readAllStandardError();
    return m_stderr;
}

QUrl ServerProcess::url(const QString& pathAndQuery) const
{
    // The path is inserted last, so percent escapes in it are not taken for placeholders.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

ServerProcess::Reply ServerProcess::finish(QNetworkReply* reply)
{
    // A reply that is already finished would not emit the signal again, and the wait would run to
    // its timeout.
    if (!reply->isFinished()) {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        spy.wait(kReplyTimeoutMs);
    }
    Reply r;
    // Without an HTTP answer, as on a refused connection, the status is 0 and `error` tells why. A
    // body that is not a JSON object leaves `json` empty.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.error = reply->error();
    r.json = QJsonDocument::fromJson(r.body).object();
    reply->deleteLater();
    return r;
}

ServerProcess::Reply ServerProcess::get(const QString& path)
{
    return finish(m_nam.get(QNetworkRequest(url(path))));
}

ServerProcess::Reply ServerProcess::postRaw(const QString& path, const QByteArray& body, const QByteArray& contentType)
{
    QNetworkRequest req(url(path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return finish(m_nam.post(req, body));
}

ServerProcess::Reply ServerProcess::post(const QString& path, const QJsonObject& body)
{
    return postRaw(path, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

QList<QJsonObject> ServerProcess::ops(const QList<QJsonObject>& operations, const QString& author)
{
    QJsonArray arr;
    for (const QJsonObject& o : operations)
        arr.append(o);
    const Reply r = post(QStringLiteral("/api/ops"), QJsonObject{{"operations", arr}, {"author", author}});
    QList<QJsonObject> results;
    // A refused request has no results and gives an empty list; value(0) of that is an empty
    // object whose "ok" reads as false.
    for (const QJsonValue& v : r.json.value("results").toArray())
        results << v.toObject();
    return results;
}

QJsonObject ServerProcess::workspace()
{
    return get(QStringLiteral("/api/workspace")).json;
}

QByteArray ServerProcess::raw(const QByteArray& request, const QByteArray& until)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!s.waitForConnected(kTimeoutMs))
        return {};
    s.write(request);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeoutMs) {
        // Silence alone does not end the loop, only silence on a closed connection. On a
        // connection that stays open, pass `until` or the call lasts the whole timeout.
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(500) && s.state() != QAbstractSocket::ConnectedState)
            break;
        answer += s.readAll();
        if (!until.isEmpty() && answer.contains(until))
            break;
    }
    return answer;
}

QJsonObject EventClient::Event::json() const
{
    return QJsonDocument::fromJson(data).object();
}

EventClient::EventClient(const QUrl& url)
{
    QNetworkRequest req(url);
    req.setRawHeader("Accept", "text/event-stream");
    m_reply = m_nam.get(req);
    connect(m_reply, &QNetworkReply::readyRead, this, &EventClient::onRead);
    connect(m_reply, &QNetworkReply::finished, this, [this] { finished = true; });
}

EventClient::~EventClient()
{
    if (m_reply) {
        // abort() can emit finished, whose handler writes to this object, so it has to run while
        // the members still exist.
        m_reply->abort();
        delete m_reply;
    }
}

int EventClient::count(const QString& name) const
{
    return int(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; }));
}

void EventClient::onRead()
{
    const QByteArray chunk = m_reply->readAll();
    rawText += chunk;
    m_buffer += chunk;
    int nl;
    // An event is complete at its data line: "event: message" sets the pending name and "data: {}"
    // uses it up. Further data lines for that event are ignored, and an unfinished line waits in
    // the buffer for the next read.
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        if (line.startsWith("event:"))
            m_pending = QString::fromUtf8(line.mid(6).trimmed());
        else if (line.startsWith("data:") && !m_pending.isEmpty())
            events.append({std::exchange(m_pending, QString()), line.mid(5).trimmed()});
    }
}

bool writeWorkspace(const QString& wsDir, const QJsonObject& snapshot, const QString& taskId)
{
    if (!QDir().mkpath(wsDir + "/.zelkor/tasks"))
        return false;
    // The name and description are what the durability tests expect to see again after a restart.
    const QJsonObject task{{"id", taskId}, {"name", "fixture"}, {"description", "test task"},
                           {"status", "active"}, {"createdAt", "2026-01-01T00:00:00Z"}, {"note", ""}};
    QFile index(wsDir + "/.zelkor/index.json");
    QFile snap(wsDir + "/.zelkor/tasks/" + taskId + ".json");
    return index.open(QIODevice::WriteOnly)
        && index.write(QJsonDocument(QJsonObject{{"active", taskId}, {"tasks", QJsonArray{task}}}).toJson()) > 0
        && snap.open(QIODevice::WriteOnly) && snap.write(QJsonDocument(snapshot).toJson()) > 0;
}
