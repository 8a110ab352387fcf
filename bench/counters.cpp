// SPDX-License-Identifier: Apache-2.0
#include "counters.h"

#include "process.h"

#include <dirent.h>

#include <algorithm>
#include <sstream>

namespace bench {

// Adds up, over every thread listed under the process's task folder, the first number of that
// thread's schedstat file, which is its time on a CPU in nanoseconds.
long long CpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        throw Failure("cannot read " + tasks);
    long long total = 0;
    while (const dirent *entry = readdir(dir)) {
        // Thread folders are named by their numbers, so this only passes over the "." and ".."
        // entries.
        if (entry->d_name[0] == '.')
            continue;
        std::istringstream in(ReadFile(tasks + "/" + entry->d_name + "/schedstat"));
        long long ns = 0;
        // A schedstat that does not begin with a number adds nothing to the total.
        if (in >> ns)
            total += ns;
    }
    closedir(dir);
    return total;
}

double PeakMiB(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    throw Failure("no VmHWM for process " + std::to_string(pid));
}

long long CallgrindTotal(const std::string &path) {
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("totals:", 0) == 0)
            return std::stoll(line.substr(7));
    throw Failure("no totals in " + path + " (see the valgrind log beside it)");
}

std::string CpuModel() {
    std::istringstream in(ReadFile("/proc/cpuinfo"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string OsName() {
    std::istringstream in(ReadFile("/etc/os-release"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string name = line.substr(12);
            // PRETTY_NAME="Some OS" becomes Some OS once the quotes are removed.
            name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            return name;
        }
    return "unknown system";
}

std::string LoadAverages() {
    std::string load;
    std::istringstream averages(ReadFile("/proc/loadavg"));
    std::string average;
    // For "0.52 0.48 0.40 1/345 6789" this gives "0.52 0.48 0.40". A shorter line gives fewer
    // averages, and an empty one gives an empty string.
    for (int i = 0; i < 3 && averages >> average; ++i)
        load += (i ? " " : "") + average;
    return load;
}

} // namespace bench
