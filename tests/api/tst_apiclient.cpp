/*
 * Tests ApiClient over real local connections: a ScriptedServer plays the backend, records what
 * arrives and sends prepared replies, some cut into slow pieces. The usual path is to script a
 * route, build a client on the server's address, make a call whose callback fills a Result, and
 * let a QTRY macro run the event loop until the callback or the request has come in. Requests are
 * checked by their exact path, headers and bytes, replies by the value and error text handed to
 * the callback. The server is declared before the client in each test, so it outlives it.
 */
#include "api/apiclient.h"
#include "api/snapshotworker.h"
#include "support/scriptedserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace zelkor;
using namespace zelkor::testsupport;

// The snapshot timing tests keep whole scripted replies as table cells, and Qt Test stores and
// fetches cells through the meta-type system.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

using ClientCall = std::function<void(ApiClient &)>;

// QJsonObject keeps its keys sorted, so the order in which a table row lists them does not matter
// and the result can be compared byte for byte with what was sent.
QByteArray compact(const QJsonObject &obj)
{
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

// An address on which nothing listens: a port that was just free.
QString deadAddress()
{
    // Port 0 lets the system pick a free port. The number has to be read before close(), because a
    // server that is not listening reports port 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Error texts that end in a transport's own wording are matched by their fixed start.
bool errorMatches(const QString &got, const QString &expectedStart)
{
    // An empty expectation needs its own case: every string starts with the empty one, so
    // startsWith alone would let any error pass where none is allowed.
    return expectedStart.isEmpty() ? got.isEmpty() : got.startsWith(expectedStart);
}

// What a callback delivered. The value is optional so that a callback that never ran can be told
// from one that ran with an empty result; tests wait on called() before they read either field.
template <typename T>
struct Result {
    std::optional<T> value;
    QString error;
    bool called() const { return value.has_value(); }
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestApiClient : public QObject {
    Q_OBJECT
private slots:
    void requestBodies_data();
    void requestBodies();
    void addressIsNormalised_data();
    void addressIsNormalised();
    void getsCarryCommonSettings();
    void redirectsAreFollowed();
    void httpsNeverRedirectsToHttp();
    void redirectsToAnotherPortAreRefused_data();
    void redirectsToAnotherPortAreRefused();
    void assetIdsRoundTrip_data();
    void assetIdsRoundTrip();
    void stripUrlFormats_data();
    void stripUrlFormats();
    void postOpsReplies_data();
    void postOpsReplies();
    void postOpsBackendDown();
    void fetchWorkspaceReplies_data();
    void fetchWorkspaceReplies();
    void fetchWorkspaceBackendDown();
    void snapshotReadFailsAfterSilence_data();
    void snapshotReadFailsAfterSilence();
    void snapshotReadHasAnOverallBound_data();
    void snapshotReadHasAnOverallBound();
    void snapshotPaceRule_data();
    void snapshotPaceRule();
    void postJsonFailuresAreNeverEmpty_data();
    void postJsonFailuresAreNeverEmpty();
    void quietPostJsonReportsOnlySuccess();
    void waveformPeaks_data();
    void waveformPeaks();
    void fetchBytesInChunks();
    void oversizedRepliesAreCut();
    void snapshotsBeyondTheReadBuffer_data();
    void snapshotsBeyondTheReadBuffer();
    void destroyedClientNeverCallsBack();
};

void TestApiClient::requestBodies_data()
{
    QTest::addColumn<ClientCall>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");

    // The callback is left empty because these rows look only at the request. The lambdas that
    // need it capture by value: they run in requestBodies(), after this function and its locals
    // are gone.
    const TextCallback none;
    QTest::addRow("message") << ClientCall([=](ApiClient &c) { c.postMessage("human", "剪短一点", none); })
                             << "/api/messages" << QJsonObject{{"author", "human"}, {"text", "剪短一点"}};
    QTest::addRow("playhead seconds as a number")
            << ClientCall([](ApiClient &c) { c.postPlayhead("tl1", 12.25); })
            << "/api/playhead" << QJsonObject{{"timelineId", "tl1"}, {"sec", 12.25}};
    QTest::addRow("save is an empty object") << ClientCall([=](ApiClient &c) { c.postSave(none); })
                                             << "/api/save" << QJsonObject{};
    QTest::addRow("import scan") << ClientCall([=](ApiClient &c) { c.postImportScan("D:/媒体 库", none); })
                                 << "/api/import/scan" << QJsonObject{{"dir", "D:/媒体 库"}};
    // The index and build calls choose between two bodies. An empty id list sends the all flag as
    // given, true or false; a list with ids sends timelineIds alone and drops the flag, even when
    // it was true.
    QTest::addRow("asr empty list sends all true")
            << ClientCall([=](ApiClient &c) { c.postAsrIndex(true, {}, none); })
            << "/api/asr/index" << QJsonObject{{"all", true}};
    QTest::addRow("asr empty list sends all false")
            << ClientCall([=](ApiClient &c) { c.postAsrIndex(false, {}, none); })
            << "/api/asr/index" << QJsonObject{{"all", false}};
    QTest::addRow("asr list wins over all")
            << ClientCall([=](ApiClient &c) { c.postAsrIndex(true, {"a", "b"}, none); })
            << "/api/asr/index" << QJsonObject{{"timelineIds", QJsonArray{"a", "b"}}};
    QTest::addRow("proxy empty list sends all")
            << ClientCall([=](ApiClient &c) { c.postProxyBuild(true, {}, none); })
            << "/api/proxy/build" << QJsonObject{{"all", true}};
    QTest::addRow("proxy list wins over all")
            << ClientCall([=](ApiClient &c) { c.postProxyBuild(false, {"t"}, none); })
            << "/api/proxy/build" << QJsonObject{{"timelineIds", QJsonArray{"t"}}};
    QTest::addRow("render with out") << ClientCall([=](ApiClient &c) { c.postRender("tl", "o.mp4", none); })
                                     << "/api/render" << QJsonObject{{"timelineId", "tl"}, {"out", "o.mp4"}};
    // An empty output name means the key is missing from the body, not present with an empty text.
    // The task rows below follow the same rule for name, id and description.
    QTest::addRow("render without out") << ClientCall([=](ApiClient &c) { c.postRender("tl", "", none); })
                                        << "/api/render" << QJsonObject{{"timelineId", "tl"}};
    QTest::addRow("task create")
            << ClientCall([=](ApiClient &c) { c.postTask("create", "片头", "", "做个片头", none); })
            << "/api/tasks" << QJsonObject{{"action", "create"}, {"name", "片头"}, {"description", "做个片头"}};
    QTest::addRow("task switch") << ClientCall([=](ApiClient &c) { c.postTask("switch", "", "t7", "", none); })
                                 << "/api/tasks" << QJsonObject{{"action", "switch"}, {"id", "t7"}};
    QTest::addRow("task purge") << ClientCall([=](ApiClient &c) { c.postTask("purge", "", "t7", "", none); })
                                << "/api/tasks" << QJsonObject{{"action", "purge"}, {"id", "t7"}};
    QTest::addRow("client log") << ClientCall([](ApiClient &c) { c.postClientLog("ERROR", "播放失败"); })
                                << "/api/clientlog" << QJsonObject{{"level", "ERROR"}, {"message", "播放失败"}};

    // Two different operations show that the list order survives. Their ids are set by hand and
    // both sides go through operationToJson, so the row tests the envelope around the operations
    // and not how a single one is written.
    Operation move;
    move.id = "op1";
    move.type = "clip.move";
    move.clipId = "c1";
    move.start = 2.5;
    Operation split;
    split.id = "op2";
    split.type = "clip.split";
    QTest::addRow("ops in list order, author human")
            << ClientCall([=](ApiClient &c) { c.postOps({move, split}, {}); }) << "/api/ops"
            << QJsonObject{{"operations", QJsonArray{operationToJson(move), operationToJson(split)}},
                           {"author", "human"}};
}

void TestApiClient::requestBodies()
{
    QFETCH(ClientCall, call);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);

    ScriptedServer server;
    ApiClient client(server.baseUrl());
    // The server has no route for these paths, which is fine: the test ends with the recorded
    // request and never looks at the reply. The call only starts the request, so the count is
    // awaited, not read at once.
    call(client);
    QTRY_COMPARE(server.requests().size(), 1);
    const RecordedRequest req = server.requests().first();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.path, path);
    QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
    // Compact text with exactly these keys: optional keys left out, never sent empty.
    QCOMPARE(req.body, compact(body));
}

void TestApiClient::addressIsNormalised_data()
{
    // The %1 marks where the server's address goes; its port is known only once the test has
    // started the server.
    QTest::addColumn<QString>("decoration");
    QTest::addRow("clean") << "%1";
    QTest::addRow("one trailing slash") << "%1/";
    QTest::addRow("several trailing slashes") << "%1///";
    QTest::addRow("blanks around") << "  \t%1/ \n";
}

void TestApiClient::addressIsNormalised()
{
    QFETCH(QString, decoration);
    ScriptedServer server;
    ApiClient client(decoration.arg(server.baseUrl()));
    // The stored address must equal the plain one, because paths that begin with a slash are
    // appended to it. A slash left at the end would turn the save path into //api/save and the
    // exact path counts below would miss it.
    QCOMPARE(client.baseUrl(), server.baseUrl());
    client.postSave({});
    client.fetchWorkspace({});
    QTRY_COMPARE(server.requests().size(), 2);
    QCOMPARE(server.requestsTo("/api/save").size(), 1);
    QCOMPARE(server.requestsTo("/api/workspace").size(), 1);
    QCOMPARE(client.proxyUrl("a"), server.baseUrl() + "/api/media/proxy?assetId=a");
}

void TestApiClient::getsCarryCommonSettings()
{
    ScriptedServer server;
    // The event stream gets its own scripted reply. The other requests have no route, since only
    // their headers are of interest.
    server.route("GET", "/api/events", ScriptedReply::eventStream());
    ApiClient client(server.baseUrl());
    client.fetchWorkspace({});
    client.fetchWaveform("a", {});
    client.fetchBytes(client.stripUrl("a", 0, 1, 1, 8, 8), {});
    client.openEvents();
    QTRY_COMPARE(server.requests().size(), 4);
    for (const RecordedRequest &req : server.requests()) {
        QCOMPARE(req.method, QByteArray("GET"));
        // The event stream asks for its own media type and carries no Content-Type. The other GETs
        // carry the JSON Content-Type although they have no body.
        if (req.path == "/api/events") {
            QCOMPARE(req.header("Accept"), QByteArray("text/event-stream"));
            QVERIFY(!req.hasHeader("Content-Type"));
        } else {
            QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
        }
    }
    // The redirect policy stays inside Qt and cannot be seen by the server, so it is read from a
    // request object. Nothing has to answer at this address. The redirect tests that follow check
    // what the policy does.
    QCOMPARE(client.makeRequest(QUrl("http://x")).attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::SameOriginRedirectPolicy));
}

