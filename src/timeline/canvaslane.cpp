/*
 * Turns a workspace snapshot into the rows and clips of one view, and answers lookups on them.
 * buildCanvasLanes fills a CanvasLayout either with a row per track of a timeline or with a row
 * per member of a group; the clips are copies, so changing their fields leaves the snapshot alone.
 * countClipAnnotations runs on rows already filled, since it first gathers the ids shown and then
 * counts only the notes and issues that can name them. The lookups scan rows in display order and
 * look at clips, not at group markers.
 */
#include "timeline/canvaslane.h"

#include "timeline/editassist.h"
#include "timeline/groupcompare.h"

#include "model/timelinefps.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace zelkor {

namespace {

double heightForKind(const QString &kind)
{
    if (kind == kinds::kSubtitle)
        return kLaneHeightSubtitle;
    if (kind == kinds::kMarker)
        return kLaneHeightMarker;
    return kLaneHeightDefault;
}

bool startsBefore(const CanvasClip *a, const CanvasClip *b)
{
    if (a->tlStart != b->tlStart)
        return a->tlStart < b->tlStart;
    // QString's operator< compares UTF-16 code units, case-sensitively.
    return a->id < b->id;
}

void appendTimelineLanes(const TimelineDto &tl, CanvasLayout &out)
{
    int mainIndex = -1;
    // The last video track in the list is the main one: for video, video, audio that is index 1.
    // Without a video track mainIndex stays -1 and no row is marked.
    for (int i = tl.tracks.size() - 1; i >= 0; --i) {
        if (tl.tracks[i].kind == kinds::kVideo) {
            mainIndex = i;
            break;
        }
    }
    for (int i = 0; i < tl.tracks.size(); ++i) {
        const TrackDto &track = tl.tracks[i];
        // An empty subtitle track gets no row, so a row's index can differ from its track's index;
        // isMainTrack therefore compares track indexes.
        if (track.kind == kinds::kSubtitle && track.clips.isEmpty())
            continue;
        CanvasLane *lane = out.appendLane();
        lane->timelineId = tl.id;
        lane->timelineName = tl.name;
        lane->trackId = track.id;
        lane->kind = track.kind;
        lane->trackName = track.name;
        lane->height = heightForKind(track.kind);
        lane->isMainTrack = (i == mainIndex);
        lane->clips.reserve(track.clips.size());
        for (const ClipDto &clip : track.clips)
            lane->clips.append(out.newClip(CanvasClip::fromClip(clip, tl.id)));
    }
}

void appendGroupLanes(const WorkspaceDto &ws, const GroupDto &group, CanvasLayout &out)
{
    const QList<MemberDifference> differences = compareGroupMembers(ws, group);
    // Moves on only when a row takes its entry, so a row without a difference leaves the entry
    // waiting for a later row.
    qsizetype next = 0;
    for (const GroupMemberDto &member : group.members) {
        const auto it = ws.timelines.constFind(member.timelineId);
        if (it == ws.timelines.cend())
            continue;
        const TimelineDto &tl = *it;
        CanvasLane *lane = out.appendLane();
        lane->timelineId = tl.id;
        lane->timelineName = member.label.isEmpty() ? tl.name : member.label;
        lane->trackId = kCompositeKind;
        lane->kind = kCompositeKind;
        lane->trackName = lane->timelineName;
        lane->height = kLaneHeightGroup;
        // Differences come in member order for the members that exist, as the rows do.
        if (next < differences.size() && differences[next].timelineId == tl.id) {
            lane->differenceText = differences[next].headerText;
            lane->clipsNotInFirst = differences[next].clipsNotInFirst;
            ++next;
        }
        for (const TrackDto &track : tl.tracks) {
            for (const ClipDto &clip : track.clips) {
                // Marker clips are taken from tracks of any kind, other clips only from video
                // tracks: a clip on an audio track does not appear on a group row.
                if (clip.kind == kinds::kMarker)
                    lane->markers.append(out.newClip(CanvasClip::fromClip(clip, tl.id)));
                else if (track.kind == kinds::kVideo)
                    lane->clips.append(out.newClip(CanvasClip::fromClip(clip, tl.id)));
            }
        }
        // Several tracks are merged into one row, so track order no longer gives time order. Clips
        // equal in start and id keep their track order.
        std::stable_sort(lane->clips.begin(), lane->clips.end(), startsBefore);
        std::stable_sort(lane->markers.begin(), lane->markers.end(), startsBefore);
        lane->markerCount = markerTimes(ws, tl.id).size();
    }
}

// How many notes or issues name each clip. Clip ids repeat across timelines, so an anchor that
// names its timeline counts only on that timeline's rows; one without a timeline names the clip
// id wherever it lies. Anchors without a clip id name the id-less clips of their timeline.
// Each record counts once per clip. Anchors that cannot name a shown clip are passed over: the
// rows show one timeline or group of a workspace that may hold thousands of notes.
struct AnchorCounts {
    QHash<QString, int> byClip;                     // anchors without a timeline
    QHash<QPair<QString, QString>, int> byTimelineClip;  // (timelineId, clipId)
    QHash<QString, int> byTimeline;
    const QSet<QString> &shownClips;
    const QSet<QString> &shownTimelines;

