#pragma once

#include "model/jsonslices.h"
#include "model/reader.h"
#include "model/workspace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

namespace zelkor {

// One snapshot read while its text arrives. A snapshot's text is mostly its timelines: each is
// read as soon as its text is complete, and only the rest of the text is kept, with "{}" in
// place of every timeline read ahead. finish() reads the kept text as readWorkspaceJson reads a
// whole one and puts the timelines read ahead in place, so memory never holds the whole text,
// and the verdict and the records are those of reading the whole text at once. Text laid out
// in a way this does not follow is kept whole from there on. Read against the snapshot before,
// a timeline or another part whose text is unchanged is not read at all: its records are taken
// from that snapshot, and the kept text holds an empty value in its place.
class SnapshotStream {
public:
    // A text recognised again: its size and two hashes of it, seeded once per process.
    struct TextDigest {
        qsizetype size = -1;
        size_t a = 0;
        size_t b = 0;
        friend bool operator==(const TextDigest &, const TextDigest &) = default;
    };
    // The text a snapshot's records came from, by member name: each timeline, and each member
    // of the top object that holds records (media, notes, messages…).
    struct Digests {
        QHash<QString, TextDigest> timelines;
        QHash<QString, TextDigest> members;
    };

    // `previous`, when given, must outlive the stream: records equal to its own are shared.
    // With the digests a stream gave along with `previous`, a timeline or a member whose text is
    // the same as then is not read again: its records are taken from `previous`.
    explicit SnapshotStream(const WorkspaceDto *previous = nullptr, Digests previousDigests = {});

    void feed(QByteArrayView bytes);
    // Bytes fed so far.
    qint64 size() const { return m_size; }
    QByteArrayView keptText() const { return m_kept; }
    int timelinesReadAhead() const { return m_readAhead; }
    // Timelines read ahead whose record was taken from the previous snapshot.
    int timelinesUnchanged() const { return m_unchanged; }
    // Members of the top object whose records were taken from the previous snapshot.
    int membersUnchanged() const { return int(m_unchangedMembers.size()); }

    // Reads what was fed as a whole snapshot (see readWorkspaceJson); the stream is spent.
    WorkspacePtr finish(QString *error = nullptr);
    // After finish: the digests to give the stream that reads the next snapshot against the one
    // finish returned.
    const Digests &digests() const { return m_digests; }

private:
    enum class State {
        Start,        // before the top object
        Open,         // after an object's "{": a member name or "}"
        Next,         // after a ",": a member name
        Name,         // inside a member name
        Colon,
        Value,
        SkipString,
        SkipScalar,
        SkipBrackets,
        Capture,      // inside a timeline's object
        AfterValue,   // after a member value: "," or "}"
        Kept,         // everything from here on is only kept
    };

    void step(const char *data, qsizetype n, qsizetype &i, qsizetype &keepFrom);
    // Sets the state for a member value starting with `first` at data[i]; returns the bytes taken.
    qsizetype startValue(char first, const char *data, qsizetype i, qsizetype &keepFrom);
    void closeObject();
    qsizetype stringEnd(const char *data, qsizetype n, qsizetype from);
    void breakOff();
    void takeTimeline();
    void takeMember();
    QByteArray &captureBuffer();

    struct Ahead {
        TimelineDto timeline;
        TextDigest digest;
    };

    const WorkspaceDto *m_previous;
    Digests m_previousDigests;
    Digests m_digests;
    QSet<QString> m_unchangedMembers;  // whose last value was the same text as before
    std::unique_ptr<TimelineReader> m_timelines;  // let go of before the kept text is read
    QByteArray m_kept;
    QByteArray m_part;  // the text of the timeline being captured
    qsizetype m_memberStart = 0;  // where the member of the top object being captured starts in m_kept
    QByteArray m_name;  // the member name being read, quotes included
    BracketWalk m_walk;
    State m_state = State::Start;
    int m_level = 0;               // 1 in the top object, 2 in its "timelines" object
    bool m_escaped = false;        // in a string, the last byte was a backslash escaping the next
    bool m_brokenOff = false;      // bytes broke the layout: the rest was only kept
    QString m_member;              // the member being read, of the top object or of "timelines"
    QHash<QString, Ahead> m_ahead;
    int m_readAhead = 0;
    int m_unchanged = 0;
    qint64 m_size = 0;
};

} // namespace zelkor
