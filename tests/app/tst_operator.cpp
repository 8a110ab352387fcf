// SPDX-License-Identifier: Apache-2.0
// The tool run as a bench engineer runs it: a separate process on an ordinary account (when
// the tests run as root, the children give up root for the user nobody first, since root
// ignores permission bits), ended by the signals a terminal sends. The real executable is used
// where nothing has to be typed; operator-child is the same start-up with a path typed into the
// port box and "Talk" ticked.
#include "device_names.h"
#include "file_bytes.h"
#include "folder_gate.h"
#include "operator_install.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kPatience = std::chrono::seconds(20);

uid_t OperatorUid() {
    return DropsRoot() ? kNobody : ::geteuid();
}

// A program started with standard output on a pipe, offscreen, as the operator's user; with a
// file-size limit, as a login's limits or a unit's LimitFSIZE set one, when one is given.
class Process {
public:
    Process(const std::string &exe, const std::vector<std::string> &args, const std::string &home,
            rlim_t fileSizeLimit = RLIM_INFINITY) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            BecomeTheOperator(home);
            if (fileSizeLimit != RLIM_INFINITY) {
                // Its signal as a shell leaves it: by default, it ends the process.
                ::signal(SIGXFSZ, SIG_DFL);
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = fileSizeLimit;
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(125);
            }
            std::vector<char *> argv{const_cast<char *>(exe.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Waits for a line of output starting with `prefix`; empty when it never came.
    std::string WaitForLine(const std::string &prefix) {
        const auto deadline = Clock::now() + kPatience;
        for (;;) {
            std::size_t start = 0;
            for (std::size_t end; (end = output_.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                const std::string line = output_.substr(start, end - start);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            if (Clock::now() > deadline || !ReadSome(100))
                return {};
        }
    }

    // Takes in what it prints until `enough` holds for all it printed; false when it never
    // did, or the program ended first.
    bool GatherUntil(const std::function<bool(const std::string &output)> &enough) {
        const auto deadline = Clock::now() + kPatience;
        while (!enough(output_))
            if (Clock::now() > deadline || !ReadSome(100))
                return false;
        return true;
    }

    // Until a handler has been installed a signal would kill it: wait until it catches them.
    bool CatchesSignals() {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigCgt:", 0) == 0) {
                    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                    const unsigned long long wanted =
                        (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
                    if ((mask & wanted) == wanted)
                        return true;
                }
            }
            ::usleep(10'000);
        }
        return false;
    }

    void Signal(int signo) { ::kill(pid_, signo); }

    // The wait status, or nothing if it did not end in time (it is killed then).
    std::optional<int> Wait() {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            ReadSome(20);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                while (ReadSome(0)) {
                }
                status_ = status;
                return status;
            }
        }
        return std::nullopt;
    }

    const std::string &Output() const { return output_; }

private:
    bool ReadSome(int ms) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return ms > 0; // nothing yet is not the end
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::optional<int> status_;
};

// The far end of the line: a pseudo-terminal whose master the test keeps. The program's side
// is held by nobody else, so once the program closes it the master reads what was sent, then
// an end.
class FarEnd {
public:
    explicit FarEnd(mode_t mode) {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            return;
        termios tio{};
        ::tcgetattr(master_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
        ::close(slave);
        path_ = name;
        ::chmod(name, mode);
    }
    ~FarEnd() {
        if (master_ >= 0)
            ::close(master_);
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string &path() const { return path_; }

    // At least `count` bytes of what the program sends, or what came before it stopped.
    std::string ReadAtLeast(std::size_t count) {
        std::string got;
        const auto deadline = Clock::now() + kPatience;
        while (got.size() < count && Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Everything the program sent, and whether the line was then seen to close.
    std::pair<std::string, bool> ReadToClose(std::chrono::milliseconds patience = kPatience) {
        std::string got;
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return {got, true};
            got.append(buf, static_cast<std::size_t>(n));
        }
        return {got, false};
    }

private:
    int master_ = -1;
    std::string path_;
};

using Install = OperatorInstall;

std::string SignalName(int signo) {
    return signo == SIGTERM ? "TERM" : signo == SIGINT ? "INT" : "HUP";
}

// Each frame sent is three bytes ending in the command frame's fixed pair.
bool WholeFrames(const std::string &bytes) {
    if (bytes.empty() || bytes.size() % 3 != 0)
        return false;
    for (std::size_t i = 0; i < bytes.size(); i += 3)
        if (static_cast<unsigned char>(bytes[i + 1]) != 0xC0 ||
            static_cast<unsigned char>(bytes[i + 2]) != 0xC1)
            return false;
    return true;
}

class SignalWhileTalking : public ::testing::TestWithParam<int> {};

TEST_P(SignalWhileTalking, SavesTheTypedPathClosesTheLineAfterWholeFramesAndExitsZero) {
    const int signo = GetParam();
    FarEnd line(0666);
    if (!line.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    WriteBytes(install.settings(), "/dev/ttyS0\n");
    ::chown(install.settings().c_str(), OperatorUid(), OperatorUid());

    Process tool(install.exe(), {"--type", line.path(), "--talk"}, install.dir());
    ASSERT_EQ(tool.WaitForLine("ready"), "ready") << tool.Output();
    // A few polls' frames before the signal, however long a loaded machine takes to send them.
    const std::string early = line.ReadAtLeast(6);
    ASSERT_GE(early.size(), 6u) << "the tool never polled";
    ASSERT_EQ(tool.Output().find("dialog:"), std::string::npos) << tool.Output();
    tool.Signal(signo);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status) << "SIG" << SignalName(signo) << " did not end it";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadBytes(install.settings()), line.path() + "\n");
    const auto [rest, closed] = line.ReadToClose();
    EXPECT_TRUE(closed) << "the port was not closed";
    const std::string sent = early + rest;
    EXPECT_TRUE(WholeFrames(sent)) << sent.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileTalking, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) { return SignalName(info.param); });

// The real executable, on files an administrator or another system left.
struct FileCase {
    const char *name;
    bool locked;         // the folder is root's
    std::string before;  // Settings.txt as the program finds it
    bool operatorsFile;  // else root's, mode 0644
    std::string after;   // as it must be left
    std::string printed; // on standard output at exit
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}

class RealExecutable : public ::testing::TestWithParam<FileCase> {};

TEST_P(RealExecutable, KeepsTheSettingsFileAsTheOperatorLeftIt) {
    const FileCase &c = GetParam();
    if (c.locked && !DropsRoot())
        GTEST_SKIP() << "a folder the operator cannot write needs another owner: run as root";
    Install install(QUORVEL_PATH, c.locked);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    WriteBytes(install.settings(), c.before);
    if (c.operatorsFile)
        ::chown(install.settings().c_str(), OperatorUid(), OperatorUid());
    struct stat before {};
    ASSERT_EQ(::stat(install.settings().c_str(), &before), 0);

    Process tool(install.exe(), {}, install.dir());
    ASSERT_TRUE(tool.CatchesSignals());
    tool.Signal(SIGTERM);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(tool.Output(), c.printed);
    EXPECT_EQ(ReadBytes(install.settings()), c.after);
    struct stat after {};
    ASSERT_EQ(::stat(install.settings().c_str(), &after), 0);
    if (c.locked) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not written where it stands";
    }
    for (const auto &entry : fs::directory_iterator(install.dir()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealExecutable,
    ::testing::Values(
        // Further lines go and the line end becomes a line feed: proof that it was written.
        FileCase{"LineThatIsNotUtf8KeepsItsBytes", false, "/dev/serial/caf\xE9\r\nmore\n", true,
                 "/dev/serial/caf\xE9\n", ""},
        FileCase{"WritableFileInALockedFolder", true, "/dev/ttyUSB0\r\nmore\n", true,
                 "/dev/ttyUSB0\n", ""},
        FileCase{"ReadOnlyFileInALockedFolder", true, "/dev/ttyUSB0\r\nmore\n", false,
                 "/dev/ttyUSB0\r\nmore\n", "Access denied\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A pipe in place of Settings.txt, held open by another program: a blocking read would hold the
// program before its window ever showed, deaf to signals. It starts, ends on SIGTERM with status
// 0, says at exit that nothing was kept, and leaves the pipe as it was.
TEST(SettingsThatAreAPipe, HoldNeitherStartNorExit) {
    Install install(QUORVEL_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    ASSERT_EQ(::mkfifo(install.settings().c_str(), 0666), 0);
    const int held = ::open(install.settings().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);

    Process tool(install.exe(), {}, install.dir());
    ASSERT_TRUE(tool.CatchesSignals());
    tool.Signal(SIGTERM);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status) << "SIGTERM did not end it";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(tool.Output(), "Access denied\n");
    char byte;
    EXPECT_EQ(::read(held, &byte, 1), -1) << "written into the pipe";
    ::close(held);
    EXPECT_TRUE(fs::is_fifo(install.settings()));
}

// A signal that comes while a dialog waits for the operator answers it as OK does, then the
// window closes as usual.
struct DialogCase {
    const char *name;
    bool unreadableSettings;
    mode_t lineMode; // of the pseudo-terminal the path names
    std::string dialog;
};

void PrintTo(const DialogCase &c, std::ostream *os) {
    *os << c.name;
}

class SignalDuringADialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(SignalDuringADialog, AnswersItAndEnds) {
    const DialogCase &c = GetParam();
    if (!DropsRoot())
        GTEST_SKIP() << "files the operator may not open need another owner: run as root";
    FarEnd line(c.lineMode);
    if (!line.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    WriteBytes(install.settings(), "/dev/ttyS0\n");
    if (c.unreadableSettings)
        ::chmod(install.settings().c_str(), 0600);
    else
        ::chown(install.settings().c_str(), kNobody, kNobody);

    std::vector<std::string> args;
    if (!c.unreadableSettings)
        args = {"--type", line.path(), "--talk"};
    Process tool(install.exe(), args, install.dir());
    std::string expected = c.dialog;
    if (expected == "refused")
        expected = "dialog: Could not open device " + line.path();
    EXPECT_EQ(tool.WaitForLine("dialog:"), expected) << tool.Output();
    tool.Signal(SIGTERM);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status) << "the dialog kept it from ending";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, SignalDuringADialog,
    ::testing::Values(DialogCase{"UnreadableSettingsAtStart", true, 0666,
                                 "dialog: Access denied.\\n\\nPress OK to ignore and risk data "
                                 "corruption.\\nPress Cancel to kill the program."},
                      DialogCase{"PortOwnedByRoot", false, 0600, "refused"}),
    [](const auto &info) { return std::string(info.param.name); });

// The names in the operator's folder that a save may have left: anything but the program and
// its settings.
std::vector<std::string> LeftIn(const Install &install) {
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(install.dir())) {
        const std::string name = entry.path().filename().string();
        if (name != "Settings.txt" && entry.path() != fs::path(install.exe()))
            left.push_back(name);
    }
    return left;
}

// A record saved into a folder that stalls as a hung share does (a tmpfs of the test's own
// whose opens of the folder wait; the record is written by then and waits for its name), with
// "Talk" ticked on a line. One SIGTERM ends the program while the folder still stalls: the path
// typed is saved, the port closed and its lock file gone, and the record, never named, is not
// there. The folder is only let go once the program has ended, so that its end cannot have
// waited for the folder. A folder that answers again soon after the port has closed, within
// the time a write is given, gets the record whole. SIGKILL, a crash, leaves nothing either.
struct StallCase {
    const char *name;
    int signo;
    bool answersAgain; // the folder, half a second after the port has closed
};

void PrintTo(const StallCase &c, std::ostream *os) {
    *os << c.name;
}

class SaveIntoAStalledFolder : public ::testing::TestWithParam<StallCase> {};

TEST_P(SaveIntoAStalledFolder, EndsOnTimeWithTheRecordWholeOrNone) {
    const StallCase &c = GetParam();
    FolderGate gate;
    if (!gate.ok())
        GTEST_SKIP() << gate.why();
    FarEnd line(0666);
    if (!line.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    WriteBytes(install.settings(), "/dev/ttyS0\n");
    ::chown(install.settings().c_str(), OperatorUid(), OperatorUid());
    const std::string lock = "/var/lock/" + QtLockFileName(NameForQt(line.path()));

    gate.Hold();
    Process tool(install.exe(),
                 {"--type", line.path(), "--talk", "--save", gate.path() + "/record.tsv"},
                 install.dir());
    ASSERT_EQ(tool.WaitForLine("ready"), "ready") << tool.Output();
    const auto deadline = Clock::now() + kPatience;
    while (!gate.Holding() && Clock::now() < deadline)
        ::usleep(5'000);
    ASSERT_TRUE(gate.Holding()) << "the save never reached the folder";
    const bool locked = ::access(lock.c_str(), F_OK) == 0;

    tool.Signal(c.signo);
    if (c.signo == SIGTERM) {
        EXPECT_TRUE(line.ReadToClose(kPatience).second) << "the port was not closed";
    }
    if (c.answersAgain) {
        // Half a second on, well within the 2 s a write is given, so that the end waited.
        ::usleep(500'000);
        gate.Release();
    }
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status) << "the stalled folder kept it from ending";
    if (!c.answersAgain) {
        EXPECT_TRUE(gate.Holding()) << "the folder was let go before the end";
    }
    if (c.signo == SIGTERM) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(ReadBytes(install.settings()), line.path() + "\n");
        if (locked) {
            EXPECT_NE(::access(lock.c_str(), F_OK), 0) << lock << " is still there";
        }
    } else {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signo) << *status;
    }
    gate.Release();
    if (c.answersAgain) {
        EXPECT_EQ(gate.Names(), std::set<std::string>{"record.tsv"});
        EXPECT_EQ(ReadBytes(gate.path() + "/record.tsv").rfind("Test\t", 0), 0u);
    } else {
        EXPECT_EQ(gate.Names(), std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, SaveIntoAStalledFolder,
                         ::testing::Values(StallCase{"Sigterm", SIGTERM, false},
                                           StallCase{"SigtermAnsweredInTime", SIGTERM, true},
                                           StallCase{"SigkillMidWrite", SIGKILL, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Under a file-size limit smaller than the record, whose signal ends a process by default
// (status 153 from a shell): the save fails with a message box that names the path and says
// "File too large", nothing is left beside the program, and it ends as usual.
TEST(SaveUnderAFileSizeLimit, FailsWithTheMessageAndLeavesNothing) {
    FarEnd line(0666);
    if (!line.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    const std::string record = install.dir() + "record.tsv";
    // The summary alone is over a kilobyte; Settings.txt is under one.
    Process tool(install.exe(), {"--type", line.path(), "--talk", "--save", record}, install.dir(),
                 1024);
    ASSERT_EQ(tool.WaitForLine("ready"), "ready") << tool.Output();
    EXPECT_EQ(tool.WaitForLine("dialog:"),
              "dialog: The test record was not saved to\\n" + record + "\\n\\nFile too large")
        << tool.Output();
    tool.Signal(SIGTERM);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadBytes(install.settings()), line.path() + "\n");
    EXPECT_EQ(LeftIn(install), std::vector<std::string>{});
}

// A signal while the file dialog waits, a name half typed in it, or while it asks whether to
// replace a file: the dialog is turned down, not confirmed, so no file is written and the file
// there stays as it was; the question is asked once. The program ends as usual.
struct SaveDialogCase {
    const char *name;
    bool existing; // record.tsv is there, and its full path is typed and confirmed
    std::string dialog;
};

void PrintTo(const SaveDialogCase &c, std::ostream *os) {
    *os << c.name;
}

class SignalDuringTheSaveDialog : public ::testing::TestWithParam<SaveDialogCase> {};

TEST_P(SignalDuringTheSaveDialog, TurnsItDownAndWritesNothing) {
    const SaveDialogCase &c = GetParam();
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    const std::string record = install.dir() + "record.tsv";
    std::vector<std::string> args = {"--save-as", "half-typ"};
    if (c.existing) {
        WriteBytes(record, "an older record\n");
        ::chown(record.c_str(), OperatorUid(), OperatorUid());
        args = {"--save-as", record, "--confirm"};
    }
    Process tool(install.exe(), args, install.dir());
    ASSERT_EQ(tool.WaitForLine("ready"), "ready") << tool.Output();
    ASSERT_EQ(tool.WaitForLine("file dialog:"), "file dialog: " + args[1]) << tool.Output();
    if (c.existing) {
        ASSERT_EQ(tool.WaitForLine("dialog:"), c.dialog) << tool.Output();
    }
    tool.Signal(SIGTERM);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status) << "the dialog kept it from ending";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string &out = tool.Output();
    std::size_t asked = 0;
    for (std::size_t at = 0; (at = out.find("dialog: ", at)) != std::string::npos; ++at)
        asked += at == 0 || out[at - 1] == '\n';
    EXPECT_EQ(asked, c.existing ? 1u : 0u) << out;
    EXPECT_EQ(LeftIn(install),
              c.existing ? std::vector<std::string>{"record.tsv"} : std::vector<std::string>{});
    if (c.existing) {
        EXPECT_EQ(ReadBytes(record), "an older record\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, SignalDuringTheSaveDialog,
    ::testing::Values(SaveDialogCase{"AHalfTypedName", false, ""},
                      SaveDialogCase{"TheReplaceQuestion", true,
                                     "dialog: record.tsv already exists.\\nDo you want to "
                                     "replace it?"}),
    [](const auto &info) { return std::string(info.param.name); });

// The close in a run that keeps records, with the simulated board on the line: after a save
// the test runs on, so the operator's close asks about it; a signal with the question or the
// folder dialog open ends the program as always, writing nothing more and with the settings
// saved, and a signal asks nothing at all. A run that saved nothing closes at once, and Save
// All into a folder writes the record there and then closes the window and ends the program.
struct CloseCase {
    const char *name;
    bool save;           // a record saved first, the test run on after it
    bool close;          // then the window closed as its close button does
    const char *saveAll; // the question answered Save All…: nullptr not, "" the folder dialog
    int signo;           // then this signal, 0 for none
    bool asked;          // the question comes
};

void PrintTo(const CloseCase &c, std::ostream *os) {
    *os << c.name;
}

class CloseInARunThatKeepsRecords : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseInARunThatKeepsRecords, AsksOnlyTheOperatorAndEndsAtASignal) {
    const CloseCase &c = GetParam();
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    WriteBytes(install.settings(), "/dev/ttyS0\n");
    ::chown(install.settings().c_str(), OperatorUid(), OperatorUid());
    const std::string link = install.dir() + "vrk0";
    Process sim(VRK_SIM_PATH, {"--link", link}, install.dir());
    ASSERT_EQ(sim.WaitForLine("/"), link) << sim.Output();
    const std::string record = install.dir() + "record.tsv";
    const std::string folder = install.dir() + "records";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ::chown(folder.c_str(), OperatorUid(), OperatorUid());

    std::vector<std::string> args = {"--type", link, "--talk"};
    if (c.save)
        args.insert(args.end(), {"--save", record});
    if (c.close)
        args.push_back("--close");
    if (c.saveAll)
        args.push_back("--save-all");
    if (c.saveAll && *c.saveAll)
        args.push_back(folder);
    Process tool(install.exe(), args, install.dir());
    ASSERT_EQ(tool.WaitForLine("ready"), "ready") << tool.Output();
    ASSERT_EQ(tool.WaitForLine("ran on"), "ran on") << tool.Output();
    if (c.asked) {
        EXPECT_EQ(tool.WaitForLine("dialog:"), "dialog: 1 test of this run has not been saved.")
            << tool.Output();
    }
    if (c.saveAll && !*c.saveAll) {
        EXPECT_EQ(tool.WaitForLine("folder dialog:"),
                  "folder dialog: " + install.dir().substr(0, install.dir().size() - 1))
            << tool.Output();
    }
    if (c.signo != 0)
        tool.Signal(c.signo);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status) << "it did not end: " << tool.Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string &out = tool.Output();
    std::size_t asked = 0;
    for (std::size_t at = 0; (at = out.find("dialog: ", at)) != std::string::npos; ++at)
        asked += at == 0 || out[at - 1] == '\n';
    EXPECT_EQ(asked, c.asked ? 1u : 0u) << out;
    EXPECT_EQ(ReadBytes(install.settings()), link + "\n");
    std::vector<std::string> left = LeftIn(install);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"records", "vrk0"};
    if (c.save)
        expected.insert(expected.begin(), "record.tsv");
    EXPECT_EQ(left, expected);
    std::vector<std::string> saved;
    for (const auto &entry : fs::directory_iterator(folder))
        saved.push_back(entry.path().filename().string());
    if (c.saveAll && *c.saveAll && c.signo == 0) {
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].rfind("vrk-test-", 0), 0u) << saved[0];
        const std::string text = ReadBytes(folder + "/" + saved[0]);
        EXPECT_EQ(text.rfind("Test\t", 0), 0u);
        // The test as it stood at Save All: more frames than the save before it took.
        const auto frames = [](const std::string &t) {
            const std::size_t at = t.find("\nFrames received\t");
            return at == std::string::npos ? -1 : std::stol(t.substr(at + 17));
        };
        EXPECT_GT(frames(text), frames(ReadBytes(record)));
    } else {
        EXPECT_EQ(saved, std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Closes, CloseInARunThatKeepsRecords,
    ::testing::Values(CloseCase{"SigtermWithTheQuestionOpen", true, true, nullptr, SIGTERM, true},
                      CloseCase{"SigintWithTheQuestionOpen", true, true, nullptr, SIGINT, true},
                      CloseCase{"SigtermWithTheFolderDialogOpen", true, true, "", SIGTERM, true},
                      CloseCase{"SigtermAfterASave", true, false, nullptr, SIGTERM, false},
                      CloseCase{"SighupAfterASave", true, false, nullptr, SIGHUP, false},
                      CloseCase{"CloseWithoutASave", false, true, nullptr, 0, false},
                      CloseCase{"SaveAllIntoAFolder", true, true, "folder", 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The simulated board, as root: its lines then belong to root, so a line it keeps closed to
// others, or holds itself, refuses the tool running as nobody as a fresh device node would.
class RootSim {
public:
    RootSim(const std::string &link, std::vector<std::string> args) {
        args.insert(args.begin(), {VRK_SIM_PATH, "--link", link});
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(VRK_SIM_PATH, argv.data());
            ::_exit(127);
        }
        const auto deadline = Clock::now() + kPatience;
        struct stat st {};
        while (::lstat(link.c_str(), &st) != 0 && Clock::now() < deadline)
            ::usleep(10'000);
    }
    ~RootSim() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    RootSim(const RootSim &) = delete;
    RootSim &operator=(const RootSim &) = delete;

private:
    pid_t pid_ = -1;
};

struct PollLine {
    unsigned long bytes, hangUps, reopens, failed;
    std::string tip; // the "Talk" tooltip right after this poll
};

std::vector<PollLine> PollsSaid(const std::string &output) {
    std::vector<PollLine> polls;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        PollLine p{};
        if (std::sscanf(line.c_str(), "poll %lu %lu %lu %lu", &p.bytes, &p.hangUps, &p.reopens,
                        &p.failed) == 4)
            polls.push_back(p);
        else if (line.rfind("tip: ", 0) == 0 && !polls.empty())
            polls.back().tip = line.substr(5);
    }
    return polls;
}

// The board comes back on a node only its owner may open, for two seconds, as a USB adapter's
// node is before udev gives it its group: the tool, on an ordinary account, is refused quietly
// and opens it as soon as it may.
TEST(ComingBack, ANodeNotYetOpenToTheOperatorIsOpenedOnceItIs) {
    if (!DropsRoot())
        GTEST_SKIP() << "the node must belong to another user than the tool's: run as root";
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    const std::string link = install.dir() + "vrk0";
    // Gone once the tool has been answered twice, however long it took to start; closed for
    // two seconds, ten polls, so that even a loaded machine's tool meets the closed node.
    RootSim sim(link, {"--flap-after-frames", "2", "--flaps", "1", "--back-after-ms", "300",
                       "--closed-ms", "2000"});
    Process tool(install.exe(), {"--type", link, "--talk", "--say-polls"}, install.dir());
    ASSERT_EQ(tool.WaitForLine("ready"), "ready") << tool.Output();
    ASSERT_NE(tool.WaitForLine("poll 13 1 1 "), "") << tool.Output();
    // Up to the tooltip it tells after that poll.
    ASSERT_TRUE(tool.GatherUntil([](const std::string &output) {
        const std::vector<PollLine> polls = PollsSaid(output);
        return !polls.empty() && polls.back().reopens == 1 && !polls.back().tip.empty();
    })) << tool.Output();

    EXPECT_EQ(tool.Output().find("dialog:"), std::string::npos) << tool.Output();
    const std::vector<PollLine> polls = PollsSaid(tool.Output());
    ASSERT_FALSE(polls.empty());
    bool toldRefusal = false;
    for (const PollLine &p : polls)
        toldRefusal = toldRefusal || p.tip.find(" is back but: Permission denied, trying again") !=
                                         std::string::npos;
    EXPECT_TRUE(toldRefusal) << tool.Output();
    const PollLine &last = polls.back();
    EXPECT_GE(last.failed, 1u) << "it was never refused, so the test proved nothing";
    EXPECT_EQ(last.reopens, 1u);
    EXPECT_NE(last.tip.find("hung up once and came back once"), std::string::npos) << last.tip;
    EXPECT_NE(last.tip.find("refused tries to open it again: " + std::to_string(last.failed)),
              std::string::npos)
        << last.tip;
}

// Another program holds the port when it comes back (ModemManager probing a new device): the
// tool tries at most once a poll, backs off, never asks, and still ends as always on a signal.
TEST(ComingBack, APortHeldByAnotherProgramIsRetriedWithBackOffAndASignalStillEndsIt) {
    if (!DropsRoot())
        GTEST_SKIP() << "only root's exclusive hold refuses another user: run as root";
    Install install(OPERATOR_CHILD_PATH, false);
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    const std::string link = install.dir() + "vrk0";
    RootSim sim(link, {"--flap-after-frames", "2", "--flaps", "1", "--back-after-ms", "200",
                       "--held-ms", "60000", "--closed-ms", "1"});
    Process tool(install.exe(), {"--type", link, "--talk", "--say-polls"}, install.dir());
    ASSERT_EQ(tool.WaitForLine("ready"), "ready") << tool.Output();
    ASSERT_NE(tool.WaitForLine("poll 0 1 0 1"), "") << tool.Output();
    // Up to the fifth try and the tooltip after it: tried at once, then 0.2, 0.4, 0.8 and 1.6 s
    // later by the tool's clock, whatever the polls the machine let it make in between.
    ASSERT_TRUE(tool.GatherUntil([](const std::string &output) {
        const std::vector<PollLine> polls = PollsSaid(output);
        return !polls.empty() && polls.back().failed >= 5 && !polls.back().tip.empty();
    })) << tool.Output();
    EXPECT_EQ(tool.Output().find("dialog:"), std::string::npos) << tool.Output();

    const std::vector<PollLine> polls = PollsSaid(tool.Output());
    std::size_t refusedPolls = 0;
    unsigned long before = 0;
    for (const PollLine &p : polls) {
        EXPECT_LE(p.failed, before + 1) << "more than one try in a poll";
        before = p.failed;
        refusedPolls += p.failed > 0;
    }
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().reopens, 0u);
    EXPECT_GT(refusedPolls, polls.back().failed + 3) << "tried at nearly every poll";
    EXPECT_NE(polls.back().tip.find(" is back but: Device or resource busy, trying again in "),
              std::string::npos)
        << polls.back().tip;

    tool.Signal(SIGTERM);
    const std::optional<int> status = tool.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadBytes(install.settings()), link + "\n");
}
