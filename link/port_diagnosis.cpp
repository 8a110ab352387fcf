// SPDX-License-Identifier: Apache-2.0
#include "port_diagnosis.h"

#include "device_names.h"
#include "path_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace {
// Where Qt and the older serial programs (minicom, cu) put their lock files.
const char *const kLockFolders[] = {"/var/lock",        "/run/lock",       "/etc/locks",
                                    "/var/spool/locks", "/var/spool/uucp", "/tmp"};
// More similar names than this would bury the one that matters.
constexpr std::size_t kMostSimilar = 4;

// Paths come from the port box, the settings file and the kernel's lists: read as their bytes,
// as every other tooltip shows a path.
std::string Quoted(const std::string &path) {
    return "\"" + PathText(path) + "\"";
}

std::string Under(const DiagnosisContext &ctx, const std::string &absolute) {
    std::string root = ctx.root;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + absolute;
}

std::string Absolute(const DiagnosisContext &ctx, const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    std::string folder = ctx.workingDirectory.empty() ? "/" : ctx.workingDirectory;
    if (folder.back() != '/')
        folder += '/';
    return folder + path;
}

std::string Folder(const std::string &absolute) {
    const std::size_t slash = absolute.rfind('/');
    return slash == 0 ? "/" : absolute.substr(0, slash);
}

std::string Base(const std::string &absolute) {
    return absolute.substr(absolute.rfind('/') + 1);
}

bool Has(const std::vector<gid_t> &groups, gid_t gid) {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string ModeText(mode_t mode) {
    std::string t = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
    const char *rwx = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        t += (mode >> bit) & 1 ? rwx[(8 - bit) % 3] : '-';
    return t;
}

// Lock files, and a lock's process's name, may be anyone's: a genuine one is a line or three.
constexpr std::size_t kLockBytes = 64;
// The account databases are the administrator's, but the tree below a made-up root need not be.
constexpr std::size_t kDatabaseBytes = 4 << 20;

// The name for `id` in an account database laid out as name:password:id:... ("/etc/group",
// "/etc/passwd"); the number when it has none.
std::string NameOf(const DiagnosisContext &ctx, const char *database, unsigned id) {
    const std::string number = std::to_string(id);
    const std::optional<std::string> text =
        ReadSmallFile(Under(ctx, database), kDatabaseBytes, true);
    std::istringstream in(text.value_or(std::string()));
    for (std::string line; std::getline(in, line);) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        const std::size_t c = b == std::string::npos ? b : line.find(':', b + 1);
        if (c != std::string::npos && line.compare(b + 1, c - b - 1, number) == 0)
            return line.substr(0, a);
    }
    // Accounts kept elsewhere than the files (a directory service) are known by their number.
    if (ctx.root == "/") {
        std::vector<char> buf(16384);
        if (std::string(database) == "/etc/group") {
            group g{};
            group *found = nullptr;
            if (::getgrgid_r(id, &g, buf.data(), buf.size(), &found) == 0 && found)
                return found->gr_name;
        } else {
            passwd pw{};
            passwd *found = nullptr;
            if (::getpwuid_r(id, &pw, buf.data(), buf.size(), &found) == 0 && found)
                return found->pw_name;
        }
    }
    return number;
}

std::string GroupName(const DiagnosisContext &ctx, gid_t gid) {
    return NameOf(ctx, "/etc/group", gid);
}

// The first line of a small file another user may have written, read without waiting or
// following a link, and never more than a lock holds.
std::string ReadFirstLine(const std::string &file) {
    std::string text = ReadSmallFile(file, kLockBytes).value_or(std::string());
    return text.substr(0, text.find('\n'));
}