void TestApiClient::redirectsAreFollowed()
{
    // Both redirects stay on one server, so the same-origin policy lets them through. The GET ends
    // in a success and the POST in a failure, which shows that the callback gets the outcome of
    // the last reply, not of the redirect.
    ScriptedServer server;
    server.route("GET", "/old", ScriptedReply::redirect("/api/media/strip?assetId=x"));
    server.route("GET", "/api/media/strip", ScriptedReply::raw(200, "JPEG", "image/jpeg"));
    server.route("POST", "/api/save", ScriptedReply::redirect("/api/save2", 307));
    server.route("POST", "/api/save2", ScriptedReply::raw(500, "moved and failed"));
    ApiClient client(server.baseUrl());
    Result<QByteArray> bytes;
    client.fetchBytes(server.baseUrl() + "/old", [&](const QByteArray &b, const QString &e) {
        bytes.value = b;
        bytes.error = e;
    });
    Result<bool> save;
    client.postSave([&](const QString &e) {
        save.value = true;
        save.error = e;
    });
    QTRY_VERIFY(bytes.called() && save.called());
    QCOMPARE(*bytes.value, QByteArray("JPEG"));
    QCOMPARE(bytes.error, QString());
    QCOMPARE(save.error, QString("moved and failed"));
    // Status 307 keeps the method and the body, so the second address must receive the POST with
    // the same empty object.
    QCOMPARE(server.requestsTo("/api/save2").first().body, QByteArray("{}"));
}

