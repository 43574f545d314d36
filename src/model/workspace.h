#pragma once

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

double ticksToSeconds(qint64 ticks);
// Rounds half away from zero.
qint64 secondsToTicks(double seconds);

struct RegionDto {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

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
    QString codec;
    QString indexState = QStringLiteral("none");
    QString indexError;
    QString proxyState;
    QString proxyError;
};

struct ClipDto {
    QString id;
    QString trackId;
    QString sourceId;
    QString kind = kinds::kVideo;
    QString label;
    QString color;
    QString opId;
    QString linkId;
    qint64 tlStart = 0;
    qint64 tlDur = 0;
    qint64 srcStart = 0;
    double speed = 1.0;  // always > 0 after reading
};

struct TrackDto {
    QString id;
    QString name;
    QString kind = kinds::kVideo;
    QList<ClipDto> clips;
};

struct TimelineDto {
    QString id;
    QString name;
    QString createdAt;
    QString updatedAt;
    qint32 revision = 0;
    double fps = 0;
    qint64 duration = 0;
    QList<TrackDto> tracks;
    QMap<QString, QString> meta;
};

struct GroupMemberDto {
    QString timelineId;
    QString label;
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
};

struct AsrDto {
    QString timelineId;  // always equal to its key in WorkspaceDto::asr
    QString text;
    bool done = false;
};

struct MessageDto {
    QString id;
    QString author;
    QString text;
    QString createdAt;
};

struct TaskDto {
    QString id;
    QString name;
    QString description;
    QString status;
    QString createdAt;
    QString note;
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
};

struct UiDto {
    bool online = false;
    bool headless = false;
};

struct WorkspaceDto {
    QString name;
    QMap<QString, MediaDto> media;
    QMap<QString, TimelineDto> timelines;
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
    qint64 playhead = 0;
    std::optional<InstanceDto> instance;
    std::optional<UiDto> ui;
};

// A snapshot is never changed once read: views and controllers share it and build what they
// need from it, so nothing points into memory another object frees.
using WorkspacePtr = std::shared_ptr<const WorkspaceDto>;

} // namespace zelkor

Q_DECLARE_METATYPE(zelkor::WorkspacePtr)
