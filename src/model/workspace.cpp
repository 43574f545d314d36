#include "model/workspace.h"

#include "model/saturate.h"

#include <cmath>
#include <limits>

namespace zelkor {

double ticksToSeconds(qint64 ticks)
{
    return double(ticks) / double(kTicksPerSecond);
}

qint64 secondsToTicks(double seconds)
{
    // Saturates past the 64-bit range; NaN is no time at all.
    return saturatingInt64(seconds >= 0 ? seconds * double(kTicksPerSecond) + 0.5
                                        : seconds * double(kTicksPerSecond) - 0.5);
}

} // namespace zelkor
