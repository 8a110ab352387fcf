// SPDX-License-Identifier: Apache-2.0
#include "record_file.h"

#include "file_size_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h> // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

namespace {
constexpr int kTempNameAttempts = 100;
// "NAME-2.tsv" to "NAME-999.tsv": a day's records of one board in one folder are far fewer.
constexpr int kNumberedNames = 999;
constexpr char kTempPrefix[] = ".vrk-test-record-";

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { Reset(-1); }
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // For where the result of closing matters: written data may still be on its way.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// A name nobody else has in the folder: another user's file or link in a shared folder is never
// written through, since the name is made with O_EXCL, or linked, which never follows one.
std::string TempName() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Early in a boot the pool may not be ready; the names need only differ, not be secret.
        const auto seed = static_cast<unsigned long long>(::clock()) ^
                          static_cast<unsigned long long>(::getpid()) ^
                          reinterpret_cast<unsigned long long>(&random);
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
    std::string name = kTempPrefix;
    for (const unsigned char r : random)
        name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

// An unnamed file takes a name by a link to it: through /proc, which any user may, or through
// the descriptor itself where /proc is not mounted, which needs the privilege to.
int LinkUnnamed(int fd, int dir, const std::string &name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int error = errno;
    if (error != ENOENT)
        return error;
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives the named temp file `from` the name `to` unless a file has that name: 0, EEXIST, or
// what else failed.
int RenameNoReplace(int dir, const std::string &from, const std::string &to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot rename so: a link, which never replaces, then the old name goes.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0)
        return errno;
    ::unlinkat(dir, from.c_str(), 0);
    return 0;
}

std::string Words(int error) {
    return std::strerror(error);
}
} // namespace

std::string NumberedName(const std::string &name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::size_t at = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, at) + "-" + std::to_string(n) + name.substr(at);
}

bool WriteControl::Abandon() {
    int running = kRunning;
    return state_.compare_exchange_strong(running, kAbandoned) || running == kAbandoned;
}

bool WriteControl::Commit() {
    int running = kRunning;
    return state_.compare_exchange_strong(running, kCommitted);
}

WriteOutcome WriteRecordFile(const std::string &path, mode_t mode, const RecordText &text,
                             WriteControl &control, TempFile temp, IfNameTaken taken) {
    WriteOutcome outcome;
    if (control.Abandoned()) {
        outcome.abandoned = true;
        return outcome;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        outcome.why = Words(EISDIR);
        return outcome;
    }
    const FileSizeSignalHeld held;
    // Found once: every step after this is taken in that same folder, whatever is renamed.
    const Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        outcome.why = Words(errno);
        return outcome;
    }
    Fd file;
    std::string tempName; // of a named temp file, while it has that name
    if (temp == TempFile::Unnamed) {
        file.Reset(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        // EOPNOTSUPP: the file system has no unnamed files; EISDIR and EINVAL: a kernel or a
        // layer below that does not know them.
        if (file.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            outcome.why = Words(errno);
            return outcome;
        }
    }
    if (file.get() < 0) {
        for (int attempt = 0; attempt < kTempNameAttempts && file.get() < 0; ++attempt) {
            tempName = TempName();
            file.Reset(::openat(dir.get(), tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file.get() < 0 && errno != EEXIST) {
                outcome.why = Words(errno);
                return outcome;
            }
        }
        if (file.get() < 0) {
            outcome.why = Words(EEXIST);
            return outcome;
        }
    }
    const auto fail = [&](int error) {
        file.Reset(-1);
        if (!tempName.empty())
            ::unlinkat(dir.get(), tempName.c_str(), 0);
        outcome.abandoned = error == 0;
        outcome.why = error == 0 ? std::string() : Words(error);
        return outcome;
    };
    // The named file is the owner's alone until now; a record is as readable as any file they
    // save. An unnamed one was made with the mode as any new file is.
    if (!tempName.empty() && ::fchmod(file.get(), mode) != 0)
        return fail(errno);

    int error = 0;
    const RecordSink sink = [&](std::string_view piece) {
        if (control.Abandoned())
            return false;
        while (!piece.empty()) {
            const ssize_t n = ::write(file.get(), piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
    try {
        if (!text(sink))
            return fail(control.Abandoned() ? 0 : error != 0 ? error : EIO);
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    } catch (const std::exception &e) {
        fail(EIO);
        outcome.why = e.what();
        return outcome;
    }
    if (::fsync(file.get()) != 0)
        return fail(errno);
    // Opened before the record takes its name, for the flush after it: a folder that stalls
    // here (a hung share) still finds the record unnamed, and calling it off leaves nothing.
    const Fd flush(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!control.Commit())
        return fail(0);

    std::string took = name;
    if (tempName.empty()) {
        int linked = LinkUnnamed(file.get(), dir.get(), name);
        if (taken == IfNameTaken::TakeNext) {
            // A link never replaces: the first name it takes is free.
            for (int n = 2; linked == EEXIST && n <= kNumberedNames; ++n)
                linked = LinkUnnamed(file.get(), dir.get(), took = NumberedName(name, n));
        }
        // Over a file that is there: under a name of its own first, then renamed over it, so
        // that the old file stays whole until the new one takes its place.
        for (int attempt = 0;
             taken == IfNameTaken::Replace && linked == EEXIST && attempt < kTempNameAttempts;
             ++attempt) {
            const std::string other = TempName();
            linked = LinkUnnamed(file.get(), dir.get(), other);
            if (linked == 0)
                tempName = other;
        }
        if (linked != 0)
            return fail(linked);
        // fsync has brought the bytes to the disk and told its errors.
        file.Reset(-1);
    } else if (const int closing = file.Close(); closing != 0) {
        return fail(closing);
    }
    if (!tempName.empty() && taken == IfNameTaken::TakeNext) {
        int renamed = RenameNoReplace(dir.get(), tempName, name);
        for (int n = 2; renamed == EEXIST && n <= kNumberedNames; ++n)
            renamed = RenameNoReplace(dir.get(), tempName, took = NumberedName(name, n));
        if (renamed != 0)
            return fail(renamed);
        tempName.clear();
    } else if (!tempName.empty()) {
        if (::renameat(dir.get(), tempName.c_str(), dir.get(), name.c_str()) != 0)
            return fail(errno);
        tempName.clear();
    }
    // The new name itself lasts a power cut only once the folder is on the disk too.
    if (flush.get() >= 0)
        ::fsync(flush.get());
    outcome.saved = true;
    outcome.name = took;
    return outcome;
}
