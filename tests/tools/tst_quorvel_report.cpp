// SPDX-License-Identifier: Apache-2.0
// Runs the real quorvel-report over a folder of records made for it, as a test engineer would at
// the day's end.

#include "file_bytes.h"
#include "operator_install.h"
#include "record_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What this process has read in all, its reaped children included, as the kernel counts it.
std::optional<long long> BytesRead() {
    std::ifstream io("/proc/self/io");
    for (std::string name; io >> name;) {
        long long value = 0;
        io >> value;
        if (name == "rchar:")
            return value;
    }
    return std::nullopt;
}

struct Ran {
    int status = -1; // the exit status, or -1 when it did not exit by itself
    std::string out, err;
    std::optional<long long> bytesRead; // what it read in all, about
};

// The program in a child of its own, in `dir`, with its output and errors on pipes. A program
// that blocks (on a FIFO, say) is ended after a minute and fails the case, so no run hangs the
// suite.
Ran Report(const std::vector<std::string> &args, const std::string &dir, bool asNobody = false,
           const char *stdoutPath = nullptr) {
    std::vector<std::string> all = {QUORVEL_REPORT_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Ran run;
    const std::optional<long long> before = BytesRead();
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(125);
        const int to = stdoutPath ? ::open(stdoutPath, O_WRONLY) : out[1];
        ::dup2(to, 1);
        ::dup2(err[1], 2);
        if (asNobody)
            BecomeTheOperator(dir);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(1);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        if (::poll(fds, 2, 1000) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
                continue;
            }
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open;
        }
    }
    for (const pollfd &p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (open == 0 && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    // A child once reaped is counted in its parent's figures: what this process read meanwhile
    // was the child's reads and its output.
    const std::optional<long long> after = BytesRead();
    if (before && after)
        run.bytesRead = *after - *before - static_cast<long long>(run.out.size() + run.err.size());
    return run;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        lines.push_back(text.substr(at, lf - at));
    EXPECT_EQ(at, text.size()) << "the text ends with a line end";
    return lines;
}

// The last cell of each row after the header: which files were listed, in their order.
std::vector<std::string> Files(const std::string &table) {
    std::vector<std::string> files;
    const std::vector<std::string> lines = Lines(table);
    for (std::size_t i = 1; i < lines.size(); ++i)
        files.push_back(lines[i].substr(lines[i].rfind('\t') + 1));
    return files;
}

// A record as today's program saves it, and as one from before the Result, Board and Program
// version lines.
std::string Record(const std::string &board, const std::string &started, bool pass) {
    return "Test\t" +
           std::string(pass ? "nothing out of the ordinary in 302 frames over 60.6 s"
                            : "1 hang-up; longest gap between frames 1.9 s") +
           "\nResult\t" + (pass ? "pass" : "fail") + "\nBoard\t" + board + "\nTest started\t" +
           started + "\nTest ended\t\nTest ended by\tset length\nTest length s\t60.6\n" +
           "Set length s\t60.0\nPort\t/dev/ttyUSB0\nFrames received\t302\nHang-ups\t" +
           (pass ? "0" : "1") + "\nProgram version\t0.1 (d0408ed)\nComputer\tbench-3\n" +
           "Account\ttech\nRows not kept\t0\n\nTime\ts\tSent\n" + started + "\t0.2\t128:192:193:\n";
}
std::string OlderRecord(const std::string &started, bool pass) {
    return "Test\t" +
           std::string(pass ? "nothing out of the ordinary in 2904 frames over 583.9 s"
                            : "Rail +50V OUT OF LIMITS in 6 of 2904 frames") +
           "\nTest started\t" + started +
           "\nTest length s\t583.9\nPort\t/dev/ttyUSB0\nRows not kept\t0\n\nTime\ts\n";
}

// One folder of the day's records and the odd files a real folder gathers, made afresh for
// each test.
class Bench : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tst-quorvel-report-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755); // for the operator, who is nobody under root
        fs::create_directories(At("day/older"));
        fs::create_directories(At("empty"));
        WriteBytes(At("day/vrk-test-SN-0042-2026-12-17-080000.tsv"),
                   Record("SN-0042", "2026-12-17T08:00:00.000+00:00", true));
        WriteBytes(At("day/vrk-test-SN-0043-2026-12-17-082000.tsv"),
                   Record("SN-0043", "2026-12-17T08:20:00.000+00:00", false));
        // Told an hour ahead: 08:10 UTC, between the two above.
        WriteBytes(At("day/vrk-test-2026-12-17-091000.tsv"),
                   Record("", "2026-12-17T09:10:00.000+01:00", true));
        WriteBytes(At("day/old.tsv"), OlderRecord("2026-12-17T07:15:03.000+01:00", true));
        WriteBytes(At("day/notes.txt"), "not a record, and not *.tsv\n");
        WriteBytes(At("day/.vrk-test-record-Ab12Cd.tsv"), "a hidden file, left out\n");
        WriteBytes(At("day/older/vrk-test-below.tsv"),
                   Record("SN-0001", "2026-12-16T08:00:00.000+00:00", false));
        WriteBytes(At("pass.tsv"), Record("SN-7", "2026-12-17T10:00:00.000+00:00", true));
        WriteBytes(At("fail.tsv"), Record("SN-8", "2026-12-17T09:00:00.000+00:00", false));
        WriteBytes(At("old-fail.tsv"), OlderRecord("2026-12-17T07:15:03.000+01:00", false));
        WriteBytes(At("notes.tsv"), "Board\tSN-9\nchecked by hand\n");
        WriteBytes(At("-dash.tsv"), Record("=SUM(A1)", "2026-12-17T11:00:00.000+00:00", true));
        WriteBytes(At("tab\there.tsv"), Record("a\tb", "2026-12-17T12:00:00.000+00:00", true));
        WriteBytes(At("bad\nname.tsv"), "no record\n");
        ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0644), 0);
        fs::create_directories(At("with-pipe"));
        ASSERT_EQ(::mkfifo(At("with-pipe/pipe.tsv").c_str(), 0644), 0);
        WriteBytes(At("with-pipe/pass.tsv"), Record("SN-7", "2026-12-17T10:00:00.000+00:00", true));
        // A gigabyte that takes no room: a record's summary, then a hole; and a hole alone.
        WriteBytes(At("huge.tsv"), Record("SN-10", "2026-12-17T13:00:00.000+00:00", true));
        fs::resize_file(At("huge.tsv"), kHuge);
        WriteBytes(At("zeros.tsv"), "");
        fs::resize_file(At("zeros.tsv"), kHuge);
    }
    void TearDown() override {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    std::string At(const std::string &name) const { return dir_ + "/" + name; }

    static constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 30;
    std::string dir_;
};
} // namespace

