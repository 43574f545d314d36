#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

namespace zelkor::server {

class ClientLog;
class EventHub;
class HttpServer;
class Store;

struct ServerOptions {
    QString wsRoot = QStringLiteral("./workspace");
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8617;
    bool headless = false;
    bool journal = true;
    int headerTimeoutMs = 10000;
    int idleTimeoutMs = 60000;
};

// What a set of routes gets to work with.
struct ServerContext {
    HttpServer* http = nullptr;
    Store* store = nullptr;
    EventHub* events = nullptr;
    ClientLog* clientLog = nullptr;
};

// Store, HTTP front and event stream of one running backend.
class ServerApp : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kVersion = "0.1.0";

    explicit ServerApp(QObject* parent = nullptr);
    ~ServerApp() override;

    bool start(const ServerOptions& options, QString* error);
    // Writes whatever is pending and closes the streams; on failure says on stderr what was not saved.
    bool shutdown();

    quint16 port() const { return m_port; }
    QString address() const;
    ServerContext context() const { return m_ctx; }

private:
    ServerContext m_ctx;
    std::unique_ptr<ClientLog> m_clientLog;
    quint16 m_port = 0;
    QHostAddress m_address;
};

// The routes of the service core: workspace, operations, messages, tasks, presence, agents.
void registerCoreRoutes(const ServerContext& ctx);

}  // namespace zelkor::server
