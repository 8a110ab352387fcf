// SPDX-License-Identifier: Apache-2.0
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace bench {

double Percentile(const std::vector<double> &sorted, double p) {
    // One-based rank ceil(p % of n), clamped to 1..n: 200 periods at p 99 give rank 198,
    // sorted[197]; p 0 clamps to rank 1, the lowest.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size()));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the middle two: {1, 2, 3, 4} gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> Ratios(const std::vector<double> &ours, const std::vector<double> &other) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / other[i]);
    return ratios;
}

std::vector<double> PeriodsMs(const std::vector<long long> &times) {
    std::vector<double> periods;
    for (std::size_t i = 1; i < times.size(); ++i)
        periods.push_back(static_cast<double>(times[i] - times[i - 1]) / 1e6);
    // n times give n - 1 periods, sorted so Percentile takes them as they are; fewer than two
    // times give none.
    std::sort(periods.begin(), periods.end());
    return periods;
}

} // namespace bench
