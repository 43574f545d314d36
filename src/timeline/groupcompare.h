#pragma once

#include "model/workspace.h"

#include <QList>
#include <QSet>
#include <QString>

namespace zelkor {

// How one member of a timeline group differs from the group's first member, as its row in the
// group view shows it. Clips are compared by what they show: the same source and the same
// source range. Only picture clips count, as the group rows show only those.
struct MemberDifference {
    QString timelineId;
    QSet<QString> clipsNotInFirst;  // ids of this member's clips the first member does not have
    int clipDelta = 0;              // clips of this member minus clips of the first
    qint64 durationDelta = 0;       // ticks, this member's length minus the first's
    QString headerText;             // "比第一版：少 2 段，短 3.5 s"; empty for the first member
};

// One entry per member whose timeline exists, in member order; the first member's entry has no
// marks and no text. Members whose timeline is missing are left out, as their rows are.
QList<MemberDifference> compareGroupMembers(const WorkspaceDto &ws, const GroupDto &group);
QString differenceText(int clipDelta, qint64 durationDelta, qsizetype changedClips);

} // namespace zelkor
