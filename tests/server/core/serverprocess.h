#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

// Starts the built `zelkor` on an ephemeral port (-addr 127.0.0.1:0; it prints the bound address)
// with a workspace folder, and talks to it over real HTTP.
class ServerProcess {
public:
    ~ServerProcess();

    bool start(const QString& wsDir, const QStringList& extraArgs = {});
    // A program (with its arguments) that the backend is started through, e.g. {"prlimit", "--fsize=65536"}.
    void setLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // SIGTERM, then waits for the exit; returns the exit code (-1 when it did not exit cleanly).
    int stop();
    // SIGKILL, then waits for the process to be gone.
    void killNow();
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    QUrl url(const QString& pathAndQuery) const;
    QByteArray stderrText();

    struct Reply {
        int status = 0;
        QByteArray body;
        QJsonObject json;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    Reply get(const QString& path);
    Reply post(const QString& path, const QJsonObject& body);
    Reply postRaw(const QString& path, const QByteArray& body, const QByteArray& contentType);
    // The results of one POST /api/ops with author "human".
    QList<QJsonObject> ops(const QList<QJsonObject>& operations, const QString& author = QStringLiteral("human"));
    QJsonObject workspace();
    // Sends bytes on a fresh connection and returns everything the server answered until it closed
    // or `until` appeared.
    QByteArray raw(const QByteArray& request, const QByteArray& until = QByteArray());

private:
    Reply finish(QNetworkReply* reply);

    QProcess* m_process = nullptr;
    quint16 m_port = 0;
    QNetworkAccessManager m_nam;
    QByteArray m_stderr;
    QStringList m_launcher;
};

// One open GET /api/events, parsed into (event, data) pairs as they arrive.
class EventClient : public QObject {
    Q_OBJECT
public:
    struct Event {
        QString name;
        QByteArray data;
        QJsonObject json() const;
    };

    explicit EventClient(const QUrl& url);
    ~EventClient() override;
    QList<Event> events;
    int count(const QString& name) const;
    QByteArray rawText;
    bool finished = false;

private:
    void onRead();

    QNetworkAccessManager m_nam;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    QString m_pending;
};

// A workspace folder holding one task with the given snapshot, written the way the store keeps it.
bool writeWorkspace(const QString& wsDir, const QJsonObject& snapshot, const QString& taskId = QStringLiteral("t1"));
