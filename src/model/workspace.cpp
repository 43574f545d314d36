#include "model/workspace.h"

#include <cmath>
#include <limits>

namespace zelkor {

double ticksToSeconds(qint64 ticks)
{
    return double(ticks) / double(kTicksPerSecond);
}

qint64 secondsToTicks(double seconds)
{
    // Casting a double outside the 64-bit range is undefined: saturate, and NaN is no time at all.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (std::isnan(seconds))
        return 0;
    const double scaled = seconds >= 0 ? seconds * double(kTicksPerSecond) + 0.5
                                       : seconds * double(kTicksPerSecond) - 0.5;
    if (scaled >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (scaled <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(scaled);
}

} // namespace zelkor
