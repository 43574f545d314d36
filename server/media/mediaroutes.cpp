/*
 * Builds the table of HTTP routes that puts requests through to the media service. The POST routes
 * start a job and answer at once with ok or the service's refusal, without waiting for the work.
 * The strip and waveform routes move their responder into a LateAnswer and reply when the service
 * calls back. The proxy route sends a file, whole or by byte range, through a FileWindow. Handlers
 * hold the service by QPointer and test it on each request, since it may be destroyed before they
 * are.
 */
#include "media/mediaroutes.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <memory>

namespace zelkor {

namespace {

using server::HttpResponder;

// Plain text for people, ended with a newline and marked no-store so that a passing refusal is not
// cached.
void writeText(HttpResponder& responder, int status, const QString& text)
{
    responder.write(status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
                    text.toUtf8() + '\n');
}

// A window [first, first + length) of a file, read like a whole file, so a range goes out
// in chunks without being held in memory.
class FileWindow : public QIODevice {
public:
    // Opens nothing yet; open() must succeed before the first read. The caller gives a window that
    // lies within the file.
    FileWindow(const QString& path, qint64 first, qint64 length) : m_file(path), m_first(first), m_length(length) {}

    bool open(OpenMode mode) override
    {
        // The file is placed at the start of the window before the device itself opens, so reading
        // begins at `first`. Unbuffered keeps QIODevice from adding a second read buffer on top of
        // QFile's.
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(m_first))
            return false;
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    // The length of the window, not of the file, so a reader sees the range as if it were the
    // whole content.
    qint64 size() const override { return m_length; }
    qint64 bytesAvailable() const override { return (m_length - m_done) + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_done >= m_length; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Never reads past the window. For bytes 100 to 199 the length is 100; once 64 are read, a
        // request for 4096 is cut to 36. Only bytes really read move m_done, and the file's own
        // position moves with it, so the window is read once from front to back.
        const qint64 n = m_file.read(data, std::min(maxSize, m_length - m_done));
        if (n > 0)
            m_done += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_first;
    qint64 m_length;
    qint64 m_done = 0;
};

// Keeps a responder for an answer that comes later.
struct LateAnswer {
    // Shared so that LateAnswer can be copied into callbacks while all copies refer to the same
    // responder.
    std::shared_ptr<HttpResponder> responder;

    explicit LateAnswer(HttpResponder&& r) : responder(std::make_shared<HttpResponder>(std::move(r))) {}
    // The client may have gone by the time the work is finished; send and text then drop the
    // answer.
    bool alive() const { return responder->isConnected(); }
    void send(const QByteArray& mime, const QByteArray& body) const
    {
        if (alive())
            responder->write(200, {{"Content-Type", mime}, {"Cache-Control", "no-store"}}, body);
    }
    void text(int status, const QString& t) const
    {
        if (alive())
            writeText(*responder, status, t);
    }
};

// Answers with the whole file, one byte range of it, or 416 when the range cannot be met.
void serveFile(const MediaRequest& request, HttpResponder&& responder, const QString& path)
{
    const qint64 size = QFile(path).size();
    const ByteRange range = parseRange(request.range, size);
    const QByteArray sizeText = QByteArray::number(size);
    if (!range.valid) {
        responder.write(416, {{"Content-Type", "text/plain"}, {"Content-Range", "bytes */" + sizeText}}, QByteArray());
        return;
    }
    // `last` is inclusive, so bytes 0 to 499 make 500. An empty file has no last byte and is
    // handled apart.
    const qint64 length = size == 0 ? 0 : range.last - range.first + 1;
    auto* device = new FileWindow(path, range.first, length);
    // Opened before any header is written, so a failure can still be answered with 500. Until it
    // is handed to the responder the device belongs to this function, hence the delete.
    if (!device->open(QIODevice::ReadOnly)) {
        delete device;
        writeText(responder, 500, QStringLiteral("无法读取代理文件"));
        return;
    }
    if (range.partial) {
        // Content-Range gives both ends inclusive and then the full size, for example "bytes
        // 100-199/1000".
        const QByteArray contentRange = "bytes " + QByteArray::number(range.first) + '-'
                                        + QByteArray::number(range.last) + '/' + sizeText;
        responder.write(206, {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Range", contentRange}},
                        device);
    } else {
        responder.write(200, {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}}, device);
    }
}

using JobStarter = std::function<Refusal(MediaService*, const QJsonObject&)>;

// Wraps a job starter as a POST route. The 200 answer means only that the service accepted the
// job; a job that fails later does not change it.
MediaRoute jobRoute(const QString& path, QPointer<MediaService> svc, JobStarter start)
{
    return {"POST", path, [svc, start](const MediaRequest& request, HttpResponder&& responder) {
                if (!svc)
                    return writeText(responder, 503, QStringLiteral("服务正在关闭"));
                const Refusal r = start(svc.data(), request.json);
                if (!r.accepted())
                    return writeText(responder, r.status, r.text);
                responder.write(200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                                QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}}).toJson(QJsonDocument::Compact));
            }};
}

