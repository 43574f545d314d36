/*
 * Sends requests to the backend and hands their outcomes to callbacks or signals on the client's
 * thread. Ordinary requests go through m_net, where bounded() caps the reply and a finished
 * handler reads it, schedules its deletion and calls back. Workspace fetches and the event stream
 * are posted to a SnapshotWorker on a second thread, and a ticket in m_fetches leads a fetched
 * snapshot back to its callback. Waveform replies arrive through m_net but are parsed on a
 * one-thread pool. The stream reopens itself after an end, and the destructor stops the pool and
 * the thread before the members go.
 */
#include "api/apiclient.h"

#include "api/eventstreamparser.h"
#include "api/peaksreader.h"
#include "api/snapshotworker.h"
#include "model/reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

namespace zelkor {

namespace {

const QString kWaveformError = QStringLiteral("波形获取失败");
// Fill in the status first: it is digits only, so the text inserted second may contain "%" signs
// and still come out unchanged.
const QString kHttpError = QStringLiteral("HTTP %1: %2");

QByteArray compact(const QJsonObject &body)
{
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Gives 0 when no HTTP answer arrived, because the attribute is then an invalid variant. Callers
// rely on 0 lying outside the 200 to 299 range.
int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Only ASCII letters, digits and "-._~" stay as they are, so "&", "+", "%" and "/" in an
// id survive any query decoder.
QString encodeAssetId(const QString &assetId)
{
    // Other characters become percent-encoded UTF-8 bytes, so the result is pure ASCII and
    // fromLatin1 loses nothing: "a&b" turns into "a%26b".
    return QString::fromLatin1(QUrl::toPercentEncoding(assetId));
}

// A body that is not a JSON object gives an empty list. Entries that are not objects are skipped,
// so the list can be shorter than the array received.
QList<OpResultDto> readResults(const QByteArray &body)
{
    QList<OpResultDto> out;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return out;
    const QJsonArray results = jsonArray(doc.object(), QLatin1StringView("results"));
    for (const QJsonValue &v : results) {
        if (v.isObject())
            out.append(readOpResult(v.toObject()));
    }
    return out;
}

} // namespace

ApiClient::ApiClient(const QString &address, QObject *parent)
    : QObject(parent),
      m_net(new QNetworkAccessManager(this)),
      m_streamLineLimit(EventStreamParser::kDefaultLineLimit)
{
    // One token serves the client's whole life. It goes out both in the stream's header and in the
    // ping body, and the two must match.
    m_windowToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_baseUrl = address.trimmed();
    // Paths are appended by plain concatenation and start with "/", so "host//" has to become
    // "host" to avoid a doubled slash.
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

ApiClient::~ApiClient()
{
    // Readers still running post to this client; none is left once this returns.
    if (m_readers) {
        // Readers still queued are dropped rather than waited for. A result already posted by a
        // finished reader is discarded along with this object's pending events.
        m_readers->clear();
        m_readers->waitForDone();
    }
    // The worker goes with its thread (its replies and their connections with it), and posts
    // nothing to this client once the thread has stopped.
    if (m_thread) {
        // quit() must come first: without it the thread's event loop would keep running and wait()
        // would never return.
        m_thread->quit();
        m_thread->wait();
    }
}

// Creates the thread and the worker on first use, so a client that neither fetches a workspace nor
// opens the stream starts no extra thread. Call it on the client's thread, as m_worker has no
// lock.
SnapshotWorker *ApiClient::worker()
{
    if (m_worker)
        return m_worker;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("snapshots"));
    // Created without a parent, because an object with a parent cannot be moved to another thread.
    // Its deletion hangs on the thread's finished signal instead.
    m_worker = new SnapshotWorker;
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // Sender and receiver live on different threads, so these connections are queued and the
    // handlers run on the client's thread.
    connect(m_worker, &SnapshotWorker::fetched, this, &ApiClient::onFetched);
    connect(m_worker, &SnapshotWorker::streamEvents, this, &ApiClient::onStreamEvents);
    connect(m_worker, &SnapshotWorker::streamEnded, this, &ApiClient::onStreamEnded);
    m_thread->start();
    return m_worker;
}

QNetworkRequest ApiClient::makeRequest(const QUrl &url) const
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    return req;
}

QUrl ApiClient::apiUrl(const QString &pathAndQuery) const
{
    // Expects a path starting with "/" whose query values are already encoded; tolerant parsing
    // keeps an encoded "%26" as it is.
    return QUrl(m_baseUrl + pathAndQuery, QUrl::TolerantMode);
}

// Puts a size limit on a reply. A negative limit, or one above m_replyLimit, falls back to
// m_replyLimit, read now, so changing it later does not affect replies under way. Handlers must
// leave the body unread until finished, since the check counts unread bytes. An abort also emits
// finished, with an error set, so the usual handler still runs.
QNetworkReply *ApiClient::bounded(QNetworkReply *reply, qsizetype limit) const
{
    // With a limit of 100 the buffer below takes 101 bytes: the extra one lets bytesAvailable()
    // exceed the limit. It also keeps a limit of 0 from becoming a buffer size of 0, which Qt
    // takes as unlimited.
    if (limit < 0 || limit > m_replyLimit)
        limit = m_replyLimit;
    // The network stops reading once the reply holds this much; a reply still growing
    // past the limit is aborted rather than left stalled.
    reply->setReadBufferSize(limit + 1);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, limit] {
        if (reply->bytesAvailable() > limit)
            reply->abort();
    });
    return reply;
}