void TestApiClient::httpsNeverRedirectsToHttp()
{
    // The key and certificate are made afresh in a temporary directory that removes itself, so no
    // key has to be stored with the tests.
    QTemporaryDir dir;
    const QString key = dir.filePath("key.pem");
    const QString cert = dir.filePath("cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-keyout", key, "-out", cert});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without openssl skips this test and does not fail it.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        QSKIP("openssl could not make a test certificate");
    QFile keyFile(key);
    QFile certFile(cert);
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    tls.setLocalCertificate(QSslCertificate(&certFile));

    ScriptedServer plain;
    ScriptedServer secure(tls);
    // One redirect leads from TLS to the plain server, the other stays on the TLS server. The
    // second is the control: if it succeeds, the handshake worked, and the failure of the first
    // comes from the redirect.
    secure.route("GET", "/down", ScriptedReply::redirect((plain.baseUrl() + "/target").toLatin1()));
    secure.route("GET", "/across", ScriptedReply::redirect("/target"));
    secure.route("GET", "/target", ScriptedReply::raw(200, "secure", "text/plain"));
    plain.route("GET", "/target", ScriptedReply::raw(200, "plain", "text/plain"));

    ApiClient client(secure.baseUrl());
    // The certificate is our own; everything else about the connection is real.
    connect(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
    Result<QByteArray> down;
    client.fetchBytes(secure.baseUrl() + "/down", [&](const QByteArray &b, const QString &e) {
        down.value = b;
        down.error = e;
    });
    Result<QByteArray> across;
    client.fetchBytes(secure.baseUrl() + "/across", [&](const QByteArray &b, const QString &e) {
        across.value = b;
        across.error = e;
    });
    QTRY_VERIFY(down.called() && across.called());
    QCOMPARE(*across.value, QByteArray("secure"));
    QVERIFY(down.value->isEmpty());
    QVERIFY(!down.error.isEmpty());
    // An error alone would not be enough. The plain server must not have been contacted at all, as
    // the request itself would already have left the encrypted connection.
    QVERIFY(plain.requests().isEmpty());
}

void TestApiClient::redirectsToAnotherPortAreRefused_data()
{
    // Each call reports its outcome as (done, error) through the callback it is handed.
    using Report = std::function<void(QString)>;
    using Call = std::function<void(ApiClient &, const QString &base, Report)>;
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("path");
    // A snapshot that arrives is reported as an empty error, so following the redirect would make
    // this row fail in the test's check for a non-empty one.
    QTest::addRow("snapshot") << Call([](ApiClient &c, const QString &, Report r) {
        c.fetchWorkspace([r](WorkspacePtr ws, const QString &e) { r(ws ? QString() : e); });
    }) << "/api/workspace";
    QTest::addRow("post keeps its body home") << Call([](ApiClient &c, const QString &, Report r) {
        c.postMessage("human", "秘密", [r](const QString &e) { r(e); });
    }) << "/api/messages";
    QTest::addRow("ops") << Call([](ApiClient &c, const QString &, Report r) {
        c.postOps({newOperation("clip.delete")}, [r](const QList<OpResultDto> &, const QString &e) { r(e); });
    }) << "/api/ops";
    // fetchBytes takes a complete address where the other calls add their path to the client's
    // own, which is why each call is handed the base.
    QTest::addRow("bytes") << Call([](ApiClient &c, const QString &base, Report r) {
        c.fetchBytes(base + "/api/media/proxy", [r](const QByteArray &, const QString &e) { r(e); });
    }) << "/api/media/proxy";
}

void TestApiClient::redirectsToAnotherPortAreRefused()
{
    using Report = std::function<void(QString)>;
    using Call = std::function<void(ApiClient &, const QString &base, Report)>;
    QFETCH(Call, call);
    QFETCH(QString, path);
    ScriptedServer home;
    ScriptedServer elsewhere;
    // The second server answers everything with a valid 200. If a redirect were followed, the call
    // would succeed and report an empty error, so a refusal cannot be confused with a failure at
    // the target.
    elsewhere.setHandler([](const RecordedRequest &) { return ScriptedReply::raw(200, R"({"name":"elsewhere"})"); });
    // Both methods are routed so that one loop serves the GET and POST rows. With 307 a followed
    // POST would carry its body along to the other port.
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("POST")})
        home.route(method, path, ScriptedReply::redirect((elsewhere.baseUrl() + path).toLatin1(), 307));
    ApiClient client(home.baseUrl());
    std::optional<QString> error;
    call(client, home.baseUrl(), [&](const QString &e) { error = e; });
    QTRY_VERIFY(error.has_value());
    QVERIFY2(!error->isEmpty(), "a refused redirect is an error");
    // Exactly one request shows that the refused call is not tried again.
    QCOMPARE(home.requestsTo(path).size(), 1);
    QVERIFY(elsewhere.requests().isEmpty());
}

