/*
 * Takes the connection from an address to a live session. startup has BackendProc provide a
 * backend, onSupervisorFinished builds the client and asks for the first workspace, and
 * onFirstWorkspace fills the session, opens the event stream and starts the watch timer. After
 * that, checkLink or the supervisor's exit signal can lead to loseBackend, which drops the client
 * and brings the overlay back; the retry button enters startup again. m_connected gates both ways
 * of losing the backend, so one loss is reported once.
 */
#include "controller/connectioncontroller.h"

#include "api/agentevent.h"
#include "api/apiclient.h"
#include "backend/backendproc.h"
#include "session/workspacesession.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace zelkor {

namespace {

// These are UTF-8 bytes; each goes through QString::fromUtf8 before arg fills the numbered places.
const char *const kConnectingToText = "连接后端 %1 …";
const char *const kNoAutostartText = "后端未在运行（ORVEX_NO_AUTOSTART=1，不自动拉起）。";
const char *const kReadingText = "读取工作区…";
const char *const kReadFailedText = "读取工作区失败: %1";
const char *const kLostText = "与后端的连接已断开";
const char *const kNoAnswerText = "后端 %1 秒没有回应：%2";
const char *const kNoAnswerAtAll = "没有任何应答";
const char *const kConnectedText =
    "已连接后端 %1（实例 %2 · pid %3 · v%4）。本项目不内置 agent——外部 agent 无状态对接，按操作标准读写同一工程。";

} // namespace

ConnectionController::ConnectionController(WorkspaceSession *session,
                                           const ConnectionWidgets &widgets, QObject *parent)
    : QObject(parent), m_session(session), m_w(widgets),
      m_snapshotStallMs(ApiClient::kDefaultSnapshotStallMs)
{
    // One clock runs for the controller's whole life, so the start, the answers, the failures and
    // the loss check all share a time base.
    m_clock.start();
    m_watchTimer = new QTimer(this);
    m_watchTimer->setInterval(1000);
    connect(m_watchTimer, &QTimer::timeout, this, &ConnectionController::checkLink);
    connect(m_w.retry, &QPushButton::clicked, this, [this] {
        m_w.retry->hide();
        startup(true);
    });
}

ApiClient *ConnectionController::client() const
{
    return m_client;
}

// May run repeatedly: the supervisor and its connections are made on the first call and reused
// afterwards, while the address is resolved anew each time. After a loss, a backend that was
// already running before this client is left alone.
void ConnectionController::startup(bool retry)
{
    Q_UNUSED(retry);  // a retry runs the same sequence, address resolution included
    // A backend of ours that stopped answering may still hold its address: it goes first.
    if (m_lost && m_backend && m_startedBackend)
        m_backend->stop();
    m_lost = false;
    m_w.overlay->raise();
    m_w.overlay->show();
    m_w.retry->hide();
    m_backendUrl = BackendProc::resolveBackendUrl();
    if (!m_backend) {
        m_backend = new BackendProc(this);
        connect(m_backend, &BackendProc::logLine, this,
                [this](const QString &line) { emit logLine(QStringLiteral("system"), line); });
        connect(m_backend, &BackendProc::finished, this, &ConnectionController::onSupervisorFinished);
        connect(m_backend, &BackendProc::processExited, this, [this](const QString &reason) {
            // Before the first snapshot an exit is not treated as a loss.
            if (m_connected)
                loseBackend(reason);
        });
    }
    m_w.status->setText(QString::fromUtf8(kConnectingToText).arg(m_backendUrl));
    m_w.detail->clear();
    m_backend->ensureRunning(m_backendUrl);
}

