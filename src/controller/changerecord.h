#pragma once

#include "model/operation.h"
#include "model/workspace.h"

#include <QFlags>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zelkor {

enum class ClipChangeKind : quint8 {
    Added = 0x01,
    Removed = 0x02,
    Moved = 0x04,       // start or track
    Trimmed = 0x08,     // length or in-point
    Relinked = 0x10,
    Relabelled = 0x20,
};
Q_DECLARE_FLAGS(ClipChangeKinds, ClipChangeKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(ClipChangeKinds)

enum class ChangeAuthor : quint8 { You, Agent };

// One clip of one timeline, as it stood before and after one applied snapshot.
struct ClipChange {
    QString clipId;
    ClipChangeKinds kinds;
    std::optional<ClipDto> before;  // unset for an added clip
    std::optional<ClipDto> after;   // unset for a removed clip
};

// The changes of one timeline in one applied snapshot that one author made.
struct ChangeSet {
    quint64 serial = 0;  // grows across the whole history
    QString timelineId;
    ChangeAuthor author = ChangeAuthor::Agent;
    qint64 atMs = 0;  // wall clock, ms since the epoch
    QList<ClipChange> changes;
};

// Every clip of `after` that differs from `before`, in after's order, then the removed clips
// in before's order. Clips keep their identity by id; an unchanged clip costs one comparison.
QList<ClipChange> compareTimelines(const TimelineDto &before, const TimelineDto &after);

// Who made a change, as far as one change shows it: nothing when the change carries no sign of
// its author (a clip shifted by a ripple or a repack keeps the operation id it had).
class ChangeAttribution {
public:
    virtual ~ChangeAttribution() = default;
    // The author of every change of the timeline, when the timeline as it now stands shows it.
    virtual std::optional<ChangeAuthor> timelineAuthor(const TimelineDto &after) = 0;
    virtual std::optional<ChangeAuthor> evidence(const ClipChange &change) const = 0;
};

// The operations this client sent, so that a change answering one of them is the human's.
// A clip carries the id of the operation that changed it last; a removed clip carries nothing,
// so the clips this client asked to remove are remembered too; a restore writes clips without
// operation ids, so the clips it asked for are remembered until the timeline shows them. All
// are bounded.
class OwnOperations : public ChangeAttribution {
public:
    static constexpr qsizetype kMaxRemembered = 2000;
    static constexpr qsizetype kMaxRestores = 64;

    void sent(const QString &opId, const QStringList &removedClipIds = {});
    void sentRestore(const QString &timelineId, const QList<ClipSpecDto> &clips);
    bool isOwnOp(const QString &opId) const { return !opId.isEmpty() && m_ops.contains(opId); }
    std::optional<ChangeAuthor> timelineAuthor(const TimelineDto &after) override;
    std::optional<ChangeAuthor> evidence(const ClipChange &change) const override;
    void clear();

private:
    static void remember(QSet<QString> &set, QList<QString> &order, const QString &id);
    QSet<QString> m_ops;
    QList<QString> m_opOrder;
    QSet<QString> m_removed;
    QList<QString> m_removedOrder;
    struct Restore {
        QString timelineId;
        QList<ClipSpecDto> clips;
    };
    QList<Restore> m_restores;
};

// What an undo of an agent's change set puts back, and the clips it leaves alone because the
// human changed them afterwards.
struct AgentRevert {
    QList<ClipDto> clips;  // the whole clip list of the timeline after the revert, track order
    QList<ClipChange> reverted;
    QList<ClipChange> leftAlone;
};

// The applied changes of every timeline, newest last, bounded per timeline; emptied on a task
// switch. Clips whose last change was an agent's keep a mark until the human selects or edits
// them.
class ChangeHistory {
public:
    static constexpr qsizetype kMaxChangesPerTimeline = 300;

    // Compares every timeline of `after` with the same timeline of `before` (a timeline new in
    // `after` counts as all added; one gone from it is not recorded: its clips went with it).
    // A change without evidence of its author is the human's when every change with evidence
    // in the same timeline is; otherwise, and when none has any, an agent's.
    // Returns the change sets recorded, at most two per timeline (the human's and the agents').
    QList<ChangeSet> record(const WorkspaceDto &before, const WorkspaceDto &after,
                            ChangeAttribution &attribution, qint64 atMs);

    const QList<ChangeSet> &sets(const QString &timelineId) const;
    const ChangeSet *newestAgentSet(const QString &timelineId) const;
    // The newest change of the clip and the set it belongs to.
    struct LastChange {
        const ChangeSet *set = nullptr;
        const ClipChange *change = nullptr;
    };
    LastChange lastChange(const QString &timelineId, const QString &clipId) const;

    bool isAgentMarked(const QString &timelineId, const QString &clipId) const;
    const QSet<QString> &agentMarked(const QString &timelineId) const;
    // The human selected or edited these clips: their marks go.
    void acknowledge(const QString &timelineId, const QStringList &clipIds);

    // Takes the agent's set with this serial back against the timeline as it stands now.
    // Unset when the set is unknown or nothing of it can be put back.
    std::optional<AgentRevert> revert(const TimelineDto &current, quint64 serial) const;
    // The set is reverted (or, when its revert failed, is not): a reverted set no longer counts
    // as the newest agent change.
    void markReverted(quint64 serial, bool reverted = true);

    void clear();

private:
    void append(ChangeSet set);

    QHash<QString, QList<ChangeSet>> m_sets;
    QHash<QString, QSet<QString>> m_marked;
    QSet<quint64> m_reverted;
    quint64 m_nextSerial = 1;
};

} // namespace zelkor
