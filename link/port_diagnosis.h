// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Why a serial port refused to open, in a bench technician's words: the checks a troubleshooting
// list would have them make by hand (the path as typed, the device, its group, its lock file),
// made on the file system below `root`, so that a made-up tree stands in for the machine.
struct DiagnosisContext {
    std::string root = "/"; // every absolute path is looked up below it
    uid_t uid = 0;
    std::string userName;
    std::string home;                  // for a path that begins with "~"
    std::string workingDirectory;      // a relative path is taken from here
    std::vector<gid_t> loginGroups;    // the groups this login has now (getgroups, getegid)
    std::vector<gid_t> databaseGroups; // the groups the group database gives the user now
    // Tries the open again and gives its errno, or 0 when it succeeded (the device is then
    // closed at once). Unset: only what the file system tells is used.
    std::function<int(const std::string &device)> tryOpen;
};

// The running program's context, with the root "/".
DiagnosisContext CurrentDiagnosisContext();

// One line for each finding, the first naming the cause; empty when nothing explains the
// refusal. `path` is as typed ("COM3" stands for /dev/ttyS2); `openErrno` is the open's errno
// when the caller has it, else 0. Paths are quoted, so that a space at either end shows.
std::string DiagnosePortRefusal(const std::string &path, int openErrno,
                                const DiagnosisContext &ctx);
