/*
 * Keeps a project's media, timelines, render records and speech text in Qt maps, and logs each
 * event, announcement and commit so that a test can check what the media service did. The service
 * reads and writes through the MediaHost overrides, while tests put data in with putTimeline and
 * read results back through the query methods or the public fields. Media and timelines are keyed
 * by the "id" inside their own JSON, so adding an object with a known id replaces the old one.
 */
#pragma once

#include "media/mediahost.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QPair>

namespace zelkor::test {

// An in-memory project for driving the media service without the real store.
class MemoryHost : public MediaHost {
public:
    explicit MemoryHost(const QString& root) : m_root(root) {}

    QString workspaceRoot() const override { return m_root; }
    QJsonObject media(const QString& id) const override { return m_media.value(id); }
    QStringList mediaIds() const override { return m_media.keys(); }
    QJsonObject timeline(const QString& id) const override { return m_timelines.value(id); }
    QStringList timelineIds() const override { return m_timelines.keys(); }
    // Counts up before use, so the first id ends in 1. One counter serves all prefixes.
    QString newId(const QString& prefix) override { return prefix + QString::number(++m_next); }
    void addMediaWithTimeline(const QJsonObject& media, const QJsonObject& timeline) override
    {
        m_media.insert(media.value(QLatin1String("id")).toString(), media);
        m_timelines.insert(timeline.value(QLatin1String("id")).toString(), timeline);
    }
    void setMediaFields(const QString& id, const QJsonObject& fields) override
    {
        // Without this check, m_media[id] would create an empty entry for an unknown id.
        if (!m_media.contains(id))
            return;
        // Merges into the stored object: fields that are not passed keep their values.
        QJsonObject& m = m_media[id];
        for (auto it = fields.begin(); it != fields.end(); ++it)
            m.insert(it.key(), it.value());
    }
    void setAsr(const QString& timelineId, const QString& text, bool done) override
    {
        m_asr.insert(timelineId, {text, done});
    }
    QJsonObject renders() const override { return m_renders; }
    void setRender(const QString& id, const QJsonObject& record) override { m_renders.insert(id, record); }
    void announce(const QString& text) override { announcements << text; }
    void commit() override { ++commits; }
    void broadcast(const QString& event, const QJsonObject& data) override { events.append({event, data}); }

    QStringList eventNames() const
    {
        QStringList out;
        for (const auto& e : events)
            out << e.first;
        return out;
    }
    QJsonObject lastEvent(const QString& name) const
    {
        // Searches from the newest event backwards, so a repeated name gives its latest data, and
        // a name that was not broadcast gives an empty object.
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->first == name)
                return it->second;
        return {};
    }
    QString timelineOf(const QString& assetId) const
    {
        // QMap iterates in key order, so if several timelines share a source the one with the
        // lowest id is returned.
        for (auto it = m_timelines.begin(); it != m_timelines.end(); ++it)
            if (it->value(QLatin1String("meta")).toObject().value(QLatin1String("source")).toString() == assetId)
                return it.key();
        return {};
    }
    QString assetNamed(const QString& name) const
    {
        for (auto it = m_media.begin(); it != m_media.end(); ++it)
            if (it->value(QLatin1String("name")).toString() == name)
                return it.key();
        return {};
    }
    void putTimeline(const QJsonObject& tl) { m_timelines.insert(tl.value(QLatin1String("id")).toString(), tl); }
    // Forgets the project, so the same folder can be imported again.
    void clear()
    {
        // Render records, speech text, announcements, the commit count and the id counter stay, so
        // new ids do not repeat earlier ones.
        m_media.clear();
        m_timelines.clear();
        events.clear();
    }

    QList<QPair<QString, QJsonObject>> events;
    QMap<QString, QPair<QString, bool>> m_asr;
    int commits = 0;
    QStringList announcements;
    QJsonObject m_renders;

private:
    QString m_root;
    QMap<QString, QJsonObject> m_media;
    QMap<QString, QJsonObject> m_timelines;
    int m_next = 0;
};

}  // namespace zelkor::test