void TestApiClient::assetIdsRoundTrip_data()
{
    // The ids hold characters with a meaning of their own in a query. Sent raw, a&b=c would split
    // into two parameters, and the plus sign in 100%+1 could be read as a space.
    QTest::addColumn<QString>("assetId");
    QTest::addRow("space") << "clip one";
    QTest::addRow("slash") << "dir/clip";
    QTest::addRow("ampersand and equals") << "a&b=c";
    QTest::addRow("non-ascii letters") << "素材é";
    QTest::addRow("percent and plus") << "100%+1";
    QTest::addRow("unreserved only") << "Az09-._~";
}

void TestApiClient::assetIdsRoundTrip()
{
    QFETCH(QString, assetId);
    ScriptedServer server;
    server.setHandler([](const RecordedRequest &) { return ScriptedReply::raw(200, "{}"); });
    // The same id goes through the three places that build an address with it: the waveform call,
    // the strip address and the proxy address.
    ApiClient client(server.baseUrl());
    client.fetchWaveform(assetId, {});
    client.fetchBytes(client.stripUrl(assetId, 1, 0.5, 3, 160, 90), {});
    client.fetchBytes(client.proxyUrl(assetId), {});
    QTRY_COMPARE(server.requests().size(), 3);
    for (const RecordedRequest &req : server.requests()) {
        // The decoded value must be the id again. The check after it looks at the raw bytes,
        // because a lenient decoder could also accept an id that was only partly encoded.
        QCOMPARE(req.queryValue("assetId"), assetId);
        // Outside the unreserved set every byte is percent-encoded.
        const QByteArray sent = req.query.mid(8).split('&').first();
        // The eight characters skipped are assetId= and the split ends the value at the next
        // parameter. For a&b=c the bytes sent must be a%26b%3Dc; with a raw ampersand only the a
        // would be left here.
        QCOMPARE(sent, QUrl::toPercentEncoding(assetId));
    }
    QVERIFY(client.proxyUrl(assetId).endsWith("/api/media/proxy?assetId=" + QUrl::toPercentEncoding(assetId)));
}

void TestApiClient::stripUrlFormats_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("interval");
    QTest::addColumn<QString>("expected");
    // The start is written with three decimals, which is whole milliseconds, and the interval with
    // six. So 1/3 becomes 0.333333, and a start of 0.0004 s rounds to 0.000.
    QTest::addRow("whole and quarter") << 1.0 << 0.25 << "start=1.000&interval=0.250000&count=24&w=160&h=90";
    QTest::addRow("half") << 12.5 << 0.5 << "start=12.500&interval=0.500000&count=24&w=160&h=90";
    QTest::addRow("rounded") << 0.0004 << (1.0 / 3) << "start=0.000&interval=0.333333&count=24&w=160&h=90";
    QTest::addRow("large") << 3600.1235 << 10.0 << "start=3600.124&interval=10.000000&count=24&w=160&h=90";
}

void TestApiClient::stripUrlFormats()
{
    QFETCH(double, start);
    QFETCH(double, interval);
    QFETCH(QString, expected);
    const ApiClient client("http://127.0.0.1:8617/");
    // The id contains a QString::arg place marker both raw, as %1, and encoded, where a%251
    // contains %25. An address built by chained arg calls could replace part of it. The client's
    // address ends in a slash, which must not show up twice.
    QCOMPARE(client.stripUrl("a%1", start, interval, 24, 160, 90),
             "http://127.0.0.1:8617/api/media/strip?assetId=a%251&" + expected);
}

void TestApiClient::postOpsReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("opIds");
    QTest::addColumn<QString>("error");
    // Entries that are not objects are skipped without an error and without disturbing the order
    // of the rest. An object without an ok key still counts as a result.
    QTest::addRow("results in order, non-objects skipped")
            << 200 << QByteArray(R"({"results":[{"opId":"a","ok":true},7,"x",{"opId":"b"}]})")
            << QStringList{"a", "b"} << "";
    QTest::addRow("other 2xx") << 201 << QByteArray(R"({"results":[{"opId":"a"}]})") << QStringList{"a"} << "";
    // A 2xx reply whose body has no usable results gives an empty list and no error, whether the
    // body is empty, not JSON, an array or an object without the key. A caller cannot tell these
    // cases apart.
    QTest::addRow("empty body") << 200 << QByteArray() << QStringList{} << "";
    QTest::addRow("not json") << 200 << QByteArray("ok!") << QStringList{} << "";
    QTest::addRow("array body") << 200 << QByteArray("[{}]") << QStringList{} << "";
    QTest::addRow("no results key") << 200 << QByteArray("{}") << QStringList{} << "";
    // For a failed status the error is the number followed by the body as text. With an empty body
    // the prefix remains, including its trailing space, so the error is never empty.
    QTest::addRow("conflict shows body") << 409 << QByteArray("片段重叠") << QStringList{} << "HTTP 409: 片段重叠";
    QTest::addRow("server error, empty body") << 500 << QByteArray() << QStringList{} << "HTTP 500: ";
}

