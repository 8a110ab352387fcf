// SPDX-License-Identifier: Apache-2.0
#include "settings_io.h"

#include "file_head.h"
#include "file_size_signal.h"
#include "short_string.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {
// The kernel gives up on a chain of links at the same length.
constexpr int kMaxLinkHops = 40;
constexpr int kTempNameAttempts = 100;
// Room left in a file name for the temporary's dot and suffix.
constexpr std::size_t kTempBaseLength = 200;
using Clock = std::chrono::steady_clock;
// How long a save waits for another window's rewrite of the file, and how often it looks.
constexpr std::chrono::milliseconds kLockWait{1000};
constexpr std::chrono::nanoseconds kLockRetry{std::chrono::milliseconds(5)};

// Closes on every way out; Close() is for the paths where the result of closing matters,
// which is wherever written data may still be on its way to the disk.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw EInOutError(errno);
    }

private:
    int fd_;
};

std::string DirOf(const std::string &path) {
    return path.substr(0, path.rfind('/') + 1);
}

// Opens without waiting and stays so: a pipe nobody holds or a serial line without carrier
// would otherwise hold the program at start-up or at exit. Only regular files are read or
// written, where it changes nothing. Returns -1 with errno set on failure.
int OpenNoWait(const std::string &path, int flags) {
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// From the start of the file, all of it or an error: the file is either a fresh one or the
// one being rewritten where it stands.
void WriteFromStart(int fd, std::string_view data) {
    off_t at = 0;
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError(errno);
        // A write that takes nothing and reports nothing will not take the rest either.
        if (n == 0)
            throw EInOutError(EIO);
        data.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
}

std::string ReadLink(const std::string &path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            throw EInOutError(errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Where the links starting at `fileName` end: the file that is to be written, or the name
// under which it is to be created when a link points at nothing yet. Only the last component
// is followed by hand; links among the directories are the kernel's business, and the
// temporary file lands in the same directory as the final name either way.
std::string FinalTarget(const std::string &fileName) {
    std::string path = fileName;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return path;
            throw EInOutError(errno);
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        if (hops == kMaxLinkHops)
            throw EInOutError(ELOOP);
        const std::string link = ReadLink(path);
        path = !link.empty() && link.front() == '/' ? link : DirOf(path) + link;
    }
}

// A new file beside the one it will replace, removed again unless it was renamed into place.
// Created like any new file (0666 less the umask, or the directory's default ACL); the name
// starts with a dot so that one left behind by a crash stays out of the operator's way.
class TempFile {
public:
    explicit TempFile(const std::string &target) : fd_(Create(target, name_)) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        if (!renamed_)
            ::unlink(name_.c_str());
    }
    Fd &file() { return fd_; }
    void RenameOver(const std::string &target) {
        if (::rename(name_.c_str(), target.c_str()) != 0)
            throw EInOutError(errno);
        renamed_ = true;
    }

private:
    static int Create(const std::string &target, std::string &name) {
        const std::string dir = DirOf(target);
        const std::string base = target.substr(dir.size(), kTempBaseLength);
        static unsigned counter = 0;
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                                      (static_cast<unsigned long>(::getpid()) << 20) ^
                                      (++counter * 2654435761ul);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08lx", mix & 0xFFFFFFFFul);
            name = dir + "." + base + "." + suffix;
            int fd;
            do
                fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            while (fd < 0 && errno == EINTR);
            if (fd >= 0)
                return fd;
            if (errno != EEXIST)
                throw EInOutError(errno);
        }
        throw EInOutError(EEXIST);
    }

    std::string name_; // before fd_: Create fills it
    Fd fd_;
    bool renamed_ = false;
};

// The old file stays whole until the rename, which swaps old for new in one step: a full disk,
// a crash or a power cut leaves one or the other, never a truncated file. The directory itself
// is not synced: after a power cut the rename may be undone, which brings back the old file,
// and that loses nothing the operator had before this run.
//
// The new file gets the old one's mode, owner and group, so that whoever could write the old
// file can write the new one; where that cannot be done (another user's file in a folder
// shared by a group) it fails like any other step. Every failure leaves the old file as it was.
void ReplaceWhole(const std::string &target, std::string_view content, const struct stat *old) {
    TempFile temp(target);
    const int fd = temp.file().get();
    if (old) {
        struct stat made {};
        if (::fstat(fd, &made) != 0)
            throw EInOutError(errno);
        // Only when needed: some file systems refuse any change of owner, even to the same one.
        if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
            ::fchown(fd, old->st_uid, old->st_gid) != 0)
            throw EInOutError(errno);
        // After the owner: a change of owner clears the set-user and set-group bits.
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            throw EInOutError(errno);
    }
    WriteFromStart(fd, content);
    if (::fsync(fd) != 0)
        throw EInOutError(errno);
    temp.file().Close();
    temp.RenameOver(target);
}

