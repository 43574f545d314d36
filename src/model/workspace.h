#pragma once

#include "model/cliptext.h"
#include "model/kinds.h"

#include <QList>
#include <QMetaType>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace zelkor {

// Every position and length in the snapshot is a count of ticks, 120000 per second.
inline constexpr qint64 kTicksPerSecond = 120000;

// The count becomes a double before the division, so fractions survive: 60000 ticks give 0.5.
// Counts beyond 2^53 can lose their last digits.
double ticksToSeconds(qint64 ticks);
// Rounds half away from zero.
qint64 secondsToTicks(double seconds);

// Equality compares the doubles exactly, so regions that differ only by rounding are unequal, and
// one holding NaN is not even equal to itself.
struct RegionDto {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    friend bool operator==(const RegionDto &, const RegionDto &) = default;
};

// Zero doubles as the unset mark for the three times, so a position at tick 0 cannot be told from
// none. The optional region has no such overlap: one with all zeros still counts as present.
struct AnchorDto {
    QString groupId;
    QString timelineId;
    QString trackId;
    QString clipId;
    QString selectionId;
    qint64 start = 0;      // 0 = not set
    qint64 end = 0;        // 0 = not set
    qint64 frameTime = 0;  // 0 = not set
    std::optional<RegionDto> region;
    friend bool operator==(const AnchorDto &, const AnchorDto &) = default;
};

struct MediaDto {
    QString id;
    QString path;
    QString name;
    qint64 duration = 0;
    double fps = 0;
    qint32 width = 0;
    qint32 height = 0;
    bool hasAudio = false;
    // The player remembers playback failures by this string, so assets with the same codec share
    // the verdict; an empty codec is never recorded as failed.
    QString codec;
    QString indexState = QStringLiteral("none");
    QString indexError;
    // Only the exact text "done" lets the player use the edit proxy; an empty or different value
    // counts as not ready.
    QString proxyState;
    QString proxyError;
    friend bool operator==(const MediaDto &, const MediaDto &) = default;
};

// Snapshots hold clips by the ten thousand: a clip's own texts are ClipTexts, a pointer each;
// the texts many clips repeat (kind, track, source) are one shared QString each.
struct ClipDto {
    ClipText id;
    QString trackId;
    QString sourceId;
    QString kind = kinds::kVideo;
    ClipText label;
    ClipText color;
    ClipText opId;
    ClipText linkId;
    qint64 tlStart = 0;
    qint64 tlDur = 0;
    qint64 srcStart = 0;
    double speed = 1.0;  // always > 0 after reading
    friend bool operator==(const ClipDto &, const ClipDto &) = default;
};

struct TrackDto {
    QString id;
    QString name;
    QString kind = kinds::kVideo;
    QList<ClipDto> clips;
    friend bool operator==(const TrackDto &, const TrackDto &) = default;
};

struct TimelineDto {
    QString id;
    QString name;
    QString createdAt;
    QString updatedAt;
    qint32 revision = 0;
    double fps = 0;
    qint64 duration = 0;
    // The playhead lookup walks this list from the front and stops at the first matching clip, so
    // where video tracks overlap the earlier one wins.
    QList<TrackDto> tracks;
    QMap<QString, QString> meta;
    friend bool operator==(const TimelineDto &, const TimelineDto &) = default;
};

struct GroupMemberDto {
    QString timelineId;
    QString label;
    friend bool operator==(const GroupMemberDto &, const GroupMemberDto &) = default;
};

struct GroupDto {
    QString id;
    QString kind;
    QString title;
    QString lifetime;
    QString basedOn;
    QString createdBy;
    QString summary;
    QString createdAt;
    QList<GroupMemberDto> members;
    friend bool operator==(const GroupDto &, const GroupDto &) = default;
};

struct NoteHistoryDto {
    qint32 rev = 0;
    QString action;
    QString content;
    QString status;
    QString author;
    QString at;
    QString summary;
    QList<AnchorDto> anchors;
    friend bool operator==(const NoteHistoryDto &, const NoteHistoryDto &) = default;
};

struct NoteDto {
    QString id;
    QString kind;
    QString content;
    QString author;
    QString status;  // "deleted" = listed nowhere
    QString createdAt;
    QString updatedAt;
    qint32 rev = 0;
    AnchorDto anchor;
    QList<AnchorDto> anchors;
    QList<NoteHistoryDto> history;
    friend bool operator==(const NoteDto &, const NoteDto &) = default;
};

struct IssueDto {
    QString id;
    QString severity;
    QString category;
    QString description;
    QString suspectOpId;
    QString status;  // "open" = unresolved
    QString createdAt;
    AnchorDto anchor;
    friend bool operator==(const IssueDto &, const IssueDto &) = default;
};

struct SelectionDto {
    QString id;
    QString kind;
    QString timelineId;
    QString cropPath;
    QString label;
    QString createdAt;
    qint64 frameTime = 0;
    std::optional<RegionDto> region;
    friend bool operator==(const SelectionDto &, const SelectionDto &) = default;
};

struct AsrDto {
    QString timelineId;  // always equal to its key in WorkspaceDto::asr
    QString text;
    bool done = false;
    friend bool operator==(const AsrDto &, const AsrDto &) = default;
};

struct MessageDto {
    QString id;
    QString author;
    QString text;
    QString createdAt;
    friend bool operator==(const MessageDto &, const MessageDto &) = default;
};

struct TaskDto {
    QString id;
    QString name;
    QString description;
    QString status;
    QString createdAt;
    QString note;
    friend bool operator==(const TaskDto &, const TaskDto &) = default;
};

struct InstanceDto {
    QString id;
    QString addr;
    QString wsRoot;
    QString activeTask;
    QString startedAt;
    QString ver;
    qint64 pid = 0;
    bool valid = false;  // not a JSON key: true exactly when id is not empty
    friend bool operator==(const InstanceDto &, const InstanceDto &) = default;
};

struct UiDto {
    bool online = false;
    bool headless = false;
    friend bool operator==(const UiDto &, const UiDto &) = default;
};

struct WorkspaceDto {
    QString name;
    QMap<QString, MediaDto> media;
    QMap<QString, TimelineDto> timelines;
    // A QMap iterates by key, so any other order has to be carried in a list beside it.
    QList<QString> order;
    QMap<QString, GroupDto> groups;
    QList<QString> groupOrder;
    QMap<QString, NoteDto> notes;
    QMap<QString, IssueDto> issues;
    QMap<QString, SelectionDto> selections;
    QMap<QString, AsrDto> asr;
    QList<MessageDto> messages;
    std::optional<TaskDto> task;
    QList<TaskDto> tasks;
    QString playheadTimelineId;
    // In ticks, whereas the player keeps its playhead in seconds; convert when passing between
    // them.
    qint64 playhead = 0;
    std::optional<InstanceDto> instance;
    // An empty optional differs from a present value whose flags are both false.
    std::optional<UiDto> ui;
    friend bool operator==(const WorkspaceDto &, const WorkspaceDto &) = default;
};

// A snapshot is never changed once read: views and controllers share it and build what they
// need from it, so nothing points into memory another object frees.
using WorkspacePtr = std::shared_ptr<const WorkspaceDto>;

} // namespace zelkor

// Lets a QVariant carry the pointer; the macro has to stand outside the namespace and take the
// qualified name.
Q_DECLARE_METATYPE(zelkor::WorkspacePtr)