void TestApiClient::postOpsReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, opIds);
    QFETCH(QString, error);
    ScriptedServer server;
    server.route("POST", "/api/ops", ScriptedReply::raw(status, body));
    ApiClient client(server.baseUrl());
    Result<QList<OpResultDto>> result;
    client.postOps({newOperation("clip.delete")}, [&](const QList<OpResultDto> &r, const QString &e) {
        result.value = r;
        result.error = e;
    });
    QTRY_VERIFY(result.called());
    QStringList got;
    for (const OpResultDto &r : *result.value)
        got << r.opId;
    QCOMPARE(got, opIds);
    QCOMPARE(result.error, error);
}

void TestApiClient::postOpsBackendDown()
{
    ApiClient client(deadAddress());
    Result<QList<OpResultDto>> result;
    client.postOps({newOperation("clip.delete")}, [&](const QList<OpResultDto> &r, const QString &e) {
        result.value = r;
        result.error = e;
    });
    QTRY_VERIFY(result.called());
    QVERIFY(result.value->isEmpty());
    // No HTTP reply arrived, so the status is 0 and the transport's own text takes the place of
    // the body.
    QCOMPARE(result.error, QString("HTTP 0: Connection refused"));
}

void TestApiClient::fetchWorkspaceReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    // The same broken text is parsed here first, so the expected message uses the wording of the
    // Qt version in use and is not a copy that could go stale.
    QJsonParseError bad;
    QJsonDocument::fromJson("{\"name\":", &bad);
    QTest::addRow("object") << 200 << QByteArray(R"({"name":"演示"})") << "演示" << "";
    QTest::addRow("array") << 200 << QByteArray("[]") << "" << "工作区快照解析失败: not a JSON object";
    QTest::addRow("broken json") << 200 << QByteArray("{\"name\":") << ""
                                 << "工作区快照解析失败: " + bad.errorString();
    // The number in a snapshot error is Qt's network error code, 203 for content not found, and
    // not the HTTP status 404. postOps differs: there the number is the HTTP status.
    QTest::addRow("not found") << 404 << QByteArray("no") << ""
                               << QString("HTTP %1: ").arg(int(QNetworkReply::ContentNotFoundError));
}

void TestApiClient::fetchWorkspaceReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, name);
    QFETCH(QString, error);
    ScriptedServer server;
    ScriptedReply reply = ScriptedReply::raw(status, body);
    // The object row is 17 bytes long, 9 before the name, 6 for its two characters and 2 after it,
    // so the server writes it in six pieces and the client has to join them before parsing.
    reply.chunkSize = 3;
    server.route("GET", "/api/workspace", reply);
    ApiClient client(server.baseUrl());
    Result<WorkspaceDto> result;
    client.fetchWorkspace([&](WorkspacePtr ws, const QString &e) {
        // A failed read hands over a null pointer. It is replaced by an empty workspace, so the
        // failure rows can compare the name with an empty text.
        result.value = ws ? *ws : WorkspaceDto();
        result.error = e;
    });
    QTRY_VERIFY(result.called());
    QCOMPARE(result.value->name, name);
    QVERIFY2(errorMatches(result.error, error), qPrintable(result.error));
}

void TestApiClient::fetchWorkspaceBackendDown()
{
    ApiClient client(deadAddress());
    Result<WorkspaceDto> result;
    client.fetchWorkspace([&](WorkspacePtr ws, const QString &e) {
        result.value = ws ? *ws : WorkspaceDto();
        result.error = e;
    });
    QTRY_VERIFY(result.called());
    QVERIFY2(result.error.startsWith(QString("HTTP %1: ").arg(int(QNetworkReply::ConnectionRefusedError))),
             qPrintable(result.error));
    // Connection refused has code 1, so the prefix is exactly 8 characters long. A longer text
    // means that a reason follows the number.
    QVERIFY(result.error.size() > 8);
}

void TestApiClient::snapshotReadFailsAfterSilence_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    // A limit of 1.5 s; the trickle pauses far less between pieces but takes longer in all.
    QTest::addRow("never answers") << ScriptedReply::never() << "" << "1.5 秒内没有收到数据";
    // The body is 47 bytes, sent two at a time: 24 pieces with 100 ms between them take about 2.3
    // s. That is longer than the 1.5 s limit in all, but each pause is far shorter, so the read
    // must succeed.
    ScriptedReply trickle = ScriptedReply::raw(200, R"({"name":"慢慢来","id":"0123456789012345678"})");
    trickle.chunkSize = 2;
    trickle.chunkPauseMs = 100;
    QTest::addRow("a slow trickle is no silence") << trickle << "慢慢来" << "";
}

void TestApiClient::snapshotReadFailsAfterSilence()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, name);
    QFETCH(QString, error);
    ScriptedServer server;
    server.route("GET", "/api/workspace", reply);
    ApiClient client(server.baseUrl());
    // The default is checked before it is replaced, so that a fresh client is known to start with
    // it.
    QCOMPARE(client.snapshotStallLimit(), ApiClient::kDefaultSnapshotStallMs);
    client.setSnapshotStallLimit(1500);
    Result<WorkspaceDto> result;
    client.fetchWorkspace([&](WorkspacePtr ws, const QString &e) {
        result.value = ws ? *ws : WorkspaceDto();
        result.error = e;
    });
    // The usual five seconds of a QTRY macro would leave a slow machine little room beside a read
    // that takes over two seconds by design.
    QTRY_VERIFY_WITH_TIMEOUT(result.called(), 30000);
    QCOMPARE(result.value->name, name);
    QCOMPARE(result.error, error);
}

