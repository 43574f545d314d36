#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class QSslConfiguration;
class QTcpServer;

// A scripted HTTP/1.1 server for network tests (link zelkor_testsupport, include
// "support/scriptedserver.h"): a real QTcpServer on 127.0.0.1 with an
// ephemeral port. It records every request and answers from a route table or a handler.
//
//   ScriptedServer server;                                     // listening at once
//   server.route("GET", "/api/workspace", ScriptedReply::json(obj));
//   server.route("POST", "/api/save", ScriptedReply::raw(500, "disk full"));
//   server.route("GET", "/api/events", ScriptedReply::eventStream());
//   ... client requests server.baseUrl() + "/api/workspace" ...
//   QTRY_COMPARE(server.openStreamCount(), 1);
//   server.pushEvent("workspace", R"({"name":"w"})");
//   server.closeStreams();
//   QCOMPARE(server.requestsTo("/api/save").first().json()["x"], ...);
//
// Routes match the method and the decoded path (the query is not part of it). Unrouted
// requests go to the handler (setHandler), else get 404 with an empty body. Request bodies
// must come with Content-Length (chunked uploads are not read).
// Replies can be sent in chunks with pauses (chunkSize, chunkPauseMs); a reply with
// holdOpen stays open after its headers and body, and push*() writes to every such stream.
// Everything runs on the thread that owns the server; no threads of its own.
namespace zelkor::testsupport {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray method;
    QString path;       // percent-decoded, without the query
    QByteArray rawPath;  // as sent, without the query
    QByteArray query;   // as sent, without "?"
    HeaderList headers;  // as sent, in order
    QByteArray body;

    // First header of that name, compared case-insensitively; null when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Fully decoded value of a query item ("+" stays "+"); null when absent.
    QString queryValue(const QString &key) const;
    // The body as a JSON object; empty when it is not one.
    QJsonObject json() const;
};

struct ScriptedReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    HeaderList headers;       // extra headers
    qsizetype chunkSize = 0;  // > 0: the body goes out in pieces of this size
    int chunkPauseMs = 0;     // pause after each piece once it has left the socket
    bool holdOpen = false;    // keep the connection open for push*() (event stream)
    bool dropConnection = false;  // close the connection without answering
    bool silent = false;          // read the request and never answer (the connection stays)

    static ScriptedReply json(const QJsonObject &obj, int status = 200);
    static ScriptedReply raw(int status, const QByteArray &body,
                             const QByteArray &contentType = "application/json");
    static ScriptedReply eventStream();
    static ScriptedReply redirect(const QByteArray &location, int status = 302);
    static ScriptedReply drop();
    static ScriptedReply never();
};

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    explicit ScriptedServer(QObject *parent = nullptr);
    // Serves https with the given certificate and key instead.
    explicit ScriptedServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~ScriptedServer() override;

    bool isListening() const;
    quint16 port() const;
    QString baseUrl() const;  // "http://127.0.0.1:<port>" (https with TLS)

    void route(const QByteArray &method, const QString &path, const ScriptedReply &reply);
    void setHandler(Handler handler);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    int openStreamCount() const;
    // Writes to every open stream; chunkSize/pauseMs split it like a reply body.
    void pushRaw(const QByteArray &bytes, qsizetype chunkSize = 0, int pauseMs = 0);
    // unit written times times over, one copy at a time: a huge payload at the memory cost
    // of one unit.
    void pushRepeated(const QByteArray &unit, qsizetype times);
    // "event: <name>\ndata: <data>\n\n"
    void pushEvent(const QByteArray &name, const QByteArray &data);
    // Closes every open stream once what was pushed has been written.
    void closeStreams();
    // Closes every connection at once, streams or not.
    void dropAll();

signals:
    void requestReceived(const zelkor::testsupport::RecordedRequest &request);
    void streamOpened();
    void streamClosed();

private:
    friend class ScriptedConnection;
    void start();
    ScriptedReply answer(const RecordedRequest &request);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QMap<std::pair<QByteArray, QString>, ScriptedReply> m_routes;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QList<class ScriptedConnection *> m_connections;
};

} // namespace zelkor::testsupport
