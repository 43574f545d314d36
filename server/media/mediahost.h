#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zelkor {

// What the media work needs from the project store. Records travel as the snapshot's JSON
// (ticks for times); a missing record is an empty object.
class MediaHost {
public:
    virtual ~MediaHost() = default;

    virtual QString workspaceRoot() const = 0;
    virtual QJsonObject media(const QString& assetId) const = 0;
    virtual QStringList mediaIds() const = 0;
    virtual QJsonObject timeline(const QString& timelineId) const = 0;
    virtual QStringList timelineIds() const = 0;
    virtual QString newId(const QString& prefix) = 0;

    // Adds a probed asset and the timeline that holds it.
    virtual void addMediaWithTimeline(const QJsonObject& media, const QJsonObject& timeline) = 0;
    // Overwrites the given fields of an asset; does nothing when the asset is gone.
    virtual void setMediaFields(const QString& assetId, const QJsonObject& fields) = 0;
    virtual void setAsr(const QString& timelineId, const QString& text, bool done) = 0;
    // Render jobs, kept with the project so that one cut short is still known at the next start.
    virtual QJsonObject renders() const = 0;
    virtual void setRender(const QString& renderId, const QJsonObject& record) = 0;
    // A line in the conversation from the backend itself.
    virtual void announce(const QString& text) = 0;
    // Makes the changes above durable and streams the new snapshot.
    virtual void commit() = 0;
    virtual void broadcast(const QString& event, const QJsonObject& data) = 0;
};

}  // namespace zelkor
