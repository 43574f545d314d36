#include "app/mainwindow.h"

#include "app/coverframe.h"
#include "api/apiclient.h"
#include "backend/backendproc.h"
#include "player/playerpane.h"
#include "timeline/canvaslane.h"
#include "timeline/timelinecanvas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace zelkor {

namespace {

const char *const kWindowTitle = "ZelkorTandemcut (Qt)";
const char *const kConnectingText = "正在连接后端…";
const char *const kConnectingToText = "连接后端 %1 …";
const char *const kNoAutostartText = "后端未在运行（ORVEX_NO_AUTOSTART=1，不自动拉起）。";
const char *const kReadingText = "读取工作区…";
const char *const kReadFailedText = "读取工作区失败: %1";
const char *const kConnectedText =
    "已连接后端 %1（实例 %2 · pid %3 · v%4）。本项目不内置 agent——外部 agent 无状态对接，按操作标准读写同一工程。";
const char *const kNotesManagerText = "备注管理窗口随 Qt v1 暂未实现；用检查器添加/查看备注。";
const char *const kIntentPlaceholder =
    "写意图（Enter 发送，自动附界面上下文；外部 agent 每次被调用经 GET /api/brief 读取增量）";

QVBoxLayout *panelLayout(QWidget *panel)
{
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    return layout;
}

} // namespace

MainWindow::MainWindow()
{
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    resize(1560, 900);
    buildWidgets();
    qApp->installEventFilter(this);
    // The first connection attempt waits for the event loop, so the window is shown first.
    QTimer::singleShot(0, this, [this] { startup(false); });
}

MainWindow::~MainWindow()
{
    // The canvas is deleted after this body; it must not paint the released rows meanwhile.
    m_canvas->attachLanes(nullptr);
    clearCanvasLanes(m_lanes);
}

QPushButton *MainWindow::makeButton(const QString &text, std::function<void()> onClick)
{
    auto *button = new QPushButton(text, this);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] { onClick(); });
    return button;
}

QPushButton *MainWindow::makeUnwiredButton(const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setEnabled(false);
    return button;
}

void MainWindow::buildWidgets()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addLayout(buildToolbarRow(), 0);

    m_mainSplitter = new QSplitter(Qt::Vertical, central);
    m_mainSplitter->setObjectName(QStringLiteral("mainSplitter"));
    m_upperSplitter = new QSplitter(Qt::Horizontal, m_mainSplitter);
    m_upperSplitter->setObjectName(QStringLiteral("upperSplitter"));
    m_upperSplitter->addWidget(buildLeftPanel());
    m_player = new PlayerPane(nullptr, m_upperSplitter);
    m_player->setObjectName(QStringLiteral("player"));
    m_upperSplitter->addWidget(m_player);
    m_upperSplitter->addWidget(buildRightPanel());
    m_upperSplitter->addWidget(buildConversationPanel());
    m_upperSplitter->setSizes({220, 380, 250, 700});
    m_mainSplitter->addWidget(m_upperSplitter);
    m_canvas = new TimelineCanvas(m_mainSplitter);
    m_canvas->setObjectName(QStringLiteral("canvas"));
    m_mainSplitter->addWidget(m_canvas);
    m_mainSplitter->setSizes({600, 300});
    column->addWidget(m_mainSplitter, 1);

    column->addWidget(buildProgressRow(), 0);
    m_progressRow->hide();

    setCentralWidget(central);
    buildOverlay(central);
}

QHBoxLayout *MainWindow::buildToolbarRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(6);
    // WIRING: importDir, asrIndex, proxyBuild, renderCurrent once the jobs controller exists.
    // Until then the buttons stay disabled rather than silently doing nothing.
    row->addWidget(makeUnwiredButton(QStringLiteral("导入目录…")));
    row->addWidget(makeUnwiredButton(QStringLiteral("ASR 语音索引")));
    row->addWidget(makeUnwiredButton(QStringLiteral("转剪辑格式")));
    row->addWidget(makeUnwiredButton(QStringLiteral("渲染当前时间线")));
    row->addWidget(makeButton(QStringLiteral("备注管理"), [this] {
        appendLog(QStringLiteral("system"), QString::fromUtf8(kNotesManagerText));
    }));
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("任务:"), this));
    m_taskSelector = new QComboBox(this);
    m_taskSelector->setObjectName(QStringLiteral("taskSelector"));
    m_taskSelector->setMinimumWidth(160);
    // WIRING: activated -> onTaskSwitch unless m_refillingTasks, once the tasks controller exists.
    row->addWidget(m_taskSelector);
    // WIRING: taskNew, taskPurge once the tasks controller exists.
    row->addWidget(makeUnwiredButton(QStringLiteral("＋新建任务")));
    row->addWidget(makeUnwiredButton(QStringLiteral("清理当前任务")));
    row->addStretch(1);
    m_statusLabel = new QLabel(QStringLiteral("等待外部 agent（无状态/增量）"), this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #8B93A1;"));
    row->addWidget(m_statusLabel);
    return row;
}

