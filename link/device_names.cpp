// SPDX-License-Identifier: Apache-2.0
#include "device_names.h"

#include "file_head.h"
#include "utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace {
// The folders Qt looks in for a port's lock, in its order, as it was seen to try them.
const char *const kQtLockFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/tmp"};
// A lock holds a process number, in text or as four bytes, and perhaps a name or two after it.
// Qt reads the whole of one it finds on the window's thread: a sparse file of gigabytes takes
// it tens of seconds and as many gigabytes of memory.
constexpr off_t kMostLockBytes = 1024;
// The device folders hold a few hundred entries, the kernel's list of terminals as many: a
// folder that holds more is no such folder.
constexpr int kMostEntries = 4096;

std::string Below(const std::string &root) {
    std::string base = root;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// The name of the character device `rdev` among the device nodes under /dev (a serial port
// there, a pseudo-terminal under /dev/pts), if it has one that is UTF-8.
std::string NameUnderDev(dev_t rdev, const std::string &base) {
    for (const char *folder : {"/dev", "/dev/pts"}) {
        const std::string dir = base + folder;
        const std::string name = FirstEntryIn(dir, [&](const std::string &entry) {
            struct stat st {};
            // Links are passed over: a device's own node is the name its lock goes by.
            return ::lstat((dir + "/" + entry).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                   st.st_rdev == rdev && IsUtf8(entry);
        });
        if (!name.empty())
            return std::string(folder) + '/' + name;
    }
    return {};
}
} // namespace

std::string ComPortDevice(const std::string &name) {
    if (name.size() < 4 || name.size() > 9)
        return {};
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return {};
    if (!std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    const long n = std::strtol(name.c_str() + 3, nullptr, 10);
    return n >= 1 ? "/dev/ttyS" + std::to_string(n - 1) : std::string();
}

std::string DevicePathOf(const std::string &name) {
    const std::string com = ComPortDevice(name);
    return com.empty() ? name : com;
}

std::string NameForQt(const std::string &path, const std::string &root) {
    const std::string base = Below(root);
    if (std::string resolved = RealPath(path.empty() || path[0] != '/' ? path : base + path);
        !resolved.empty()) {
        const std::string full = resolved;
        // A link in a made-up tree may lead out of it, to the machine's own device.
        if (!base.empty() && resolved.rfind(base + "/", 0) == 0)
            resolved.erase(0, base.size());
        if (IsUtf8(resolved))
            return resolved;
        // A device node in a folder with such a name (a bind mount of /dev) is the same device
        // as its node under /dev.
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            if (std::string named = NameUnderDev(st.st_rdev, base); !named.empty())
                return named;
    }
    if (!IsUtf8(path))
        return {};
    if (!path.empty() && path[0] == '/')
        return path;
    // Not there to resolve: taken from the working folder, so that Qt looks nowhere else.
    std::vector<char> cwd(4096);
    if (!::getcwd(cwd.data(), cwd.size()))
        return {};
    const std::string folder = cwd.data();
    return (folder == "/" ? "" : folder) + "/" + path;
}

std::string QtLockFileName(const std::string &portName) {
    std::string name = portName.rfind("/dev/", 0) == 0 ? portName.substr(5) : portName;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

std::string QtLockHazard(const std::string &portName, const std::string &root) {
    const std::string base = Below(root);
    const std::string name = QtLockFileName(portName);
    for (const char *folder : kQtLockFolders) {
        const std::string dir = base + folder;
        if (::access(dir.c_str(), R_OK) != 0)
            continue;
        const std::string lock = dir + "/" + name;
        struct stat st {};
        if (::lstat(lock.c_str(), &st) != 0) {
            // Qt makes its lock in the first folder it may write.
            if (::access(dir.c_str(), W_OK) == 0)
                return {};
            continue;
        }
        const std::string fault = NotALockFile(lock);
        if (fault.empty())
            return {};
        return std::string(folder) + "/" + name + " is " + fault + ", not a lock file";
    }
    return {};
}

std::optional<std::string> ReadSmallFile(const std::string &path, std::size_t most,
                                         bool followLink) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                            (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        // An attribute the kernel cannot give (a gone device's) reads as nothing at all.
        text = ReadHead(fd, most).value_or(std::string());
    ::close(fd);
    return text;
}

std::string RealPath(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string resolved(real);
    std::free(real);
    return resolved;
}

std::string FirstEntryIn(const std::string &folder,
                         const std::function<bool(const std::string &name)> &wanted) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    int seen = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (++seen > kMostEntries)
            break;
        if (entry->d_name[0] != '.' && wanted(entry->d_name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string NotALockFile(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode))
        return st.st_size > kMostLockBytes
                   ? "a file of " + std::to_string(static_cast<long long>(st.st_size)) + " bytes"
                   : std::string();
    return S_ISLNK(st.st_mode)    ? "a link"
           : S_ISFIFO(st.st_mode) ? "a FIFO"
           : S_ISDIR(st.st_mode)  ? "a folder"
           : S_ISSOCK(st.st_mode) ? "a socket"
                                  : "a device node";
}
