#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QProcess;
class QTimer;

namespace zelkor {

// Decides which backend the client talks to and makes sure one answers there: reuses a running
// backend or starts one tied to the client's lifetime, and stops the one it started.
class BackendProc : public QObject {
    Q_OBJECT
public:
    explicit BackendProc(QObject *parent = nullptr);
    ~BackendProc() override;

    static QString resolveBackendUrl();
    static QString findBackendExe();

    // Emits finished exactly once before returning; waits in nested event loops meanwhile.
    void ensureRunning(const QString &address);
    bool probe(const QString &address);
    void stop();

    // Whether the process ends together with the client; false when the guard is not in place.
    static bool attachToKillOnCloseJob(qint64 pid);

    QString address() const { return m_address; }
    // Process id of the backend this object started and still holds; 0 when none.
    qint64 processId() const;
    // Where the backend's output goes; empty when it is discarded.
    QString outputLogPath() const { return m_outputLog; }

signals:
    void finished(bool reusedExisting, bool ok, QString error);
    void logLine(QString line);
    // The backend this object started ended without being stopped; `reason` says how.
    void processExited(QString reason);

private:
    void routeOutput(QProcess *process, const QString &root);
    void capOutputLog();

    QString m_address;
    QProcess *m_process = nullptr;
    QNetworkAccessManager *m_probeNet = nullptr;
    QString m_outputLog;
    QTimer *m_logCapTimer = nullptr;
};

} // namespace zelkor
