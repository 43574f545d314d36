/*
 * Creates the window's widget tree and sets its initial texts, sizes and visibility, but connects
 * no signals: the widgets are handed to controllers, which give them behaviour. The constructor
 * runs buildWidgets(), which stacks the toolbar, the nested splitters and the progress row in one
 * column and then lays an overlay over it. The helpers create one region each and store the
 * widgets needed later in members, while Qt's parent links own them. Closing the window is
 * announced by a signal, so other parts can finish their work first.
 */
#include "app/mainwindow.h"

#include "app/coverframe.h"
#include "controller/presentationrules.h"
#include "player/playerpane.h"
#include "style/palette.h"
#include "timeline/timelinecanvas.h"
#include "timeline/timelinepanel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

namespace zelkor {

namespace {

// Plain char arrays holding UTF-8, so each use has to go through QString::fromUtf8().
const char *const kConnectingText = "正在连接后端…";
const char *const kIntentPlaceholder =
    "写意图（Enter 发送，自动附界面上下文；外部 agent 每次被调用经 GET /api/brief 读取增量）";

// Passing the panel to the constructor installs the layout on it. A widget can have only one
// layout, so call this once per panel.
QVBoxLayout *panelLayout(QWidget *panel)
{
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    return layout;
}

// The rule has no selector, so it applies to the widget it is set on and to that widget's
// children.
QString mutedStyle()
{
    return QStringLiteral("color: %1;").arg(palette::css(palette::kMuted));
}

} // namespace

// The size is only a starting value: the saved layout is restored after construction and before
// the window is shown.
MainWindow::MainWindow()
{
    setWindowTitle(texts::kBaseTitle);
    resize(1560, 900);
    buildWidgets();
}

// The window is only the first parent. When the toolbar row joins the central widget's layout, Qt
// moves the buttons under that widget.
QPushButton *MainWindow::makeButton(const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The overlay comes last because it has to lie above the other children of the central widget.
void MainWindow::buildWidgets()
{
    auto *central = new QWidget(this);
    // Object names are what style sheet rules and findChild() go by, so renaming one can silently
    // break a rule.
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
    m_player = new PlayerPane(m_upperSplitter);
    m_player->setObjectName(QStringLiteral("player"));
    m_upperSplitter->addWidget(m_player);
    m_upperSplitter->addWidget(buildRightPanel());
    m_upperSplitter->addWidget(buildConversationPanel());
    // One width per addWidget() call, in that order: lists 220, player 380, inspector and notes
    // 250, conversation 700. They add up to 1550, close to the window's 1560, and QSplitter shares
    // out the real width in these proportions. A panel added or moved needs its number added or
    // moved too.
    m_upperSplitter->setSizes({220, 380, 250, 700});
    m_mainSplitter->addWidget(m_upperSplitter);
    auto *timelinePanel = new TimelinePanel(m_mainSplitter);
    timelinePanel->setObjectName(QStringLiteral("timelinePanel"));
    // The canvas comes from the timeline panel; the window keeps just a pointer to it.
    m_canvas = timelinePanel->canvas();
    m_mainSplitter->addWidget(timelinePanel);
    // Two to one: at 900 pixels the upper part gets 600 and the timeline 300.
    m_mainSplitter->setSizes({600, 300});
    // The only row with a stretch factor, so extra window height goes to the splitters and not to
    // the toolbar or the progress row.
    column->addWidget(m_mainSplitter, 1);

    column->addWidget(buildProgressRow(), 0);
    // A hidden widget takes no room in the layout, so the splitters reach the bottom edge until
    // the row is shown.
    m_progressRow->hide();

    setCentralWidget(central);
    buildOverlay(central);
}

// The row is returned without a parent; the caller must add it to a layout, which then owns it.
QHBoxLayout *MainWindow::buildToolbarRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(6);
    m_importButton = makeButton(QStringLiteral("导入目录…"));
    m_asrButton = makeButton(QStringLiteral("ASR 语音索引"));
    m_proxyButton = makeButton(QStringLiteral("转剪辑格式"));
    m_renderButton = makeButton(QStringLiteral("渲染当前时间线"));
    m_notesManagerButton = makeButton(QStringLiteral("备注管理"));
    for (QPushButton *button : {m_importButton, m_asrButton, m_proxyButton, m_renderButton,
                                m_notesManagerButton})
        row->addWidget(button);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("任务:"), this));
    m_taskSelector = new QComboBox(this);
    m_taskSelector->setObjectName(QStringLiteral("taskSelector"));
    m_taskSelector->setMinimumWidth(160);
    row->addWidget(m_taskSelector);
    m_taskNewButton = makeButton(QStringLiteral("＋新建任务"));
    m_taskPurgeButton = makeButton(QStringLiteral("清理当前任务"));
    row->addWidget(m_taskNewButton);
    row->addWidget(m_taskPurgeButton);
    // Takes up the spare width and so keeps the status label at the right edge.
    row->addStretch(1);
    m_statusLabel = new QLabel(QStringLiteral("等待外部 agent（无状态/增量）"), this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setStyleSheet(mutedStyle());
    row->addWidget(m_statusLabel);
    return row;
}

// The panel's first parent is the window; adding it to the splitter reparents it. The two lists
// share the height left by their captions as 2 to 3, so 500 spare pixels split into about 200 and
// 300.
QWidget *MainWindow::buildLeftPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = panelLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("时间线组（对话轮次）"), panel), 0);
    m_groupList = new QListWidget(panel);
    m_groupList->setObjectName(QStringLiteral("groupList"));
    layout->addWidget(m_groupList, 2);
    layout->addWidget(new QLabel(QStringLiteral("时间线"), panel), 0);
    m_timelineList = new QListWidget(panel);
    m_timelineList->setObjectName(QStringLiteral("timelineList"));
    layout->addWidget(m_timelineList, 3);
    return panel;
}