    bool namesShown(const AnchorDto &a) const
    {
        // For an anchor with a clip id only that id is checked. If it names a timeline not shown,
        // it is counted under a key that no row looks up, which does no harm.
        return a.clipId.isEmpty() ? shownTimelines.contains(a.timelineId) : shownClips.contains(a.clipId);
    }
    void add(const AnchorDto *anchors, qsizetype n)
    {
        if (n == 1) {
            const AnchorDto &a = anchors[0];
            if (!namesShown(a))
                return;
            if (a.clipId.isEmpty())
                ++byTimeline[a.timelineId];
            else if (a.timelineId.isEmpty())
                ++byClip[a.clipId];
            else
                ++byTimelineClip[{a.timelineId, a.clipId}];
            return;
        }
        // An anchor without a timeline already counts on every row with that clip, so these are
        // gathered first and the second pass skips anchors that name the same clip with a
        // timeline. A note anchored to c1 and to (t1, c1) thus adds 1 on t1, not 2. The sets also
        // drop repeated anchors.
        QSet<QString> anyTimeline;
        for (qsizetype i = 0; i < n; ++i) {
            const AnchorDto &a = anchors[i];
            if (!a.clipId.isEmpty() && a.timelineId.isEmpty() && namesShown(a))
                anyTimeline.insert(a.clipId);
        }
        QSet<QPair<QString, QString>> onTimeline;
        QSet<QString> timelines;
        for (qsizetype i = 0; i < n; ++i) {
            const AnchorDto &a = anchors[i];
            if (!namesShown(a))
                continue;
            if (a.clipId.isEmpty())
                timelines.insert(a.timelineId);
            else if (!a.timelineId.isEmpty() && !anyTimeline.contains(a.clipId))
                onTimeline.insert({a.timelineId, a.clipId});
        }
        for (const QString &id : anyTimeline)
            ++byClip[id];
        for (const auto &key : onTimeline)
            ++byTimelineClip[key];
        for (const QString &id : timelines)
            ++byTimeline[id];
    }
    int count(const CanvasClip &clip, const QString &laneTimelineId) const
    {
        if (clip.id.isEmpty())
            return byTimeline.value(laneTimelineId);
        // One note on c1 without a timeline and another on (t1, c1) give 2 on rows of t1 and 1 on
        // rows of t2.
        return byClip.value(clip.id.toString()) + byTimelineClip.value({laneTimelineId, clip.id.toString()});
    }
};

} // namespace

CanvasClip CanvasClip::fromClip(const ClipDto &clip, const QString &timelineId)
{
    CanvasClip c;
    // Copies just the snapshot's part; the counts stay 0 until countClipAnnotations sets them.
    static_cast<ClipDto &>(c) = clip;
    c.timelineId = timelineId;
    return c;
}

CanvasLane *CanvasLayout::appendLane()
{
    // A deque does not move its elements when it grows at the end, so the pointers handed out
    // before stay valid; a vector would break them.
    CanvasLane *lane = &m_laneStore.emplace_back();
    m_lanes.append(lane);
    return lane;
}

CanvasClip *CanvasLayout::newClip(CanvasClip clip)
{
    return &m_clipStore.emplace_back(std::move(clip));
}

// Ends the life of every row and clip here, so pointers to them kept elsewhere must be dropped
// too.
void CanvasLayout::clear()
{
    m_lanes.clear();
    m_clipStore.clear();
    m_laneStore.clear();
}

