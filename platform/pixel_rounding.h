#pragma once

#include <cmath>

// Logical to device pixels: halves round away from zero on both sides of the origin, where qRound
// takes -2.5 to -2.
inline int roundAway(double value)
{
    return int(std::lround(value));
}
