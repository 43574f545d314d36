#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

namespace zelkor {

// What the canvas shows of the agents' changes on the viewed timeline: a fading outline on
// clips an agent just changed, a fading ghost where an agent removed one, and a small mark on
// clips whose last change was an agent's.
inline constexpr qint64 kChangeFadeMs = 3000;

struct ChangeGhost {
    QString trackId;
    qint64 tlStart = 0;  // ticks
    qint64 tlDur = 0;
    qint64 atMs = 0;
};

struct ChangeOverlay {
    QString timelineId;
    QHash<QString, qint64> changedAtMs;  // clip id -> when an agent changed it
    QList<ChangeGhost> ghosts;
    QSet<QString> marked;
    qint64 nowMs = 0;

    bool isEmpty() const { return changedAtMs.isEmpty() && ghosts.isEmpty() && marked.isEmpty(); }
    // 1 right after the change, falling to 0 at kChangeFadeMs.
    double strength(qint64 atMs) const
    {
        const qint64 age = nowMs - atMs;
        return age < 0 ? 1.0 : age >= kChangeFadeMs ? 0.0 : 1.0 - double(age) / double(kChangeFadeMs);
    }
    bool isFading() const;
};

inline bool ChangeOverlay::isFading() const
{
    for (qint64 at : changedAtMs)
        if (strength(at) > 0)
            return true;
    for (const ChangeGhost &g : ghosts)
        if (strength(g.atMs) > 0)
            return true;
    return false;
}

} // namespace zelkor