QNetworkReply *ApiClient::get(const QUrl &url)
{
    return bounded(m_net->get(makeRequest(url)));
}

QNetworkReply *ApiClient::post(const QString &path, const QJsonObject &body)
{
    return bounded(m_net->post(makeRequest(apiUrl(path)), compact(body)));
}

void ApiClient::postJson(const QString &path, const QJsonObject &body, TextCallback cb, bool quiet)
{
    QNetworkReply *reply = post(path, body);
    // The client is the connection's context, so destroying it drops the handler and the callback
    // with it.
    connect(reply, &QNetworkReply::finished, this, [reply, cb = std::move(cb), quiet] {
        const bool failed = reply->error() != QNetworkReply::NoError;
        QString text;
        if (failed) {
            // An HTTP error reply can still carry a body, and that text is preferred as the
            // message over the generic status line.
            text = QString::fromUtf8(reply->readAll());
            // An empty text reads as success to every caller.
            if (text.isEmpty())
                text = kHttpError.arg(httpStatus(reply)).arg(reply->errorString());
        }
        reply->deleteLater();
        if (cb && !(quiet && failed))
            cb(text);
    });
}

void ApiClient::fetchWorkspace(WorkspaceCallback cb)
{
    // Just this number travels to the worker's thread and back; the callback stays in m_fetches on
    // the client's thread.
    const quint64 ticket = ++m_nextTicket;
    m_fetches.insert(ticket, std::move(cb));
    SnapshotWorker *w = worker();
    // The request and limits are copied into the call, so the worker's thread never reads the
    // client's members and later setter calls affect later fetches only.
    QMetaObject::invokeMethod(w, [w, ticket, req = makeRequest(apiUrl(QStringLiteral("/api/workspace"))),
                                  limit = m_replyLimit, stall = m_snapshotStallMs, pace = m_snapshotPace] {
        w->fetch(ticket, req, limit, stall, pace);
    });
}

void ApiClient::onFetched(quint64 ticket, const WorkspacePtr &ws, const QString &error)
{
    // The entry is removed before the call, so the callback may start another fetch. An unknown
    // ticket yields an empty function and is ignored.
    WorkspaceCallback cb = m_fetches.take(ticket);
    if (cb)
        cb(ws, error);
}