// A table of command lines over the bench's folder: what is listed, in which order, what is
// named on standard error, and the exit status.
TEST_F(Bench, ListsTheDaysRecords) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> files;  // the File cells, in order
        std::vector<std::string> errors; // each line of standard error, from its start
    };
    const std::string day0042 = "day/vrk-test-SN-0042-2026-12-17-080000.tsv";
    const std::string day0043 = "day/vrk-test-SN-0043-2026-12-17-082000.tsv";
    const std::string dayUnnamed = "day/vrk-test-2026-12-17-091000.tsv";
    const std::string prefix = "quorvel-report: ";
    const Case cases[] = {
        {"a pass", {"pass.tsv"}, 0, {"pass.tsv"}, {}},
        {"a fail", {"fail.tsv"}, 1, {"fail.tsv"}, {}},
        {"an older record", {"day/old.tsv"}, 0, {"day/old.tsv"}, {}},
        {"an older fail", {"old-fail.tsv"}, 1, {"old-fail.tsv"}, {}},
        {"an unnamed test", {dayUnnamed}, 0, {dayUnnamed}, {}},
        {"pass and fail, by start", {"pass.tsv", "fail.tsv"}, 1, {"fail.tsv", "pass.tsv"}, {}},
        {"a folder: its *.tsv, not hidden, not below",
         {"day"},
         1,
         {"day/old.tsv", day0042, dayUnnamed, day0043},
         {}},
        {"a folder with its slash", {"day/"}, 1, {"day/old.tsv", day0042, dayUnnamed, day0043}, {}},
        {"a file named twice is listed once",
         {day0042, "day", "./" + day0042},
         1,
         {"day/old.tsv", day0042, dayUnnamed, day0043},
         {}},
        {"a non-record beside a record",
         {"notes.tsv", "pass.tsv"},
         2,
         {"pass.tsv"},
         {prefix + "notes.tsv: its first line is not \"Test<TAB>...\": not a test record"}},
        {"a FIFO",
         {"pipe", "pass.tsv"},
         2,
         {"pass.tsv"},
         {prefix + "pipe: a pipe (FIFO), not a test record"}},
        {"a FIFO in a folder",
         {"with-pipe"},
         2,
         {"with-pipe/pass.tsv"},
         {prefix + "with-pipe/pipe.tsv: a pipe (FIFO), not a test record"}},
        {"a device",
         {"/dev/null", "fail.tsv"},
         2,
         {"fail.tsv"},
         {prefix + "/dev/null: a character device, not a test record"}},
        {"a folder below, named", {"day/older"}, 1, {"day/older/vrk-test-below.tsv"}, {}},
        {"an empty folder",
         {"empty"},
         2,
         {},
         {prefix + "empty: a folder with no *.tsv file in it"}},
        {"nothing there", {"gone.tsv"}, 2, {}, {prefix + "gone.tsv: No such file or directory"}},
        {"a huge record", {"huge.tsv"}, 0, {"huge.tsv"}, {}},
        {"a huge hole", {"zeros.tsv"}, 2, {}, {prefix + "zeros.tsv: its first line is not"}},
        {"every error named, the rest listed",
         {"zeros.tsv", "pipe", "day", "bad\nname.tsv"},
         2,
         {"day/old.tsv", day0042, dayUnnamed, day0043},
         {prefix + "zeros.tsv: its first line", prefix + "pipe: a pipe",
          prefix + "bad\\x0Aname.tsv: its first line"}},
        {"names a spreadsheet or a row would misread",
         {"--", "-dash.tsv", "tab\there.tsv"},
         0,
         {"./-dash.tsv", "tab\\x09here.tsv"},
         {}},
        {"no path", {}, 2, {}, {prefix + "no record or folder given (see --help)"}},
        {"an unknown option", {"-x", "pass.tsv"}, 2, {}, {prefix + "unknown option '-x'"}},
    };
    for (const Case &c : cases) {
        const Ran run = Report(c.args, dir_);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        if (c.status != 2 || !c.files.empty() || run.out.size() > 0) {
            const std::vector<std::string> lines = Lines(run.out);
            ASSERT_FALSE(lines.empty()) << c.name;
            EXPECT_EQ(lines[0] + "\n", ReportHeader()) << c.name;
            EXPECT_EQ(Files(run.out), c.files) << c.name;
            for (const std::string &line : lines)
                EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6) << c.name << ": " << line;
        }
        const std::vector<std::string> errors = Lines(run.err);
        ASSERT_EQ(errors.size(), c.errors.size()) << c.name << "\n" << run.err;
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].substr(0, c.errors[i].size()), c.errors[i]) << c.name;
    }
}