CanvasLayout buildCanvasLanes(const WorkspaceDto &ws, const QString &timelineId,
                              const QString &groupId)
{
    CanvasLayout out;
    // The timeline wins when both ids are given. The group is tried only if the timeline id is
    // empty or unknown; a timeline without tracks still returns an empty layout.
    if (!timelineId.isEmpty()) {
        const auto it = ws.timelines.constFind(timelineId);
        if (it != ws.timelines.cend()) {
            appendTimelineLanes(*it, out);
            return out;
        }
    }
    if (!groupId.isEmpty()) {
        const auto it = ws.groups.constFind(groupId);
        if (it != ws.groups.cend())
            appendGroupLanes(ws, *it, out);
    }
    return out;
}

void countClipAnnotations(const WorkspaceDto &ws, const QList<CanvasLane *> &lanes)
{
    QSet<QString> shownClips;
    QSet<QString> shownTimelines;
    for (const CanvasLane *lane : lanes) {
        if (lane->clips.isEmpty())
            continue;
        shownTimelines.insert(lane->timelineId);
        for (const CanvasClip *clip : lane->clips) {
            if (!clip->id.isEmpty())
                shownClips.insert(clip->id.toString());
        }
    }
    if (shownTimelines.isEmpty())
        return;
    // Counted per anchor once, then looked up per clip: a snapshot can hold many notes and clips.
    AnchorCounts notes{{}, {}, {}, shownClips, shownTimelines};
    for (const NoteDto &note : ws.notes) {
        if (note.status == QLatin1String("deleted"))
            continue;
        // A note's anchor list, when it has one, replaces its single anchor.
        if (note.anchors.isEmpty())
            notes.add(&note.anchor, 1);
        else
            notes.add(note.anchors.constData(), note.anchors.size());
    }
    AnchorCounts issues{{}, {}, {}, shownClips, shownTimelines};
    for (const IssueDto &issue : ws.issues) {
        if (issue.status == QLatin1String("open"))
            issues.add(&issue.anchor, 1);
    }
    for (CanvasLane *lane : lanes) {
        for (CanvasClip *clip : lane->clips) {
            // The counts are set, not added to, so counting again on the same rows is correct.
            clip->noteCount = notes.count(*clip, lane->timelineId);
            clip->openIssueCount = issues.count(*clip, lane->timelineId);
        }
    }
}

// Clip ids can repeat across timelines; in a group view the topmost row with the id wins.
// findClipLane scans in the same order, so both agree on the clip.
CanvasClip *findLaneClip(const QList<CanvasLane *> &lanes, const QString &clipId)
{
    for (CanvasLane *lane : lanes) {
        for (CanvasClip *clip : lane->clips) {
            if (clip->id == clipId)
                return clip;
        }
    }
    return nullptr;
}

CanvasLane *findClipLane(const QList<CanvasLane *> &lanes, const QString &clipId)
{
    for (CanvasLane *lane : lanes) {
        for (CanvasClip *clip : lane->clips) {
            if (clip->id == clipId)
                return lane;
        }
    }
    return nullptr;
}

CanvasClip *linkedPartner(const QList<CanvasLane *> &lanes, const CanvasClip &clip)
{
    if (clip.linkId.isEmpty())
        return nullptr;
    for (CanvasLane *lane : lanes) {
        for (CanvasClip *other : lane->clips) {
            // The address test keeps a clip linked to its own id from being its own partner; it
            // works only if clip is the object on the row, not a copy.
            if (other != &clip && other->id == clip.linkId)
                return other;
        }
    }
    return nullptr;
}

double snapToFrame(double t, double fps)
{
    const double f = fps > 0 ? fps : kDefaultFps;
    const double frame = 1.0 / f;
    // Rounds to the nearest frame, halves upward: at 25 fps, t = 1.03 is 25.75 frames, which
    // becomes frame 26 at 1.04 s.
    return std::floor(t / frame + 0.5) * frame;
}

QColor parseClipColor(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QColor();
    // "4FC3F7" and "#4FC3F7" give the same colour. A colour name such as "red" becomes "#red" and
    // so comes out invalid.
    const QString name = trimmed.startsWith(QLatin1Char('#')) ? trimmed : QLatin1Char('#') + trimmed;
    return QColor::fromString(name);
}

} // namespace zelkor
