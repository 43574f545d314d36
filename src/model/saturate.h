#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace zelkor {

// d truncated toward zero into 64 bits: at or past either bound it saturates, NaN gives 0.
// Casting an out-of-range double is undefined behaviour, so every conversion goes through here.
inline qint64 saturatingInt64(double d)
{
    constexpr double kLimit = 9223372036854775808.0;  // 2^63, exactly representable
    if (std::isnan(d))
        return 0;
    if (d >= kLimit)
        return std::numeric_limits<qint64>::max();
    if (d <= -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace zelkor
