/*
 * Carries out edits on the clips of a Timeline: move, trim, split, delete, link, unlink, add and a
 * full restore. Each operation reads its fields through OpFields, which also takes the reason for
 * a refusal, changes the Timeline in place and reports through ClipOpOutcome. Where clips can land
 * on others, the overlap check comes last, after the main track is packed. A false result can
 * therefore leave the Timeline already changed, and the caller must then discard it. Taking,
 * inserting or sorting clips makes pointers and references into a track's list stale, so clips are
 * looked up again by id after such steps.
 */
#include "core/clipops.h"

#include <QJsonArray>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelkor::server {

namespace {

// A marker, tested by equality before a source length enters any arithmetic, so no limit is ever
// computed from it.
constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max() / 4;

bool isVideoTrack(const Track& t)
{
    return t.kind == QLatin1String("video");
}

// Length of the source in ticks, or no limit when the asset or its duration is unknown.
qint64 sourceLength(const QJsonObject& media, const QString& sourceId)
{
    // The duration may be stored as a number or as a string of digits. A missing asset or field
    // ends up as an empty string, which converts to 0 and so to no limit.
    const QJsonValue d = media.value(sourceId).toObject().value("duration");
    const double len = d.isDouble() ? d.toDouble() : double(d.toString().toLongLong());
    // Written as !(len > 0) so that NaN is caught along with zero and negative values. Lengths
    // from kMaxTicks up count as unlimited, which also keeps the cast below in range.
    if (!(len > 0) || len >= double(kMaxTicks))
        return kNoLimit;
    return static_cast<qint64>(len);
}

// The first gate of the operations that name a clip: once it returns true, tl.clip(*clipId) and
// tl.findClip(*clipId) can be used without a check for a missing clip.
bool findClipOrFail(Timeline& tl, OpFields& f, QString* clipId)
{
    if (!f.text("clipId", clipId, true))
        return false;
    if (!tl.hasClipId(*clipId))
        return f.fail(QStringLiteral("unknown clip \"%1\"").arg(*clipId));
    return true;
}

// Non-main video tracks never hold overlapping clips; audio tracks may.
bool checkNoOverlap(const Timeline& tl, const QString& clipId, OpFields& f)
{
    const auto [t, ci] = tl.findClip(clipId);
    if (t < 0 || !isVideoTrack(tl.tracks[t]) || t == tl.mainTrackIndex())
        return true;
    const Clip& c = tl.tracks[t].clips[ci];
    for (const Clip& o : tl.tracks[t].clips) {
        // Touching is not overlapping: a clip that ends at tick 100 and one that starts at tick
        // 100 both pass.
        if (o.id != c.id && o.tlStart < c.end() && c.tlStart < o.end())
            return f.fail(QStringLiteral("clip \"%1\" would overlap clip \"%2\" on track \"%3\"")
                              .arg(c.id, o.id, tl.tracks[t].id));
    }
    return true;
}

// The same for many clips at once (what a ripple or a push moved): each is compared with its
// neighbours on its track, so a long timeline is walked once.
bool checkNoOverlaps(const Timeline& tl, const QStringList& clipIds, OpFields& f)
{
    // For one or two clips a scan of their own tracks is enough, and no set has to be built.
    if (clipIds.size() <= 2) {
        for (const QString& id : clipIds) {
            if (!checkNoOverlap(tl, id, f))
                return false;
        }
        return true;
    }
    const QSet<QString> wanted(clipIds.begin(), clipIds.end());
    const int main = tl.mainTrackIndex();
    for (int t = 0; t < tl.tracks.size(); ++t) {
        if (t == main || !isVideoTrack(tl.tracks[t]))
            continue;
        const QList<Clip>& clips = tl.tracks[t].clips;  // in start order
        for (qsizetype i = 0; i < clips.size(); ++i) {
            if (!wanted.contains(clips[i].id))
                continue;
            // Neighbours suffice as long as the clips outside `wanted` do not overlap each other:
            // with clips in start order, one that reaches past its neighbour to a farther clip
            // also covers that neighbour's start.
            for (const qsizetype j : {i - 1, i + 1}) {
                if (j < 0 || j >= clips.size())
                    continue;
                const Clip& a = clips[i];
                const Clip& b = clips[j];
                if (b.tlStart < a.end() && a.tlStart < b.end())
                    return f.fail(QStringLiteral("clip \"%1\" would overlap clip \"%2\" on track \"%3\"")
                                      .arg(a.id, b.id, tl.tracks[t].id));
            }
        }
    }
    return true;
}

// Puts `clip` into the main track at the place its midpoint asks for, then packs the track.
void placeOnMain(Timeline& tl, Clip clip, qint64 at)
{
    // The index is used unchecked, so the timeline must have a main track; callers get here only
    // with a valid target equal to mainTrackIndex().
    const int m = tl.mainTrackIndex();
    QList<Clip>& clips = tl.tracks[m].clips;
    clip.trackId = tl.tracks[m].id;
    const double mid = at + clip.tlDur / 2.0;
    int index = 0;
    // With clips at 0..100 and 100..200, a 60-tick clip dropped at 40 has its midpoint at 70: past
    // 50 but not 150, so it goes between them. On equal midpoints the new clip goes first.
    while (index < clips.size() && clips[index].tlStart + clips[index].tlDur / 2.0 < mid)
        ++index;
    clips.insert(index, clip);
    tl.packMainTrack();
}

// The clip must exist, as the indexes are not checked. Only the list entry goes: a gap stays in
// the track, and a partner's linkId still names the clip until the caller puts it back or clears
// the link.
Clip takeClip(Timeline& tl, const QString& clipId)
{
    const auto [t, ci] = tl.findClip(clipId);
    return tl.tracks[t].clips.takeAt(ci);
}

// Takes the clip by value so that its trackId can be set to match the track that now holds it. It
// does not look for overlaps; the operations do that once all clips are in place.
void insertSorted(Timeline& tl, int trackIndex, Clip clip)
{
    clip.trackId = tl.tracks[trackIndex].id;
    tl.tracks[trackIndex].clips.append(clip);
    tl.sortTrack(trackIndex);
}

// The audio track that goes with the n-th video track ("a1".."a3"), when the timeline has it.
QString audioTrackFor(const Timeline& tl, const QString& videoTrackId, const QString& fallback)
{
    // Video tracks are counted in list order, the main one included if it is a video track. The
    // second asks for "a2"; the fourth and later ones share "a3".
    int n = 0;
    for (const Track& t : tl.tracks) {
        if (!isVideoTrack(t))
            continue;
        ++n;
        if (t.id == videoTrackId) {
            const QString candidate = QStringLiteral("a%1").arg(std::min(n, 3));
            const int i = tl.trackIndex(candidate);
            if (i >= 0 && tl.tracks[i].kind == QLatin1String("audio"))
                return candidate;
            return fallback;
        }
    }
    return fallback;
}

// Moves a clip to track `target` at `at`, keeping the main track packed.
void placeClip(Timeline& tl, const QString& clipId, int target, qint64 at)
{
    // The clip is held as a copy while it is in no track, so a move within one track and a move
    // across tracks take the same path.
    Clip c = takeClip(tl, clipId);
    c.tlStart = std::max<qint64>(0, at);
    if (target == tl.mainTrackIndex()) {
        placeOnMain(tl, c, at);
    } else {
        insertSorted(tl, target, c);
        // The clip may have just left the main track, so the gap it left there is closed even
        // though it lands elsewhere.
        tl.packMainTrack();
    }
}

}  // namespace

