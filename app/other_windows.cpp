// SPDX-License-Identifier: Apache-2.0
#include "other_windows.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {
// A machine runs a few thousand processes at most; a folder that lists more is not worth a
// hover's wait.
constexpr int kMostEntries = 1 << 16;
// Named in the line; more would only make it long.
constexpr std::size_t kMostNamed = 4;

// A PID: digits, no more of them than a pid_t holds.
bool IsPid(const char *name) {
    int digits = 0;
    for (const char *c = name; *c; ++c, ++digits)
        if (*c < '0' || *c > '9' || digits == 9)
            return false;
    return digits > 0;
}
} // namespace

std::vector<pid_t> OtherRunsOfThisProgram(const std::string &proc, pid_t self) {
    struct stat own {};
    if (::stat((proc + "/" + std::to_string(self) + "/exe").c_str(), &own) != 0)
        return {};
    DIR *dir = ::opendir(proc.c_str());
    if (!dir)
        return {};
    std::vector<pid_t> others;
    int seen = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (++seen > kMostEntries)
            break;
        if (!IsPid(entry->d_name))
            continue;
        const auto pid = static_cast<pid_t>(std::stol(entry->d_name));
        if (pid == self)
            continue;
        // A process of another user, a kernel thread and a zombie have no executable to stat.
        struct stat st {};
        if (::stat((proc + "/" + entry->d_name + "/exe").c_str(), &st) == 0 &&
            st.st_dev == own.st_dev && st.st_ino == own.st_ino)
            others.push_back(pid);
    }
    ::closedir(dir);
    std::sort(others.begin(), others.end());
    return others;
}

std::string OtherWindowsLine(const std::vector<pid_t> &others) {
    if (others.empty())
        return {};
    std::string pids;
    for (std::size_t i = 0; i < others.size() && i < kMostNamed; ++i)
        pids += (i ? ", " : "") + std::to_string(others[i]);
    if (others.size() > kMostNamed)
        pids += ", ...";
    const std::string kept = ": the path of the window closed last is the one kept";
    if (others.size() == 1)
        return "another window of this program is open (PID " + pids + ")" + kept;
    return std::to_string(others.size()) + " other windows of this program are open (PID " + pids +
           ")" + kept;
}
