#pragma once

#include "model/workspace.h"

#include <QString>
#include <QStringList>

// What sending an intent, adding a note and starting a job decide, as plain values.
namespace zelkor {

// What the human is looking at, appended to every intent so an agent knows the context.
struct UiView {
    QString timelineId;
    QString groupId;
    double playheadSeconds = 0;
    QString primaryClipId;
};

// "\n[界面上下文]" followed by " viewing=<timeline>@<sec>s", " group=<id>", " selectedClip=<id>"
// for the parts that are set.
QString uiContextText(const UiView &view);

// A stored intent as the log shows it: without the context appended for the agents (the last
// "\n[界面上下文]" line).
QString withoutUiContext(const QString &text);

// The intents this client sent and their two echoes: the line shown when the send is answered,
// and the stored copy the backend streams back (before or after that answer). One line per
// intent: whichever comes second is not shown.
class SentIntents {
public:
    static constexpr qsizetype kMaxPending = 50;

    void sending(const QString &text);
    // The send of `text` was answered: true when its line is to be shown now.
    bool answered(const QString &text);
    void failed(const QString &text);
    // A stored human message, context removed: true when it is to be shown. Only the copy of
    // an intent being sent, or sent, counts as an echo; anybody else's message is shown.
    bool stored(const QString &text);
    void clear();

private:
    static void remember(QStringList &list, const QString &text);
    QStringList m_sending;   // sent, not answered, no stored copy seen
    QStringList m_answered;  // shown on the answer, their stored copies still to come
    QStringList m_stored;    // shown as stored copies, their answers still to come
};

// The anchor of a note added now: the viewed timeline and the frame at the playhead, plus the
// primary clip when it is laid out (clipLaidOut); nothing at all in a group view.
AnchorDto noteAnchor(const UiView &view, bool clipLaidOut);

// The timelines a job works on: a viewed group's members in member order, else the viewed
// timeline, else none. A group missing from the snapshot counts as nothing viewed.
QStringList jobTargetTimelines(const WorkspaceDto &ws, const QString &timelineId,
                               const QString &groupId);

// Speech indexing falls back to every timeline in display order.
QStringList asrTimelineIds(const WorkspaceDto &ws, const QString &timelineId,
                           const QString &groupId);

// Proxies: the targets, or all media ("all" set) when there are none.
struct ProxyRequest {
    bool all = false;
    QStringList timelineIds;
};
ProxyRequest proxyRequest(const WorkspaceDto &ws, const QString &timelineId,
                          const QString &groupId);

namespace convtexts {
inline const QString kContextHeader = QStringLiteral("\n[界面上下文]");
inline const QString kSendFailed = QStringLiteral("发送失败：%1");
// The text that did not go out is repeated in the error line so nothing typed is lost.
inline const QString kUnsentText = QStringLiteral("（未发送：%1）");
inline const QString kNoteLabel = QStringLiteral("人写备注");
inline const QString kImportCaption = QStringLiteral("选择视频目录（每个视频文件 = 一条独立时间线）");
inline const QString kImporting = QStringLiteral("导入中…");
inline const QString kImportFailed = QStringLiteral("导入失败：%1");
inline const QString kIndexing = QStringLiteral("语音索引中…");
inline const QString kIndexFailed = QStringLiteral("索引提交失败：%1");
inline const QString kProxying = QStringLiteral("转剪辑格式…");
inline const QString kProxyFailed = QStringLiteral("转代理提交失败：%1");
inline const QString kRenderNeedsTimeline = QStringLiteral("先选择一条时间线再渲染。");
inline const QString kRendering = QStringLiteral("渲染中…");
inline const QString kRenderFailed = QStringLiteral("渲染提交失败：%1");
inline const QString kNotesManager = QStringLiteral("备注管理窗口随 Qt v1 暂未实现；用检查器添加/查看备注。");
inline const QString kSwitchFailed = QStringLiteral("切换任务失败：%1");
inline const QString kNewTaskTitle = QStringLiteral("新建任务");
inline const QString kNewTaskName = QStringLiteral("任务名");
inline const QString kNewTaskDescription = QStringLiteral("任务描述（agent 会读它，经 brief.taskInfo 与你确认步骤）");
inline const QString kNewTaskFailed = QStringLiteral("新建任务失败：%1");
inline const QString kPurgeTitle = QStringLiteral("清理当前任务");
inline const QString kPurgeQuestion = QStringLiteral("彻底删除任务「%1」的全部工程数据（不可恢复）？");
inline const QString kPurgeFailed = QStringLiteral("清理失败：%1");
} // namespace convtexts

} // namespace zelkor
