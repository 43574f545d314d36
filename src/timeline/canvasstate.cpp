/*
 * Narrows a clip list to those that may overlap a time window, by binary search over copied start
 * times and the longest duration.
 */
#include "timeline/canvasstate.h"

#include <algorithm>
#include <limits>

namespace zelkor {

void ClipSpanIndex::build(const QList<CanvasClip *> &clips)
{
    m_starts.clear();
    m_starts.reserve(clips.size());
    m_maxDur = 0;
    m_sorted = true;
    for (const CanvasClip *c : clips) {
        // Equal starts still count as sorted; one step backwards makes candidates() return the
        // full range.
        if (!m_starts.isEmpty() && c->tlStart < m_starts.constLast())
            m_sorted = false;
        m_starts.append(c->tlStart);
        m_maxDur = std::max(m_maxDur, c->tlDur);
    }
}

std::pair<int, int> ClipSpanIndex::candidates(qint64 from, qint64 to) const
{
    const int n = int(m_starts.size());
    if (!m_sorted)
        return {0, n};
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    // A clip starting before from - maxDur ends before from.
    const qint64 lo = from > lowest + m_maxDur ? from - m_maxDur : lowest;
    const auto first = std::lower_bound(m_starts.cbegin(), m_starts.cend(), lo);
    const auto last = std::upper_bound(first, m_starts.cend(), to);
    return {int(first - m_starts.cbegin()), int(last - m_starts.cbegin())};
}

} // namespace zelkor
