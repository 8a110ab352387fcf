// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <vector>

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

// A symbolic link on the way from a path to its device, as one lstat finds it. A link made
// anew (a simulated board makes one each time it comes back) is another node, or the same node
// changed later; a link left as it was still leads to the name it led to, whatever now holds
// that name.
struct LinkNode {
    std::uint64_t fileSystem = 0;
    std::uint64_t inode = 0;
    std::int64_t changed = 0; // in nanoseconds, as DeviceNode's
    bool operator==(const LinkNode &o) const {
        return fileSystem == o.fileSystem && inode == o.inode && changed == o.changed;
    }
    bool operator!=(const LinkNode &o) const { return !(*this == o); }
};
// Every link followed from a path to the name at its end, the path's own first.
using LinkChain = std::vector<LinkNode>;