// A second way into the very file `fd` writes, for reading: the write-only descriptor cannot
// read, and a file that may be written but not read (mode 0620) has no such way. -1 then.
int OpenForReading(const std::string &target, const struct stat &file) {
    const int fd = OpenNoWait(target, O_RDONLY | O_NOFOLLOW);
    struct stat st {};
    if (fd >= 0 &&
        (::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether `content` can go over the start of a file that cannot be read, in one write that
// nothing cuts short: the file-size limit allows it, and it needs no block that the file
// system does not have free. Throws the error such a write would meet.
void CheckOneWriteFits(int fd, const struct stat &file, std::size_t size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < size)
        throw EInOutError(EFBIG);
    // The blocks the file holds already take the line without asking for more.
    const auto held = static_cast<unsigned long long>(file.st_blocks) * 512;
    if (size <= held)
        return;
    struct statvfs space {};
    if (::fstatvfs(fd, &space) != 0)
        throw EInOutError(errno);
    // Root may use the blocks kept back for it.
    const auto free =
        static_cast<unsigned long long>(::geteuid() == 0 ? space.f_bfree : space.f_bavail) *
        space.f_frsize;
    if (free < size - held)
        throw EInOutError(ENOSPC);
}

// Two windows of one install closing together (a logout signals all of a user's windows at
// once) rewrite one file: without a lock, one's cut can land after the other's write, leaving a
// piece of a line or a tail of NUL bytes that the next start loads as the path. The lock is the
// open file description's own (F_OFD_SETLK), so that closing another descriptor of the file
// does not let go of it as it would of a process's lock, which serves only where the system has
// no other. Another user may hold a lock on a shared file for as long as they like: the save
// waits a second at most, never inside the system (a waiting F_SETLKW ends only by a signal),
// and then writes as it would have without one.
void LockForRewrite(int fd) {
    const auto until = Clock::now() + kLockWait;
    for (;;) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int taken = ::fcntl(fd, F_OFD_SETLK, &lock);
        if (taken != 0 && errno == EINVAL)
            taken = ::fcntl(fd, F_SETLK, &lock);
        if (taken == 0 || (errno != EACCES && errno != EAGAIN && errno != EINTR) ||
            Clock::now() >= until)
            return;
        const timespec pause{0, static_cast<long>(kLockRetry.count())};
        ::nanosleep(&pause, nullptr);
    }
}

// Where the file cannot be replaced (the folder allows no new file in it or no rename over the
// old one, the old one is a mount point or the disk has no room for a second copy, or a
// replacement would take the file from its owner or its group), it is rewritten where it
// stands. The new line goes over the old one before the rest is cut off; when the write or the
// cut fails (a file-size limit, a full disk, a network file system that takes part of a
// write), the old bytes go back over what was written, so the file holds the old content or
// the new line, never a piece of one. A file that cannot be read has no old bytes to put back:
// it is written only where one write can take the whole line. A failure after the file holds
// the new line (the sync or close of a network file) is no failure of the save: the file is
// read back, and only a file that does not hold the new line is reported.
void RewriteInPlace(Fd &fd, const std::string &target, struct stat file, std::string_view content) {
    LockForRewrite(fd.get());
    // Keeps the lock past the writer's close, for the read-back that decides a failed close.
    const Fd locked(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    // Another window may have rewritten the file while this one waited: its size now is what a
    // failed write puts back.
    if (::fstat(fd.get(), &file) != 0)
        throw EInOutError(errno);
    Fd reader(OpenForReading(target, file));
    std::optional<std::string> old;
    if (reader.get() >= 0)
        old = ReadHead(reader.get(), content.size());
    if (!old)
        CheckOneWriteFits(fd.get(), file, content.size());
    try {
        WriteFromStart(fd.get(), content);
        if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0)
            throw EInOutError(errno);
    } catch (const EInOutError &) {
        // Best effort: the write's own error is what the operator is told.
        if (old) {
            try {
                WriteFromStart(fd.get(), *old);
            } catch (const EInOutError &) {
            }
            [[maybe_unused]] const int cut = ::ftruncate(fd.get(), file.st_size);
        }
        throw;
    }
    try {
        if (::fsync(fd.get()) != 0)
            throw EInOutError(errno);
        fd.Close();
    } catch (const EInOutError &) {
        if (reader.get() >= 0 && ReadHead(reader.get(), content.size() + 1) == content)
            return;
        throw;
    }
}

// Only a regular file holds settings. A directory is refused as the system refuses it; a pipe,
// a terminal or any other device is never opened: opening one may wait for a writer, raise a
// serial line's DTR or read without end, and writing one keeps nothing.
void CheckRegular(const struct stat &st) {
    if (S_ISDIR(st.st_mode))
        throw EInOutError(EISDIR);
    if (!S_ISREG(st.st_mode))
        throw EInOutError(EACCES);
}
} // namespace

