#pragma once

#include "media/mediarules.h"

#include <QJsonObject>
#include <functional>

namespace zelkor {

using MediaLookup = std::function<QJsonObject(const QString& assetId)>;
using IdMaker = std::function<QString(const QString& prefix)>;

// The media record of a probed file ("indexState" starts at "none").
QJsonObject importedMedia(const QString& id, const QString& path, const ProbeInfo& probe);
// One timeline per file: a main video track and an audio track holding a linked
// video/audio pair that covers the whole file (no audio clip when the file is silent).
QJsonObject importedTimeline(const QJsonObject& media, const IdMaker& newId, const QString& now);

// The timeline's audio, clips of its audio tracks in track order then time order.
// Clips whose asset is missing or has no audio are left out.
QList<Segment> audioSegments(const QJsonObject& timeline, const MediaLookup& lookup, QStringList* assetIds = nullptr);

// Every track: the main video track (the last one) at the bottom, the video tracks above it in
// order over it, and every audio track mixed.
// Empty text on success; otherwise why it cannot be rendered.
QString buildRenderPlan(const QJsonObject& timeline, const MediaLookup& lookup, RenderPlan* out);

double jsonNumber(const QJsonValue& v, double fallback = 0);

}  // namespace zelkor