void ApiClient::postOps(const QList<Operation> &ops, OpsCallback cb)
{
    QJsonArray list;
    for (const Operation &op : ops)
        list.append(operationToJson(op));
    const QJsonObject body{{QStringLiteral("operations"), list},
                           {QStringLiteral("author"), QStringLiteral("human")}};
    QNetworkReply *reply = post(QStringLiteral("/api/ops"), body);
    connect(reply, &QNetworkReply::finished, this, [reply, cb = std::move(cb)] {
        const int status = httpStatus(reply);
        const QByteArray bytes = reply->readAll();
        QList<OpResultDto> results;
        QString error;
        // Status 409 with the body "busy" reports "HTTP 409: busy"; with no answer the text starts
        // with "HTTP 0: " followed by the network's own message.
        if (status >= 200 && status <= 299)
            results = readResults(bytes);
        else if (status == 0)  // no answer at all: the network says why
            error = kHttpError.arg(status).arg(reply->errorString());
        else
            error = kHttpError.arg(status).arg(QString::fromUtf8(bytes));
        reply->deleteLater();
        if (cb)
            cb(results, error);
    });
}

void ApiClient::postMessage(const QString &author, const QString &text, TextCallback cb)
{
    postJson(QStringLiteral("/api/messages"),
             {{QStringLiteral("author"), author}, {QStringLiteral("text"), text}}, std::move(cb));
}

