/*
 * Builds one fixed workspace snapshot in memory and turns a track of such a snapshot into a short
 * line of text, so that tests can compare layouts as strings. Helpers take seconds and store
 * ticks, 120000 to the second; the text form divides back to seconds. Comparison goes track by
 * track through the same rendering and stops at the first difference.
 */
#include "fixture.h"

#include <QJsonArray>
#include <QStringList>

namespace {

// Adding 0.5 before the cast rounds to the nearest tick, which holds for zero and positive times:
// 0.04 s gives 4800.
qint64 ticks(double s) { return qint64(s * 120000 + 0.5); }

QJsonObject clip(const char* id, const char* track, const char* source, const char* kind, double start,
                 double dur, double srcStart = 0, const char* link = "")
{
    return QJsonObject{{"id", id}, {"trackId", track}, {"sourceId", source}, {"kind", kind}, {"label", id},
                       {"color", ""}, {"linkId", link}, {"tlStart", ticks(start)}, {"tlDur", ticks(dur)},
                       {"srcStart", ticks(srcStart)}, {"speed", 1.0}};
}

QJsonObject track(const char* id, const char* kind, const QJsonArray& clips)
{
    return QJsonObject{{"id", id}, {"name", id}, {"kind", kind}, {"clips", clips}};
}

QJsonObject media(const char* id, double seconds)
{
    return QJsonObject{{"id", id}, {"path", QStringLiteral("/nonexistent/%1.mp4").arg(id)}, {"name", id},
                       {"duration", ticks(seconds)}, {"fps", 25}, {"hasAudio", true}};
}

}  // namespace

QJsonObject fixtureSnapshot()
{
    // A link is stored on both clips: P names aP and aP names P. Clips in a track are listed by
    // start time and do not overlap.
    const QJsonArray tracks{
        track("v1", "video", {clip("P", "v1", "m1", "video", 1, 1, 0, "aP"), clip("Q", "v1", "m2", "video", 4, 1, 0.5)}),
        track("v2", "video", {clip("A", "v2", "m1", "video", 0, 2, 0, "aA"), clip("B", "v2", "m2", "video", 2, 3, 0, "aB"),
                              clip("C", "v2", "m3", "video", 5, 1)}),
        track("a1", "audio", {clip("aP", "a1", "m1", "audio", 1, 1, 0, "P"), clip("U", "a1", "m2", "audio", 4, 1, 0.5)}),
        track("a2", "audio", {clip("aA", "a2", "m1", "audio", 0, 2, 0, "A"), clip("aB", "a2", "m2", "audio", 2, 3, 0, "B")}),
    };
    // The duration is the end of C, 6 s or 720000 ticks. Revision 1 is the base that the
    // durability test counts moves from.
    const QJsonObject tl{{"id", "tl"}, {"name", "fixture"}, {"revision", 1}, {"fps", 25},
                         {"duration", ticks(6)}, {"tracks", tracks}};
    return QJsonObject{{"name", "fixture"},
                       {"media", QJsonObject{{"m1", media("m1", 10)}, {"m2", media("m2", 4)}, {"m3", media("m3", 3)}}},
                       {"timelines", QJsonObject{{"tl", tl}}},
                       {"order", QJsonArray{"tl"}},
                       {"notes", QJsonObject()},
                       {"messages", QJsonArray()}};
}

QString trackLayout(const QJsonObject& workspace, const QString& timelineId, const QString& trackId)
{
    const QJsonObject tl = workspace.value("timelines").toObject().value(timelineId).toObject();
    for (const QJsonValue& t : tl.value("tracks").toArray()) {
        if (t.toObject().value("id").toString() != trackId)
            continue;
        QStringList parts;
        for (const QJsonValue& v : t.toObject().value("clips").toArray()) {
            const QJsonObject c = v.toObject();
            const double s = c.value("tlStart").toDouble() / 120000.0;
            const double e = s + c.value("tlDur").toDouble() / 120000.0;
            // Six significant digits drop trailing zeros, so 60000 ticks print as 0.5. From 10 s
            // on a single tick no longer shows: 1200001 prints as 10.
            QString p = QStringLiteral("%1@%2-%3").arg(c.value("id").toString()).arg(s, 0, 'g', 6).arg(e, 0, 'g', 6);
            if (!c.value("linkId").toString().isEmpty())
                p += '~' + c.value("linkId").toString();
            parts << p;
        }
        // Clips keep their array order, so a wrongly ordered track differs. A track without clips
        // gives an empty string.
        return parts.join(' ');
    }
    // An unknown timeline also ends here, since missing JSON values read as empty.
    return QStringLiteral("<no track %1>").arg(trackId);
}

QString compareLayouts(const QJsonObject& workspace, const QString& timelineId, const QString& expected)
{
    // Tracks that `expected` does not name are not checked.
    for (const QString& part : expected.split(';', Qt::SkipEmptyParts)) {
        const QString trackId = part.section('=', 0, 0).trimmed();
        const QString want = part.section('=', 1).trimmed();
        const QString got = trackLayout(workspace, timelineId, trackId);
        if (got != want)
            return QStringLiteral("track %1: got \"%2\", want \"%3\"").arg(trackId, got, want);
    }
    return {};
}
