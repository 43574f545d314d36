#pragma once

#include "controller/changerecord.h"

#include <QString>

namespace zelkor {

namespace changetexts {
inline constexpr int kNamedInOneLine = 3;
inline const QString kAgentAuthor = QStringLiteral("agent");
inline const QString kYouAuthor = QStringLiteral("你");
} // namespace changetexts

// "移动「测试图」3.00→5.20 s", "删除「分形」", "剪短「开场彩条」2.00→1.50 s": what happened to
// one clip, in the project's words. The clip is named by its label, or its id without one.
QString describeChange(const ClipChange &change);
// The same without the clip's name, for a line that already shows the clip: "移动 3.00→5.20 s".
QString describeChangeBare(const ClipChange &change);
// The changes named one after another ("；" between), each distinct text once; with a limit
// at most that many, "…" saying that more follow.
QString describeChanges(const QList<ClipChange> &changes, qsizetype limit = -1);
// One log line for a change set: one change names itself, several are counted and the first
// few named ("改了 5 个片段：…"); the timeline's name ends the line.
QString describeChangeSet(const ChangeSet &set, const QString &timelineName);
// The inspector's line for a clip's newest change: "上次修改：agent · 移动 3.00→5.20 s".
QString describeLastChange(const ChangeSet &set, const ClipChange &change);

} // namespace zelkor