QWidget *MainWindow::buildLeftPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = panelLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("时间线组（对话轮次）"), panel), 0);
    m_groupList = new QListWidget(panel);
    m_groupList->setObjectName(QStringLiteral("groupList"));
    connect(m_groupList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        selectGroup(item->data(Qt::UserRole).toString());
    });
    layout->addWidget(m_groupList, 2);
    layout->addWidget(new QLabel(QStringLiteral("时间线"), panel), 0);
    m_timelineList = new QListWidget(panel);
    m_timelineList->setObjectName(QStringLiteral("timelineList"));
    connect(m_timelineList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        selectTimeline(item->data(Qt::UserRole).toString());
    });
    layout->addWidget(m_timelineList, 3);
    return panel;
}

QWidget *MainWindow::buildRightPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = panelLayout(panel);
    m_inspector = new QLabel(QStringLiteral("未选中"), panel);
    m_inspector->setObjectName(QStringLiteral("inspector"));
    m_inspector->setWordWrap(true);
    layout->addWidget(m_inspector, 0);
    layout->addWidget(new QLabel(QStringLiteral("新备注（对象自动取当前选区/片段/帧）"), panel), 0);
    m_noteEditor = new QTextEdit(panel);
    m_noteEditor->setObjectName(QStringLiteral("noteEditor"));
    m_noteEditor->setPlaceholderText(QStringLiteral("写给人与 agent 看的备注……"));
    m_noteEditor->setMaximumHeight(64);
    layout->addWidget(m_noteEditor, 0);
    m_addNoteButton = new QPushButton(QStringLiteral("添加备注"), panel);
    m_addNoteButton->setObjectName(QStringLiteral("addNoteButton"));
    // WIRING: clicked -> addNote once the notes controller exists.
    m_addNoteButton->setEnabled(false);
    layout->addWidget(m_addNoteButton, 0, Qt::AlignRight);
    layout->addWidget(new QLabel(QStringLiteral("备注"), panel), 0);
    m_notesList = new QListWidget(panel);
    m_notesList->setObjectName(QStringLiteral("notesList"));
    layout->addWidget(m_notesList, 2);
    layout->addWidget(new QLabel(QStringLiteral("ASR 文本"), panel), 0);
    m_asrText = new QLabel(panel);
    m_asrText->setObjectName(QStringLiteral("asrText"));
    m_asrText->setWordWrap(true);
    m_asrText->setStyleSheet(QStringLiteral("color: #8B93A1;"));
    layout->addWidget(m_asrText, 1);
    return panel;
}

QWidget *MainWindow::buildConversationPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = panelLayout(panel);
    m_messageLog = new QListWidget(panel);
    m_messageLog->setObjectName(QStringLiteral("messageLog"));
    m_messageLog->setWordWrap(true);
    m_messageLog->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_messageLog, 1);
    m_intentEditor = new QTextEdit(panel);
    m_intentEditor->setObjectName(QStringLiteral("intentEditor"));
    m_intentEditor->setPlaceholderText(QString::fromUtf8(kIntentPlaceholder));
    m_intentEditor->setMaximumHeight(88);
    layout->addWidget(m_intentEditor, 0);
    m_sendButton = new QPushButton(QStringLiteral("发送 (Enter)"), panel);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    // WIRING: clicked -> sendMessage once the conversation controller exists.
    m_sendButton->setEnabled(false);
    layout->addWidget(m_sendButton, 0, Qt::AlignRight);
    return panel;
}

QWidget *MainWindow::buildProgressRow()
{
    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(QStringLiteral("progressRow"));
    auto *layout = new QHBoxLayout(m_progressRow);
    layout->setContentsMargins(6, 2, 6, 2);
    m_progressLabel = new QLabel(m_progressRow);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    layout->addWidget(m_progressLabel, 0);
    m_progressBar = new QProgressBar(m_progressRow);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(true);
    layout->addWidget(m_progressBar, 1);
    return m_progressRow;
}

