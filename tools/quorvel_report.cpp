// SPDX-License-Identifier: Apache-2.0
// quorvel-report: the day's saved test records as one tab-separated table.
#include "file_head.h"
#include "path_text.h"
#include "program_version.h"
#include "record_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {
// Printed as it stands by -h or --help; the exit statuses it lists are the ones Finish and main
// return, so a change to either belongs here too.
constexpr std::string_view kHelp = R"(Usage: quorvel-report [OPTION]... PATH...
Prints the day's saved test records of Quorvel as one table: a header line,
then one tab-separated line per record, in the order the tests started:

  Board  Test started  Test length s  Result  Test  Program version  File

Each PATH is a saved record or a folder, of which every *.tsv file is taken
(not those in folders below it, nor hidden ones). Only the summary at the top
of each file is read, at most its first 64 KiB, so a long record, a huge file
or a pipe costs no more than a short record; anything that is not a regular
file is refused unread. A file named twice is listed once. A record saved
before the program wrote a Result line passed when its verdict says that
nothing was out of the ordinary; its Board and Program version are empty.

Every cell is one line: tabs, line breaks and other control bytes in a name
or a path are written as \xNN, and a cell that a spreadsheet would take for a
formula gets "./" before a board or file name, a ' before other text.

A path that is not a readable record is named on standard error with the
reason, one line each, and the others are still listed.

  -h, --help     show this text and exit
      --version  show the version and exit
      --         every argument after it is a path, even one beginning with -

Exit status:
  0  every record passed
  1  at least one record failed
  2  a path was not a readable record, or the arguments were wrong

Examples:
  quorvel-report ~/records | column -t -s $'\t'    (in bash)
  quorvel-report ~/records > ~/day-2026-12-17.tsv
)";

// Owns one descriptor and closes it when it leaves scope, so every early return in Take closes
// what was opened. Copying is deleted so a descriptor is never closed twice. A negative value from
// a failed open is kept and not closed, so a call's result can be wrapped before it is checked.
struct Fd {
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// Words for the refusal message; any type not named here, such as a symbolic link, is reported as
// "not a regular file".
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

class Report {
public:
    // A path given, or a folder's entry: `at` is AT_FDCWD or the folder, `name` is relative to
    // it, `shown` the path as the table shows it.
    void Take(int at, const std::string &name, const std::string &shown, bool given) {
        // Looked at before it is opened for reading: opening a serial line raises its control
        // lines, a tape rewinds, a FIFO waits for a writer. O_PATH opens nothing of the file.
        const Fd path(::openat(at, name.c_str(), O_PATH | O_CLOEXEC));
        // Because O_PATH without O_NOFOLLOW follows a symbolic link, fstat describes the file the
        // link points at.
        struct stat st {};
        if (path.fd < 0 || ::fstat(path.fd, &st) != 0)
            return Refuse(shown, std::strerror(errno));
        // Only a folder named on the command line is opened; a folder found inside one can get
        // here only if its name ends in ".tsv", and it is refused below as "a folder".
        if (S_ISDIR(st.st_mode) && given)
            return TakeFolder(path.fd, shown);
        if (!S_ISREG(st.st_mode))
            return Refuse(shown, KindOf(st.st_mode) + ", not a test record");
        // Keyed by device and inode, so one file reached by two paths or two hard links is listed
        // once. The key goes in before the file is read, so a file that later fails is refused
        // once, not once per naming.
        if (!files_.insert({st.st_dev, st.st_ino}).second)
            return;
        std::string why;
        // Opened through the O_PATH descriptor, so the type and identity checked above are those
        // of the file that is read.
        const Fd file(OpenForReading(path.fd, at, name, st, why));
        if (file.fd < 0)
            return Refuse(shown, why);
        // At most kRecordHeadBound + 1 bytes are read, so a huge record costs no more than a short
        // one.
        const std::optional<std::string> top = ReadHead(file.fd, kRecordHeadBound + 1);
        if (!top)
            return Refuse(shown, std::strerror(errno));
        HeadReading reading = ReadRecordHead(*top);
        if (!reading.head)
            return Refuse(shown, reading.why);
        // Any result but exactly "pass", an empty one included, makes the exit status 1.
        failed_ = failed_ || reading.head->result != "pass";
        entries_.push_back({std::move(*reading.head), shown});
    }

    // The whole table is built in memory and written at once; the header is written even when no
    // record was taken. A failed write or flush returns 2 whatever the records said; otherwise a
    // refusal (2) outranks a failure (1).
    int Finish() {
        SortForReport(entries_);
        std::string table = ReportHeader();
        for (const ReportEntry &e : entries_)
            table += ReportRow(e.head, e.path);
        if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() ||
            std::fflush(stdout) != 0) {
            std::fprintf(stderr, "quorvel-report: the table could not be written: %s\n",
                         std::strerror(errno));
            return 2;
        }
        return refused_ ? 2 : failed_ ? 1 : 0;
    }

