#pragma once

#include "model/workspace.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

namespace zelkor::records {

// Takes records equal to those of an earlier snapshot from it instead of keeping the ones just
// read: a streamed snapshot usually differs from the one before in a few records, and Qt's
// containers then share the rest, so two snapshots in memory cost little more than one. Clip
// lists are shared as each track is read, so a whole second set of clips is never built.
class RecordSharing {
public:
    explicit RecordSharing(const WorkspaceDto *previous);

    const WorkspaceDto *previous() const { return m_previous; }
    void shareClips(const QString &trackId, QList<ClipDto> &clips) const;

    template <typename T>
    static void share(QList<T> &now, const QList<T> &before)
    {
        if (now.constData() != before.constData() && now == before)
            now = before;
    }
    template <typename T>
    static void share(T &now, const T &before)
    {
        if (now == before)
            now = before;
    }
    template <typename T>
    static void share(QMap<QString, T> &now, const QMap<QString, T> &before)
    {
        if (before.isEmpty() || now.isEmpty())
            return;
        if (now == before) {
            now = before;
            return;
        }
        for (auto it = now.begin(); it != now.end(); ++it) {
            const auto was = before.constFind(it.key());
            if (was != before.cend())
                share(it.value(), was.value());
        }
    }

private:
    const WorkspaceDto *m_previous;
    QHash<QString, const QList<ClipDto> *> m_clips;
};

} // namespace zelkor::records
