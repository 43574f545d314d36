/*
 * Fills the snapshot's plain records from parsed JSON, one object at a time, without knowing which
 * parser produced it. Control runs from readWorkspace down through readKeyed, readList and
 * readOptional to the reader of one record type, which maps each known key to one field by its
 * position. The container helpers test a value's type before opening it, so a wrongly typed
 * collection reads as empty and a wrongly typed element is dropped rather than failing the
 * snapshot. What records share is passed down as arguments: one interner for a snapshot's source
 * ids, and one ClipTexts for each track's clips.
 */
#pragma once

#include "model/textinterner.h"
#include "model/workspace.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cmath>
#include <optional>

// The snapshot's record readers, written once for every representation of parsed JSON. J is an
// adaptor naming the representation's types (Value, Object, Keys, RepeatedText, TextBlock) and
// applying the value rules to its values (text, int64, int32, real, flag); see the adaptors in
// reader.cpp (Qt's containers) and jsonreader.cpp (simdjson's document).
namespace zelkor::records {

// Each reader lists its keys sorted (byte order, as parsed objects keep them) and names the
// positions in an enum of the same order.

template <typename J>
RegionDto readRegion(const typename J::Object &m)
{
    // Static, so the table is built once for each J, at the first call; C++ makes that
    // initialisation safe when several threads arrive together. Keys and enum must change
    // together: adding "a" to the keys alone would make "h" arrive as 1, which is W, and its
    // number would land in r.w.
    static const typename J::Keys keys{"h", "w", "x", "y"};
    enum { H, W, X, Y };
    RegionDto r;
    // Fields whose case does not run keep the value RegionDto gave them at construction.
    J::forEachField(m, keys, [&r](int key, typename J::Value v) {
        switch (key) {
        case H: r.h = J::real(v, 0); break;
        case W: r.w = J::real(v, 0); break;
        case X: r.x = J::real(v, 0); break;
        case Y: r.y = J::real(v, 0); break;
        }
    });
    return r;
}

// Present only when the value is an object.
template <typename J>
std::optional<RegionDto> optionalRegion(typename J::Value v)
{
    if (!J::isObject(v))
        return std::nullopt;
    // An empty object still counts as a region: {} gives a present region with its default
    // numbers, while null or [] gives none.
    return readRegion<J>(J::object(v));
}

// Builds one anchor from ids, 64-bit times and an optional region. None of the keys is required,
// so an anchor may name a timeline only, and callers have to look at which fields were filled.
template <typename J>
AnchorDto readAnchor(const typename J::Object &m)
{
    static const typename J::Keys keys{"clipId", "end", "frameTime", "groupId", "region",
                               "selectionId", "start", "timelineId", "trackId"};
    enum { ClipId, End, FrameTime, GroupId, Region, SelectionId, Start, TimelineId, TrackId };
    AnchorDto a;
    J::forEachField(m, keys, [&a](int key, typename J::Value v) {
        switch (key) {
        case ClipId: a.clipId = J::text(v); break;
        case End: a.end = J::int64(v); break;
        case FrameTime: a.frameTime = J::int64(v); break;
        case GroupId: a.groupId = J::text(v); break;
        // A region of the wrong type costs only the region; the rest of the anchor is still read.
        case Region: a.region = optionalRegion<J>(v); break;
        case SelectionId: a.selectionId = J::text(v); break;
        case Start: a.start = J::int64(v); break;
        case TimelineId: a.timelineId = J::text(v); break;
        case TrackId: a.trackId = J::text(v); break;
        }
    });
    return a;
}

// Every object element is read and appended in array order; other elements are skipped.
template <typename J, typename T, typename Reader>
QList<T> readList(typename J::Value v, Reader read)
{
    QList<T> list;
    if (!J::isArray(v))
        return list;
    // Makes room for every element, including those skipped below, so the list may end shorter:
    // [{}, 5, {}] reserves three places and fills two. A record's index in the list is therefore
    // not always its index in the array.
    list.reserve(J::arraySize(v));
    J::forEachElement(v, [&list, &read](typename J::Value element) {
        if (J::isObject(element))
            list.append(read(J::object(element)));
    });
    return list;
}

// Keeps the strings of an array in order and drops other elements without converting them, unlike
// J::text on a single field: ["a", 7, "b"] gives "a" and "b". A value that is no array gives an
// empty list.
template <typename J>
QList<QString> readStringList(typename J::Value v)
{
    QList<QString> list;
    if (!J::isArray(v))
        return list;
    list.reserve(J::arraySize(v));
    J::forEachElement(v, [&list](typename J::Value element) {
        if (J::isString(element))
            list.append(J::string(element));
    });
    return list;
}

// A record filed under a member name takes that name as its id when it carried none.
template <typename T>
void adoptKey(T &record, const QString &key)
{
    // A record filed under "m1" without an id gets the id "m1"; one that says "m9" keeps "m9" and
    // is still found under "m1". Code that looks records up must use the map key, not the id.
    if (record.id.isEmpty())
        record.id = key;
}

// Speech text is keyed by timeline, whatever the entry itself says.
inline void adoptKey(AsrDto &record, const QString &key)
{
    // A plain function wins over the template above when both fit an AsrDto. Keep it declared
    // before readKeyed, whose unqualified call must see it to choose it.
    record.timelineId = key;
}

// Records are filed under the member name, not under their own id. A repeated name keeps its
// last member, as a parsed JSON object does, even when that member is no record.
template <typename J, typename T, typename Reader>
QMap<QString, T> readKeyed(typename J::Value v, Reader read)
{
    QMap<QString, T> map;
    if (!J::isObject(v))
        return map;
    // Members are visited in the order J gives them, and a later one overwrites or removes an
    // earlier one of the same name. The end position passed to insert is only a hint: QMap still
    // files a key that arrives out of order in its right place.
    J::forEachMember(J::object(v), [&map, &read](const QString &key, typename J::Value value) {
        if (!J::isObject(value)) {
            // With {"a": {...}, "a": 5} the first member has already been filed, so it is taken
            // out again and the map ends without "a".
            map.remove(key);
            return;
        }
        T record = read(J::object(value));
        // Has to run before the record is moved into the map on the way out of this lambda.
        adoptKey(record, key);
        // Members usually arrive in key order, so the end is almost always the right place.
        map.insert(map.cend(), key, std::move(record));
    });
    return map;
}

// The same presence rule as optionalRegion, for any record type: an object, even an empty one,
// gives a record, and null, a number or a list gives nullopt.
template <typename J, typename T, typename Reader>
std::optional<T> readOptional(typename J::Value v, Reader read)
{
    if (!J::isObject(v))
        return std::nullopt;
    return read(J::object(v));
}

template <typename J>
MediaDto readMedia(const typename J::Object &m)
{
    // The order is by bytes, not by meaning: "id" comes before "indexError" because 'd' sorts
    // before 'n', and "indexError" before "indexState" because 'E' sorts before 'S'.
    static const typename J::Keys keys{"codec", "duration", "fps", "hasAudio", "height", "id", "indexError",
                               "indexState", "name", "path", "proxyError", "proxyState", "width"};
    enum { Codec, Duration, Fps, HasAudio, Height, Id, IndexError, IndexState, Name, Path,
           ProxyError, ProxyState, Width };
    MediaDto d;
    J::forEachField(m, keys, [&d](int key, typename J::Value v) {
        switch (key) {
        case Codec: d.codec = J::text(v); break;
        case Duration: d.duration = J::int64(v); break;
        case Fps: d.fps = J::real(v, 0); break;
        case HasAudio: d.hasAudio = J::flag(v); break;
        // The 32-bit rule keeps the low half and does not saturate: 4294968376, which is 2^32 +
        // 1080, reads as 1080. Durations go through int64 instead.
        case Height: d.height = J::int32(v); break;
        case Id: d.id = J::text(v); break;
        case IndexError: d.indexError = J::text(v); break;
        // Passes the field's present value as the fallback, so a missing or wrongly typed state
        // leaves the one MediaDto starts with. The other texts here use J::text's own default.
        case IndexState: d.indexState = J::text(v, d.indexState); break;
        case Name: d.name = J::text(v); break;
        case Path: d.path = J::text(v); break;
        case ProxyError: d.proxyError = J::text(v); break;
        case ProxyState: d.proxyState = J::text(v); break;
        case Width: d.width = J::int32(v); break;
        }
    });
    return d;
}

// Clips of one track share their kind and their track; clips everywhere share a few sources.
template <typename J>
struct ClipTexts {
    // All three texts are built on the caller's interner. readTrack makes a new ClipTexts for each
    // clip list, while the interner comes from further up and outlives it, which lets source ids
    // be shared between tracks.
    explicit ClipTexts(TextInterner &interner) : kind(interner), trackId(interner), sourceId(interner) {}
    typename J::RepeatedText kind;
    typename J::RepeatedText trackId;
    typename J::RepeatedText sourceId;
    typename J::TextBlock texts;  // the clips' own texts, in blocks shared along the track
};

// Reads one clip, using state that carries over from the clip before it in the same track. Kind,
// track and source ids go through the repeated texts, since neighbours tend to agree on them; id,
// label, color and the link and operation ids go into the text block.
template <typename J>
ClipDto readClip(const typename J::Object &m, ClipTexts<J> &repeated)
{
    // For new keys mind the close neighbours: "sourceId", "speed", "srcStart" are ordered by their
    // second letter, and "tlDur" precedes "tlStart" because 'D' sorts before 'S'.
    static const typename J::Keys keys{"color", "id", "kind", "label", "linkId", "opId", "sourceId",
                               "speed", "srcStart", "tlDur", "tlStart", "trackId"};
    enum { Color, Id, Kind, Label, LinkId, OpId, SourceId, Speed, SrcStart, TlDur, TlStart, TrackId };
    ClipDto c;
    typename J::TextBlock &texts = repeated.texts;
    J::forEachField(m, keys, [&c, &repeated, &texts](int key, typename J::Value v) {
        switch (key) {
        case Color: texts.add(c.color, v); break;
        case Id: texts.add(c.id, v); break;
        // Like indexState in readMedia, a missing kind keeps the one ClipDto starts with.
        case Kind: c.kind = repeated.kind.text(v, c.kind); break;
        case Label: texts.add(c.label, v); break;
        case LinkId: texts.add(c.linkId, v); break;
        case OpId: texts.add(c.opId, v); break;
        case SourceId: c.sourceId = repeated.sourceId.text(v); break;
        case Speed: c.speed = J::real(v, 1.0); break;
        case SrcStart: c.srcStart = J::int64(v); break;
        case TlDur: c.tlDur = J::int64(v); break;
        case TlStart: c.tlStart = J::int64(v); break;
        case TrackId: c.trackId = repeated.trackId.text(v); break;
        }
    });
    // Runs once per clip, after the last add() and while c, whose members were handed to add(), is
    // still in place. Keep it ahead of the return.
    texts.finish();
    // A non-positive or non-finite speed would stall or reverse every time mapping.
    if (!(c.speed > 0) || !std::isfinite(c.speed))
        c.speed = 1.0;
    // The speed is now finite and above zero. NaN fails the > 0 test just as 0 and -2 do, and
    // infinity fails isfinite; all of them become 1.0, while 0.25 is kept.
    return c;
}

// Reads a track and its clips. The interner is only passed through to the clips, so that tracks
// using the same source can share its id text.
template <typename J>
TrackDto readTrack(const typename J::Object &m, TextInterner &sources)
{
    static const typename J::Keys keys{"clips", "id", "kind", "name"};
    enum { Clips, Id, Kind, Name };
    TrackDto t;
    J::forEachField(m, keys, [&t, &sources](int key, typename J::Value v) {
        switch (key) {
        case Clips: {
            // Lives as long as this one clip list, so the repeated kind and track id start afresh
            // with each track. The case needs its braces: without them the later labels would jump
            // past this initialisation, which C++ forbids.
            ClipTexts<J> repeated(sources);
            t.clips = readList<J, ClipDto>(v, [&repeated](const typename J::Object &c) {
                return readClip<J>(c, repeated);
            });
            break;
        }
        case Id: t.id = J::text(v); break;
        case Kind: t.kind = J::text(v, t.kind); break;
        case Name: t.name = J::text(v); break;
        }
    });
    return t;
}

// Text members only: meta values are not converted from numbers.
template <typename J>
QMap<QString, QString> readMeta(typename J::Value v)
{
    QMap<QString, QString> meta;
    if (!J::isObject(v))
        return meta;
    // Follows readKeyed's rule for repeated names, with strings in place of objects: {"a": "x",
    // "a": 3} ends without "a", and {"a": 3, "a": "x"} ends with "x".
    J::forEachMember(J::object(v), [&meta](const QString &key, typename J::Value value) {
        if (J::isString(value))
            meta.insert(meta.cend(), key, J::string(value));
        else
            meta.remove(key);
    });
    return meta;
}

// Reads a timeline with its tracks in array order. Duration is taken from its own key and is
// neither computed from the clips nor compared with them.
template <typename J>
TimelineDto readTimeline(const typename J::Object &m, TextInterner &sources)
{
    static const typename J::Keys keys{"createdAt", "duration", "fps", "id", "meta", "name", "revision",
                               "tracks", "updatedAt"};
    enum { CreatedAt, Duration, Fps, Id, Meta, Name, Revision, Tracks, UpdatedAt };
    TimelineDto t;
    J::forEachField(m, keys, [&t, &sources](int key, typename J::Value v) {
        switch (key) {
        case CreatedAt: t.createdAt = J::text(v); break;
        case Duration: t.duration = J::int64(v); break;
        case Fps: t.fps = J::real(v, 0); break;
        case Id: t.id = J::text(v); break;
        case Meta: t.meta = readMeta<J>(v); break;
        case Name: t.name = J::text(v); break;
        case Revision: t.revision = J::int32(v); break;
        case Tracks:
            // readList calls its reader with the object alone, so the lambda supplies the interner
            // as the second argument.
            t.tracks = readList<J, TrackDto>(v, [&sources](const typename J::Object &track) {
                return readTrack<J>(track, sources);
            });
            break;
        case UpdatedAt: t.updatedAt = J::text(v); break;
        }
    });
    return t;
}

// Neither key is required: an empty object in the list still makes a member, with its fields at
// their defaults.
template <typename J>
GroupMemberDto readMember(const typename J::Object &m)
{
    static const typename J::Keys keys{"label", "timelineId"};
    enum { Label, TimelineId };
    GroupMemberDto g;
    J::forEachField(m, keys, [&g](int key, typename J::Value v) {
        switch (key) {
        case Label: g.label = J::text(v); break;
        case TimelineId: g.timelineId = J::text(v); break;
        }
    });
    return g;
}

// Reads a group and its members in array order. Members and basedOn are kept as plain ids; nothing
// here checks that what they name exists.
template <typename J>
GroupDto readGroup(const typename J::Object &m)
{
    // "createdAt" precedes "createdBy" because 'A' sorts before 'B'.
    static const typename J::Keys keys{"basedOn", "createdAt", "createdBy", "id", "kind", "lifetime",
                               "members", "summary", "title"};
    enum { BasedOn, CreatedAt, CreatedBy, Id, Kind, Lifetime, Members, Summary, Title };
    GroupDto g;
    J::forEachField(m, keys, [&g](int key, typename J::Value v) {
        switch (key) {
        case BasedOn: g.basedOn = J::text(v); break;
        case CreatedAt: g.createdAt = J::text(v); break;
        case CreatedBy: g.createdBy = J::text(v); break;
        case Id: g.id = J::text(v); break;
        case Kind: g.kind = J::text(v); break;
        case Lifetime: g.lifetime = J::text(v); break;
        // readMember<J> takes just the object, so it serves as the reader directly, without the
        // lambda that readTrack and readClip need for their extra argument.
        case Members: g.members = readList<J, GroupMemberDto>(v, readMember<J>); break;
        case Summary: g.summary = J::text(v); break;
        case Title: g.title = J::text(v); break;
        }
    });
    return g;
}

// One entry of a note's history. It carries its own content, status and anchors, read
// independently of the note's present ones.
template <typename J>
NoteHistoryDto readNoteHistory(const typename J::Object &m)
{
    static const typename J::Keys keys{"action", "anchors", "at", "author", "content", "rev", "status",
                               "summary"};
    enum { Action, Anchors, At, Author, Content, Rev, Status, Summary };
    NoteHistoryDto h;
    J::forEachField(m, keys, [&h](int key, typename J::Value v) {
        switch (key) {
        case Action: h.action = J::text(v); break;
        case Anchors: h.anchors = readList<J, AnchorDto>(v, readAnchor<J>); break;
        case At: h.at = J::text(v); break;
        case Author: h.author = J::text(v); break;
        case Content: h.content = J::text(v); break;
        case Rev: h.rev = J::int32(v); break;
        case Status: h.status = J::text(v); break;
        case Summary: h.summary = J::text(v); break;
        }
    });
    return h;
}

// Reads a note together with its whole history. The single anchor and the anchors list come from
// separate keys, and neither is filled from the other: a note with only "anchor" has an empty
// list.
template <typename J>
NoteDto readNote(const typename J::Object &m)
{
    static const typename J::Keys keys{"anchor", "anchors", "author", "content", "createdAt", "history",
                               "id", "kind", "rev", "status", "updatedAt"};
    enum { Anchor, Anchors, Author, Content, CreatedAt, History, Id, Kind, Rev, Status, UpdatedAt };
    NoteDto n;
    J::forEachField(m, keys, [&n](int key, typename J::Value v) {
        switch (key) {
        // Handed over without an isObject test, unlike the elements of a list, so an adaptor's
        // object() has to accept a value of any type here and in readIssue.
        case Anchor: n.anchor = readAnchor<J>(J::object(v)); break;
        case Anchors: n.anchors = readList<J, AnchorDto>(v, readAnchor<J>); break;
        case Author: n.author = J::text(v); break;
        case Content: n.content = J::text(v); break;
        case CreatedAt: n.createdAt = J::text(v); break;
        case History: n.history = readList<J, NoteHistoryDto>(v, readNoteHistory<J>); break;
        case Id: n.id = J::text(v); break;
        case Kind: n.kind = J::text(v); break;
        case Rev: n.rev = J::int32(v); break;
        case Status: n.status = J::text(v); break;
        case UpdatedAt: n.updatedAt = J::text(v); break;
        }
    });
    return n;
}

// Reads an issue with its one anchor. Severity, category and status stay plain text, so a word
// unknown to this program is kept as it came.
template <typename J>
IssueDto readIssue(const typename J::Object &m)
{
    static const typename J::Keys keys{"anchor", "category", "createdAt", "description", "id", "severity",
                               "status", "suspectOpId"};
    enum { Anchor, Category, CreatedAt, Description, Id, Severity, Status, SuspectOpId };
    IssueDto i;
    J::forEachField(m, keys, [&i](int key, typename J::Value v) {
        switch (key) {
        case Anchor: i.anchor = readAnchor<J>(J::object(v)); break;
        case Category: i.category = J::text(v); break;
        case CreatedAt: i.createdAt = J::text(v); break;
        case Description: i.description = J::text(v); break;
        case Id: i.id = J::text(v); break;
        case Severity: i.severity = J::text(v); break;
        case Status: i.status = J::text(v); break;
        case SuspectOpId: i.suspectOpId = J::text(v); break;
        }
    });
    return i;
}

// Reads a selection, whose region is optional: without an object under "region" the selection is
// still kept, with its frame time and timeline.
template <typename J>
SelectionDto readSelection(const typename J::Object &m)
{
    static const typename J::Keys keys{"createdAt", "cropPath", "frameTime", "id", "kind", "label",
                               "region", "timelineId"};
    enum { CreatedAt, CropPath, FrameTime, Id, Kind, Label, Region, TimelineId };
    SelectionDto s;
    J::forEachField(m, keys, [&s](int key, typename J::Value v) {
        switch (key) {
        case CreatedAt: s.createdAt = J::text(v); break;
        case CropPath: s.cropPath = J::text(v); break;
        case FrameTime: s.frameTime = J::int64(v); break;
        case Id: s.id = J::text(v); break;
        case Kind: s.kind = J::text(v); break;
        case Label: s.label = J::text(v); break;
        case Region: s.region = optionalRegion<J>(v); break;
        case TimelineId: s.timelineId = J::text(v); break;
        }
    });
    return s;
}

// Reads the speech text of one timeline. It is complete only after adoptKey has set the timeline
// it belongs to.
template <typename J>
AsrDto readAsr(const typename J::Object &m)
{
    static const typename J::Keys keys{"done", "text", "timelineId"};
    enum { Done, Text, TimelineId };
    AsrDto a;
    J::forEachField(m, keys, [&a](int key, typename J::Value v) {
        switch (key) {
        case Done: a.done = J::flag(v); break;
        case Text: a.text = J::text(v); break;
        // Overwritten when the record is filed: an entry under "t1" that says "t2" ends with "t1".
        case TimelineId: a.timelineId = J::text(v); break;
        }
    });
    return a;
}

// Messages arrive in a list, not under names, so adoptKey never runs for them here and a message
// without an id stays without one.
template <typename J>
MessageDto readMessageMap(const typename J::Object &m)
{
    static const typename J::Keys keys{"author", "createdAt", "id", "text"};
    enum { Author, CreatedAt, Id, Text };
    MessageDto msg;
    J::forEachField(m, keys, [&msg](int key, typename J::Value v) {
        switch (key) {
        case Author: msg.author = J::text(v); break;
        case CreatedAt: msg.createdAt = J::text(v); break;
        case Id: msg.id = J::text(v); break;
        case Text: msg.text = J::text(v); break;
        }
    });
    return msg;
}

// Serves both the single "task" and the "tasks" list of the workspace. As with messages, no member
// name is there to fill in a missing id.
template <typename J>
TaskDto readTask(const typename J::Object &m)
{
    static const typename J::Keys keys{"createdAt", "description", "id", "name", "note", "status"};
    enum { CreatedAt, Description, Id, Name, Note, Status };
    TaskDto t;
    J::forEachField(m, keys, [&t](int key, typename J::Value v) {
        switch (key) {
        case CreatedAt: t.createdAt = J::text(v); break;
        case Description: t.description = J::text(v); break;
        case Id: t.id = J::text(v); break;
        case Name: t.name = J::text(v); break;
        case Note: t.note = J::text(v); break;
        case Status: t.status = J::text(v); break;
        }
    });
    return t;
}

// Reads what is known of a running instance. Presence and validity are separate: {"pid": 12} gives
// an instance that is present but not valid.
template <typename J>
InstanceDto readInstance(const typename J::Object &m)
{
    static const typename J::Keys keys{"activeTask", "addr", "id", "pid", "startedAt", "ver", "wsRoot"};
    enum { ActiveTask, Addr, Id, Pid, StartedAt, Ver, WsRoot };
    InstanceDto i;
    J::forEachField(m, keys, [&i](int key, typename J::Value v) {
        switch (key) {
        case ActiveTask: i.activeTask = J::text(v); break;
        case Addr: i.addr = J::text(v); break;
        case Id: i.id = J::text(v); break;
        case Pid: i.pid = J::int64(v); break;
        case StartedAt: i.startedAt = J::text(v); break;
        case Ver: i.ver = J::text(v); break;
        case WsRoot: i.wsRoot = J::text(v); break;
        }
    });
    // Derived from the id rather than read from a key, so it must follow the loop that fills the
    // id.
    i.valid = !i.id.isEmpty();
    return i;
}

// Only JSON booleans turn these flags on: "online": 1 or "online": "true" does not.
template <typename J>
UiDto readUi(const typename J::Object &m)
{
    static const typename J::Keys keys{"headless", "online"};
    enum { Headless, Online };
    UiDto u;
    J::forEachField(m, keys, [&u](int key, typename J::Value v) {
        switch (key) {
        case Headless: u.headless = J::flag(v); break;
        case Online: u.online = J::flag(v); break;
        }
    });
    return u;
}

// The whole snapshot from one parsed object (its parts read from their own texts are read by
// the same readers above, see PartReader).
template <typename J>
WorkspaceDto readWorkspace(const typename J::Object &m)
{
    // Prefixes come first, "task" before "tasks" and "playhead" before "playheadTimelineId", and
    // "groupOrder" precedes "groups" because 'O' sorts before 's'.
    static const typename J::Keys keys{"asr", "groupOrder", "groups", "instance", "issues", "media",
                                       "messages", "name", "notes", "order", "playhead",
                                       "playheadTimelineId", "selections", "task", "tasks",
                                       "timelines", "ui"};
    enum { Asr, GroupOrder, Groups, Instance, Issues, Media, Messages, Name, Notes, Order,
           Playhead, PlayheadTimelineId, Selections, Task, Tasks, Timelines, Ui };
    WorkspaceDto w;
    // One interner for all timelines, declared outside the loop so that a source used in several
    // timelines can share its id text. It is gone when the function returns.
    TextInterner sources;
    // SnapshotStream relies on how leniently these cases read. It keeps 0 in the text for a list
    // or optional member it has read already, which must give an empty list or nullopt, and {} for
    // a record, which must still be filed under its name so that the real one can be put there.
    J::forEachField(m, keys, [&w, &sources](int key, typename J::Value v) {
        switch (key) {
        case Asr: w.asr = readKeyed<J, AsrDto>(v, readAsr<J>); break;
        // The order lists are taken as they come: an id in them need not have a record, and
        // duplicates stay.
        case GroupOrder: w.groupOrder = readStringList<J>(v); break;
        case Groups: w.groups = readKeyed<J, GroupDto>(v, readGroup<J>); break;
        case Instance: w.instance = readOptional<J, InstanceDto>(v, readInstance<J>); break;
        case Issues: w.issues = readKeyed<J, IssueDto>(v, readIssue<J>); break;
        case Media: w.media = readKeyed<J, MediaDto>(v, readMedia<J>); break;
        case Messages: w.messages = readList<J, MessageDto>(v, readMessageMap<J>); break;
        case Name: w.name = J::text(v); break;
        case Notes: w.notes = readKeyed<J, NoteDto>(v, readNote<J>); break;
        case Order: w.order = readStringList<J>(v); break;
        case Playhead: w.playhead = J::int64(v); break;
        case PlayheadTimelineId: w.playheadTimelineId = J::text(v); break;
        case Selections: w.selections = readKeyed<J, SelectionDto>(v, readSelection<J>); break;
        // "task" and "tasks" are read separately; the single task is not looked up in the list, so
        // the two may differ.
        case Task: w.task = readOptional<J, TaskDto>(v, readTask<J>); break;
        case Tasks: w.tasks = readList<J, TaskDto>(v, readTask<J>); break;
        case Timelines:
            // Binds the shared interner, as readKeyed too calls its reader with the object alone.
            w.timelines = readKeyed<J, TimelineDto>(v, [&sources](const typename J::Object &t) {
                return readTimeline<J>(t, sources);
            });
            break;
        case Ui: w.ui = readOptional<J, UiDto>(v, readUi<J>); break;
        }
    });
    return w;
}

} // namespace zelkor::records
