/*
 * Counts workspace snapshots in a raw HTTP event stream and stamps the arrival of each. The
 * constructor hands the socket to a separate thread, where onRead splits the bytes into lines and
 * keeps parse state between reads. The count and time are shared with waiting callers under the
 * mutex.
 */
#include "streamsink.h"

#include <QTcpSocket>

#include <cstring>

namespace {
// Enough to recognise "event: workspace"; the rest of a long data line is discarded.
constexpr qsizetype kHeadBytes = 32;
}

StreamSink::StreamSink(quint16 port)
{
    m_thread.start();
    m_socket = new QTcpSocket;
    m_socket->moveToThread(&m_thread);
    QMetaObject::invokeMethod(m_socket, [this, port] {
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { onRead(); });
        m_socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket->write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    });
}

StreamSink::~StreamSink()
{
    // The socket must be deleted on its own thread, while that thread's event loop still runs.
    QMetaObject::invokeMethod(m_socket, [this] { delete m_socket; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

int StreamSink::snapshots()
{
    std::lock_guard lock(m_mutex);
    return m_snapshots;
}

bool StreamSink::waitBeyond(int count, Clock::time_point* at, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_snapshots > count; }))
        return false;
    *at = m_last;
    return true;
}

void StreamSink::onRead()
{
    char buffer[1 << 16];
    qint64 n;
    while ((n = m_socket->read(buffer, sizeof buffer)) > 0) {
        const char* p = buffer;
        const char* end = buffer + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* lineEnd = nl ? nl : end;
            if (m_head.size() < kHeadBytes)
                m_head.append(p, std::min<qsizetype>(kHeadBytes - m_head.size(), lineEnd - p));
            // The line continues in the next read, so m_head is kept.
            if (!nl)
                break;
            if (m_head.startsWith("event:")) {
                m_workspacePending = m_head.mid(6).trimmed() == "workspace";
            } else if (m_head.startsWith("data:") && m_workspacePending) {
                // Counted only at the newline, once the whole data line has arrived.
                m_workspacePending = false;
                std::lock_guard lock(m_mutex);
                ++m_snapshots;
                m_last = Clock::now();
                m_arrived.notify_all();
            }
            m_head.clear();
            p = nl + 1;
        }
    }
}
