#pragma once

#include "media/jobqueue.h"
#include "media/mediahost.h"
#include "media/mediarules.h"
#include "media/toolrunner.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <functional>

namespace zelkor {

// A refusal answered at once: an HTTP status and a short text. Status 0 = accepted.
struct Refusal {
    int status = 0;
    QString text;
    bool accepted() const { return status == 0; }
};

// Media work of the backend: probing, thumbnail strips, waveforms, edit proxies, speech
// indexing and rendering. Long work runs as jobs of one queue; everything is asynchronous.
class MediaService : public QObject {
    Q_OBJECT
public:
    using BytesReply = std::function<void(int status, const QByteArray& body, const QString& error)>;

    MediaService(MediaHost* host, const ToolPaths& tools, QObject* parent = nullptr);

    // Jobs do not survive a restart: states left "queued" or "running" become errors, and the
    // partial file of a render cut short goes.
    void recoverInterruptedJobs();
    // The backend is closing: a running render stops, its partial file goes, and it is recorded as
    // failed with the reason, in the conversation too. Called before the project is saved.
    void shutdown();

    Refusal startImport(const QString& dir);
    Refusal startProxyBuild(const QJsonObject& body);
    Refusal startAsrIndex(const QJsonObject& body);
    Refusal startRender(const QJsonObject& body);

    // `reply` runs once, later, with 200 and the JPEG or an error status and text.
    void strip(const StripParams& params, BytesReply reply);
    // `reply` runs once with 200 and {"peaks": [...]} or an error status and text.
    void waveform(const QString& assetId, BytesReply reply);
    // The ready proxy file of an asset; empty with a refusal otherwise.
    QString proxyFile(const QString& assetId, Refusal* why) const;

    QString cacheDir(const QString& kind) const;
    QString rendersDir() const;
    JobQueue* queue() const { return m_queue; }

private:
    struct Pending {
        QString cacheKey;
        QList<BytesReply> replies;
        std::function<void(std::function<void()>)> work;
    };

    QStringList targetAssets(const QJsonObject& body, Refusal* why) const;
    QStringList targetTimelines(const QJsonObject& body, Refusal* why) const;
    QString sourceStamp(const QJsonObject& media) const;
    QString proxyPathFor(const QString& assetId) const;
    void runInteractive(const QString& key, BytesReply reply, std::function<void(std::function<void()>)> work);
    void pumpInteractive();
    void finishInteractive(const QString& key, int status, const QByteArray& body, const QString& error);
    void noteCacheWrite(const QString& dir);

    void runImport(const QString& dir, JobQueue::Done done);
    void runProxy(const QStringList& assets, JobQueue::Done done);
    void runAsr(const QStringList& timelines, JobQueue::Done done);
    void runRender(const QString& renderId, const QString& timelineId, const QString& outPath, JobQueue::Done done);
    void updateRender(const QString& renderId, const QJsonObject& fields);
    void endRenders(const QString& runningReason, const QString& waitingReason);

    MediaHost* m_host;
    ToolPaths m_tools;
    JobQueue* m_queue;
    QHash<QString, Pending> m_interactive;  // by cache key; runs at most kInteractiveSlots at once
    QList<QString> m_interactiveOrder;
    int m_interactiveRunning = 0;
    QHash<QString, int> m_cacheWrites;
    QPointer<QObject> m_renderRun;
};

}  // namespace zelkor
