// The benchmarks' order statistics of a series of timings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The value at fraction q of the sorted values (nearest rank); 0 for no values.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

inline double Median(const std::vector<double>& values) {
    return Quantile(values, 0.5);
}

} // namespace bench
