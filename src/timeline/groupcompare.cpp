/*
 * Compares the cuts of a timeline group with the first one and words the result. Each picture clip
 * is reduced to a SourceRange, and the first timeline's ranges are counted in a hash; every other
 * member uses up a copy of those counts, and what finds none left is marked as different. Position
 * in the timeline plays no part, so reordered clips still match.
 */
#include "timeline/groupcompare.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

// Serves as a hash key, so equality and qHash must cover the same fields.
struct SourceRange {
    QString source;
    qint64 first = 0;
    qint64 length = 0;  // in the source's time
    friend bool operator==(const SourceRange &, const SourceRange &) = default;
    friend size_t qHash(const SourceRange &r, size_t seed = 0) { return qHashMulti(seed, r.source, r.first, r.length); }
};

SourceRange rangeOf(const ClipDto &c)
{
    // Timeline length times speed gives the source length: 4 s at speed 2 covers 8 s, the same
    // range as 8 s at speed 1. Rounding to whole ticks makes exact comparison possible.
    return {c.sourceId, c.srcStart, qint64(std::llround(double(c.tlDur) * c.speed))};
}

template <typename F>
void forPictureClips(const TimelineDto &tl, F &&f)
{
    for (const TrackDto &t : tl.tracks)
        if (t.kind == kinds::kVideo)
            for (const ClipDto &c : t.clips)
                if (!(c.kind == kinds::kMarker))
                    f(c);
}

// The snapshot's duration field may lag behind an edit; the clips say how long the cut is.
qint64 lengthOf(const TimelineDto &tl)
{
    // Clips of all tracks count here, sound included, unlike in the clip counts.
    qint64 end = 0;
    for (const TrackDto &t : tl.tracks)
        for (const ClipDto &c : t.clips)
            end = std::max(end, c.tlStart + c.tlDur);
    return end;
}

QString seconds(qint64 ticks)
{
    return QString::number(ticksToSeconds(ticks), 'f', 1);
}

} // namespace

QString differenceText(int clipDelta, qint64 durationDelta, qsizetype changedClips)
{
    QStringList parts;
    if (clipDelta < 0)
        parts << QStringLiteral("少 %1 段").arg(-clipDelta);
    else if (clipDelta > 0)
        parts << QStringLiteral("多 %1 段").arg(clipDelta);
    // Under a twentieth of a second reads as "0.0 s": not a difference worth a word.
    if (durationDelta <= -kTicksPerSecond / 20)
        parts << QStringLiteral("短 %1 s").arg(seconds(-durationDelta));
    else if (durationDelta >= kTicksPerSecond / 20)
        parts << QStringLiteral("长 %1 s").arg(seconds(durationDelta));
    // Exchanged clips are mentioned only when neither count nor length differs noticeably.
    if (parts.isEmpty())
        parts << (changedClips > 0 ? QStringLiteral("换了 %1 段").arg(changedClips) : QStringLiteral("相同"));
    return QStringLiteral("比第一版：") + parts.join(QStringLiteral("，"));
}

QList<MemberDifference> compareGroupMembers(const WorkspaceDto &ws, const GroupDto &group)
{
    QList<MemberDifference> out;
    const TimelineDto *first = nullptr;
    QHash<SourceRange, int> firstRanges;
    int firstCount = 0;
    for (const GroupMemberDto &m : group.members) {
        const auto it = ws.timelines.constFind(m.timelineId);
        if (it == ws.timelines.cend())
            continue;
        MemberDifference d;
        d.timelineId = it->id;
        // The base is the first member whose timeline exists, even if an earlier member is listed.
        if (!first) {
            first = &*it;
            forPictureClips(*first, [&](const ClipDto &c) {
                ++firstRanges[rangeOf(c)];
                ++firstCount;
            });
            out.append(d);
            continue;
        }
        // A range the first member has twice matches two clips here, not more.
        QHash<SourceRange, int> left = firstRanges;
        int count = 0;
        forPictureClips(*it, [&](const ClipDto &c) {
            ++count;
            auto l = left.find(rangeOf(c));
            // If the first has a range twice and this member three times, two clips use up the
            // count and the third is marked.
            if (l != left.end() && *l > 0)
                --*l;
            else
                d.clipsNotInFirst.insert(c.id.toString());
        });
        d.clipDelta = count - firstCount;
        d.durationDelta = lengthOf(*it) - lengthOf(*first);
        d.headerText = differenceText(d.clipDelta, d.durationDelta, d.clipsNotInFirst.size());
        out.append(d);
    }
    return out;
}

} // namespace zelkor