// A "mock" clip belongs on video tracks; every other kind needs a track of exactly its own kind.
bool canPlaceOn(const QString& clipKind, const QString& trackKind)
{
    if (clipKind == QLatin1String("mock"))
        return trackKind == QLatin1String("video");
    return clipKind == trackKind;
}

// Moves a clip in time and, if "trackId" is given, to another track, and takes its linked partner
// along. Which of the two is placed first depends on the main track: the clip that lands there
// gets its start from packing, and the other is then lined up with that result instead of with the
// requested time.
bool clipMove(Timeline& tl, OpFields& f, ClipOpOutcome& out)
{
    QString clipId, trackId;
    double start = 0;
    if (!findClipOrFail(tl, f, &clipId) || !f.seconds("start", &start, true) || !f.text("trackId", &trackId, false))
        return false;
    const auto [from, ci] = tl.findClip(clipId);
    // A copy, because the original position is still needed after placeClip has removed and
    // reinserted the clip.
    const Clip orig = tl.tracks[from].clips[ci];
    int target = from;
    if (!trackId.isEmpty()) {
        target = tl.trackIndex(trackId);
        if (target < 0)
            return f.fail(QStringLiteral("unknown track \"%1\"").arg(trackId));
        if (!canPlaceOn(orig.kind, tl.tracks[target].kind))
            return f.fail(QStringLiteral("a %1 clip cannot go on %2 track \"%3\"")
                              .arg(orig.kind, tl.tracks[target].kind, trackId));
    }
    const bool cross = target != from;
    const qint64 at = tl.snap(secondsToTicks(start));
    const int main = tl.mainTrackIndex();
    // A link to a clip that no longer exists counts as no link, so every later use of `pid` can
    // rely on finding the clip.
    const QString pid = orig.linkId.isEmpty() || !tl.hasClipId(orig.linkId) ? QString() : orig.linkId;
    out.clipIds << clipId;

    if (!pid.isEmpty() && tl.findClip(pid).first == main && target != main) {
        // The picture sits on the magnetic track: it takes the place, the sound lines up with it.
        placeClip(tl, pid, main, at);
        // The start is read back after the picture was placed, since packing may have put it
        // somewhere other than `at`.
        placeClip(tl, clipId, target, tl.clip(pid)->tlStart);
        out.clipIds << pid;
    } else {
        const qint64 delta = at - orig.tlStart;
        // A partner keeps its offset to the picture (zero for a pair cut together).
        const qint64 offset = pid.isEmpty() ? 0 : tl.clip(pid)->tlStart - orig.tlStart;
        placeClip(tl, clipId, target, at);
        if (!pid.isEmpty()) {
            const int ptrack = tl.findClip(pid).first;
            int ptarget = ptrack;
            // When a picture changes to another video track, its sound moves to the audio track of
            // the same rank, or stays on its own track if there is no such audio track.
            if (cross && isVideoTrack(tl.tracks[target]) && tl.tracks[ptrack].kind == QLatin1String("audio"))
                ptarget = tl.trackIndex(audioTrackFor(tl, tl.tracks[target].id, tl.tracks[ptrack].id));
            const Clip* moved = tl.clip(clipId);
            // Take a picture at 1000 with its sound at 1010, moved to 3000. On an ordinary track
            // the sound shifts by the same 2000, to 3010. On the main track packing may land the
            // picture at 2500, and the sound follows the actual start with its offset of 10, to
            // 2510.
            const qint64 pat = target == main ? std::max<qint64>(0, moved->tlStart + offset) : tl.clip(pid)->tlStart + delta;
            // A partner whose track is the main one stays where packing put it.
            if (ptarget != main)
                placeClip(tl, pid, ptarget, pat);
            out.clipIds << pid;
        }
    }
    // Only the clip named in the request is stamped with the operation's id; a partner that moved
    // along keeps the one it had.
    tl.clip(clipId)->opId = f.json().value("id").toString();
    for (const QString& id : out.clipIds) {
        if (!checkNoOverlap(tl, id, f))
            return false;
    }
    out.count = out.clipIds.size();
    return true;
}

