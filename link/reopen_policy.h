// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device_node.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// While "Talk" is ticked and the device has hung up, each poll looks at the kept path with one
// stat. This decides from what those looks found whether the poll also tries to open it: at
// once when a device node appears there (a new one, the first one seen since the hang-up, or
// one whose owner or mode has just changed), then, while the tries keep failing (udev has not
// given the node its group yet, another program holds the port), one poll later, and further
// and further apart up to once every few seconds. A node that goes and comes back starts the
// count again.
class ReopenBackOff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstWait{200};
    static constexpr std::chrono::milliseconds kLongestWait{4000};

    // One look at the path: `node` is the character device it names now, or empty. True when
    // this poll should try to open it.
    bool Look(const std::optional<DeviceNode> &node, Clock::time_point now);
    // The try that Look() asked for failed.
    void Failed(Clock::time_point now);

    // When the next try is due, while one has failed; empty before any failed and while the
    // path names nothing.
    std::optional<Clock::time_point> NextTry() const { return nextTry_; }

private:
    std::optional<DeviceNode> seen_;
    std::optional<Clock::time_point> nextTry_;
    unsigned failures_ = 0;
};

// The kernel gives a freed pseudo-terminal number to the next program that asks for a terminal,
// so once the far end of one has let go, its name may lead to another program's line (another
// simulated board) at the very next look. Such a device is opened again by itself only through
// a link on the way to it that was made anew since it was opened, as a simulated board moves
// its link onto each new line it comes back on: never by its bare name, nor through a link
// left as it was.
//
// Whether the device a path led to is a pseudo-terminal: RESOLVED is the path with every link
// followed, DEVICE the device number the node stood for.
bool PseudoTerminal(std::string_view resolved, std::uint64_t device);
// Whether a pseudo-terminal opened through the links AT_OPEN may be opened again by itself now
// that the path goes through the links NOW.
bool MayReopenPseudoTerminal(const LinkChain &atOpen, const LinkChain &now);