// A path that does not exist: what about it a person would have got wrong.
std::vector<std::string> WhyMissing(const std::string &typed, const std::string &absolute,
                                    const DiagnosisContext &ctx) {
    std::vector<std::string> lines{"no such file: " + Quoted(typed)};
    struct stat st {};
    const auto exists = [&](const std::string &p) {
        return ::stat(Under(ctx, Absolute(ctx, p)).c_str(), &st) == 0;
    };
    std::size_t first = 0, last = typed.size();
    while (first < last && IsSpace(typed[first]))
        ++first;
    while (last > first && IsSpace(typed[last - 1]))
        --last;
    if (first > 0 || last < typed.size()) {
        const std::string trimmed = typed.substr(first, last - first);
        std::string line = first > 0 && last < typed.size() ? "it starts and ends with a space"
                           : first > 0                      ? "it starts with a space"
                                                            : "it ends with a space";
        if (!trimmed.empty() && exists(trimmed))
            line += "; " + Quoted(trimmed) + " exists";
        lines.push_back(line);
        return lines;
    }
    if (typed[0] == '~') {
        std::string line = "the shell expands \"~\" and the tool does not: write the whole path";
        if (!ctx.home.empty() && (typed.size() == 1 || typed[1] == '/'))
            line += ", " + Quoted(ctx.home + typed.substr(1));
        lines.push_back(line);
        return lines;
    }
    if (typed[0] != '/')
        lines.push_back("a relative path is taken from the folder the tool started in: " +
                        Quoted(absolute));
    const std::string full = Under(ctx, absolute);
    if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::vector<char> target(4096);
        const ssize_t n = ::readlink(full.c_str(), target.data(), target.size() - 1);
        if (n > 0)
            lines.push_back("it is a link to " +
                            Quoted(std::string(target.data(), static_cast<std::size_t>(n))) +
                            ", which is missing: its adapter or simulator has gone");
        return lines;
    }
    const std::string folder = Folder(absolute);
    DIR *dir = ::opendir(Under(ctx, folder).c_str());
    if (!dir) {
        lines.push_back("its folder " + Quoted(folder) + " is missing too");
        return lines;
    }
    // The same name in another letter case, or the same kind of adapter under another number:
    // a replugged USB adapter often comes back as the next ttyUSB.
    const std::string name = Base(absolute);
    std::string stem = name;
    while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back())))
        stem.pop_back();
    const bool numbered = stem.size() < name.size() && !stem.empty();
    std::vector<std::string> caseDiffers, otherNumber;
    while (const dirent *e = ::readdir(dir)) {
        const std::string other = e->d_name;
        if (other == "." || other == "..")
            continue;
        if (Lower(other) == Lower(name)) {
            caseDiffers.push_back(other);
        } else if (numbered && other.size() > stem.size() &&
                   Lower(other.substr(0, stem.size())) == Lower(stem) &&
                   std::all_of(other.begin() + static_cast<long>(stem.size()), other.end(),
                               [](char c) { return c >= '0' && c <= '9'; })) {
            otherNumber.push_back(other);
        }
    }
    ::closedir(dir);
    const auto list = [&](std::vector<std::string> names) {
        std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        std::string text;
        for (std::size_t i = 0; i < names.size() && i < kMostSimilar; ++i)
            text += (i ? ", " : "") + Quoted((folder == "/" ? "" : folder) + "/" + names[i]);
        return text + (names.size() > kMostSimilar ? ", ..." : "");
    };
    if (!caseDiffers.empty())
        lines.push_back("the letter case differs from " + list(caseDiffers));
    else if (!otherNumber.empty())
        lines.push_back("present instead: " + list(otherNumber));
    return lines;
}

// The group sentence, or the owner and mode when no group would help.
std::string WhyNotPermitted(const std::string &typed, const struct stat &st,
                            const DiagnosisContext &ctx) {
    const bool groupMayUse = ((st.st_mode >> 3) & 6) == 6 && st.st_uid != ctx.uid;
    const std::string group = Quoted(GroupName(ctx, st.st_gid));
    const std::string mode = " (" + ModeText(st.st_mode) + ")";
    if (groupMayUse && Has(ctx.databaseGroups, st.st_gid))
        return "permission: " + Quoted(typed) + " is for the group " + group + mode +
               ", which you joined after this login began: log out and in again";
    if (groupMayUse)
        return "permission: " + Quoted(typed) + " is for the group " + group + mode +
               ", and you are not in it: sudo adduser " +
               (ctx.userName.empty() ? std::string("\"$USER\"") : ctx.userName) + " " +
               GroupName(ctx, st.st_gid) + ", then log out and in";
    // Neither the group nor anyone else may: a group named then would only mislead.
    if (((st.st_mode >> 3) & 6) != 6 && (st.st_mode & 6) != 6 && ((st.st_mode >> 6) & 6) == 6)
        return "permission: " + Quoted(typed) + mode + ": only its owner " +
               NameOf(ctx, "/etc/passwd", st.st_uid) + " may open it";
    return "permission: " + Quoted(typed) + mode + " of the group " + group +
           " lets you neither read nor write it";
}

bool Permits(const struct stat &st, const DiagnosisContext &ctx) {
    if (ctx.uid == 0)
        return true;
    const int bits = st.st_uid == ctx.uid              ? (st.st_mode >> 6) & 7
                     : Has(ctx.loginGroups, st.st_gid) ? (st.st_mode >> 3) & 7
                                                       : st.st_mode & 7;
    return (bits & 6) == 6;
}