// Trims the left edge ("start"), the length ("dur") or both. The left edge is applied first, so
// with both given "dur" is measured from the new start. Edits that go too far are mostly shortened
// to what fits; only an in-point outside the source is refused.
bool clipTrim(Timeline& tl, OpFields& f, const QJsonObject& media, ClipOpOutcome& out)
{
    QString clipId;
    double start = 0, dur = 0, srcStart = 0;
    bool hasStart = false, hasDur = false, hasSrc = false;
    if (!findClipOrFail(tl, f, &clipId) || !f.seconds("start", &start, false, &hasStart)
        || !f.seconds("dur", &dur, false, &hasDur) || !f.seconds("srcStart", &srcStart, false, &hasSrc))
        return false;
    if (!hasStart && !hasDur)
        return f.fail(QStringLiteral("clip.trim needs \"start\" or \"dur\""));
    if (hasSrc && !hasDur)
        return f.fail(QStringLiteral("\"srcStart\" goes with \"dur\""));
    // A linked partner is trimmed the same way, so picture and sound keep covering the same time;
    // the limits of both bound the edit.
    QStringList ids{clipId};
    // A clip linked to itself must not be listed twice, or each change below would be applied to
    // it twice.
    if (const QString pid = tl.clip(clipId)->linkId; !pid.isEmpty() && pid != clipId && tl.hasClipId(pid))
        ids << pid;
    // Looked up once: nothing below moves a clip until the tracks are sorted at the end.
    QVarLengthArray<Clip*, 2> clips;
    for (const QString& id : ids)
        clips.append(tl.clip(id));
    const qint64 minLen = tl.frameTicks();
    if (hasStart) {
        // Moving the left edge by d: the in-point follows, the right edge stays.
        qint64 d = tl.snap(secondsToTicks(start)) - clips[0]->tlStart;
        // Limits a move to the left, where d is negative. With srcStart 100 at speed 2, d = -80
        // would need 160 source ticks, so it becomes -50 and the in-point reaches 0. The start on
        // the timeline may not pass 0 either, and the tighter limit of the two clips holds for
        // both.
        for (const Clip* x : clips) {
            if (x->srcStart + std::llround(d * x->speed) < 0)
                d = -static_cast<qint64>(std::floor(x->srcStart / x->speed));
            d = std::max(d, -x->tlStart);
        }
        // Limits a move to the right, so that each clip keeps at least one frame.
        for (const Clip* x : clips)
            d = std::min(d, x->tlDur - minLen);
        for (Clip* x : clips) {
            x->tlStart += d;
            x->tlDur -= d;
            x->srcStart = std::max<qint64>(0, x->srcStart + std::llround(d * x->speed));
        }
    }
    if (hasDur) {
        // A new in-point and length: the in-point shifts by the same amount on both sides, and the
        // right edge moves by the same amount, as far as every source allows.
        const Clip& c = *clips[0];
        const qint64 s = hasSrc ? secondsToTicks(srcStart) : c.srcStart;
        // Both edits are kept as differences, not absolute values, so a partner with another
        // in-point or length changes by the same amount. Without "srcStart" the shift is 0.
        const qint64 shift = s - c.srcStart;
        qint64 grow = tl.snap(secondsToTicks(dur)) - c.tlDur;
        for (const Clip* x : clips) {
            const qint64 xs = x->srcStart + shift;
            const qint64 srcLen = sourceLength(media, x->sourceId);
            if (xs < 0)
                return f.fail(QStringLiteral("\"srcStart\" lies before the start of the source of clip \"%1\"").arg(x->id));
            if (srcLen != kNoLimit && xs + minLen > srcLen)
                return f.fail(QStringLiteral("\"srcStart\" lies past the end of the source"));
            // Source ticks are divided by speed to get timeline ticks. With a source of 1000, an
            // in-point of 200 and speed 2, at most 400 ticks fit, so a clip of 300 may grow by
            // 100.
            if (srcLen != kNoLimit)
                grow = std::min<qint64>(grow, static_cast<qint64>((srcLen - xs) / x->speed) - x->tlDur);
        }
        // Limits how far the clips may shrink. With lengths of 100 and 60 and a minimum of 40, a
        // wanted change of -60 becomes -20, because the shorter clip reaches the minimum first.
        for (const Clip* x : clips)
            grow = std::max(grow, minLen - x->tlDur);
        for (Clip* x : clips) {
            x->tlDur += grow;
            x->srcStart += shift;
        }
    }
    const QString opId = f.json().value("id").toString();
    for (Clip* x : clips)
        x->opId = opId;
    // Sorting can put other clips where the pointers in `clips` point, so from here on only the
    // ids are used.
    for (const QString& id : ids)
        tl.sortTrack(tl.findClip(id).first);
    // On the main track a moved edge leaves a gap or a collision with the next clip until the
    // track is packed again.
    tl.packMainTrack();
    out.clipIds = ids;
    out.count = ids.size();
    for (const QString& id : ids) {
        if (!checkNoOverlap(tl, id, f))
            return false;
    }
    return true;
}