void MainWindow::buildOverlay(QWidget *central)
{
    m_overlay = new CoverFrame(central);
    m_overlay->setObjectName(QStringLiteral("overlay"));
    m_overlay->setStyleSheet(QStringLiteral("background: #171A20;"));
    auto *layout = new QVBoxLayout(m_overlay);
    layout->addStretch(1);
    m_overlayStatus = new QLabel(QString::fromUtf8(kConnectingText), m_overlay);
    m_overlayStatus->setObjectName(QStringLiteral("overlayStatus"));
    m_overlayStatus->setAlignment(Qt::AlignCenter);
    m_overlayStatus->setStyleSheet(QStringLiteral("font-size: 16px; color: #DDE3EC;"));
    layout->addWidget(m_overlayStatus);
    m_overlayDetail = new QLabel(m_overlay);
    m_overlayDetail->setObjectName(QStringLiteral("overlayDetail"));
    m_overlayDetail->setAlignment(Qt::AlignCenter);
    m_overlayDetail->setWordWrap(true);
    m_overlayDetail->setStyleSheet(QStringLiteral("color: #8B93A1;"));
    layout->addWidget(m_overlayDetail);
    m_retryButton = new QPushButton(QStringLiteral("重试"), m_overlay);
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    m_retryButton->hide();
    connect(m_retryButton, &QPushButton::clicked, this, [this] {
        m_retryButton->hide();
        startup(true);
    });
    layout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    m_overlay->raise();
    m_overlay->show();
}

void MainWindow::startup(bool retry)
{
    Q_UNUSED(retry);  // a retry runs the same sequence, address resolution included
    m_overlay->raise();
    m_overlay->show();
    m_retryButton->hide();
    m_backendUrl = BackendProc::resolveBackendUrl();
    if (!m_backend) {
        m_backend = new BackendProc(this);
        connect(m_backend, &BackendProc::logLine, this,
                [this](const QString &line) { appendLog(QStringLiteral("system"), line); });
    }
    if (!m_supervisorConnected) {
        m_supervisorConnected = true;
        connect(m_backend, &BackendProc::finished, this, &MainWindow::onSupervisorFinished);
    }
    m_overlayStatus->setText(QString::fromUtf8(kConnectingToText).arg(m_backendUrl));
    m_overlayDetail->clear();
    m_backend->ensureRunning(m_backendUrl);
}

void MainWindow::onSupervisorFinished(bool reusedExisting, bool ok, const QString &error)
{
    if (!ok) {
        m_overlayDetail->setText(error.isEmpty() ? QString::fromUtf8(kNoAutostartText) : error);
        m_retryButton->show();
        return;
    }
    m_startedBackend = !reusedExisting;
    // An earlier client stays alive: the canvas and the player keep the one they were handed.
    m_api = new ApiClient(m_backendUrl, this);
    if (!m_viewsWired) {
        m_viewsWired = true;
        wireViews();
    }
    m_api->startUiPing();
    connect(m_api, &ApiClient::workspaceReceived, this, &MainWindow::onWorkspaceStreamed);
    connect(m_api, &ApiClient::eventReceived, this, &MainWindow::onEvent);
    m_overlayStatus->setText(QString::fromUtf8(kReadingText));
    m_overlayDetail->clear();
    QPointer<ApiClient> client(m_api);
    m_api->fetchWorkspace([this, client](WorkspacePtr ws, const QString &error) {
        if (client)
            onFirstWorkspace(client, ws ? *ws : WorkspaceDto(), error);
    });
}

void MainWindow::wireViews()
{
    // WIRING: submitOps -> onCanvasOps once the editing controller exists.
    connect(m_canvas, &TimelineCanvas::playheadMoved, this, &MainWindow::onCanvasPlayhead);
    connect(m_canvas, &TimelineCanvas::statusMessage, this,
            [this](const QString &msg) { appendLog(QStringLiteral("system"), msg); });
    connect(m_canvas, &TimelineCanvas::selectionChanged, this, &MainWindow::refreshInspector);
    connect(m_player, &PlayerPane::playheadAdvanced, this, &MainWindow::onPlayerAdvanced);
    connect(m_player, &PlayerPane::statusMessage, this,
            [this](const QString &msg) { appendLog(QStringLiteral("system"), msg); });
    m_player->setApiClient(m_api);
}

void MainWindow::onFirstWorkspace(ApiClient *client, const WorkspaceDto &ws, const QString &error)
{
    if (!error.isEmpty()) {
        m_overlayDetail->setText(QString::fromUtf8(kReadFailedText).arg(error));
        m_retryButton->show();
        return;
    }
    m_workspace = ws;
    refreshFromWorkspace();
    client->openEvents();
    m_overlay->hide();
    const bool hasInstance = ws.instance.has_value();
    appendLog(QStringLiteral("system"),
              QString::fromUtf8(kConnectedText)
                  .arg(m_backendUrl,
                       hasInstance ? ws.instance->id : QStringLiteral("?"),
                       QString::number(hasInstance ? ws.instance->pid : 0),
                       hasInstance ? ws.instance->ver : QStringLiteral("?")));
    if (m_currentTimelineId.isEmpty() && !ws.order.isEmpty())
        selectTimeline(ws.order.first());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_api)
        m_api->stopUiPing();
    if (m_backend && m_startedBackend)
        m_backend->stop();
    event->accept();
}

} // namespace zelkor
