#pragma once

#include "api/agentevent.h"
#include "api/snapshotworker.h"
#include "model/operation.h"
#include "model/workspace.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QThreadPool;
class QTimer;

namespace zelkor {

class SnapshotWorker;
struct StreamEvent;

// Every request answers once through its callback, with an error text that is empty on
// success; on failure the result is empty (a null snapshot for fetchWorkspace). A callback may be empty. When the client is
// destroyed first, its pending callbacks are never called.
using WorkspaceCallback = std::function<void(WorkspacePtr ws, const QString &error)>;
using OpsCallback = std::function<void(const QList<OpResultDto> &, const QString &error)>;
using TextCallback = std::function<void(const QString &error)>;
using BytesCallback = std::function<void(const QByteArray &, const QString &error)>;
using WaveformCallback = std::function<void(QList<std::pair<float, float>>, const QString &error)>;
using UrlCallback = std::function<void(const QUrl &url, const QString &error)>;

// The window's single way to talk to the backend over HTTP/JSON, plus the event stream
// ("/api/events", reopened 1500 ms after every end) and the 3 s keep-alive ping. Snapshots
// (the first fetch and the stream) are received and read on a thread of the client's own;
// signals and callbacks still arrive on the client's thread, in the order the backend sent.
class ApiClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kReconnectDelayMs = 1500;
    static constexpr int kPingIntervalMs = 3000;
    // fetchWorkspace fails when this long passes without a byte of the reply.
    static constexpr int kDefaultSnapshotStallMs = 30000;

    // Blanks around the address and any trailing "/" are dropped.
    explicit ApiClient(const QString &address, QObject *parent = nullptr);
    ~ApiClient() override;

    QString baseUrl() const { return m_baseUrl; }

    // Content-Type "application/json"; redirects are followed only to the same scheme, host
    // and port, so a request body never leaves for another server.
    QNetworkRequest makeRequest(const QUrl &url) const;
    // A failure reports the reply body, or "HTTP <status>: <error string>" when there is
    // none; quiet drops failure reports.
    void postJson(const QString &path, const QJsonObject &body, TextCallback cb, bool quiet = false);

    void fetchWorkspace(WorkspaceCallback cb);
    void setSnapshotStallLimit(int ms) { m_snapshotStallMs = ms; }
    int snapshotStallLimit() const { return m_snapshotStallMs; }
    // The overall bound of fetchWorkspace, scaled to the bytes received.
    void setSnapshotPace(const SnapshotPace &pace) { m_snapshotPace = pace; }
    SnapshotPace snapshotPace() const { return m_snapshotPace; }
    void postOps(const QList<Operation> &ops, OpsCallback cb);
    void postMessage(const QString &author, const QString &text, TextCallback cb);
    void postPlayhead(const QString &timelineId, double sec);
    void postSave(TextCallback cb);
    void postImportScan(const QString &dir, TextCallback cb);
    // A non-empty list sends only timelineIds; an empty one only all.
    void postAsrIndex(bool all, const QStringList &timelineIds, TextCallback cb);
    void postProxyBuild(bool all, const QStringList &timelineIds, TextCallback cb);
    void postRender(const QString &timelineId, const QString &out, TextCallback cb);
    // action "create" (name, description), "switch" or "purge" (id); empty values are left out.
    void postTask(const QString &action, const QString &name, const QString &id,
                  const QString &description, TextCallback cb);
    void postClientLog(const QString &level, const QString &message);
    // More than maxPairs peaks, or a reply larger than such peaks can take, fails; the peaks are
    // read on a thread of the client's own.
    static constexpr qsizetype kMaxWaveformPairs = qsizetype(1) << 20;
    static constexpr qsizetype kMaxBytesPerPeak = 48;
    void fetchWaveform(const QString &assetId, WaveformCallback cb, qsizetype maxPairs = kMaxWaveformPairs);
    // url is a full URL text, not joined to baseUrl. A reply larger than maxBytes (when not
    // negative) fails as one past the reply size limit does.
    void fetchBytes(const QString &url, BytesCallback cb, qsizetype maxBytes = -1);

    QString stripUrl(const QString &assetId, double start, double interval, int count, int w, int h) const;
    QString proxyUrl(const QString &assetId) const;
    // Where url leads once its redirects are followed, as far as they keep to the same scheme,
    // host and port; a redirect anywhere else is an error. Asks for one byte and lets go of the
    // reply as soon as the answer's head is in.
    void resolveRedirects(const QString &url, UrlCallback cb);

    // Opens the stream unless one is open.
    void openEvents();
    bool eventsOpen() const { return m_eventsOpen; }
    // Bytes the stream may hold without a line feed before it is dropped and reopened.
    void setStreamLineLimit(qsizetype bytes);
    // Bytes any other reply may bring; past it the reply is aborted and reports an error.
    static constexpr qsizetype kDefaultReplyLimit = qsizetype(256) * 1024 * 1024;
    void setReplySizeLimit(qsizetype bytes) { m_replyLimit = bytes; }

    void startUiPing();
    void stopUiPing();

signals:
    void workspaceReceived(zelkor::WorkspacePtr ws);
    void eventReceived(const zelkor::AgentEventDto &ev);
    // The answer to each keep-alive ping: whether the backend is still there.
    void pingAnswered();
    void pingFailed(QString error);

private:
    QUrl apiUrl(const QString &pathAndQuery) const;
    QNetworkReply *bounded(QNetworkReply *reply, qsizetype limit = -1) const;
    QNetworkReply *get(const QUrl &url);
    QNetworkReply *post(const QString &path, const QJsonObject &body);
    void postBulkJob(const QString &path, bool all, const QStringList &timelineIds, TextCallback cb);
    void sendPing();
    SnapshotWorker *worker();
    void onFetched(quint64 ticket, const WorkspacePtr &ws, const QString &error);
    void onStreamEvents(const QList<StreamEvent> &events);
    void onStreamEnded();

    QString m_baseUrl;
    QString m_windowToken;
    QNetworkAccessManager *m_net = nullptr;
    QTimer *m_pingTimer = nullptr;
    QThread *m_thread = nullptr;          // started with the first snapshot request
    SnapshotWorker *m_worker = nullptr;   // lives on m_thread
    bool m_eventsOpen = false;
    qsizetype m_streamLineLimit;
    qsizetype m_replyLimit = kDefaultReplyLimit;
    int m_snapshotStallMs = kDefaultSnapshotStallMs;
    SnapshotPace m_snapshotPace;
    quint64 m_nextTicket = 0;
    QHash<quint64, WorkspaceCallback> m_fetches;
    // Last, so that it is destroyed first: its destructor waits for the readers still running,
    // which post their results to this client.
    QThreadPool *m_readers = nullptr;
};

} // namespace zelkor