// Cuts a clip in two at the timeline time "start". The left half keeps the id and any link, the
// right half gets a new id, and the outcome lists only the new right halves. With "linked" set the
// partner is cut at the same time and the two right halves become a pair of their own.
bool clipSplit(Timeline& tl, OpFields& f, ClipOpOutcome& out)
{
    QString clipId;
    double at = 0;
    bool linked = false;
    if (!findClipOrFail(tl, f, &clipId) || !f.seconds("start", &at, true) || !f.flag("linked", &linked))
        return false;
    const qint64 t = tl.snap(secondsToTicks(at));
    const QString opId = f.json().value("id").toString();
    auto splitOne = [&](const QString& id) -> QString {
        const auto [ti, ci] = tl.findClip(id);
        Clip& left = tl.tracks[ti].clips[ci];
        // The cut must lie strictly inside the clip, so neither half can have zero length. An
        // empty result means nothing was changed.
        if (!(left.tlStart < t && t < left.end()))
            return {};
        // The right half is worked out before the left one is shortened, because it needs the old
        // end. A clip at 100 of length 200, in-point 50 and speed 2, cut at 160, gives a right
        // half at 160 of length 140 with in-point 50 + 60 * 2 = 170; the left half keeps 60.
        Clip right = left;
        right.id = tl.newClipId();
        right.tlStart = t;
        right.tlDur = left.end() - t;
        right.srcStart = left.srcStart + std::llround((t - left.tlStart) * left.speed);
        right.linkId.clear();
        right.opId = opId;
        left.tlDur = t - left.tlStart;
        left.opId = opId;
        // The insertion may move the list's storage, so `left` must not be used after this line.
        tl.tracks[ti].clips.insert(ci + 1, right);
        // On a track that allows overlaps a later clip may start inside the left half; tracks
        // stay ordered by start, as a restore of the same clips would order them.
        tl.sortTrack(ti);
        return right.id;
    };
    const QString partnerId = tl.clip(clipId)->linkId;
    const QString right = splitOne(clipId);
    if (right.isEmpty())
        return f.fail(QStringLiteral("split point lies outside clip \"%1\"").arg(clipId));
    out.clipIds << right;
    if (linked && !partnerId.isEmpty() && tl.hasClipId(partnerId)) {
        // If the cut misses the partner, the partner stays whole and linked to the left half, and
        // the operation still succeeds with an unlinked right half.
        const QString pright = splitOne(partnerId);
        if (!pright.isEmpty()) {
            tl.clip(right)->linkId = pright;
            tl.clip(pright)->linkId = right;
            out.clipIds << pright;
        }
    }
    // The halves cover the same time as the whole clip did, so neither packing nor an overlap
    // check is needed.
    out.count = out.clipIds.size();
    return true;
}

