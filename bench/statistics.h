// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

namespace bench {

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double> &sorted, double p);

double Median(std::vector<double> values);

// Quorvel's figure to another window's, round by round.
std::vector<double> Ratios(const std::vector<double> &ours, const std::vector<double> &other);

// Sorted differences between neighbours, in milliseconds.
std::vector<double> PeriodsMs(const std::vector<long long> &times);

} // namespace bench