QWidget *MainWindow::buildRightPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = panelLayout(panel);
    m_inspector = new QLabel(QStringLiteral("未选中"), panel);
    m_inspector->setObjectName(QStringLiteral("inspector"));
    // Without wrapping, a long line would set the label's minimum width and keep the splitter from
    // narrowing this panel.
    m_inspector->setWordWrap(true);
    layout->addWidget(m_inspector, 0);
    // What Ctrl+Z would undo, so nobody presses it blind.
    m_undoHint = new QLabel(panel);
    m_undoHint->setObjectName(QStringLiteral("undoHint"));
    m_undoHint->setStyleSheet(QStringLiteral("color: #8B93A1;"));
    layout->addWidget(m_undoHint, 0);
    layout->addWidget(new QLabel(QStringLiteral("新备注（对象自动取当前选区/片段/帧）"), panel), 0);
    m_noteEditor = new QTextEdit(panel);
    m_noteEditor->setObjectName(QStringLiteral("noteEditor"));
    m_noteEditor->setPlaceholderText(QStringLiteral("写给人与 agent 看的备注……"));
    m_noteEditor->setMaximumHeight(64);
    layout->addWidget(m_noteEditor, 0);
    m_addNoteButton = new QPushButton(QStringLiteral("添加备注"), panel);
    m_addNoteButton->setObjectName(QStringLiteral("addNoteButton"));
    // Starts disabled, like the send button, and nothing in this class enables either; that is
    // left to the controller that receives them.
    m_addNoteButton->setEnabled(false);
    layout->addWidget(m_addNoteButton, 0, Qt::AlignRight);
    layout->addWidget(new QLabel(QStringLiteral("备注"), panel), 0);
    m_notesList = new QListWidget(panel);
    m_notesList->setObjectName(QStringLiteral("notesList"));
    // Spare height is shared 2 to 1 between the notes and the ASR text; everything above keeps its
    // own height.
    layout->addWidget(m_notesList, 2);
    layout->addWidget(new QLabel(QStringLiteral("ASR 文本"), panel), 0);
    m_asrText = new QLabel(panel);
    m_asrText->setObjectName(QStringLiteral("asrText"));
    m_asrText->setWordWrap(true);
    m_asrText->setStyleSheet(mutedStyle());
    layout->addWidget(m_asrText, 1);
    return panel;
}

QWidget *MainWindow::buildConversationPanel()
{
    auto *panel = new QWidget(this);
    auto *layout = panelLayout(panel);
    // Created without a model: the view stays empty until the message log controller supplies one.
    m_messageLog = new QListView(panel);
    m_messageLog->setObjectName(QStringLiteral("messageLog"));
    m_messageLog->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_messageLog, 1);
    m_intentEditor = new QTextEdit(panel);
    m_intentEditor->setObjectName(QStringLiteral("intentEditor"));
    m_intentEditor->setPlaceholderText(QString::fromUtf8(kIntentPlaceholder));
    m_intentEditor->setMaximumHeight(88);
    layout->addWidget(m_intentEditor, 0);
    m_sendButton = new QPushButton(QStringLiteral("发送 (Enter)"), panel);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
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
    // Values are whole percentages: half done is 50, not 0.5. QProgressBar ignores a value outside
    // the range and keeps the old one.
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(true);
    layout->addWidget(m_progressBar, 1);
    return m_progressRow;
}

// Covers the whole central widget from the start, so the user sees the connecting text, not empty
// panels, until the overlay is hidden.
void MainWindow::buildOverlay(QWidget *central)
{
    m_overlay = new CoverFrame(central);
    m_overlay->setObjectName(QStringLiteral("overlay"));
    m_overlay->setStyleSheet(QStringLiteral("background: %1;").arg(palette::css(palette::kBackground)));
    auto *layout = new QVBoxLayout(m_overlay);
    // This stretch and the equal one at the end keep the status, detail and button centred
    // vertically.
    layout->addStretch(1);
    m_overlayStatus = new QLabel(QString::fromUtf8(kConnectingText), m_overlay);
    m_overlayStatus->setObjectName(QStringLiteral("overlayStatus"));
    m_overlayStatus->setAlignment(Qt::AlignCenter);
    m_overlayStatus->setStyleSheet(
        QStringLiteral("font-size: 16px; color: %1;").arg(palette::css(palette::kText)));
    layout->addWidget(m_overlayStatus);
    m_overlayDetail = new QLabel(m_overlay);
    m_overlayDetail->setObjectName(QStringLiteral("overlayDetail"));
    m_overlayDetail->setAlignment(Qt::AlignCenter);
    m_overlayDetail->setWordWrap(true);
    m_overlayDetail->setStyleSheet(mutedStyle());
    layout->addWidget(m_overlayDetail);
    m_retryButton = new QPushButton(QStringLiteral("重试"), m_overlay);
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    // Stays out of sight during the first attempt, when there is nothing to retry yet.
    m_retryButton->hide();
    layout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Puts the overlay above the siblings that exist now; a child added to the central widget
    // later would lie on top of it.
    m_overlay->raise();
    // The window is not visible yet, so this only marks the overlay to appear together with it.
    m_overlay->show();
}

// Directly connected slots have returned before the event is accepted, so their work is done while
// the window is still open. They have no way to refuse the close.
void MainWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    event->accept();
}

} // namespace zelkor
