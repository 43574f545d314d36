/*
 * Keeps the open server-sent event streams and pushes the store's changes to them. Small events
 * are written at once, while workspace changes arm a timer so that a burst yields one full
 * snapshot. A new stream is sent the current snapshot before it joins the list. Slow readers are
 * judged by the bytes still queued on their socket: a snapshot is held back and owed until the
 * queue drains, and a client too far behind is dropped.
 */
#include "core/eventhub.h"

#include "core/httpserver.h"
#include "core/store.h"

#include <QJsonDocument>

#include <algorithm>

namespace zelkor::server {

EventHub::EventHub(Store* store, QObject* parent) : QObject(parent), m_store(store)
{
    m_coalesce.setSingleShot(true);
    connect(&m_coalesce, &QTimer::timeout, this, &EventHub::sendWorkspace);
    m_heartbeat.setInterval(kHeartbeatMs);
    // A line starting with a colon is a comment in the event stream format, so clients ignore it.
    // The write also finds stalled clients between events.
    connect(&m_heartbeat, &QTimer::timeout, this, [this] { writeAll(QByteArrayLiteral(": ping\n\n")); });
    m_heartbeat.start();
    connect(store, &Store::workspaceChanged, this, &EventHub::scheduleWorkspace);
    connect(store, &Store::eventRequested, this, &EventHub::sendEvent);
}

EventHub::~EventHub()
{
    closeAll();
}

QByteArray EventHub::frame(const QString& name, const QByteArray& data)
{
    const QByteArray event = name.toUtf8();
    QByteArray out;
    // 16 covers the fixed text: 7 for "event: ", 7 for "\ndata: " and 2 for the closing newlines.
    // data must hold no line break, which would end its field early.
    out.reserve(event.size() + data.size() + 16);
    out.append("event: ").append(event).append("\ndata: ").append(data).append("\n\n");
    return out;
}

void EventHub::addClient(HttpResponder&& responder, bool window)
{
    const auto windows = std::count_if(m_clients.begin(), m_clients.end(), [](const Client& c) { return c.window; });
    if (window && clientCount() >= kMaxClients && windows > 0) {
        // The window reconnecting while its earlier stream is still open: the older one goes.
        const auto oldest = std::find_if(m_clients.begin(), m_clients.end(), [](const Client& c) { return c.window; });
        QPointer<QTcpSocket> socket = oldest->socket;
        // Erased before the abort, which emits disconnected at once and so re-enters removeSocket
        // while the iterator is in use.
        m_clients.erase(oldest);
        if (socket)
            socket->abort();
    }
    // Other streams stop one short of the limit, leaving a slot for a window: if the limit were 8,
    // the eighth of them would be refused. windows predates the eviction above, but only the
    // non-window branch uses it.
    const bool full = window ? clientCount() >= kMaxClients : clientCount() - windows >= kMaxClients - 1;
    if (full) {
        HttpServer::replyBytes(responder, 503, "text/plain; charset=utf-8", "too many event streams\n");
        return;
    }
    QTcpSocket* socket = responder.takeSocket();
    if (!socket)
        return;
    Client client{socket};
    client.window = window;
    // No length and no chunking: the body is the stream and ends when the connection closes.
    socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                    "Cache-Control: no-cache\r\nConnection: close\r\n"
                                    "X-Accel-Buffering: no\r\n\r\n"));
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { removeSocket(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { onBytesWritten(socket); });
    if (!writeWorkspaceTo(client, currentWorkspace())) {
        socket->abort();
        return;
    }
    m_clients.push_back(std::move(client));
}

void EventHub::removeSocket(QTcpSocket* socket)
{
    // The responder goes before the server deletes the socket it points at.
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [socket](const Client& c) { return c.socket == socket || !c.socket; }),
                    m_clients.end());
}

QByteArray EventHub::currentWorkspace()
{
    const QByteArray bytes = m_store->workspaceBytes();
    m_workspaceBytes = bytes.size();
    return bytes;
}

bool EventHub::hasRoom(const Client& client) const
{
    const QTcpSocket* s = client.socket;
    // The last snapshot's size is added so that a client still receiving a large one is not
    // dropped for it.
    return s && s->state() == QAbstractSocket::ConnectedState
        && s->bytesToWrite() <= kMaxBacklogBytes + m_workspaceBytes;
}

bool EventHub::writeTo(Client& client, const QByteArray& bytes)
{
    if (!hasRoom(client))
        return false;
    client.socket->write(bytes);
    return true;
}

bool EventHub::writeWorkspaceTo(Client& client, const QByteArray& workspace)
{
    if (!hasRoom(client))
        return false;
    // The snapshot goes out as the store's own bytes between a small head and tail, never copied into a frame.
    client.socket->write(QByteArrayLiteral("event: workspace\ndata: "));
    client.socket->write(workspace);
    client.socket->write(QByteArrayLiteral("\n\n"));
    client.snapshotOwed = false;
    return true;
}

void EventHub::dropClients(const std::vector<QPointer<QTcpSocket>>& dead)
{
    for (const QPointer<QTcpSocket>& s : dead) {
        // Callers gather the dead first and drop them here, since erasing inside their loops would
        // invalidate the iteration.
        removeSocket(s);
        if (s)
            s->abort();
    }
}

void EventHub::writeAll(const QByteArray& bytes)
{
    std::vector<QPointer<QTcpSocket>> dead;
    for (Client& c : m_clients) {
        if (!writeTo(c, bytes))
            dead.push_back(c.socket);
    }
    dropClients(dead);
}

void EventHub::sendEvent(const QString& name, const QJsonObject& data)
{
    writeAll(frame(name, QJsonDocument(data).toJson(QJsonDocument::Compact)));
}

void EventHub::scheduleWorkspace()
{
    if (m_coalesce.isActive())
        return;
    // A zero delay still gathers all changes of the current request into one event.
    const qint64 since = m_lastWorkspace.isValid() ? m_lastWorkspace.elapsed() : kCoalesceMs;
    // If kCoalesceMs were 100, a change 30 ms after the last snapshot would wait 70 ms, and one
    // 250 ms after it 0. Later changes need no new timer, as the bytes are read when it fires.
    m_coalesce.start(int(std::max<qint64>(0, kCoalesceMs - since)));
}

void EventHub::sendWorkspace()
{
    m_lastWorkspace.start();
    if (m_clients.empty())
        return;
    const QByteArray bytes = currentWorkspace();
    std::vector<QPointer<QTcpSocket>> dead;
    for (Client& c : m_clients) {
        if (c.socket && c.socket->bytesToWrite() > kSnapshotBacklogBytes)
            c.snapshotOwed = true;
        else if (!writeWorkspaceTo(c, bytes))
            dead.push_back(c.socket);
    }
    dropClients(dead);
}

void EventHub::onBytesWritten(QTcpSocket* socket)
{
    for (Client& c : m_clients) {
        if (c.socket == socket && c.snapshotOwed && socket->bytesToWrite() <= kSnapshotBacklogBytes) {
            // Sends the state as it is now, so several skipped snapshots collapse into one.
            // Without room the flag stays set for the next bytesWritten.
            writeWorkspaceTo(c, currentWorkspace());
            return;
        }
    }
}

void EventHub::closeAll()
{
    std::vector<Client> clients;
    // Emptying m_clients first means a disconnected signal raised inside the loop cannot erase
    // from the vector being walked.
    clients.swap(m_clients);
    for (Client& c : clients) {
        if (c.socket) {
            c.socket->flush();
            c.socket->disconnectFromHost();
        }
    }
}

}  // namespace zelkor::server
