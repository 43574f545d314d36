#pragma once

#include "model/workspace.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace zelkor {

// The members of a snapshot's top object that SnapshotStream reads as parts of their own: the
// keyed collections a record at a time, the other members holding records whole.
enum class Collection { Media, Timelines, Groups, Notes, Issues, Selections, Asr };
inline constexpr int kCollections = 7;
enum class Member { Order, GroupOrder, Messages, Tasks, Task, Instance, Ui };
inline constexpr int kMembers = 7;

// Reads those parts, each from its own text, in strict JSON through simdjson: false, with `into`
// untouched, for text that is not (it is then left to the reading of the skeleton, which may
// go through Qt's parser). Records read here share the texts many of them repeat.
class PartReader {
public:
    PartReader();
    ~PartReader();
    PartReader(const PartReader &) = delete;
    PartReader &operator=(const PartReader &) = delete;

    // `padded`: jsontext::kPadding readable bytes follow the text. A record is filed under `key`
    // in its collection of `into`, as it was read (the key is adopted when placed).
    bool readRecord(Collection collection, QByteArrayView text, bool padded, const QString &key,
                    WorkspaceDto &into);
    bool readMember(Member member, QByteArrayView text, bool padded, WorkspaceDto &into);
    // Whether the last part read held invalid UTF-8 (read as U+FFFD).
    bool replacedInvalidUtf8() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

// The text SnapshotStream kept, a skeleton of the snapshot: strict JSON through simdjson, else
// through Qt's parser, which also gives the reason of a refusal. `replaceInvalidUtf8`: a part read
// on its own held invalid UTF-8, so the whole text had some.
std::optional<WorkspaceDto> readKeptText(QByteArray &&text, bool replaceInvalidUtf8, QString *error);

} // namespace zelkor