QString assetIdOf(const MediaRequest& request)
{
    // Percent escapes are decoded in full, so %20 arrives as a space. A missing parameter gives an
    // empty string, which the callers turn away.
    return request.query.queryItemValue(QStringLiteral("assetId"), QUrl::FullyDecoded);
}

}  // namespace

QList<MediaRoute> mediaRoutes(MediaService* service)
{
    QPointer<MediaService> svc(service);
    QList<MediaRoute> routes;
    routes << jobRoute(QStringLiteral("/api/import/scan"), svc, [](MediaService* s, const QJsonObject& body) {
        // A missing or non-string `dir` becomes an empty string, and startImport decides what to
        // answer.
        return s->startImport(body.value(QLatin1String("dir")).toString());
    });
    routes << jobRoute(QStringLiteral("/api/proxy/build"), svc,
                       [](MediaService* s, const QJsonObject& body) { return s->startProxyBuild(body); });
    routes << jobRoute(QStringLiteral("/api/asr/index"), svc,
                       [](MediaService* s, const QJsonObject& body) { return s->startAsrIndex(body); });
    routes << jobRoute(QStringLiteral("/api/render"), svc,
                       [](MediaService* s, const QJsonObject& body) { return s->startRender(body); });

    routes << MediaRoute{"GET", QStringLiteral("/api/media/strip"),
                         [svc](const MediaRequest& request, HttpResponder&& responder) {
                             // Takes over the responder before any check, so the error answers go
                             // through the same object as the later result.
                             LateAnswer answer(std::move(responder));
                             StripParams params;
                             // The query is checked before the service, so a malformed request
                             // gets 400 even while the service is closing.
                             const QString error = parseStripQuery(request.query, &params);
                             if (!error.isEmpty())
                                 return answer.text(400, error);
                             if (!svc)
                                 return answer.text(503, QStringLiteral("服务正在关闭"));
                             // The callback carries its own copy of `answer`, which keeps the
                             // responder alive after this handler has returned. Only status 200
                             // sends the body as an image; any other status sends the error text.
                             svc->strip(params, [answer](int status, const QByteArray& body, const QString& err) {
                                 if (status == 200)
                                     answer.send("image/jpeg", body);
                                 else
                                     answer.text(status, err);
                             });
                         }};

    routes << MediaRoute{"GET", QStringLiteral("/api/media/waveform"),
                         [svc](const MediaRequest& request, HttpResponder&& responder) {
                             LateAnswer answer(std::move(responder));
                             const QString id = assetIdOf(request);
                             if (id.isEmpty())
                                 return answer.text(400, QStringLiteral("缺少 assetId"));
                             if (!svc)
                                 return answer.text(503, QStringLiteral("服务正在关闭"));
                             svc->waveform(id, [answer](int status, const QByteArray& body, const QString& err) {
                                 if (status == 200)
                                     answer.send("application/json", body);
                                 else
                                     answer.text(status, err);
                             });
                         }};

    routes << MediaRoute{"GET", QStringLiteral("/api/media/proxy"),
                         [svc](const MediaRequest& request, HttpResponder&& responder) {
                             const QString id = assetIdOf(request);
                             // This default stands when the id is missing or the service is gone;
                             // otherwise proxyFile can put its own reason in its place.
                             Refusal why{404, QStringLiteral("素材不存在")};
                             const QString path = svc && !id.isEmpty() ? svc->proxyFile(id, &why) : QString();
                             if (path.isEmpty())
                                 return writeText(responder, why.status, why.text);
                             // The responder is moved only here, because the refusal above still
                             // needs it.
                             serveFile(request, std::move(responder), path);
                         }};
    return routes;
}

}  // namespace zelkor
