// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace bench {

// The programs the bench runs, and its baseline file; compiled in by CMake.
struct Paths {
    std::string sim, window, plain, floor, baseline;
};

// One window under the bench: the real one, the plain one or the minimal one, in that order.
struct Subject {
    std::string name;
    std::string runner;
};
constexpr int kSubjects = 3;
constexpr int kOurs = 0, kPlain = 1, kFloor = 2;
using Subjects = Subject[kSubjects];

} // namespace bench