// Deletes a clip together with its linked partner, whether or not "ripple" is set. With "ripple",
// later clips on each affected track other than the main one move earlier by the length of the
// deleted clip.
bool clipDelete(Timeline& tl, OpFields& f, ClipOpOutcome& out)
{
    QString clipId;
    bool ripple = false;
    if (!findClipOrFail(tl, f, &clipId) || !f.flag("ripple", &ripple))
        return false;
    QStringList ids{clipId};
    const QString partnerId = tl.clip(clipId)->linkId;
    if (!partnerId.isEmpty() && tl.hasClipId(partnerId))
        ids << partnerId;
    const int main = tl.mainTrackIndex();
    // Holds the deleted clips and those already shifted. It is handed to the next shiftFrom call
    // so that a clip moved along as a partner in the first pass is not shifted again in the
    // second.
    QSet<QString> handled(ids.begin(), ids.end());
    QStringList moved;
    for (const QString& id : ids) {
        const int t = tl.findClip(id).first;
        const Clip gone = takeClip(tl, id);
        // What ripple moves brings its partner along; the main track closes its gaps by packing.
        if (ripple && t != main) {
            // The copy in `gone` still has the old times: after deleting 100..150, what starts
            // from 150 on moves by -50.
            const QStringList shifted = tl.shiftFrom(t, gone.end(), -gone.tlDur, handled, true);
            for (const QString& m : shifted)
                handled.insert(m);
            moved << shifted;
        }
    }
    // Linked partners of the remaining clips keep pointing at nothing otherwise.
    for (Track& t : tl.tracks) {
        for (Clip& c : t.clips) {
            if (ids.contains(c.linkId))
                c.linkId.clear();
        }
    }
    tl.packMainTrack();
    // Shifted partners can land on clips of other tracks that did not move, so every moved clip is
    // checked once packing is done.
    if (!checkNoOverlaps(tl, moved, f))
        return false;
    out.clipIds = ids;
    out.count = ids.size();
    return true;
}