void TestApiClient::snapshotReadHasAnOverallBound_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("name");
    // The padding key gives the body its size without touching the name that the test compares.
    QTest::addColumn<QString>("error");
    // 200 ms of grace, then 50 KB a second: a snapshot of 100 KB gets about 2.2 s in all.
    const QByteArray body = R"({"name":"慢慢来","pad":")" + QByteArray(100000, 'x') + R"("})";
    ScriptedReply trickle = ScriptedReply::raw(200, body);
    trickle.chunkSize = 256;
    trickle.chunkPauseMs = 50;  // 5 KB a second: never silent for long, far too slow in all
    QTest::addRow("a trickle that never ends in time") << trickle << "" << "读取过慢";
    // About 100 KB in pieces of 16 KB makes seven writes with roughly 30 ms of pauses in all, far
    // inside the 2.2 s allowed.
    ScriptedReply steady = ScriptedReply::raw(200, body);
    steady.chunkSize = 16384;
    steady.chunkPauseMs = 5;
    QTest::addRow("a steady reply above the floor") << steady << "慢慢来" << "";
}

void TestApiClient::snapshotReadHasAnOverallBound()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, name);
    QFETCH(QString, error);
    ScriptedServer server;
    server.route("GET", "/api/workspace", reply);
    ApiClient client(server.baseUrl());
    // The defaults are 30 s of grace and a floor of 1 MiB per second. They would make the test
    // very long, so the small numbers that the table is built on replace them.
    QCOMPARE(client.snapshotPace().graceMs, 30000);
    QCOMPARE(client.snapshotPace().floorBytesPerSecond, qint64(1) << 20);
    client.setSnapshotPace(SnapshotPace{200, 50000});
    Result<WorkspaceDto> result;
    client.fetchWorkspace([&](WorkspacePtr ws, const QString &e) {
        result.value = ws ? *ws : WorkspaceDto();
        result.error = e;
    });
    QTRY_VERIFY_WITH_TIMEOUT(result.called(), 60000);
    QCOMPARE(result.value->name, name);
    // Only the end of the message is fixed by the table. An expected success needs its own branch,
    // because every text ends with the empty one.
    QVERIFY2(error.isEmpty() ? result.error.isEmpty() : result.error.endsWith(error), qPrintable(result.error));
}

// The time allowed is the grace plus the bytes divided by the floor. At 1 MiB per second, 256 MiB
// adds 256 s to the 30 s of grace, which gives 286000 ms.
void TestApiClient::snapshotPaceRule_data()
{
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<qint64>("floor");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("allowedMs");
    QTest::addRow("nothing yet: the grace") << 30000 << (qint64(1) << 20) << qint64(0) << qint64(30000);
    QTest::addRow("a megabyte: a second more") << 30000 << (qint64(1) << 20) << (qint64(1) << 20) << qint64(31000);
    QTest::addRow("half a megabyte") << 30000 << (qint64(1) << 20) << (qint64(1) << 19) << qint64(30500);
    QTest::addRow("256 MiB") << 30000 << (qint64(1) << 20) << (qint64(256) << 20) << qint64(286000);
    // A floor of 0 would mean dividing by zero. It counts as 1, so 3 bytes are allowed 3000 ms.
    QTest::addRow("a zero floor reads as one byte a second") << 0 << qint64(0) << qint64(3) << qint64(3000);
}

void TestApiClient::snapshotPaceRule()
{
    QFETCH(int, graceMs);
    QFETCH(qint64, floor);
    QFETCH(qint64, bytes);
    QFETCH(qint64, allowedMs);
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    QCOMPARE((SnapshotPace{graceMs, floor}.allowedMs(bytes)), allowedMs);
}

// An empty text tells the callback that the call succeeded, so every failure has to say something.
// A body is passed on as it is, without the status in front that postOps adds; only an empty body
// is replaced by a message naming the status.
void TestApiClient::postJsonFailuresAreNeverEmpty_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // The body of a successful reply is dropped; if it were passed on, it would read as an error.
    QTest::addRow("success") << 200 << QByteArray("ignored") << "";
    QTest::addRow("no content") << 204 << QByteArray() << "";
    QTest::addRow("body is the error") << 400 << QByteArray("目录不存在") << "目录不存在";
    QTest::addRow("empty body names the status") << 500 << QByteArray() << "HTTP 500: ";
}

void TestApiClient::postJsonFailuresAreNeverEmpty()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    ScriptedServer server;
    server.route("POST", "/api/import/scan", ScriptedReply::raw(status, body, "text/plain"));
    ApiClient client(server.baseUrl());
    Result<bool> result;
    client.postImportScan("d", [&](const QString &e) {
        result.value = true;
        result.error = e;
    });
    QTRY_VERIFY(result.called());
    QVERIFY2(errorMatches(result.error, error), qPrintable(result.error));

    // A backend that is down reports the status 0 and the transport's error string.
    ApiClient down(deadAddress());
    Result<bool> downResult;
    down.postSave([&](const QString &e) {
        downResult.value = true;
        downResult.error = e;
    });
    QTRY_VERIFY(downResult.called());
    // The prefix with status 0 is 8 characters long, so a longer error contains the transport's
    // reason as well.
    QVERIFY2(downResult.error.startsWith("HTTP 0: ") && downResult.error.size() > 8,
             qPrintable(downResult.error));
}

void TestApiClient::quietPostJsonReportsOnlySuccess()
{
    ScriptedServer server;
    server.route("POST", "/ok", ScriptedReply::raw(200, {}));
    server.route("POST", "/fail", ScriptedReply::raw(500, "x"));
    ApiClient client(server.baseUrl());
    // A quiet failure gives the callback nothing to wait for. The spy on the client's network
    // manager shows instead when the reply has finished.
    QSignalSpy finished(client.findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished);
    QStringList calls;
    client.postJson("/fail", {}, [&](const QString &e) { calls << "fail:" + e; }, true);
    QVERIFY(finished.wait());
    // Lets anything still queued after the finished signal run, so that a late callback for the
    // failure would be recorded before the second call starts.
    QCoreApplication::processEvents();
    client.postJson("/ok", {}, [&](const QString &e) { calls << "ok:" + e; }, true);
    // The list must hold the success alone. An entry from the failed call would stand before it
    // and break the comparison.
    QTRY_COMPARE(calls, QStringList{"ok:"});
}

