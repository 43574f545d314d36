#pragma once

#include "model/workspace.h"

#include <QJsonObject>

#include <optional>

namespace zelkor {

// One clip in the full description of a timeline's clips (undo's "timeline.restore"). Undo
// keeps whole timelines of them: their texts are the snapshot's own, shared.
struct ClipSpecDto {
    ClipText id;
    QString trackId;
    QString sourceId;
    QString kind = kinds::kVideo;
    ClipText label;
    ClipText color;
    ClipText linkId;
    qint64 tlStart = 0;
    qint64 tlDur = 0;
    qint64 srcStart = 0;
    double speed = 1.0;

    static ClipSpecDto fromClip(const ClipDto &clip);
};

// One edit. Apart from id and type every field is optional: unset fields are not written,
// a field set to empty text is written as "".
struct Operation {
    QString id;
    QString type;
    std::optional<QString> author;
    std::optional<QString> timelineId;
    std::optional<QString> filter;
    std::optional<QString> groupId;
    std::optional<QString> trackId;
    std::optional<QString> clipId;
    std::optional<QString> noteId;
    std::optional<QString> selectionId;
    std::optional<QString> issueId;
    std::optional<QString> name;
    std::optional<QString> kind;
    std::optional<QString> label;
    std::optional<QString> color;
    std::optional<QString> dir;
    std::optional<QList<QString>> timelineIds;
    std::optional<QList<QString>> paths;
    std::optional<bool> all;
    std::optional<bool> ripple;
    std::optional<bool> push;
    std::optional<bool> linked;
    std::optional<QString> sourceId;
    std::optional<QString> linkTo;
    // A "clip.add" of a pair: the position (from 0) in the same request of the other pair's add.
    std::optional<int> linkWith;
    std::optional<double> start;     // seconds
    std::optional<double> dur;       // seconds
    std::optional<double> srcStart;  // seconds
    std::optional<double> speed;
    std::optional<AnchorDto> anchor;
    std::optional<QList<AnchorDto>> anchors;
    std::optional<RegionDto> region;
    std::optional<QString> content;
    std::optional<QString> description;
    std::optional<QString> severity;
    std::optional<QString> category;
    std::optional<QString> status;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> basedOn;
    std::optional<QString> lifetime;
    std::optional<QString> lang;
    std::optional<QList<GroupMemberDto>> members;
    std::optional<QList<ClipSpecDto>> clips;
};

struct OpResultDto {
    QString opId;
    QString error;
    QString timelineId;
    QString groupId;
    bool ok = false;
    qint32 count = 0;
    QList<QString> clipIds;
};

// A fresh operation with id "op<ms since epoch mod 1e8>-<process-wide counter>".
Operation newOperation(const QString &type);
QJsonObject operationToJson(const Operation &op);
QJsonObject anchorToJson(const AnchorDto &anchor);
QJsonObject regionToJson(const RegionDto &region);
OpResultDto readOpResult(const QJsonObject &obj);

} // namespace zelkor
