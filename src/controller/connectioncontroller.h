#pragma once

#include "api/snapshotworker.h"
#include "controller/linkwatch.h"
#include "model/workspace.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace zelkor {

class ApiClient;
class BackendProc;
class WorkspaceSession;
struct AgentEventDto;

// The connecting overlay: shown until the first snapshot is in, and again when the backend is
// lost.
struct ConnectionWidgets {
    QWidget *overlay = nullptr;
    QLabel *status = nullptr;
    QLabel *detail = nullptr;
    QPushButton *retry = nullptr;
};

// Reaching the backend: resolves its address, has the supervisor reuse or start it, creates
// the API client, reads the first snapshot into the session and opens the event stream;
// failures stay on the overlay with a retry button. Once connected it watches the backend: when
// the backend this client started exits, or the pings and the stream have failed for a few
// seconds, the client is released (nothing is posted any more) and the overlay comes back with
// the reason and the retry button, which starts a backend again. Owns the supervisor and the one
// current client: a successful retry replaces the client and releases the previous one.
class ConnectionController : public QObject {
    Q_OBJECT
public:
    ConnectionController(WorkspaceSession *session, const ConnectionWidgets &widgets,
                         QObject *parent = nullptr);

    void startup(bool retry);
    // The window closes: the keep-alive ping stops and a backend this client started is stopped.
    void shutdown();

    ApiClient *client() const;
    // How long the first snapshot may go without a byte before it counts as failed; applies
    // to the clients created from now on.
    void setSnapshotStallLimit(int ms) { m_snapshotStallMs = ms; }
    // How long answers may fail before the backend counts as lost.
    void setLinkLossLimit(int ms) { m_watch = LinkWatch(ms); }
    bool isConnected() const { return m_connected; }
    // The first snapshot's overall bound, scaled to its bytes; for the clients created from now on.
    void setSnapshotPace(const SnapshotPace &pace) { m_snapshotPace = pace; }
    BackendProc *backendProc() const { return m_backend; }
    QString backendUrl() const { return m_backendUrl; }
    bool startedBackend() const { return m_startedBackend; }

signals:
    void logLine(QString author, QString text);
    // A new client is the current one (its snapshot not read yet); the previous one is released.
    // Null when the backend was lost.
    void clientChanged(zelkor::ApiClient *client);
    // The first snapshot of this connection is current, the stream open, the overlay hidden.
    void connected();
    // Non-snapshot events of the current client's stream.
    void eventReceived(const zelkor::AgentEventDto &ev);

private:
    void onSupervisorFinished(bool reusedExisting, bool ok, const QString &error);
    void onFirstWorkspace(const WorkspacePtr &ws, const QString &error);
    void releaseClient();
    void checkLink();
    void loseBackend(const QString &reason);

    WorkspaceSession *m_session;
    ConnectionWidgets m_w;
    QString m_backendUrl;
    BackendProc *m_backend = nullptr;  // created by the first startup
    QPointer<ApiClient> m_client;
    bool m_startedBackend = false;
    int m_snapshotStallMs;
    bool m_connected = false;
    bool m_lost = false;  // the backend was lost; the next startup replaces a hung one
    LinkWatch m_watch;
    QElapsedTimer m_clock;
    QTimer *m_watchTimer = nullptr;
    SnapshotPace m_snapshotPace;
};

} // namespace zelkor
