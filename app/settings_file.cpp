#include "settings_file.h"

#include "short_string.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
// The kernel gives up on a chain of links at the same length.
constexpr int kMaxLinkHops = 40;
constexpr int kTempNameAttempts = 100;
// Room left in a file name for the temporary's dot and suffix.
constexpr std::size_t kTempBaseLength = 200;

// A file-size limit (ulimit -f) is met by a signal whose default ends the process, with the
// write that met it half done. Held back while the file is written, it lets that write fail
// with EFBIG instead, so that the old content can be put back; one that came meanwhile is then
// taken off again rather than delivered.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        sigemptyset(&only_);
        sigaddset(&only_, SIGXFSZ);
        held_ = ::pthread_sigmask(SIG_BLOCK, &only_, &saved_) == 0;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld &) = delete;
    FileSizeSignalHeld &operator=(const FileSizeSignalHeld &) = delete;
    ~FileSizeSignalHeld() {
        if (!held_)
            return;
        // Held by the caller already: whatever is pending is the caller's.
        if (!sigismember(&saved_, SIGXFSZ)) {
            const timespec none{};
            while (::sigtimedwait(&only_, nullptr, &none) == SIGXFSZ) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    sigset_t only_{}, saved_{};
    bool held_ = false;
};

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

// Opens without waiting: a pipe nobody holds or a serial line without carrier would otherwise
// hold the program at start-up or at exit. Reads and writes then block as usual. Returns -1
// with errno set on failure.
int OpenNoWait(const std::string &path, int flags) {
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError(errno);
        // A write that takes nothing and reports nothing will not take the rest either.
        if (n == 0)
            throw EInOutError(EIO);
        data.remove_prefix(static_cast<std::size_t>(n));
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

// Where the links starting at `fileName` end: the file that is to be replaced, or the name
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
    explicit TempFile(const std::string &target) {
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
            name_ = dir + "." + base + "." + suffix;
            int fd;
            do
                fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            while (fd < 0 && errno == EINTR);
            if (fd >= 0) {
                fd_ = fd;
                return;
            }
            if (errno != EEXIST)
                throw EInOutError(errno);
        }
        throw EInOutError(EEXIST);
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(name_.c_str());
    }
    int fd() const { return fd_; }
    void Close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw EInOutError(errno);
    }
    void RenameOver(const std::string &target) {
        if (::rename(name_.c_str(), target.c_str()) != 0)
            throw EInOutError(errno);
        renamed_ = true;
    }

private:
    std::string name_;
    int fd_ = -1;
    bool renamed_ = false;
};

bool FolderRefuses(int error) {
    return error == EACCES || error == EPERM;
}

// The old file stays whole until the rename, which swaps old for new in one step: a full disk,
// a crash or a power cut leaves one or the other, never a truncated file. The directory itself
// is not synced: after a power cut the rename may be undone, which brings back the old file,
// and that loses nothing the operator had before this run.
//
// The new file gets the old one's mode, owner and group, so that whoever could write the old
// file can write the new one. Returns false, with nothing changed, when that cannot be done:
// the directory refuses a new file in it or the rename over the old one (a folder locked by an
// administrator, a sticky folder), or the old file belongs to someone else or to a group the
// process is not in (a folder shared by a group), which only the owner of the old file may
// keep by writing it where it stands.
bool ReplaceWhole(const std::string &target, std::string_view content, const struct stat *old) {
    std::optional<TempFile> temp;
    try {
        temp.emplace(target);
    } catch (const EInOutError &e) {
        if (old && FolderRefuses(e.ErrorCode()))
            return false;
        throw;
    }
    if (old) {
        struct stat made {};
        if (::fstat(temp->fd(), &made) != 0)
            throw EInOutError(errno);
        // Only when needed: some file systems refuse any change of owner, even to the same one.
        if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
            ::fchown(temp->fd(), old->st_uid, old->st_gid) != 0) {
            if (FolderRefuses(errno))
                return false;
            throw EInOutError(errno);
        }
        // After the owner: a change of owner clears the set-user and set-group bits.
        if (::fchmod(temp->fd(), old->st_mode & 07777) != 0)
            throw EInOutError(errno);
    }
    WriteAll(temp->fd(), content);
    if (::fsync(temp->fd()) != 0)
        throw EInOutError(errno);
    temp->Close();
    try {
        temp->RenameOver(target);
    } catch (const EInOutError &e) {
        if (old && FolderRefuses(e.ErrorCode()))
            return false;
        throw;
    }
    return true;
}

