#include "media/mediaroutes.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

namespace zelkor {

namespace {

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponder::StatusCode;

QByteArray header(const QHttpServerRequest& request, const QByteArray& name)
{
    for (const auto& h : request.headers())
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QHttpServerResponse textResponse(int status, const QString& text)
{
    return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8(), Status(status));
}

QHttpServerResponse accepted()
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("ok"), true}}, Status::Ok);
}

// A window [first, first + length) of a file, readable like a whole file.
class FileWindow : public QIODevice {
public:
    FileWindow(const QString& path, qint64 first, qint64 length) : m_file(path), m_first(first), m_length(length) {}

    bool open(OpenMode mode) override
    {
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(m_first))
            return false;
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    qint64 bytesAvailable() const override { return (m_length - m_done) + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_done >= m_length; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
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

// Answers a responder later; drops the answer quietly when the client has gone.
struct LateAnswer {
    std::shared_ptr<QHttpServerResponder> responder;
    QPointer<QTcpSocket> socket;

    explicit LateAnswer(QHttpServerResponder&& r)
        : responder(std::make_shared<QHttpServerResponder>(std::move(r))), socket(responder->socket())
    {
    }
    bool alive() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }
    void send(int status, const QByteArray& mime, const QByteArray& body) const
    {
        if (alive())
            responder->write(body, mime, Status(status));
    }
    void text(int status, const QString& t) const { send(status, "text/plain; charset=utf-8", t.toUtf8()); }
};

bool readJsonBody(const QHttpServerRequest& request, QJsonObject* body, QString* error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &pe);
    if (!doc.isObject()) {
        *error = QStringLiteral("请求体必须是 JSON 对象");
        return false;
    }
    *body = doc.object();
    return true;
}

using JobStarter = std::function<Refusal(const QJsonObject&)>;

void addJobRoute(QHttpServer* server, const QString& path, RequestCheck check, JobStarter start)
{
    server->route(path, Method::Post, [check, start](const QHttpServerRequest& request) {
        const Refusal r = check(request, true);
        if (!r.accepted())
            return textResponse(r.status, r.text);
        QJsonObject body;
        QString error;
        if (!readJsonBody(request, &body, &error))
            return textResponse(400, error);
        const Refusal started = start(body);
        return started.accepted() ? accepted() : textResponse(started.status, started.text);
    });
}

void serveFile(const QHttpServerRequest& request, QHttpServerResponder&& responder, const QString& path)
{
    QFile probe(path);
    const qint64 size = probe.size();
    const ByteRange range = parseRange(header(request, "Range"), size);
    const QByteArray sizeText = QByteArray::number(size);
    if (!range.valid) {
        responder.write(QByteArray(),
                        {{"Content-Type", "text/plain"}, {"Content-Range", "bytes */" + sizeText}},
                        Status::RequestRangeNotSatisfiable);
        return;
    }
    const qint64 length = size == 0 ? 0 : range.last - range.first + 1;
    auto* device = new FileWindow(path, range.first, length);
    if (!device->open(QIODevice::ReadOnly)) {
        delete device;
        responder.write(QStringLiteral("无法读取代理文件").toUtf8(), "text/plain; charset=utf-8",
                        Status::InternalServerError);
        return;
    }
    if (range.partial) {
        const QByteArray contentRange = "bytes " + QByteArray::number(range.first) + '-'
                                        + QByteArray::number(range.last) + '/' + sizeText;
        responder.write(device,
                        {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Range", contentRange}},
                        Status::PartialContent);
    } else {
        responder.write(device, {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}}, Status::Ok);
    }
}

}  // namespace

Refusal checkLocalRequest(const QHttpServerRequest& request, bool isPost)
{
    const QByteArray host = header(request, "Host").trimmed().toLower();
    if (!host.isEmpty()) {
        QByteArray name = host;
        if (name.startsWith('[')) {
            name = name.mid(1, name.indexOf(']') - 1);
        } else if (name.count(':') == 1) {
            name = name.left(name.indexOf(':'));
        }
        static const QList<QByteArray> loopback = {"127.0.0.1", "localhost", "::1"};
        if (!loopback.contains(name))
            return Refusal{403, QStringLiteral("只接受本机地址的请求")};
    }
    if (isPost && !header(request, "Content-Type").trimmed().toLower().startsWith("application/json"))
        return Refusal{415, QStringLiteral("请求体必须是 application/json")};
    return {};
}

void registerMediaRoutes(QHttpServer* server, MediaService* service, RequestCheck check)
{
    QPointer<MediaService> svc(service);
    auto gone = [] { return Refusal{503, QStringLiteral("服务正在关闭")}; };

    addJobRoute(server, QStringLiteral("/api/import/scan"), check, [svc, gone](const QJsonObject& body) {
        return svc ? svc->startImport(body.value(QLatin1String("dir")).toString()) : gone();
    });
    addJobRoute(server, QStringLiteral("/api/proxy/build"), check, [svc, gone](const QJsonObject& body) {
        return svc ? svc->startProxyBuild(body) : gone();
    });
    addJobRoute(server, QStringLiteral("/api/asr/index"), check, [svc, gone](const QJsonObject& body) {
        return svc ? svc->startAsrIndex(body) : gone();
    });
    addJobRoute(server, QStringLiteral("/api/render"), check, [svc, gone](const QJsonObject& body) {
        return svc ? svc->startRender(body) : gone();
    });

    server->route(QStringLiteral("/api/media/strip"), Method::Get,
                  [svc, check](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                      LateAnswer answer(std::move(responder));
                      const Refusal r = check(request, false);
                      if (!r.accepted())
                          return answer.text(r.status, r.text);
                      StripParams params;
                      const QString error = parseStripQuery(request.query(), &params);
                      if (!error.isEmpty())
                          return answer.text(400, error);
                      if (!svc)
                          return answer.text(503, QStringLiteral("服务正在关闭"));
                      svc->strip(params, [answer](int status, const QByteArray& body, const QString& err) {
                          if (status == 200)
                              answer.send(200, "image/jpeg", body);
                          else
                              answer.text(status, err);
                      });
                  });

    server->route(QStringLiteral("/api/media/waveform"), Method::Get,
                  [svc, check](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                      LateAnswer answer(std::move(responder));
                      const Refusal r = check(request, false);
                      if (!r.accepted())
                          return answer.text(r.status, r.text);
                      const QString id = request.query().queryItemValue(QStringLiteral("assetId"), QUrl::FullyDecoded);
                      if (id.isEmpty())
                          return answer.text(400, QStringLiteral("缺少 assetId"));
                      if (!svc)
                          return answer.text(503, QStringLiteral("服务正在关闭"));
                      svc->waveform(id, [answer](int status, const QByteArray& body, const QString& err) {
                          if (status == 200)
                              answer.send(200, "application/json", body);
                          else
                              answer.text(status, err);
                      });
                  });

    server->route(QStringLiteral("/api/media/proxy"), Method::Get,
                  [svc, check](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                      const Refusal r = check(request, false);
                      if (!r.accepted())
                          return responder.write(r.text.toUtf8(), "text/plain; charset=utf-8", Status(r.status));
                      const QString id = request.query().queryItemValue(QStringLiteral("assetId"), QUrl::FullyDecoded);
                      Refusal why{404, QStringLiteral("素材不存在")};
                      const QString path = svc && !id.isEmpty() ? svc->proxyFile(id, &why) : QString();
                      if (path.isEmpty())
                          return responder.write(why.text.toUtf8(), "text/plain; charset=utf-8", Status(why.status));
                      serveFile(request, std::move(responder), path);
                  });
}

}  // namespace zelkor
