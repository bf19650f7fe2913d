#pragma once

// The middle of a benchmark's repeated figures: the mean of the two middle ones for an even count.

#include <algorithm>
#include <vector>

namespace bench {

template <typename Values>
double median(Values const& figures)
{
    std::vector<double> values(figures.begin(), figures.end());
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace bench