    // Returns nothing so callers can end with `return Refuse(...)`. The path goes through PathText
    // before it is printed.
    void Refuse(const std::string &shown, const std::string &why) {
        refused_ = true;
        std::fprintf(stderr, "quorvel-report: %s: %s\n", PathText(shown).c_str(), why.c_str());
    }

private:
    // The file the O_PATH descriptor holds, opened for reading through /proc, so that nothing
    // put at its name meanwhile is opened instead. Without /proc, by its name, and only if that
    // is still the same file. -1 with `why` set when it cannot be.
    static int OpenForReading(int path, int at, const std::string &name, const struct stat &st,
                              std::string &why) {
        // Only regular files get here, but O_NONBLOCK and O_NOCTTY keep the open from waiting or
        // taking a terminal should what sits at the name have changed.
        constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        const std::string self = "/proc/self/fd/" + std::to_string(path);
        int fd = ::open(self.c_str(), kFlags);
        // Falls back to the name only when /proc/self/fd itself is missing; any other error, such
        // as a refused permission, is reported as it is.
        if (fd < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            fd = ::openat(at, name.c_str(), kFlags);
        if (fd < 0) {
            why = std::strerror(errno);
            return -1;
        }
        struct stat now {};
        // Device and inode must match what fstat saw through the O_PATH descriptor; this catches a
        // file swapped in at the name on the fallback path.
        if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            ::close(fd);
            why = "replaced while it was being read";
            return -1;
        }
        return fd;
    }

    void TakeFolder(int path, const std::string &shown) {
        // Opening "." relative to the O_PATH descriptor gives a readable listing of that same
        // folder, not of whatever now has its name.
        const int listing = ::openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!dir) {
            const int error = errno;
            // On success fdopendir owns the descriptor and closedir closes it, so it is closed by
            // hand only when fdopendir failed.
            if (listing >= 0)
                ::close(listing);
            return Refuse(shown,
                          std::string("its files cannot be listed: ") + std::strerror(error));
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on error; errno is cleared before each call so
        // a nonzero value after the loop means an error.
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view n = entry->d_name;
            // As the shell's *.tsv takes them: a hidden file is left out.
            if (n.size() > 4 && n.front() != '.' && n.substr(n.size() - 4) == ".tsv")
                names.emplace_back(n);
            errno = 0;
        }
        const int error = errno;
        if (error != 0) {
            ::closedir(dir);
            return Refuse(shown,
                          std::string("its files cannot be listed: ") + std::strerror(error));
        }
        // Files are taken in name order, so refusals on standard error come in that order; the
        // table's own order is set by SortForReport.
        std::sort(names.begin(), names.end());
        // "recs/" stays as it is and "recs" becomes "recs/", so an entry is shown as "recs/a.tsv"
        // either way.
        const std::string prefix = shown.back() == '/' ? shown : shown + "/";
        // Each entry is opened relative to the folder's descriptor rather than by the joined path;
        // given is false, so a subfolder is not entered.
        for (const std::string &n : names)
            Take(::dirfd(dir), n, prefix + n, false);
        ::closedir(dir);
        // A folder with no matching name makes the exit status 2; one whose files were all refused
        // has already been reported file by file.
        if (names.empty())
            Refuse(shown, "a folder with no *.tsv file in it");
    }

    std::vector<ReportEntry> entries_;
    std::set<std::pair<dev_t, ino_t>> files_;
    bool failed_ = false;
    bool refused_ = false;
};
} // namespace

// Options count only before "--"; a lone "-" is a path, since it is one character long. Help and
// version print and exit even when paths came before them, and an empty argument is an error even
// after "--".
int main(int argc, char **argv) {
    std::vector<std::string> paths;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else if (options && arg == "--version") {
            std::printf("quorvel-report %s\n", ProgramVersion());
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else if (options && arg.size() > 1 && arg.front() == '-') {
            std::fprintf(stderr, "quorvel-report: unknown option '%s' (see --help)\n",
                         PathText(arg).c_str());
            return 2;
        } else if (arg.empty()) {
            std::fprintf(stderr, "quorvel-report: an empty path (see --help)\n");
            return 2;
        } else {
            paths.emplace_back(arg);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "quorvel-report: no record or folder given (see --help)\n");
        return 2;
    }
    Report report;
    for (const std::string &path : paths)
        report.Take(AT_FDCWD, path, path, true);
    return report.Finish();
}
