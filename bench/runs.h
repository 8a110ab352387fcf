// SPDX-License-Identifier: Apache-2.0
#pragma once

// A window under the bench, run the three ways the bench runs it: talking to a simulated board
// of its own, started up to its first painted frame, and counted under callgrind.

#include "process.h"
#include "subjects.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// What one window did while it talked.
struct Talk {
    std::vector<double> periodsMs; // sorted
    int polls = 0, commands = 0;
    int answeredInTime = 0, lost = 0;
    double peakMiB = 0;
    bool whole() const { return lost == 0 && polls == commands; }
    double p99() const;
};

// A window talking to its own simulated board, from "Talk" ticked to the end of the talk.
class Talker {
public:
    Talker(const Subject &subject, const Paths &paths, const std::string &dir,
           const std::string &tag, const std::vector<std::string> &wrapper = {},
           const std::vector<std::pair<std::string, std::string>> &env = {});

    Child &runner() { return *runner_; }

    // Stops the window and the board and works out what the talk was.
    Talk Stop();

private:
    std::string name_, link_, timing_;
    Child sim_;
    std::optional<Child> runner_;
};

// One start-up of the window, from just before it is started to its first painted frame,
// appended to `ms`.
void StartupRun(const Subject &subject, const Paths &paths, const std::string &dir,
                std::vector<double> &ms);

// Instructions counted under callgrind: start-up to the first painted frame, and `polls` polls.
struct Count {
    long long startUp = 0, polls = 0;
};

// One count of each window.
std::array<Count, kSubjects> CountAll(const Subjects &subjects, const Paths &paths,
                                      const std::string &dir, int polls);

} // namespace bench
