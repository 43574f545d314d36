#pragma once

#include <QString>

namespace zelkor::edittext {

// Authors of the editor's log lines.
inline const QString kAuthorError = QStringLiteral("error");
inline const QString kAuthorSystem = QStringLiteral("system");

// Edit labels: they name the edit in failure lines and in the undo hint.
inline const QString kCanvasEdit = QStringLiteral("画布操作");
inline const QString kSplit = QStringLiteral("分割");
inline const QString kDelete = QStringLiteral("删除");
inline const QString kPaste = QStringLiteral("粘贴");
inline const QString kLink = QStringLiteral("音画绑定");
inline const QString kUnlink = QStringLiteral("解除音画绑定");

// Log lines.
inline const QString kEditFailed = QStringLiteral("%1 失败：%2");
inline const QString kOpFailed = QStringLiteral("%1: %2");
// %2 of kEditFailed when a 2xx reply held no readable results.
inline const QString kNoResults = QStringLiteral("后端的回复里没有操作结果");
// %2 of kEditFailed for an edit still waiting to leave when the backend was lost.
inline const QString kNoBackend = QStringLiteral("后端连接已断开，未发送");
inline const QString kRestoreFailed = QStringLiteral("撤销失败：%1");
// %1 = the edit's label, %2 = the timeline's name.
inline const QString kUndone = QStringLiteral("已撤销：%1（%2）");
inline const QString kRedone = QStringLiteral("已重做：%1（%2）");
inline const QString kOverwroteLaterChanges = QStringLiteral("撤销覆盖了之后的其他修改（%1）");
inline const QString kStepNotRecorded =
    QStringLiteral("%1 的撤销步骤未记录：时间线 %2 的新快照迟迟未到");
inline const QString kNoClipUnderPlayhead = QStringLiteral("播放头不在任何片段上，无法分割。");
inline const QString kCopied = QStringLiteral("已复制 %1 个片段");
inline const QString kSaved = QStringLiteral("已保存（Ctrl+S）");
inline const QString kSaveFailed = QStringLiteral("保存失败：%1");

// The undo hint beside the canvas.
inline const QString kUndoHint = QStringLiteral("Ctrl+Z 可撤销：%1（%2）");
inline const QString kUndoHintEmpty = QStringLiteral("Ctrl+Z：没有可撤销的修改");

} // namespace zelkor::edittext