// Links a clip to a partner the code finds itself: an unlinked clip of the opposite kind, from the
// same source, that shares the most timeline time with it.
bool clipLink(Timeline& tl, OpFields& f, ClipOpOutcome& out)
{
    QString clipId;
    if (!findClipOrFail(tl, f, &clipId))
        return false;
    const Clip c = *tl.clip(clipId);
    if (!c.linkId.isEmpty() && tl.hasClipId(c.linkId))
        return f.fail(QStringLiteral("clip \"%1\" is already linked to \"%2\"").arg(clipId, c.linkId));
    // Only a picture and its sound make a pair.
    if (c.kind != QLatin1String("video") && c.kind != QLatin1String("audio"))
        return f.fail(QStringLiteral("clip \"%1\" is a %2 clip: only video and audio clips link").arg(clipId, c.kind));
    const QString otherKind = c.kind == QLatin1String("audio") ? QStringLiteral("video") : QStringLiteral("audio");
    QString best;
    qint64 bestOverlap = 0;
    for (const Track& t : tl.tracks) {
        for (const Clip& o : t.clips) {
            if (o.kind != otherKind || o.sourceId != c.sourceId || o.id == c.id
                || (!o.linkId.isEmpty() && tl.hasClipId(o.linkId)))
                continue;
            // Clips at 100..200 and 150..300 give 200 - 150 = 50; clips that only touch or lie
            // apart give zero or less. Because the best value starts at 0 and must be exceeded,
            // such clips never match, and on a tie the first one found stays.
            const qint64 overlap = std::min(o.end(), c.end()) - std::max(o.tlStart, c.tlStart);
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                best = o.id;
            }
        }
    }
    if (best.isEmpty())
        return f.fail(QStringLiteral("no unlinked %1 clip of the same source overlaps clip \"%2\"")
                          .arg(otherKind, clipId));
    tl.clip(clipId)->linkId = best;
    tl.clip(best)->linkId = clipId;
    out.clipIds << clipId << best;
    out.count = 2;
    return true;
}

// Removes a link from both sides. A link to a clip that no longer exists can be removed too.
bool clipUnlink(Timeline& tl, OpFields& f, ClipOpOutcome& out)
{
    QString clipId;
    if (!findClipOrFail(tl, f, &clipId))
        return false;
    const QString partnerId = tl.clip(clipId)->linkId;
    if (partnerId.isEmpty())
        return f.fail(QStringLiteral("clip \"%1\" is not linked").arg(clipId));
    tl.clip(clipId)->linkId.clear();
    out.clipIds << clipId;
    // The partner may be missing or may name a different clip; its link is cleared only if it
    // points back here.
    if (Clip* p = tl.clip(partnerId); p && p->linkId == clipId) {
        p->linkId.clear();
        out.clipIds << partnerId;
    }
    out.count = out.clipIds.size();
    return true;
}

