#pragma once

#include "core/opfields.h"
#include "core/timelinedata.h"

#include <QJsonObject>
#include <QStringList>

namespace zelkor::server {

// What a clip operation reports back besides success.
struct ClipOpOutcome {
    QStringList clipIds;
    int count = 0;
};

// Each edits `tl` in place and returns false with `f.error` set when the operation is refused;
// the caller works on a copy, so a refusal leaves the stored timeline untouched.
// `media` is the snapshot's media map (source durations bound trims and adds).
bool clipMove(Timeline& tl, OpFields& f, ClipOpOutcome& out);
bool clipTrim(Timeline& tl, OpFields& f, const QJsonObject& media, ClipOpOutcome& out);
bool clipSplit(Timeline& tl, OpFields& f, ClipOpOutcome& out);
bool clipDelete(Timeline& tl, OpFields& f, ClipOpOutcome& out);
bool clipLink(Timeline& tl, OpFields& f, ClipOpOutcome& out);
bool clipUnlink(Timeline& tl, OpFields& f, ClipOpOutcome& out);
bool clipAdd(Timeline& tl, OpFields& f, const QJsonObject& media, ClipOpOutcome& out);
bool timelineRestore(Timeline& tl, OpFields& f, ClipOpOutcome& out);

// Which track kind a clip kind may sit on.
bool canPlaceOn(const QString& clipKind, const QString& trackKind);

}  // namespace zelkor::server