void TestApiClient::waveformPeaks_data()
{
    using Peaks = QList<std::pair<float, float>>;
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Peaks>("peaks");
    QTest::addColumn<QString>("error");
    QTest::addColumn<qsizetype>("maxPairs");
    const qsizetype any = ApiClient::kMaxWaveformPairs;
    // A pair needs two elements: shorter ones and non-arrays are dropped, and of a longer one the
    // first two count. Dropping moves later pairs forward, so four entries give two pairs here.
    QTest::addRow("short, non-array and long elements")
            << 200 << QByteArray(R"({"peaks":[[0.1,0.9],[0.2],"x",[0.3,0.7,5]]})")
            << Peaks{{0.1f, 0.9f}, {0.3f, 0.7f}} << "" << any;
    // Elements of the wrong type inside a pair read as 0 and the pair stays, so the later peaks
    // keep their position.
    QTest::addRow("non-numbers read as 0") << 200 << QByteArray(R"({"peaks":[["a",null],[true,0.5]]})")
                                           << Peaks{{0.f, 0.f}, {0.f, 0.5f}} << "" << any;
    // The large value is 2 to the power of 64 minus 1, too big for a signed 64-bit integer. It has
    // to arrive as the nearest float and must not wrap to a negative number.
    QTest::addRow("whole numbers") << 200 << QByteArray(R"({"peaks":[[-1,1],[0,18446744073709551615]]})")
                                   << Peaks{{-1.f, 1.f}, {0.f, 18446744073709551615.f}} << "" << any;
    QTest::addRow("no peaks") << 200 << QByteArray("{}") << Peaks{} << "" << any;
    // Valid JSON without a peaks list means no peaks and no error. Only text that is not JSON at
    // all, as in the next row, is a failure.
    QTest::addRow("not an object") << 200 << QByteArray("[[1,2]]") << Peaks{} << "" << any;
    QTest::addRow("not json") << 200 << QByteArray("<html>") << Peaks{} << "波形获取失败" << any;
    // The body holds a usable pair, but a failed status rules it out, so no peaks are delivered.
    QTest::addRow("http failure") << 500 << QByteArray(R"({"peaks":[[1,2]]})") << Peaks{} << "波形获取失败" << any;
    QTest::addRow("not found") << 404 << QByteArray() << Peaks{} << "波形获取失败" << any;
    // The bound is inclusive: two pairs pass with a bound of 2. In the next row a third pair
    // refuses the whole reply, and the list is not shortened to two.
    QTest::addRow("as many peaks as the bound") << 200 << QByteArray(R"({"peaks":[[0,1],[0,1]]})")
                                                << Peaks{{0.f, 1.f}, {0.f, 1.f}} << "" << qsizetype(2);
    QTest::addRow("more peaks than the bound") << 200 << QByteArray(R"({"peaks":[[0,1],[0,1],[0,1]]})") << Peaks{}
                                               << "波形获取失败" << qsizetype(2);
    // Refused by its size before a byte of it is parsed.
    QTest::addRow("a reply larger than the bound's peaks take")
            << 200 << QByteArray(R"({"peaks":[[0,1]],"pad":")") + QByteArray(200000, ' ') + "\"}" << Peaks{}
            << "波形获取失败" << qsizetype(2);
}

void TestApiClient::waveformPeaks()
{
    using Peaks = QList<std::pair<float, float>>;
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Peaks, peaks);
    QFETCH(QString, error);
    QFETCH(qsizetype, maxPairs);
    ScriptedServer server;
    server.route("GET", "/api/media/waveform", ScriptedReply::raw(status, body));
    ApiClient client(server.baseUrl());
    Result<Peaks> result;
    client.fetchWaveform("a", [&](Peaks p, const QString &e) {
        result.value = p;
        result.error = e;
    }, maxPairs);
    QTRY_VERIFY(result.called());
    QCOMPARE(*result.value, peaks);
    QCOMPARE(result.error, error);
}