// Adds a clip, optionally linked to an existing one through "linkTo" and optionally pushing later
// clips aside. All fields are checked before a track is changed; only the overlap check at the end
// looks at the finished result.
bool clipAdd(Timeline& tl, OpFields& f, const QJsonObject& media, ClipOpOutcome& out)
{
    Clip c;
    double start = 0, dur = 0, srcStart = 0, speed = 1.0;
    bool push = false, hasSpeed = false;
    QString linkTo;
    if (!f.text("trackId", &c.trackId, true) || !f.text("sourceId", &c.sourceId, true)
        || !f.text("kind", &c.kind, false) || !f.text("label", &c.label, false)
        || !f.text("color", &c.color, false) || !f.seconds("start", &start, true)
        || !f.seconds("dur", &dur, true) || !f.seconds("srcStart", &srcStart, false)
        || !f.speed("speed", &speed, &hasSpeed) || !f.flag("push", &push) || !f.text("linkTo", &linkTo, false))
        return false;
    const int t = tl.trackIndex(c.trackId);
    if (t < 0)
        return f.fail(QStringLiteral("unknown track \"%1\"").arg(c.trackId));
    if (!media.value(c.sourceId).isObject())
        return f.fail(QStringLiteral("unknown media \"%1\"").arg(c.sourceId));
    // Without a "kind" the clip takes that of its track.
    if (!f.has("kind"))
        c.kind = tl.tracks[t].kind;
    if (!canPlaceOn(c.kind, tl.tracks[t].kind))
        return f.fail(QStringLiteral("a %1 clip cannot go on %2 track \"%3\"").arg(c.kind, tl.tracks[t].kind, c.trackId));
    if (!(dur > 0))
        return f.fail(QStringLiteral("field \"dur\" must be positive"));
    if (!linkTo.isEmpty()) {
        const Clip* p = tl.clip(linkTo);
        if (!p)
            return f.fail(QStringLiteral("unknown clip \"%1\" to link with").arg(linkTo));
        if (!p->linkId.isEmpty() && tl.hasClipId(p->linkId))
            return f.fail(QStringLiteral("clip \"%1\" is already linked to \"%2\"").arg(linkTo, p->linkId));
        // The two sides are equal when both clips are audio or neither is, so a "mock" clip counts
        // as a picture here.
        if ((c.kind == QLatin1String("audio")) == (p->kind == QLatin1String("audio")))
            return f.fail(QStringLiteral("a linked pair is one picture and one sound; clip \"%1\" is %2 like the new one")
                              .arg(linkTo, p->kind));
    }
    c.speed = hasSpeed ? speed : 1.0;
    c.srcStart = secondsToTicks(srcStart);
    const qint64 srcLen = sourceLength(media, c.sourceId);
    const qint64 minLen = tl.frameTicks();
    if (srcLen != kNoLimit && c.srcStart + minLen > srcLen)
        return f.fail(QStringLiteral("\"srcStart\" lies past the end of the source"));
    qint64 len = tl.snap(secondsToTicks(dur));
    // The wanted length is cut to what the source still holds: with a source of 1000, an in-point
    // of 400 and speed 2, that is 300 ticks.
    if (srcLen != kNoLimit)
        len = std::min<qint64>(len, static_cast<qint64>((srcLen - c.srcStart) / c.speed));
    c.tlDur = std::max(len, minLen);
    c.tlStart = tl.snap(secondsToTicks(start));
    c.id = tl.newClipId();
    c.opId = f.json().value("id").toString();
    const int main = tl.mainTrackIndex();
    QStringList moved;
    // Packing makes room on the main track by itself, so "push" has an effect only on the other
    // tracks.
    if (t == main) {
        placeOnMain(tl, c, c.tlStart);
        if (!linkTo.isEmpty()) {
            // The sound goes where the picture landed.
            tl.clip(linkTo)->tlStart = tl.clip(c.id)->tlStart;
            tl.sortTrack(tl.findClip(linkTo).first);
        }
    } else {
        // The partner's start replaces the requested one, so the pair begins together.
        if (!linkTo.isEmpty())
            c.tlStart = tl.clip(linkTo)->tlStart;
        // The second clip of a pair pushes only unlinked clips: linked ones were moved with their
        // partners by the first one, or follow their picture on the main track.
        if (push)
            moved = tl.shiftFrom(t, c.tlStart, c.tlDur, linkTo.isEmpty() ? QSet<QString>() : QSet<QString>{linkTo},
                                 linkTo.isEmpty());
        // The clip is inserted after the push; otherwise it would stand at the push point itself
        // and could be shifted with the rest.
        insertSorted(tl, t, c);
    }
    out.clipIds << c.id;
    // Counts the new clip alone, although a linked partner is listed in clipIds as well.
    out.count = 1;
    if (!linkTo.isEmpty()) {
        // The track holds its own copy of `c`, so the link is set on the stored clips, on both
        // sides.
        tl.clip(c.id)->linkId = linkTo;
        tl.clip(linkTo)->linkId = c.id;
        out.clipIds << linkTo;
        moved << linkTo;
    }
    moved << c.id;
    return checkNoOverlaps(tl, moved, f);
}

