#pragma once

#include "model/partreader.h"
#include "model/workspace.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>
#include <memory>
#include <set>

namespace zelkor {

// Follows a bracketed JSON value ({...} or [...]) through text that may arrive in pieces. Only
// quotes, backslashes and brackets count: whether the value is JSON is for its parser to say.
class BracketWalk {
public:
    // Looks at data[from, n), where data[0] lies at `offset` in the whole text; the first byte
    // looked at must be the value's opening bracket. Returns the index just past its closing
    // bracket, or -1 when the value goes on past n (the next call goes on from there).
    qsizetype scan(const char *data, qsizetype n, qsizetype from, qint64 offset = 0);

private:
    bool step(char c, qint64 at);

    int m_depth = 0;
    bool m_inString = false;
    qint64 m_escaped = -1;  // where the byte after a backslash in a string lies
};

// One snapshot read while its text arrives: the one way a snapshot's text is read. The top
// object is followed member by member. Each record of a keyed collection (a timeline, a note, a
// medium...) is read as soon as its text is complete, and so is each other member holding records
// (messages, tasks...); only the rest, a small skeleton with a stand-in for every part read, is
// kept. finish() reads the skeleton and puts the parts in place, so memory never holds the whole
// text, and the verdict and the records are those of reading the whole text at once. A part that
// is not strict JSON stays in the skeleton as it came (see jsontext.h), and text laid out in a way
// this does not follow is kept whole from there on. Read against the snapshot before, a part
// whose text is unchanged is not read at all: its records are taken from that snapshot.
class SnapshotStream {
public:
    // A text recognised again: its size and two hashes of it, seeded once per process.
    struct TextDigest {
        qsizetype size = -1;
        size_t a = 0;
        size_t b = 0;
        friend bool operator==(const TextDigest &, const TextDigest &) = default;
    };
    // The texts a snapshot's records came from: each record by its collection and name, each
    // other member by its name.
    struct Digests {
        std::array<QHash<QString, TextDigest>, kCollections> records;
        QHash<QString, TextDigest> members;
        qsizetype recordCount() const;
    };

    // `previous`, when given, must outlive the stream. With the digests a stream gave along with
    // `previous`, a part whose text is the same as then is not read again: its records are taken
    // from `previous`.
    explicit SnapshotStream(const WorkspaceDto *previous = nullptr, Digests previousDigests = {});
    ~SnapshotStream();

    void feed(QByteArrayView bytes);
    // Bytes fed so far.
    qint64 size() const { return m_size; }
    QByteArrayView keptText() const { return m_kept; }
    // Records of the keyed collections read ahead, and of those the ones taken from the snapshot
    // before.
    int recordsReadAhead() const { return m_readAhead; }
    int recordsUnchanged() const { return m_unchanged; }
    // Members of the top object other than the collections, taken from the snapshot before.
    int membersUnchanged() const;

    // Reads what was fed as a whole snapshot; the stream is spent. On a refusal the result is
    // null and *error says why.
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
        Capture,      // inside a part
        AfterValue,   // after a member value: "," or "}"
        Kept,         // everything from here on is only kept
    };
    // What a member of the top object is to the stream.
    struct Part {
        int collection = -1;
        int member = -1;
    };

    void step(const char *data, qsizetype n, qsizetype &i, qsizetype &keepFrom);
    // Sets the state for a member value starting with `first` at data[i]; returns the bytes taken.
    qsizetype startValue(char first, const char *data, qsizetype i, qsizetype &keepFrom);
    void capture(const char *data, qsizetype i, qsizetype &keepFrom);
    void closeObject();
    qsizetype stringEnd(const char *data, qsizetype n, qsizetype from);
    void breakOff();
    bool padPart();
    bool readPart(Collection collection);
    bool readPart(Member member);
    bool noteUtf8();
    void takeRecord();
    void takeMember();
    QByteArray &captureBuffer() { return m_state == State::Capture ? m_part : m_kept; }

    const WorkspaceDto *m_previous;
    Digests m_previousDigests;
    Digests m_digests;
    std::unique_ptr<PartReader> m_reader;  // let go of before the skeleton is read
    // The parts read ahead or taken from the snapshot before, filed as in a snapshot, with the
    // digests of their texts; a later member of the same name drops them.
    WorkspaceDto m_ahead;
    Digests m_aheadDigests;
    // Record names met with a leading byte order mark, left to Qt's parser from then on.
    std::array<std::set<QString>, kCollections> m_keptNames;
    quint32 m_membersAhead = 0;     // bits by Member
    quint32 m_membersTaken = 0;     // of those, taken from the snapshot before
    QByteArray m_kept;
    QByteArray m_part;  // the text of the part being captured
    QByteArray m_name;  // the member name being read, quotes included
    BracketWalk m_walk;
    State m_state = State::Start;
    int m_level = 0;               // 1 in the top object, 2 in a collection's object
    int m_bom = 0;                 // bytes of a leading byte order mark seen
    bool m_escaped = false;        // in a string, the last byte was a backslash escaping the next
    bool m_brokenOff = false;      // bytes broke the layout: the rest was only kept
    bool m_replacedUtf8 = false;   // a part read ahead held invalid UTF-8
    bool m_partReplaced = false;   // the part just read did
    Part m_top;                    // the top member being read (its collection at level 2)
    QString m_member;              // the name of the member being read, at its level
    int m_readAhead = 0;
    int m_unchanged = 0;
    qint64 m_size = 0;
};

} // namespace zelkor