void TestApiClient::fetchBytesInChunks()
{
    // Since 7 and 256 have no common factor, the pattern runs through all 256 byte values before
    // it repeats; index 37, for example, gives 259, stored as 3. Treating the data as text would
    // change it or stop at a zero byte.
    QByteArray image(100000, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    ScriptedServer server;
    ScriptedReply reply = ScriptedReply::raw(200, image, "image/jpeg");
    // 100000 bytes in pieces of 16384 make seven writes, so the reply is spread over several
    // reads.
    reply.chunkSize = 16384;
    reply.chunkPauseMs = 5;
    server.route("GET", "/api/media/strip", reply);
    ApiClient client(server.baseUrl());
    Result<QByteArray> ok;
    client.fetchBytes(client.stripUrl("a", 0, 1, 24, 160, 90), [&](const QByteArray &b, const QString &e) {
        ok.value = b;
        ok.error = e;
    });
    Result<QByteArray> missing;
    // No route exists for this path. The request runs beside the large one on the same client, and
    // each callback must get its own outcome.
    client.fetchBytes(server.baseUrl() + "/nothing", [&](const QByteArray &b, const QString &e) {
        missing.value = b;
        missing.error = e;
    });
    QTRY_VERIFY(ok.called() && missing.called());
    QCOMPARE(*ok.value, image);
    QCOMPARE(ok.error, QString());
    QVERIFY(missing.value->isEmpty());
    QVERIFY(!missing.error.isEmpty());
}

void TestApiClient::oversizedRepliesAreCut()
{
    ScriptedServer server;
    ScriptedReply big = ScriptedReply::raw(200, "{\"name\":\"" + QByteArray(50000, 'x') + "\"}");
    big.chunkSize = 4096;
    server.route("GET", "/api/workspace", big);
    server.route("GET", "/big", big);
    server.route("GET", "/small", ScriptedReply::raw(200, QByteArray(900, 'y')));
    ApiClient client(server.baseUrl());
    // One limit covers snapshots and plain byte reads. The large body has 50011 bytes and passes
    // 1000 early on; the small one stays below it with 900.
    client.setReplySizeLimit(1000);
    Result<WorkspaceDto> ws;
    client.fetchWorkspace([&](WorkspacePtr w, const QString &e) {
        ws.value = w ? *w : WorkspaceDto();
        ws.error = e;
    });
    Result<QByteArray> big1;
    client.fetchBytes(server.baseUrl() + "/big", [&](const QByteArray &b, const QString &e) {
        big1.value = b;
        big1.error = e;
    });
    Result<QByteArray> small;
    client.fetchBytes(server.baseUrl() + "/small", [&](const QByteArray &b, const QString &e) {
        small.value = b;
        small.error = e;
    });
    QTRY_VERIFY(ws.called() && big1.called() && small.called());
    // Going over the limit ends the transfer, which Qt reports as a cancelled operation. The
    // snapshot error shows that code, and no part of the name that had already arrived is handed
    // over.
    QVERIFY2(errorMatches(ws.error, QString("HTTP %1: ").arg(int(QNetworkReply::OperationCanceledError))),
             qPrintable(ws.error));
    QVERIFY(ws.value->name.isEmpty());
    QVERIFY(big1.value->isEmpty());
    QVERIFY(!big1.error.isEmpty());
    // The small reply comes through whole beside the two that were cut, so the limit counts each
    // reply by itself and not the client's total.
    QCOMPARE(small.value->size(), 900);
    QCOMPARE(small.error, QString());
}

void TestApiClient::snapshotsBeyondTheReadBuffer_data()
{
    QTest::addColumn<qsizetype>("nameBytes");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<bool>("accepted");
    // The sizes are multiples of the worker's own buffer constant, so the rows keep their meaning
    // if that constant changes.
    const qsizetype buffer = SnapshotWorker::kFetchReadBuffer;
    QTest::newRow("three buffers' worth within the limit") << 3 * buffer << 4 * buffer << true;
    // The limit is two buffers and the body three, so the client has to read past a full buffer
    // before it can notice the excess. A limit below one buffer would not test that.
    QTest::newRow("past a limit above the buffer") << 3 * buffer << 2 * buffer << false;
}

// The network holds back no more than the read buffer while the body is read; the body still
// arrives whole, and the limit still counts every byte.
void TestApiClient::snapshotsBeyondTheReadBuffer()
{
    QFETCH(qsizetype, nameBytes);
    QFETCH(qsizetype, limit);
    QFETCH(bool, accepted);
    ScriptedServer server;
    ScriptedReply reply = ScriptedReply::raw(200, "{\"name\":\"" + QByteArray(nameBytes, 'n') + "\"}");
    // Large pieces keep a body of several buffers quick to send.
    reply.chunkSize = 256 * 1024;
    server.route("GET", "/api/workspace", reply);
    ApiClient client(server.baseUrl());
    client.setReplySizeLimit(limit);
    Result<WorkspaceDto> ws;
    client.fetchWorkspace([&](WorkspacePtr w, const QString &e) {
        ws.value = w ? *w : WorkspaceDto();
        ws.error = e;
    });
    QTRY_VERIFY_WITH_TIMEOUT(ws.called(), 20000);
    QCOMPARE(ws.error.isEmpty(), accepted);
    // The name is plain ASCII, so its length in characters equals the bytes sent. A refused
    // snapshot must leave it empty, not cut short.
    QCOMPARE(ws.value->name.size(), accepted ? nameBytes : 0);
}

void TestApiClient::destroyedClientNeverCallsBack()
{
    ScriptedServer server;
    // The body is 15 bytes, sent as four pieces with 20 ms between them, which leaves time to
    // destroy the client while its replies are still on their way.
    ScriptedReply slow = ScriptedReply::raw(200, R"({"name":"late"})");
    slow.chunkSize = 4;
    slow.chunkPauseMs = 20;
    server.setHandler([&](const RecordedRequest &) { return slow; });
    int calls = 0;
    auto client = std::make_unique<ApiClient>(server.baseUrl());
    client->fetchWorkspace([&](WorkspacePtr, const QString &) { ++calls; });
    client->postSave([&](const QString &) { ++calls; });
    client->fetchBytes(server.baseUrl() + "/x", [&](const QByteArray &, const QString &) { ++calls; });
    // The client may go only after the server has seen the three requests. Destroyed earlier, it
    // might never have sent them, and the count of zero would prove nothing.
    QTRY_COMPARE(server.requests().size(), 3);
    // Destroys the client with its requests open. The callbacks hold a reference to the counter,
    // so a late call would show up in it.
    client.reset();

    // A second client's reply to the same slow route marks the time the first ones would have taken.
    ApiClient witness(server.baseUrl());
    bool done = false;
    witness.fetchWorkspace([&](WorkspacePtr ws, const QString &) { done = ws && ws->name == "late"; });
    QTRY_VERIFY(done);
    // Runs what is still queued once the witness has its answer, so that a leftover callback is
    // counted before the final check.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
}

// The guiless main creates a QCoreApplication, which gives the network code its event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_apiclient.moc"