void ApiClient::postPlayhead(const QString &timelineId, double sec)
{
    QNetworkReply *reply = post(QStringLiteral("/api/playhead"),
                                {{QStringLiteral("timelineId"), timelineId},
                                 {QStringLiteral("sec"), sec}});
    // Nobody waits for the outcome, but the reply must still be released, or one would pile up
    // under m_net for every playhead move.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void ApiClient::postSave(TextCallback cb)
{
    postJson(QStringLiteral("/api/save"), QJsonObject(), std::move(cb));
}

void ApiClient::postImportScan(const QString &dir, TextCallback cb)
{
    postJson(QStringLiteral("/api/import/scan"), {{QStringLiteral("dir"), dir}}, std::move(cb));
}

// Shared by the two bulk endpoints. A non-empty list wins even when all is true; an empty list
// with all false still sends "all": false.
void ApiClient::postBulkJob(const QString &path, bool all, const QStringList &timelineIds, TextCallback cb)
{
    QJsonObject body;
    if (!timelineIds.isEmpty())
        body.insert(QStringLiteral("timelineIds"), QJsonArray::fromStringList(timelineIds));
    else
        body.insert(QStringLiteral("all"), all);
    postJson(path, body, std::move(cb));
}

void ApiClient::postAsrIndex(bool all, const QStringList &timelineIds, TextCallback cb)
{
    postBulkJob(QStringLiteral("/api/asr/index"), all, timelineIds, std::move(cb));
}

void ApiClient::postProxyBuild(bool all, const QStringList &timelineIds, TextCallback cb)
{
    postBulkJob(QStringLiteral("/api/proxy/build"), all, timelineIds, std::move(cb));
}

void ApiClient::postRender(const QString &timelineId, const QString &out, TextCallback cb)
{
    // An empty out is left out of the body altogether, so the backend can tell "not given" from a
    // value.
    QJsonObject body{{QStringLiteral("timelineId"), timelineId}};
    if (!out.isEmpty())
        body.insert(QStringLiteral("out"), out);
    postJson(QStringLiteral("/api/render"), body, std::move(cb));
}

void ApiClient::postTask(const QString &action, const QString &name, const QString &id,
                         const QString &description, TextCallback cb)
{
    QJsonObject body{{QStringLiteral("action"), action}};
    if (!name.isEmpty())
        body.insert(QStringLiteral("name"), name);
    if (!id.isEmpty())
        body.insert(QStringLiteral("id"), id);
    if (!description.isEmpty())
        body.insert(QStringLiteral("description"), description);
    postJson(QStringLiteral("/api/tasks"), body, std::move(cb));
}

void ApiClient::postClientLog(const QString &level, const QString &message)
{
    // With an empty callback and quiet set, the outcome is dropped, so a log entry that fails to
    // arrive does not give rise to another report.
    postJson(QStringLiteral("/api/clientlog"),
             {{QStringLiteral("level"), level}, {QStringLiteral("message"), message}}, {}, true);
}

void ApiClient::fetchWaveform(const QString &assetId, WaveformCallback cb, qsizetype maxPairs)
{
    const QUrl url = apiUrl(QStringLiteral("/api/media/waveform?assetId=") + encodeAssetId(assetId));
    // The lower bound matters: a negative count would give bounded() a negative limit, which means
    // the general reply limit. The upper bound keeps the product below from overflowing.
    maxPairs = std::clamp<qsizetype>(maxPairs, 0, kMaxWaveformPairs);
    // The 64 KiB on top leaves room for the text around the peaks. 1000 pairs allow 48000 + 65536
    // = 113536 bytes, and the largest count about 48 MiB.
    QNetworkReply *reply = bounded(m_net->get(makeRequest(url)), maxPairs * kMaxBytesPerPeak + (64 << 10));
    connect(reply, &QNetworkReply::finished, this, [this, reply, cb = std::move(cb), maxPairs] {
        const bool failed = reply->error() != QNetworkReply::NoError;
        const QByteArray body = failed ? QByteArray() : reply->readAll();
        reply->deleteLater();
        if (failed) {
            if (cb)
                cb({}, kWaveformError);
            return;
        }
        // The pool is created with the first successful reply. Its single thread reads waveforms
        // one after another, in the order their replies finished.
        if (!m_readers) {
            m_readers = new QThreadPool(this);
            m_readers->setMaxThreadCount(1);
        }
        // Read off the GUI thread: even a bounded reply is megabytes of text.
        m_readers->start([this, body, cb, maxPairs] {
            // Runs on the pool's thread with copies of what it needs; the client's pointer serves
            // only to post the result back, and the destructor waits for this to end.
            PeaksRead read = readPeaks(body, maxPairs);
            QMetaObject::invokeMethod(this, [cb, read = std::move(read)]() mutable {
                if (cb)
                    cb(std::move(read.peaks), read.error.isEmpty() ? QString() : kWaveformError);
            }, Qt::QueuedConnection);
        });
    });
}

void ApiClient::fetchBytes(const QString &url, BytesCallback cb, qsizetype maxBytes)
{
    QNetworkReply *reply = bounded(m_net->get(makeRequest(QUrl(url, QUrl::TolerantMode))), maxBytes);
    connect(reply, &QNetworkReply::finished, this, [reply, cb = std::move(cb)] {
        QByteArray bytes;
        QString error;
        // Qt also sets an error for statuses such as 404, so an error page is not handed on as
        // data, nor are the bytes of a broken transfer.
        if (reply->error() != QNetworkReply::NoError)
            error = reply->errorString();
        else
            bytes = reply->readAll();
        reply->deleteLater();
        if (cb)
            cb(bytes, error);
    });
}

// Fixed notation avoids exponents and always uses a decimal point: a start of 12.5 becomes
// "12.500" and an interval of 0.04 becomes "0.040000".
QString ApiClient::stripUrl(const QString &assetId, double start, double interval, int count, int w, int h) const
{
    // One multi-argument arg(): an encoded id holds "%" digits that a chained arg() would replace.
    return QStringLiteral("%1/api/media/strip?assetId=%2&start=%3&interval=%4&count=%5&w=%6&h=%7")
            .arg(m_baseUrl, encodeAssetId(assetId), QString::number(start, 'f', 3),
                 QString::number(interval, 'f', 6), QString::number(count), QString::number(w),
                 QString::number(h));
}

QString ApiClient::proxyUrl(const QString &assetId) const
{
    return QStringLiteral("%1/api/media/proxy?assetId=%2").arg(m_baseUrl, encodeAssetId(assetId));
}

void ApiClient::resolveRedirects(const QString &url, UrlCallback cb)
{
    QNetworkRequest req(QUrl(url, QUrl::TolerantMode));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    // A server that honours the range answers 206, one that ignores it 200; both fall in the
    // success range tested below.
    req.setRawHeader("Range", "bytes=0-0");
    QNetworkReply *reply = bounded(m_net->get(req));
    // Both handlers hold their own copy of answer, so the flag is shared through a pointer to let
    // the first one to answer silence the other.
    auto answered = std::make_shared<bool>(false);
    const auto answer = [reply, answered, cb](const QUrl &to, const QString &error) {
        if (*answered)
            return;
        *answered = true;
        if (cb)
            cb(to, error);
    };
    // The head of the last answer is all it takes; the body is not waited for.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, answer] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300) {
            // The answer must precede abort(): aborting emits finished with an error, which would
            // otherwise be reported in place of the address found.
            answer(reply->url(), QString());
            reply->abort();
        }
    });
    // Answers when the head did not settle it, as on a refused redirect or a failed connection.
    // After an abort it merely releases the reply.
    connect(reply, &QNetworkReply::finished, this, [reply, answer] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError)
            answer(QUrl(), status > 0 ? QStringLiteral("HTTP %1: %2").arg(status).arg(reply->errorString())
                                      : reply->errorString());
        else if (status >= 200 && status < 300)
            answer(reply->url(), QString());
        else
            answer(QUrl(), QStringLiteral("HTTP %1").arg(status));
        reply->deleteLater();
    });
}