// Replaces all clips of the timeline with those in "clips"; an empty array leaves every track
// empty. The tracks themselves stay as they are, so each clip must name an existing one.
// Everything is first read into a local list, so a refusal leaves the timeline untouched.
bool timelineRestore(Timeline& tl, OpFields& f, ClipOpOutcome& out)
{
    const QJsonValue v = f.json().value("clips");
    if (!v.isArray())
        return f.fail(v.isUndefined() ? QStringLiteral("missing field \"clips\"")
                                      : QStringLiteral("field \"clips\" must be an array"));
    QList<Clip> clips;
    QSet<QString> ids;
    int n = 0;
    for (const QJsonValue& e : v.toArray()) {
        ++n;
        if (!e.isObject())
            return f.fail(QStringLiteral("clip %1 is not an object").arg(n));
        const QJsonObject o = e.toObject();
        if (!o.value("id").isString() || o.value("id").toString().isEmpty())
            return f.fail(QStringLiteral("clip %1 has no id").arg(n));
        // The raw numbers are checked before clipFromJson reads them, so that a value outside the
        // tick range is reported as it was sent. An absent field is let through.
        for (const char* key : {"tlStart", "tlDur", "srcStart"}) {
            const QJsonValue x = o.value(QLatin1String(key));
            if (x.isUndefined())
                continue;
            if (!x.isDouble())
                return f.fail(QStringLiteral("clip %1: \"%2\" must be a number of ticks").arg(n).arg(QLatin1String(key)));
            if (!(x.toDouble() >= 0 && x.toDouble() <= double(kMaxTicks)))
                return f.fail(QStringLiteral("clip %1: \"%2\" is %3, outside 0 .. %4 ticks (%5 seconds)")
                                  .arg(n).arg(QLatin1String(key)).arg(x.toDouble(), 0, 'g', 10)
                                  .arg(kMaxTicks).arg(kMaxSeconds, 0, 'g', 10));
        }
        // A null speed counts as absent, whereas a null tick field is refused above.
        if (const QJsonValue sp = o.value("speed"); !sp.isUndefined() && !sp.isNull()
            && !(sp.isDouble() && sp.toDouble() >= kMinSpeed && sp.toDouble() <= kMaxSpeed))
            return f.fail(QStringLiteral("clip %1: \"speed\" must be a number in %2 .. %3").arg(n).arg(kMinSpeed).arg(kMaxSpeed));
        const Clip c = clipFromJson(o, QString());
        // Clips are found and linked by id alone, so two with the same id could not be told apart.
        if (ids.contains(c.id))
            return f.fail(QStringLiteral("clip id \"%1\" appears twice").arg(c.id));
        if (tl.trackIndex(c.trackId) < 0)
            return f.fail(QStringLiteral("clip \"%1\" names unknown track \"%2\"").arg(c.id, c.trackId));
        // The range check above accepts a "tlDur" of 0 or none at all; the clip as read must have
        // a positive length.
        if (c.tlStart < 0 || c.tlDur <= 0 || c.srcStart < 0)
            return f.fail(QStringLiteral("clip \"%1\" has a negative start or no length").arg(c.id));
        ids.insert(c.id);
        clips.append(c);
    }
    // Nothing from here on can fail, so the old clips may go.
    for (Track& t : tl.tracks)
        t.clips.clear();
    for (const Clip& c : clips)
        tl.tracks[tl.trackIndex(c.trackId)].clips.append(c);
    // The array may list clips in any order, while checkNoOverlaps counts on start order within a
    // track.
    for (int t = 0; t < tl.tracks.size(); ++t)
        tl.sortTrack(t);
    // The main track is magnetic whatever a writer sends: gaps close, and each partner keeps its
    // place relative to its picture.
    tl.packMainTrack();
    out.count = clips.size();
    return true;
}

}  // namespace zelkor::server