// The whole table of the day's folder, cell by cell, as a spreadsheet gets it.
TEST_F(Bench, TellsEachRecordInItsRow) {
    const Ran run = Report({"day", "--", "-dash.tsv", "tab\there.tsv"}, dir_);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string pass = "nothing out of the ordinary in 302 frames over 60.6 s";
    const std::string fail = "1 hang-up; longest gap between frames 1.9 s";
    const std::vector<std::string> want = {
        "Board\tTest started\tTest length s\tResult\tTest\tProgram version\tFile",
        "\t2026-12-17T07:15:03.000+01:00\t583.9\tpass\tnothing out of the ordinary in 2904 "
        "frames over 583.9 s\t\tday/old.tsv",
        "SN-0042\t2026-12-17T08:00:00.000+00:00\t60.6\tpass\t" + pass +
            "\t0.1 (d0408ed)\tday/vrk-test-SN-0042-2026-12-17-080000.tsv",
        "\t2026-12-17T09:10:00.000+01:00\t60.6\tpass\t" + pass +
            "\t0.1 (d0408ed)\tday/vrk-test-2026-12-17-091000.tsv",
        "SN-0043\t2026-12-17T08:20:00.000+00:00\t60.6\tfail\t" + fail +
            "\t0.1 (d0408ed)\tday/vrk-test-SN-0043-2026-12-17-082000.tsv",
        "./=SUM(A1)\t2026-12-17T11:00:00.000+00:00\t60.6\tpass\t" + pass +
            "\t0.1 (d0408ed)\t./-dash.tsv",
        "a\\x09b\t2026-12-17T12:00:00.000+00:00\t60.6\tpass\t" + pass +
            "\t0.1 (d0408ed)\ttab\\x09here.tsv",
    };
    EXPECT_EQ(Lines(run.out), want);
}

