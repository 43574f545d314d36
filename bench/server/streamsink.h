#pragma once

#include <QByteArray>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

class QTcpSocket;

// A reader of the backend's event stream on a thread of its own, so it keeps reading while the
// benchmark waits for replies. It keeps no data, only how many whole snapshots arrived and when
// the last one ended.
class StreamSink {
public:
    using Clock = std::chrono::steady_clock;

    explicit StreamSink(quint16 port);
    ~StreamSink();
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    int snapshots();
    // Waits until more than `count` snapshots have arrived; `at` is when the last byte of the newest came.
    bool waitBeyond(int count, Clock::time_point* at, int timeoutMs);

private:
    void onRead();

    QThread m_thread;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_head;  // the first bytes of the line being read
    bool m_workspacePending = false;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    int m_snapshots = 0;
    Clock::time_point m_last;
};
