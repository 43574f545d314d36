#pragma once

#include "model/operation.h"
#include "model/workspace.h"

#include <QList>
#include <QString>

#include <optional>

namespace zelkor {

// What one request of this client does to one timeline's clips, and so how a snapshot shows that
// the backend applied it. Other writers change the same timeline at any time: only these marks,
// never a mere change of the timeline, tell that a snapshot holds this client's edit.
struct RequestMarks {
    enum class Mark : quint8 {
        Stamp,   // the clips the operation adds or changes carry its id (add, move, trim, split)
        Remove,  // the clip it deletes is gone
        Count,   // no mark of its own (link, unlink): the timeline's revision counts it
    };
    struct Op {
        QString id;
        Mark mark = Mark::Count;
        QString removedClipId;  // for Remove
    };

    QString timelineId;
    std::optional<qint32> revision;  // the timeline's when the request left; unset: not there
    QList<Op> ops;                   // the request's operations that change this timeline's clips

    // No operation of the request changes the timeline's clips (a note, a group edit): it
    // makes no undo step.
    bool changesNoClips() const { return ops.isEmpty(); }
};

// The marks of `ops` on `timelineId`, against the newest snapshot known when they leave.
RequestMarks requestMarks(const QList<Operation> &ops, const QString &timelineId,
                          const WorkspaceDto *newest);

// Only the operations that the reply says the backend applied keep their marks.
RequestMarks appliedMarks(const RequestMarks &sent, const QList<OpResultDto> &results);

enum class Answer : quint8 {
    NotYet,    // the snapshot does not show the request (yet)
    Answered,  // the snapshot holds the request's changes
    Gone,      // the timeline is not in the snapshot: the request will never show
};

// Does `ws` show the request? The timeline must have moved past the revision it had when the
// request left, and then one operation's mark must show: a clip carrying its id (proof enough
// before the reply), or, once the reply (`replied`) has said which operations were applied, the
// clip an applied delete removed gone. A request whose operations leave no mark of their own is
// shown, after the reply, once the revision has advanced by as many operations as were applied.
Answer answerIn(const RequestMarks &marks, const WorkspaceDto &ws, bool replied);

} // namespace zelkor
