#pragma once

#include <QString>

namespace zelkor {

// Whether the backend still answers: the keep-alive ping (every few seconds) and the event
// stream report each answer and each failure. The link is lost once answers have failed for
// longer than the limit, or nothing at all has answered for three times as long (a backend that
// hangs); one slow answer or a stream that reconnects at once is not a loss, and neither is a
// window that was busy for a moment with answers still waiting to be read.
class LinkWatch {
public:
    static constexpr int kDefaultLimitMs = 8000;

    explicit LinkWatch(int limitMs = kDefaultLimitMs) : m_limitMs(limitMs) {}

    // Connected (or connected again) at nowMs: the watch starts afresh.
    void start(qint64 nowMs);
    void answered(qint64 nowMs);
    void failed(qint64 nowMs, const QString &error);
    bool lost(qint64 nowMs) const;
    // The newest failure's text, for the reason shown.
    const QString &lastError() const { return m_lastError; }
    int limitMs() const { return m_limitMs; }

private:
    int m_limitMs;
    qint64 m_lastAnswerMs = 0;
    bool m_failing = false;  // a failure came after the last answer
    QString m_lastError;
};

} // namespace zelkor
