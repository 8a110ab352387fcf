// SPDX-License-Identifier: Apache-2.0
// The tool run as a bench engineer runs it: a separate process on an ordinary account (when
// the tests run as root, the children give up root for the user nobody first, since root
// ignores permission bits), ended by the signals a terminal sends. The real executable is used
// where nothing has to be typed; operator-child is the same start-up with a path typed into the
// port box and "Talk" ticked.
#include "file_bytes.h"
#include "operator_install.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// A program started with standard output on a pipe, offscreen, as the operator's user.
class Process {
public:
    Process(const std::string &exe, const std::vector<std::string> &args, const std::string &home) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            BecomeTheOperator(home);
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
    std::pair<std::string, bool> ReadToClose() {
        std::string got;
        const auto deadline = Clock::now() + kPatience;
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
