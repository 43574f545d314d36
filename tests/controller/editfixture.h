#pragma once

#include "model/operation.h"
#include "model/workspace.h"

#include <QList>
#include <QString>

// Small snapshot builders for the editing tests; times in seconds.
namespace zelkor::editfx {

ClipDto clip(const QString &id, double start, double dur, const QString &kind = QStringLiteral("video"),
             const QString &linkId = QString());
TrackDto track(const QString &id, const QString &kind, QList<ClipDto> clips);
TimelineDto timeline(const QString &id, QList<TrackDto> tracks, qint32 revision = 1);
WorkspaceDto workspaceWith(QList<TimelineDto> timelines);

ClipSpecDto clipAt(const QString &id, double start, double dur);
// "id@start+dur" per clip, joined by spaces: readable in a failed comparison.
QString describe(const QList<ClipSpecDto> &clips);

} // namespace zelkor::editfx