void ConnectionController::onSupervisorFinished(bool reusedExisting, bool ok, const QString &error)
{
    if (!ok) {
        // A failure without an error text is shown as autostart being switched off.
        m_w.detail->setText(error.isEmpty() ? QString::fromUtf8(kNoAutostartText) : error);
        m_w.retry->show();
        return;
    }
    // Remembered because startup after a loss and shutdown stop the backend only when it was
    // started here.
    m_startedBackend = !reusedExisting;
    // One client at a time: the one of an earlier attempt talks to an address that may be stale.
    releaseClient();
    m_client = new ApiClient(m_backendUrl, this);
    m_client->setSnapshotStallLimit(m_snapshotStallMs);
    m_client->setSnapshotPace(m_snapshotPace);
    emit clientChanged(m_client);
    m_client->startUiPing();
    connect(m_client, &ApiClient::workspaceReceived, m_session, &WorkspaceSession::offerStreamed);
    connect(m_client, &ApiClient::eventReceived, this, &ConnectionController::eventReceived);
    // A ping reply, a streamed workspace and an event all count as an answer; only pingFailed
    // reports a failure to the watch.
    const auto answered = [this] { m_watch.answered(m_clock.elapsed()); };
    connect(m_client, &ApiClient::pingAnswered, this, answered);
    connect(m_client, &ApiClient::workspaceReceived, this, answered);
    connect(m_client, &ApiClient::eventReceived, this, answered);
    connect(m_client, &ApiClient::pingFailed, this,
            [this](const QString &error) { m_watch.failed(m_clock.elapsed(), error); });
    m_w.status->setText(QString::fromUtf8(kReadingText));
    m_w.detail->clear();
    // The reply may come after a retry has replaced the client. Comparing the guarded pointer with
    // the current client drops such a late answer, so it cannot overwrite the session or open the
    // wrong stream.
    QPointer<ApiClient> client(m_client);
    m_client->fetchWorkspace([this, client](WorkspacePtr ws, const QString &error) {
        if (client && client == m_client)
            onFirstWorkspace(ws, error);
    });
}

void ConnectionController::releaseClient()
{
    if (!m_client)
        return;
    // m_client is cleared first, so client() returns null from here on. The session has to be
    // disconnected separately, because workspaceReceived is wired to it directly and would
    // otherwise still deliver until the deferred deletion.
    ApiClient *old = m_client;
    m_client = nullptr;
    old->stopUiPing();
    old->disconnect(this);
    old->disconnect(m_session);
    old->deleteLater();
}

void ConnectionController::onFirstWorkspace(const WorkspacePtr &ws, const QString &error)
{
    // A null workspace counts as a failure even without an error text. The client stays in place
    // until a retry gets as far as releasing it.
    if (!error.isEmpty() || !ws) {
        m_w.detail->setText(QString::fromUtf8(kReadFailedText).arg(error));
        m_w.retry->show();
        return;
    }
    // The session gets its first workspace before the stream opens, so streamed ones are offered
    // to a session that already holds one.
    m_session->setCurrent(ws);
    m_client->openEvents();
    m_w.overlay->hide();
    m_connected = true;
    m_watch.start(m_clock.elapsed());
    m_watchTimer->start();
    const bool hasInstance = ws->instance.has_value();
    emit logLine(QStringLiteral("system"),
                 QString::fromUtf8(kConnectedText)
                     .arg(m_backendUrl, hasInstance ? ws->instance->id : QStringLiteral("?"),
                          QString::number(hasInstance ? ws->instance->pid : 0),
                          hasInstance ? ws->instance->ver : QStringLiteral("?")));
    emit connected();
}

void ConnectionController::checkLink()
{
    if (!m_connected || !m_watch.lost(m_clock.elapsed()))
        return;
    const QString error = m_watch.lastError().isEmpty() ? QString::fromUtf8(kNoAnswerAtAll) : m_watch.lastError();
    // Integer division gives whole seconds: a limit of 4500 ms is shown as 4.
    loseBackend(QString::fromUtf8(kNoAnswerText).arg(m_watch.limitMs() / 1000).arg(error));
}

void ConnectionController::loseBackend(const QString &reason)
{
    // The flags change before anything is emitted or shown, so a process exit arriving later, such
    // as one caused by the stop in startup, is not reported as a second loss.
    m_connected = false;
    m_lost = true;
    m_watchTimer->stop();
    releaseClient();
    // Nothing is posted to a backend that is gone; the retry brings a new client.
    emit clientChanged(nullptr);
    m_w.overlay->raise();
    m_w.overlay->show();
    m_w.status->setText(QString::fromUtf8(kLostText));
    m_w.detail->setText(reason);
    m_w.retry->show();
    emit logLine(QStringLiteral("error"), reason);
}

void ConnectionController::shutdown()
{
    // m_connected is false before the backend is stopped, so the exit this causes does not bring
    // the overlay back.
    m_watchTimer->stop();
    m_connected = false;
    if (m_client)
        m_client->stopUiPing();
    if (m_backend && m_startedBackend)
        m_backend->stop();
}

} // namespace zelkor