EInOutError::EInOutError(int errorCode)
    : std::runtime_error(InOutErrorMessage(errorCode)), errorCode_(errorCode) {}

std::string InOutErrorMessage(int errorCode) {
    switch (errorCode) {
    case ENOENT:
        return "File not found";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return "Access denied";
    case ENAMETOOLONG:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case ENOSPC:
    case EIO:
    case EDQUOT:
        return "Disk Full";
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "Unknown Run-Time error : %3.3d", errorCode);
        return text;
    }
    }
}

std::optional<std::string> ReadSettingsFile(const std::string &fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) {
        // Both mean there is nothing under the name; anything else means we could not look.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw EInOutError(errno);
    }
    if (S_ISDIR(st.st_mode))
        throw EInOutError(EISDIR);
    // Nothing is read from a pipe or a device: the box keeps its text, and the save at exit
    // says why it is not kept.
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    const int raw = OpenNoWait(fileName, O_RDONLY);
    if (raw < 0)
        throw EInOutError(errno);
    Fd fd(raw);
    // Swapped between the look and the open.
    if (::fstat(fd.get(), &st) != 0)
        throw EInOutError(errno);
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    // One byte beyond the limit tells the cut whether a character straddles it; the rest of
    // the line is not read at all.
    const std::optional<std::string> head = ReadHead(fd.get(), ShortString::kCapacity + 1);
    if (!head)
        throw EInOutError(errno);
    const std::string line = head->substr(0, head->find_first_of("\r\n"));
    fd.Close();
    return CutText255(line);
}

void WriteSettingsFile(const std::string &fileName, std::string_view line) {
    std::string content(line);
    content += '\n';
    const FileSizeSignalHeld held;
    const std::string target = FinalTarget(fileName);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw EInOutError(errno);
        // Nothing to keep and nothing to fall back on.
        ReplaceWhole(target, content, nullptr);
        return;
    }
    CheckRegular(st);
    // Opening the old file for writing, without truncating it, asks the system exactly what a
    // plain rewrite would: a read-only file or file system fails here as it would there, before
    // anything is created.
    const int raw = OpenNoWait(target, O_WRONLY | O_NOFOLLOW);
    if (raw < 0)
        throw EInOutError(errno);
    Fd fd(raw);
    if (::fstat(fd.get(), &st) != 0)
        throw EInOutError(errno);
    CheckRegular(st);
    // Those an access list lets in besides owner and group (setfacl) are known to the old
    // file alone: a new one would shut them out.
    if (::fgetxattr(fd.get(), "system.posix_acl_access", nullptr, 0) <= 0) {
        try {
            ReplaceWhole(target, content, &st);
            return;
        } catch (const EInOutError &) {
            // The old file is as it was, and it may be written: the open above said so.
        }
    }
    RewriteInPlace(fd, target, st, content);
}

std::optional<SaveRefusal> WhySaveWouldFail(const std::string &fileName) {
    const auto refused = [](const std::string &file, int error) {
        return SaveRefusal{file, InOutErrorMessage(error)};
    };
    std::string target;
    try {
        target = FinalTarget(fileName);
    } catch (const EInOutError &e) {
        return refused(fileName, e.ErrorCode());
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return refused(target, errno);
        const std::string dir = DirOf(target);
        if (::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return refused(target, errno);
        return std::nullopt;
    }
    try {
        CheckRegular(st);
    } catch (const EInOutError &e) {
        return refused(target, e.ErrorCode());
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return refused(target, errno);
    return std::nullopt;
}