void ApiClient::openEvents()
{
    if (m_eventsOpen)
        return;
    // Set when the stream is requested, not when it connects, so repeated calls while it is
    // connecting open no second one. onStreamEnded() clears it.
    m_eventsOpen = true;
    QNetworkRequest req(apiUrl(QStringLiteral("/api/events")));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    req.setRawHeader("Accept", "text/event-stream");
    req.setRawHeader("X-Zelkor-Window", m_windowToken.toLatin1());
    SnapshotWorker *w = worker();
    QMetaObject::invokeMethod(w, [w, req, limit = m_streamLineLimit] { w->openStream(req, limit); });
}

void ApiClient::setStreamLineLimit(qsizetype bytes)
{
    // Kept for streams opened later and also passed to a worker that already exists; a missing
    // worker is not created just for this.
    m_streamLineLimit = bytes;
    if (SnapshotWorker *w = m_worker)
        QMetaObject::invokeMethod(w, [w, bytes] { w->setLineLimit(bytes); });
}

void ApiClient::onStreamEvents(const QList<StreamEvent> &events)
{
    // A receiver may destroy the client; stop at once when it does.
    const QPointer<ApiClient> self(this);
    for (const StreamEvent &ev : events) {
        if (ev.kind == StreamEvent::Kind::Workspace)
            emit workspaceReceived(ev.workspace);
        else
            emit eventReceived(ev.agent);
        if (!self)
            return;
    }
}

void ApiClient::onStreamEnded()
{
    // Cleared before the delay, because openEvents() returns at once while it is set. If someone
    // reopens the stream during the delay, the timer's own call finds the flag set and does
    // nothing.
    m_eventsOpen = false;
    QTimer::singleShot(kReconnectDelayMs, this, &ApiClient::openEvents);
}

void ApiClient::startUiPing()
{
    if (m_pingTimer)
        return;
    m_pingTimer = new QTimer(this);
    // The timer first fires after a full interval, so one ping is queued now. Queuing it lets the
    // caller finish connecting to the signals first.
    QMetaObject::invokeMethod(this, &ApiClient::sendPing, Qt::QueuedConnection);
    connect(m_pingTimer, &QTimer::timeout, this, &ApiClient::sendPing);
    m_pingTimer->start(kPingIntervalMs);
}

void ApiClient::stopUiPing()
{
    if (!m_pingTimer)
        return;
    m_pingTimer->stop();
    m_pingTimer->deleteLater();
    // The null pointer lets startUiPing() start again. A ping already sent still reports its
    // outcome.
    m_pingTimer = nullptr;
}

void ApiClient::sendPing()
{
    // The token names this window's event stream, for which the backend keeps a slot.
    const QJsonObject body{{QStringLiteral("window"), m_windowToken}};
    QNetworkReply *reply = bounded(m_net->post(makeRequest(apiUrl(QStringLiteral("/api/ui/ping"))), compact(body)));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Deletion waits for the event loop, so the status and error can still be read below, and
        // the reply is released even if a receiver destroys the client.
        reply->deleteLater();
        const int status = httpStatus(reply);
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299)
            emit pingAnswered();
        else
            emit pingFailed(kHttpError.arg(status).arg(reply->errorString()));
    });
}

} // namespace zelkor
