// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// The names a serial port goes by, worked out once for the adapter, which gives them to Qt, and
// for the refusal diagnosis, which looks for what Qt made of them. Plain C++ over POSIX calls.

// "COM" and a number n of 1 or more, in any letter case, is the n-th serial port
// "/dev/ttyS(n-1)"; empty for any other name.
std::string ComPortDevice(const std::string &name);
// The device path a name opens: a COM name's device, anything else as it stands.
std::string DevicePathOf(const std::string &name);

// The name the adapter gives Qt for the device at `path`: the device's own path, links
// resolved, so that a link (by-id, by-path, a simulator's) and its device are one port to Qt's
// lock. A node in a folder whose name is not UTF-8 (which Qt would turn into another name) goes
// by its name under /dev. Empty when there is no name Qt can take. Looked up below `root`, and
// given as the machine below it sees it.
std::string NameForQt(const std::string &path, const std::string &root = "/");

// The lock file Qt makes for a port it is given as `portName`: "LCK..ttyUSB0" for /dev/ttyUSB0,
// "LCK..pts_3" for /dev/pts/3, "LCK.._tmp_vrk0" for /tmp/vrk0.
std::string QtLockFileName(const std::string &portName);

// Why Qt must not be let near its lock for `portName` below `root`, or empty. Qt reads a lock
// file it finds with a plain blocking read of the whole file: a FIFO that another user put in
// the world-writable lock folder would hang the window, a link to /dev/zero would fill its
// memory, and so would a regular file larger than any lock. Only the folder Qt would use is
// looked at, the way Qt picks it.
std::string QtLockHazard(const std::string &portName, const std::string &root = "/");

// A small file in a place another user may write, read the way a careful daemon reads it:
// never waiting to open (a FIFO), never through a link at the last step unless `followLink`,
// only a regular file, and no more than `most` bytes. Nothing when it is no such file.
std::optional<std::string> ReadSmallFile(const std::string &path, std::size_t most,
                                         bool followLink = false);

// The path with every link and "." or ".." resolved, as realpath gives it; empty where it
// leads nowhere.
std::string RealPath(const std::string &path);

// The first entry of `folder`, dot files passed over, for which `wanted` holds; empty when none
// does, or when the folder holds more than a folder of devices or terminals can.
std::string FirstEntryIn(const std::string &folder,
                         const std::function<bool(const std::string &name)> &wanted);

// What keeps a node from being a lock file, in a few words ("a FIFO", "a link", "a file of
// 3221225472 bytes"), found with lstat alone, nothing of it read; empty for a regular file of
// a lock's size and for nothing at all.
std::string NotALockFile(const std::string &path);
