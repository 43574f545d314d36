#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QtGlobal>

namespace zelkor::server {

inline constexpr qint64 kTicksPerSecond = 120000;
// Every time and length an operation may name lies in 0 .. kMaxSeconds, and every speed in
// kMinSpeed .. kMaxSpeed. With these bounds no sum or product of stored ticks comes near the
// range of qint64, however many clips a timeline holds.
inline constexpr double kMaxSeconds = 1e7;
inline constexpr qint64 kMaxTicks = qint64(kMaxSeconds) * kTicksPerSecond;
inline constexpr double kMinSpeed = 0.01;
inline constexpr double kMaxSpeed = 100;
inline constexpr double kMaxFps = 1000;
// The end of a whole timeline may lie further out than one value (clips packed end to end).
inline constexpr qint64 kMaxTimelineTicks = 1000 * kMaxTicks;

// Rounds to the nearest tick; saturates instead of overflowing, NaN gives 0.
qint64 secondsToTicks(double seconds);
double ticksToSeconds(qint64 ticks);

// Clips and tracks as the operations see them; keys the operations do not know survive in `extra`.
struct Clip {
    QString id;
    QString trackId;
    QString sourceId;
    QString kind = QStringLiteral("video");
    QString label;
    QString color;
    QString opId;
    QString linkId;
    qint64 tlStart = 0;
    qint64 tlDur = 0;
    qint64 srcStart = 0;
    double speed = 1.0;
    QJsonObject extra;
    QJsonObject source;  // the object it was read from, written back as it was while nothing changed

    qint64 end() const { return tlStart + tlDur; }
};

struct Track {
    QString id;
    QString name;
    QString kind = QStringLiteral("video");
    QList<Clip> clips;
    QJsonObject extra;
};

struct Timeline {
    QJsonObject base;  // every key except "tracks"
    QList<Track> tracks;
    double fps = 0;

    static Timeline fromJson(const QJsonObject& json);
    // Also remembers each clip's written object, so the next write reuses what did not change.
    QJsonObject toJson();

    int trackIndex(const QString& trackId) const;
    // The last track of kind "video": kept packed end to end from 0.
    int mainTrackIndex() const;
    // {track index, clip index}, or {-1, -1}.
    std::pair<int, int> findClip(const QString& clipId) const;
    Clip* clip(const QString& clipId);
    const Clip* clip(const QString& clipId) const;
    bool hasClipId(const QString& clipId) const;
    QString newClipId() const;

    qint64 frameTicks() const;           // length of one frame, at least 1 tick
    qint64 snap(qint64 ticks) const;     // to the nearest frame boundary
    qint64 duration() const;
    void sortTrack(int trackIndex);
    void packMainTrack();                // also moves linked partners along
    // Moves the clips of a track (not the main one) starting at or after `from` by `delta`, each with
    // its linked partner, every clip at most once; clips in `skip` and sounds whose picture is on the
    // main track stay. Without `linkedToo` only unlinked clips move. Returns the ids moved.
    QStringList shiftFrom(int trackIndex, qint64 from, qint64 delta, const QSet<QString>& skip, bool linkedToo);
};

// Parsed timelines kept between edits. An entry is used only while the snapshot still holds the very
// object it was made from (a shared, unchanged QJsonObject compares equal at once).
class TimelineCache {
public:
    static constexpr int kMaxEntries = 16;

    Timeline get(const QString& timelineId, const QJsonObject& json) const;
    void put(const QString& timelineId, const QJsonObject& json, const Timeline& timeline);

private:
    struct Entry {
        QJsonObject json;
        Timeline timeline;
    };
    QHash<QString, Entry> m_entries;
};

Clip clipFromJson(const QJsonObject& json, const QString& trackId);
QJsonObject clipToJson(const Clip& clip);

}  // namespace zelkor::server