void PWriteAll(int fd, std::string_view data, off_t at) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError(errno);
        if (n == 0)
            throw EInOutError(EIO);
        data.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
}

// Up to `most` bytes from the start of the file; nothing when they cannot be read.
std::optional<std::string> ReadHead(int fd, std::size_t most) {
    std::string bytes(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        const ssize_t n = ::pread(fd, bytes.data() + got, most - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// A second way into the very file `fd` writes, for reading: the write-only descriptor cannot
// read, and a file that may be written but not read (mode 0622) has no such way. -1 then.
int OpenForReading(const std::string &target, const struct stat &file) {
    const int fd = OpenNoWait(target, O_RDONLY);
    struct stat st {};
    if (fd >= 0 &&
        (::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where the folder allows no replacement, or a replacement would take the file from its owner
// or its group, the file is rewritten where it stands. The new line goes over the old one
// before the rest is cut off; when the write or the cut fails (a file-size limit, a network
// file system that takes part of a write), the old bytes go back over what was written, so the
// file holds the old content or the new line, never a piece of one. A failure after the file
// holds the new line (the sync or close of a network file) is no failure of the save: the file
// is read back, and only a file that does not hold the new line is reported.
void RewriteInPlace(Fd &fd, const std::string &target, const struct stat &file,
                    std::string_view content) {
    Fd reader(OpenForReading(target, file));
    std::optional<std::string> old;
    if (reader.get() >= 0)
        old = ReadHead(reader.get(), content.size());
    try {
        PWriteAll(fd.get(), content, 0);
        if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0)
            throw EInOutError(errno);
    } catch (const EInOutError &) {
        // Best effort: the write's own error is what the operator is told.
        if (old) {
            try {
                PWriteAll(fd.get(), *old, 0);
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
    const int raw = OpenNoWait(fileName, O_RDONLY);
    if (raw < 0)
        throw EInOutError(errno);
    Fd fd(raw);
    // One byte beyond the limit tells the cut whether a character straddles it; the rest of
    // the line, and a device that never ends one, is not read at all.
    std::string line;
    char chunk[ShortString::kCapacity + 1];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EInOutError(errno);
        if (n == 0)
            break;
        const std::string_view got(chunk, static_cast<std::size_t>(n));
        const std::size_t end = got.find_first_of("\r\n");
        line.append(got.substr(0, end));
        if (end != std::string_view::npos || line.size() > ShortString::kCapacity)
            break;
    }
    fd.Close();
    return CutText255(line);
}

void WriteSettingsFile(const std::string &fileName, std::string_view line) {
    std::string content(line);
    content += '\n';
    const FileSizeSignalHeld held;
    const std::string target = FinalTarget(fileName);
    // A disk or a partition named by mistake (a link that points one level too far) would have
    // its first sector overwritten; it is not even opened.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        throw EInOutError(EACCES);
    // Opening the old file for writing, without truncating it, asks the system exactly what a
    // plain rewrite would: a directory, a read-only file or file system fail here as they would
    // there, before anything is created.
    const int raw = OpenNoWait(target, O_WRONLY);
    if (raw < 0) {
        if (errno != ENOENT)
            throw EInOutError(errno);
        ReplaceWhole(target, content, nullptr);
        return;
    }
    Fd fd(raw);
    if (::fstat(fd.get(), &st) != 0)
        throw EInOutError(errno);
    // Put there between the look and the open: nothing has been written yet.
    if (S_ISBLK(st.st_mode))
        throw EInOutError(EACCES);
    // A character device or a pipe is not ours to replace: renaming over it would swap it for a
    // file.
    if (!S_ISREG(st.st_mode)) {
        WriteAll(fd.get(), content);
        fd.Close();
        return;
    }
    // Those an access list lets in besides owner and group (setfacl) are known to the old
    // file alone: a new one would shut them out.
    const bool accessList = ::fgetxattr(fd.get(), "system.posix_acl_access", nullptr, 0) > 0;
    // Kept open meanwhile: the fallback writes the very file that was asked about.
    if (accessList || !ReplaceWhole(target, content, &st))
        RewriteInPlace(fd, target, st, content);
}
