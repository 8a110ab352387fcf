// SPDX-License-Identifier: Apache-2.0
#include "reopen_policy.h"

#include <sys/sysmacros.h>

#include <algorithm>

namespace {
// The poll timer may fire a little early; a try due at the next poll must not slip to the one
// after.
constexpr std::chrono::milliseconds kSlack{100};
// The terminal sides of the kernel's pseudo-terminals: eight majors from 136, wherever their
// file system is mounted (a container may mount one elsewhere than /dev/pts).
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kPtsMajors = 8;
} // namespace

bool ReopenBackOff::Look(const std::optional<DeviceNode> &node, Clock::time_point now) {
    if (!node) {
        seen_.reset();
        nextTry_.reset();
        failures_ = 0;
        return false;
    }
    if (node != seen_) {
        seen_ = node;
        nextTry_.reset();
        failures_ = 0;
        return true;
    }
    return nextTry_ && now + kSlack >= *nextTry_;
}

void ReopenBackOff::Failed(Clock::time_point now) {
    ++failures_;
    // 200 ms, 400 ms, 800 ms, 1.6 s, 3.2 s, then 4 s for as long as it fails.
    const unsigned doublings = std::min(failures_ - 1, 5u);
    nextTry_ =
        now + std::min<std::chrono::milliseconds>(kFirstWait * (1 << doublings), kLongestWait);
}

bool PseudoTerminal(std::string_view resolved, std::uint64_t device) {
    const unsigned major = ::major(device);
    return resolved.rfind("/dev/pts/", 0) == 0 ||
           (major >= kFirstPtsMajor && major < kFirstPtsMajor + kPtsMajors);
}

bool MayReopenPseudoTerminal(const LinkChain &atOpen, const LinkChain &now) {
    // A link gone and none in its place names no device, so the look finds nothing to open.
    return now != atOpen;
}
