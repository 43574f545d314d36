/*
 * Builds one running backend from its options and takes it down again. start() loads the store
 * first, hands the same context to both route sets, and only then begins to listen. The store's
 * instance record comes last, since it carries the address and port in use. shutdown() closes the
 * event streams, then saves the store and returns whether that worked.
 */
#include "core/serverapp.h"

#include "core/clientlog.h"
#include "core/eventhub.h"
#include "core/httpserver.h"
#include "core/mediahost.h"
#include "core/store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>

namespace zelkor::server {

ServerApp::ServerApp(QObject* parent) : QObject(parent) {}

// Defaulted here because the unique_ptr in m_clientLog can only delete ClientLog where that type
// is complete, and the header just forward-declares it.
ServerApp::~ServerApp() = default;

QString ServerApp::address() const
{
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(m_address.toString())
        : m_address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_port);
}

bool ServerApp::start(const ServerOptions& options, QString* error)
{
    auto* store = new Store(options.wsRoot, this);
    store->setJournalEnabled(options.journal);
    if (!store->load(error))
        return false;
    store->setHeadless(options.headless);
    m_clientLog = std::make_unique<ClientLog>(store->wsRoot() + QStringLiteral("/logs/client.log"));
    auto* http = new HttpServer(this);
    auto* events = new EventHub(store, this);
    m_ctx = ServerContext{http, store, events, m_clientLog.get()};

    registerCoreRoutes(m_ctx);
    // Further route sets (media, jobs) are registered here, each with the same context.
    registerMediaRoutes(m_ctx);

    GuardLimits limits;
    limits.headerTimeoutMs = options.headerTimeoutMs;
    limits.idleTimeoutMs = options.idleTimeoutMs;
    // The port kept is the one listenOn returns, and 0 means it failed.
    m_port = http->listenOn(options.address, options.port, error, limits);
    if (m_port == 0)
        return false;
    m_address = options.address;
    http->setListenHost(options.address.toString());
    http->setAcceptIpHosts(options.address == QHostAddress::Any || options.address == QHostAddress::AnyIPv4
                           || options.address == QHostAddress::AnyIPv6);
    store->setInstance(QJsonObject{
        {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"addr", address()},
        {"wsRoot", store->wsRoot()},
        {"startedAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"ver", QString::fromLatin1(kVersion)},
        {"pid", QCoreApplication::applicationPid()},
    });
    return true;
}

bool ServerApp::shutdown()
{
    if (m_ctx.events)
        m_ctx.events->closeAll();
    // Without a store there is nothing to save, which counts as success.
    if (!m_ctx.store || m_ctx.store->persistNow())
        return true;
    for (const QString& line : m_ctx.store->unsavedReport())
        std::fprintf(stderr, "zelkor: %s\n", qPrintable(line));
    std::fflush(stderr);
    return false;
}

}  // namespace zelkor::server
