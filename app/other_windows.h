// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Two benches on one PC started from one install share its one Settings.txt: the window closed
// last decides the path both open the next time. These find the other windows of this same
// program, to warn of that.

// The processes other than SELF listed under PROC (the machine's "/proc") that run the same
// executable file as SELF (its device and inode, as PROC/SELF/exe leads to them), lowest PID
// first. Only numeric entries are looked at, at most a machine's worth of them, each with one
// stat and no read. Another user's processes are not told, as the kernel hides where their
// executables are.
std::vector<pid_t> OtherRunsOfThisProgram(const std::string &proc, pid_t self);

// The port box's line about them, "another window of this program is open (PID 4242): ...";
// empty when there is none.
std::string OtherWindowsLine(const std::vector<pid_t> &others);
