#include "model/workspace.h"

namespace zelkor {

double ticksToSeconds(qint64 ticks)
{
    return double(ticks) / double(kTicksPerSecond);
}

qint64 secondsToTicks(double seconds)
{
    const double scaled = seconds * double(kTicksPerSecond);
    return seconds >= 0 ? qint64(scaled + 0.5) : qint64(scaled - 0.5);
}

} // namespace zelkor