// A gigabyte costs what a record costs: the program reads the summary's bound at most, which
// the kernel counts for it, whatever the machine's speed.
TEST_F(Bench, ReadsNoMoreThanTheTopOfAFile) {
    const Ran small = Report({"pass.tsv"}, dir_);
    const Ran huge = Report({"huge.tsv"}, dir_);
    const Ran hole = Report({"zeros.tsv"}, dir_);
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(huge.status, 0) << huge.err;
    ASSERT_EQ(hole.status, 2) << hole.err;
    if (!small.bytesRead || !huge.bytesRead || !hole.bytesRead)
        GTEST_SKIP() << "/proc/self/io cannot be read here";
    // The reading of /proc/self/io itself is counted too: a few bytes of room for its digits.
    for (const Ran *run : {&huge, &hole})
        EXPECT_LE(*run->bytesRead,
                  *small.bytesRead + static_cast<long long>(kRecordHeadBound) + 1 + 64);
}

// A record the operator may not read is named with the system's reason, and the others are still
// listed. Root reads anything, so under root the program runs as nobody.
TEST_F(Bench, NamesARecordItMayNotRead) {
    WriteBytes(At("locked.tsv"), Record("SN-11", "2026-12-17T14:00:00.000+00:00", true));
    ASSERT_EQ(::chmod(At("locked.tsv").c_str(), 0), 0);
    ASSERT_EQ(::chmod(At("empty").c_str(), 0), 0);
    const Ran run = Report({"locked.tsv", "empty", "pass.tsv"}, dir_, DropsRoot());
    // Given back, so that a user who is not root can remove the folder afterwards.
    ::chmod(At("empty").c_str(), 0755);
    if (run.status == 126)
        GTEST_SKIP() << "the system refused the user nobody";
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(Files(run.out), std::vector<std::string>{"pass.tsv"});
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "quorvel-report: locked.tsv: Permission denied",
                  "quorvel-report: empty: its files cannot be listed: Permission denied"}));
}

// --help and --version as every command has them; a table that cannot be written is no success.
TEST_F(Bench, AnswersHelpVersionAndAFullDisk) {
    const Ran help = Report({"--help"}, dir_);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quorvel-report [OPTION]... PATH...\n", 0), 0u) << help.out;
    for (const char *option : {"-h, --help ", "  --version ", "  -- "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const Ran version = Report({"--version", "pass.tsv"}, dir_);
    EXPECT_EQ(version.status, 0);
    // The commit follows in brackets where the build knew it, as a record's "Program version".
    const std::string plain = "quorvel-report " QUORVEL_VERSION;
    EXPECT_TRUE(version.out == plain + "\n" || version.out.rfind(plain + " (", 0) == 0)
        << version.out;

    const Ran full = Report({"pass.tsv"}, dir_, false, "/dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err.rfind("quorvel-report: the table could not be written: ", 0), 0u)
        << full.err;
}