// A live process named by a lock file of the device: the lock Qt makes under the name this
// tool's adapter gives it (the device's own path: "LCK..pts_3" for a simulator's link), or
// under the path as typed, as other programs given it lock it ("LCK..ttyUSB0",
// "LCK..serial_by-id_usb-..."). Or a lock that is no lock file (no file at all, or one of
// gigabytes), which stops every program.
std::string WhoHolds(const std::string &typed, const std::string &absolute,
                     const DiagnosisContext &ctx) {
    std::vector<std::string> names{QtLockFileName(absolute)};
    if (const std::string own = QtLockFileName(NameForQt(absolute, ctx.root)); own != names[0])
        names.push_back(own);
    for (const char *folder : kLockFolders)
        for (const std::string &name : names) {
            const std::string lock = std::string(folder) + "/" + name;
            if (const std::string kind = NotALockFile(Under(ctx, lock)); !kind.empty())
                return "lock: " + Quoted(lock) + " is " + kind +
                       ", not a lock file, and keeps every program from locking " + Quoted(typed) +
                       ": whoever put it there must remove it";
            std::istringstream in(ReadFirstLine(Under(ctx, lock)));
            long pid = 0;
            struct stat st {};
            if (!(in >> pid) || pid <= 0 ||
                ::stat(Under(ctx, "/proc/" + std::to_string(pid)).c_str(), &st) != 0)
                continue;
            const std::string command =
                ReadFirstLine(Under(ctx, "/proc/" + std::to_string(pid) + "/comm"));
            // Any process names itself: its name is shown as a path's bytes are.
            return "busy: " + Quoted(typed) + " is held by process " + std::to_string(pid) +
                   (command.empty() ? "" : " (" + PathText(command) + ")") + ", by its lock file " +
                   Quoted(lock);
        }
    return {};
}

// The system would take a path holding a NUL byte only up to it, and so look at, or open, some
// other file than the one named: said before any look, which would be at that other file.
std::string NulInPath(const std::string &path) {
    if (path.find('\0') == std::string::npos)
        return {};
    return "the path holds a NUL byte: the system would take only the part before it, " +
           Quoted(path.substr(0, path.find('\0'))) + ", so it is not opened";
}
} // namespace

DiagnosisContext CurrentDiagnosisContext() {
    DiagnosisContext ctx;
    ctx.uid = ::geteuid();
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *found = nullptr;
    gid_t primary = ::getegid();
    if (::getpwuid_r(ctx.uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
        ctx.userName = found->pw_name;
        ctx.home = found->pw_dir;
        primary = found->pw_gid;
    }
    // The shell expands "~" from HOME.
    if (const char *home = std::getenv("HOME"); home && *home)
        ctx.home = home;
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size()) && errno == ERANGE)
        cwd.resize(cwd.size() * 2);
    ctx.workingDirectory = cwd.data();

    const int n = ::getgroups(0, nullptr);
    ctx.loginGroups.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0 && ::getgroups(n, ctx.loginGroups.data()) < 0)
        ctx.loginGroups.clear();
    ctx.loginGroups.push_back(::getegid());
    if (!ctx.userName.empty()) {
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        while (::getgrouplist(ctx.userName.c_str(), primary, groups.data(), &count) < 0)
            groups.resize(static_cast<std::size_t>(count));
        groups.resize(static_cast<std::size_t>(count));
        ctx.databaseGroups = groups;
    }
    // Opening a real port raises its modem lines for a moment; this runs only after an open
    // already failed, and only when nothing else explains why.
    ctx.tryOpen = [](const std::string &device) {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    };
    return ctx;
}

std::string DiagnosePortRefusal(const std::string &path, int openErrno,
                                const DiagnosisContext &ctx) {
    if (path.empty())
        return "no path: the port box is empty";
    if (std::string nul = NulInPath(path); !nul.empty())
        return nul;
    std::vector<std::string> lines;
    std::string typed = path;
    if (const std::string com = ComPortDevice(path); !com.empty()) {
        lines.push_back(Quoted(path) + " stands for " + Quoted(com));
        typed = com;
    }
    const std::string absolute = Absolute(ctx, typed);
    struct stat st {};
    const auto done = [&lines](std::vector<std::string> more) {
        lines.insert(lines.end(), more.begin(), more.end());
        std::string text;
        for (const std::string &line : lines)
            text += (text.empty() ? "" : "\n") + line;
        return text;
    };
    if (::stat(Under(ctx, absolute).c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return done(WhyMissing(typed, absolute, ctx));
        return done({"cannot look at " + Quoted(typed) + ": " + std::strerror(errno)});
    }
    if (!S_ISCHR(st.st_mode))
        return done({"not a terminal device: " + Quoted(typed) + " is " +
                     (S_ISREG(st.st_mode)   ? "a regular file"
                      : S_ISDIR(st.st_mode) ? "a folder"
                                            : "no character device")});
    if (!Permits(st, ctx))
        return done({WhyNotPermitted(typed, st, ctx)});
    if (std::string holder = WhoHolds(typed, absolute, ctx); !holder.empty())
        return done({holder});
    if (openErrno == 0 && ctx.tryOpen)
        openErrno = ctx.tryOpen(Under(ctx, absolute));
    switch (openErrno) {
    case 0:
        return lines.empty() ? std::string() : done({});
    case EBUSY:
        return done({"busy: " + Quoted(typed) + " is opened exclusively by another program"});
    case EIO:
    case ENXIO:
    case ENODEV:
        return done({"I/O error: " + Quoted(typed) +
                     " has no working port behind it (its driver, or a virtual machine "
                     "without the adapter passed through)"});
    case EACCES:
    case EPERM:
        return done(
            {"permission: the system refuses " + Quoted(typed) + " although its mode allows it"});
    default:
        return done({"could not open " + Quoted(typed) + ": " + std::strerror(openErrno)});
    }
}
