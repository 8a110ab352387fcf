// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

// The character device a path names, as one stat of it finds it: enough to tell a device that
// has come back from the one that went.
struct DeviceNode {
    std::uint64_t device = 0; // the device number the node stands for
    std::uint64_t inode = 0;  // which node: a node made anew usually has another one
    // When the node was made or last given another owner or mode, in nanoseconds: a new
    // pseudo-terminal can have the inode of the one before, and udev giving the node its group
    // changes this too, which is worth a try at once.
    std::int64_t changed = 0;
    bool operator==(const DeviceNode &o) const {
        return device == o.device && inode == o.inode && changed == o.changed;
    }
    bool operator!=(const DeviceNode &o) const { return !(*this == o); }
};
