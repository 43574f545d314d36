#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <vector>

namespace zelkor::server {

class HttpResponder;
class Store;

// The server-sent event stream: any number of clients, each written to without waiting, so a slow
// or vanished client never holds up the others. Snapshots are coalesced; other events go out at once.
class EventHub : public QObject {
    Q_OBJECT
public:
    static constexpr int kCoalesceMs = 100;
    static constexpr int kHeartbeatMs = 15000;
    // Above this much unsent data a client is sent no new snapshot until it has caught up; it then
    // gets the latest one (a snapshot replaces every older one, so nothing is lost by skipping).
    static constexpr qint64 kSnapshotBacklogBytes = 16ll * 1024 * 1024;
    // A client with this much unsent data besides room for the newest whole snapshot is too slow to
    // keep up and is dropped. The room grows with the snapshot, so a large workspace never closes
    // the stream of a client that reads.
    static constexpr qint64 kMaxBacklogBytes = 64ll * 1024 * 1024;
    // Streams in all; one of them is kept for the window that pings, so that other clients holding
    // every other stream cannot shut it out.
    static constexpr int kMaxClients = 64;

    explicit EventHub(Store* store, QObject* parent = nullptr);
    ~EventHub() override;

    // `window`: the request carries the token of the window that pings.
    void addClient(HttpResponder&& responder, bool window = false);
    int clientCount() const { return int(m_clients.size()); }
    void sendEvent(const QString& name, const QJsonObject& data);
    void closeAll();

    static QByteArray frame(const QString& name, const QByteArray& data);

private:
    struct Client {
        QPointer<QTcpSocket> socket;
        bool snapshotOwed = false;
        bool window = false;
    };

    void scheduleWorkspace();
    void sendWorkspace();
    void writeAll(const QByteArray& bytes);
    bool hasRoom(const Client& client) const;
    // Every client is handed the same bytes; the sockets share them instead of copying.
    bool writeTo(Client& client, const QByteArray& bytes);
    bool writeWorkspaceTo(Client& client, const QByteArray& workspace);
    QByteArray currentWorkspace();
    void dropClients(const std::vector<QPointer<QTcpSocket>>& dead);
    void removeSocket(QTcpSocket* socket);
    void onBytesWritten(QTcpSocket* socket);

    Store* m_store;
    std::vector<Client> m_clients;
    QTimer m_coalesce;
    QTimer m_heartbeat;
    QElapsedTimer m_lastWorkspace;
    qint64 m_workspaceBytes = 0;  // size of the newest snapshot handed out
};

}  // namespace zelkor::server
