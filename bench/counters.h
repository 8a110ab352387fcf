// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the kernel and callgrind counted for the bench: read from /proc and from callgrind's
// dumps, and what the table's heading says of the machine.

#include <sys/types.h>

#include <string>

namespace bench {

// Nanoseconds on a CPU of every thread of the process, from the scheduler's own account
// (/proc/PID/task/TID/schedstat): exact to the nanosecond, where /proc/PID/stat counts 10 ms
// ticks, a tenth of what Quorvel spends in a 20 s round.
long long CpuNs(pid_t pid);

// Peak resident set size, in MiB.
double PeakMiB(pid_t pid);

// The "totals:" line of a callgrind dump.
long long CallgrindTotal(const std::string &path);

std::string CpuModel();
std::string OsName();
// The three load averages, as /proc/loadavg gives them.
std::string LoadAverages();

} // namespace bench
