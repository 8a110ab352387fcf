// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fstream>
#include <optional>
#include <string>

// What this process has read so far, as the kernel counts it in /proc/self/io: the bytes that
// read calls of every kind returned (files, devices, pipes, /proc) and the calls themselves. A
// bound on what a step read is a bound on the work it did, which a loaded machine does not
// stretch the way it stretches the time the step takes. Empty where the kernel keeps no count.
struct ReadCounts {
    long long bytes = 0;
    long long calls = 0;
};

inline std::optional<ReadCounts> ReadSoFar() {
    std::ifstream in("/proc/self/io");
    ReadCounts counts;
    bool bytes = false, calls = false;
    for (std::string key; in >> key;) {
        long long value = 0;
        if (!(in >> value))
            break;
        if (key == "rchar:") {
            counts.bytes = value;
            bytes = true;
        } else if (key == "syscr:") {
            counts.calls = value;
            calls = true;
        }
    }
    if (!bytes || !calls)
        return std::nullopt;
    return counts;
}

// What was read between two counts.
inline ReadCounts operator-(const ReadCounts &after, const ReadCounts &before) {
    return {after.bytes - before.bytes, after.calls - before.calls};
}
