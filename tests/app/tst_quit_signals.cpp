// SPDX-License-Identifier: Apache-2.0
// The real executable ended the ways an operator's session ends it: the terminal it runs in
// closed, a session manager's TERM and HUP at once, a second Ctrl-C, a start under nohup, the
// X server it shows on gone. Each run is a copy of the program in a folder of its own, so that
// its Settings.txt is the test's, started as an ordinary user (nobody, when the tests run as
// root). The settings file holds a second line and a CR LF at start; a save leaves only the
// first line and a line feed.
#include "file_bytes.h"
#include "operator_install.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto kPatience = 20s;
const std::string kBefore = "/dev/ttyUSB0\r\nsecond line\n";
const std::string kSaved = "/dev/ttyUSB0\n";

std::string SignalName(int signo) {
    return signo == SIGTERM ? "TERM" : signo == SIGINT ? "INT" : signo == SIGHUP ? "HUP" : "?";
}

// In a child about to run the program: the signals as a fresh terminal session has them, except
// those the caller means to be ignored, then the operator's user.
void BecomeOperator(const std::string &home, const std::vector<int> &ignored) {
    BecomeTheOperator(home);
    for (int signo : ignored)
        ::signal(signo, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A folder with a copy of the program in it, the operator's.
class Install : public OperatorInstall {
public:
    Install() : OperatorInstall(QUORVEL_PATH) {}

    // Settings.txt as an operator's earlier run would have left it, the operator's own.
    void PutSettings() const {
        WriteBytes(settings(), kBefore);
        if (DropsRoot())
            ::chown(settings().c_str(), kNobody, kNobody);
    }
};

// Offscreen, or on the X server at `display` when one is given; standard output goes to `out`
// when one is given.
pid_t Start(const Install &install, const std::vector<int> &ignored = {},
            const std::string &display = {}, int out = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        BecomeOperator(install.dir(), ignored);
        if (!display.empty()) {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
        }
        ::execl(install.exe().c_str(), install.exe().c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

unsigned long long Mask(const std::vector<int> &signals) {
    unsigned long long mask = 0;
    for (int signo : signals)
        mask |= 1ull << (signo - 1);
    return mask;
}

std::optional<unsigned long long> StatusMask(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return std::nullopt;
}

// The window is up once the program catches `caught` and its main thread waits in the event
// loop's poll: over more than one descriptor, since the X connection, while it waits for the
// server's answer as the window is built, polls its socket alone. Where the system does not
// tell a process's system call, catching is all there is to see, and enough offscreen: a
// signal caught before the loop runs is acted on once it does.
bool Up(pid_t pid, const std::vector<int> &caught) {
    const auto mask = StatusMask(pid, "SigCgt");
    if (!mask || (*mask & Mask(caught)) != Mask(caught))
        return false;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    if (!(syscall >> first))
        return true;
    if (first == "running")
        return false;
    long number = -1;
    std::istringstream(first) >> number;
    std::string fds, count;
    syscall >> fds >> count;
    const bool several = std::stoull(count.empty() ? "0" : count, nullptr, 16) > 1;
#ifdef SYS_poll
    if (number == SYS_poll)
        return several;
#endif
    return number == SYS_ppoll && several;
}

bool WaitUntilUp(pid_t pid, const std::vector<int> &caught = {SIGTERM, SIGINT, SIGHUP}) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (Up(pid, caught))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Its wait status; nothing when it did not end in time. A process that is not yet a child of
// this one (its shell still holds it) is waited for too.
std::optional<int> Ended(pid_t pid, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// As Ended, and one that did not end is killed.
std::optional<int> Wait(pid_t pid, std::chrono::milliseconds patience = kPatience) {
    const std::optional<int> status = Ended(pid, patience);
    if (!status && ::kill(pid, SIGKILL) == 0)
        ::waitpid(pid, nullptr, 0);
    return status;
}

bool ExitedZero(const std::optional<int> &status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The program's process among the children of `parent`, once the shell has started it.
pid_t ProgramStartedBy(pid_t parent) {
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        const std::size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == "quorvel")
            return std::stoi(name);
    }
    return -1;
}

// An interactive shell on a pseudo-terminal, the program typed into it as a foreground job, and
// then the terminal window closed: the master side goes. The shell passes the hang-up on to its
// job and ends, and the kernel then hangs up the job's process group once more.
class ClosedTerminal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The program outlives its shell by a moment; as its new parent this process learns how
        // it ended.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
};

TEST_F(ClosedTerminal, SavesAndExitsZeroEveryTime) {
    if (::access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no bash here to stand for the operator's shell";
    Install install;
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    for (int run = 1; run <= 20; ++run) {
        install.PutSettings();
        int master = -1;
        const pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(shell, 0) << "no pseudo-terminal here";
        if (shell == 0) {
            BecomeOperator(install.dir(), {});
            ::setenv("PS1", "$ ", 1);
            ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-i",
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        const std::string typed = "'" + install.exe() + "'\n";
        ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        pid_t program = -1;
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline &&
               (program < 0 || !Up(program, {SIGTERM, SIGINT, SIGHUP}))) {
            // What the shell echoes and prompts is read, so that it never waits on a full line.
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buf[512];
                [[maybe_unused]] const ssize_t n = ::read(master, buf, sizeof buf);
            }
            if (program < 0)
                program = ProgramStartedBy(shell);
        }
        ::close(master);
        ASSERT_GT(program, 0) << "run " << run << ": the shell did not start the program";
        const std::optional<int> status = Wait(program);
        Wait(shell);
        ASSERT_TRUE(status) << "run " << run << ": it did not end";
        EXPECT_TRUE(ExitedZero(status)) << "run " << run << ": wait status " << *status;
        EXPECT_EQ(ReadBytes(install.settings()), kSaved) << "run " << run;
    }
}

// Two signals at once, in either order of delivery (a stopped process takes both when it goes
// on): a session manager's TERM and then HUP at logout, an impatient second Ctrl-C.
class TwoSignals : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(TwoSignals, SaveAndExitZero) {
    const auto [first, second] = GetParam();
    Install install;
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    install.PutSettings();
    const pid_t program = Start(install);
    ASSERT_TRUE(WaitUntilUp(program));
    ::kill(program, SIGSTOP);
    ::kill(program, first);
    ::kill(program, second);
    ::kill(program, SIGCONT);
    const std::optional<int> status = Wait(program);
    ASSERT_TRUE(status) << "it did not end";
    EXPECT_TRUE(ExitedZero(status)) << "wait status " << *status;
    EXPECT_EQ(ReadBytes(install.settings()), kSaved);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TwoSignals,
                         ::testing::Values(std::pair{SIGTERM, SIGHUP}, std::pair{SIGTERM, SIGINT},
                                           std::pair{SIGINT, SIGHUP}),
                         [](const auto &info) {
                             return SignalName(info.param.first) + "Then" +
                                    SignalName(info.param.second);
                         });

// Started with a signal ignored (nohup ignores HUP, a shell script's background job INT), the
// program goes on past it, and still ends by TERM as usual.
class IgnoredAtStart : public ::testing::TestWithParam<int> {};

TEST_P(IgnoredAtStart, StaysIgnored) {
    const int ignored = GetParam();
    Install install;
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    install.PutSettings();
    const pid_t program = Start(install, {ignored});
    std::vector<int> caught;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        if (signo != ignored)
            caught.push_back(signo);
    ASSERT_TRUE(WaitUntilUp(program, caught));
    EXPECT_EQ(StatusMask(program, "SigCgt").value_or(0) & Mask({ignored}), 0u);
    EXPECT_NE(StatusMask(program, "SigIgn").value_or(0) & Mask({ignored}), 0u);
    ::kill(program, ignored);
    // An ignored signal is dropped as it is sent; the wait only gives a wrong handler its chance.
    const std::optional<int> early = Ended(program, 300ms);
    ASSERT_FALSE(early) << "SIG" << SignalName(ignored) << " ended it: " << *early;
    EXPECT_EQ(ReadBytes(install.settings()), kBefore);
    ::kill(program, SIGTERM);
    const std::optional<int> status = Wait(program);
    EXPECT_TRUE(ExitedZero(status)) << (status ? *status : -1);
    EXPECT_EQ(ReadBytes(install.settings()), kSaved);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart, ::testing::Values(SIGHUP, SIGINT),
                         [](const auto &info) { return SignalName(info.param); });

// Opens of one file wait for the test's word, as a save to a stalled network folder waits on
// the server: a permission listener (fanotify, root only) lets every open through until Hold(),
// then keeps the next ones of other processes waiting until Release(). Such a wait ends only
// for a fatal signal.
class OpenGate {
public:
    explicit OpenGate(const std::string &path) {
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
        if (fd_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()))
            return;
        ok_ = true;
        listener_ = std::thread([this] { Listen(); });
    }
    ~OpenGate() {
        Release();
        stop_ = true;
        if (listener_.joinable())
            listener_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenGate(const OpenGate &) = delete;
    OpenGate &operator=(const OpenGate &) = delete;

    bool ok() const { return ok_; }
    void Hold() { hold_ = true; }
    // Whether an open is waiting now.
    bool Holding() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return !held_.empty();
    }
    void Release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        for (const int fd : held_)
            Allow(fd);
        held_.clear();
    }

private:
    void Allow(int fd) {
        const fanotify_response answer{fd, FAN_ALLOW};
        [[maybe_unused]] const ssize_t n = ::write(fd_, &answer, sizeof answer);
        ::close(fd);
    }
    void Listen() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            alignas(fanotify_event_metadata) char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buf);
                 FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
                // The test's own look at the file goes through.
                if (hold_ && event->pid != ::getpid())
                    held_.push_back(event->fd);
                else
                    Allow(event->fd);
            }
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> hold_{false}, stop_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread listener_;
};

// A save that cannot finish yet: opening Settings.txt for the save waits. A second signal on
// top of it does not cut it short. A hang-up waits with it past the grace a second TERM or INT
// gets; a second TERM or INT ends the process by that signal once the grace is over, if the
// save is still waiting then, and leaves the old file as it was. Whenever the open goes
// through in time, the save finishes whole and the program ends as the first signal asked.
constexpr auto kGrace = 3s;

struct Stall {
    const char *name;
    int second;
    // When the open goes through, counted from the second signal; never, without a value.
    std::optional<std::chrono::milliseconds> releaseAfter;
};

void PrintTo(const Stall &stall, std::ostream *out) {
    *out << stall.name;
}

class StalledSave : public ::testing::TestWithParam<Stall> {};

TEST_P(StalledSave, SecondSignal) {
    const Stall stall = GetParam();
    Install install;
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    install.PutSettings();
    OpenGate gate(install.settings());
    if (!gate.ok())
        GTEST_SKIP() << "a stalled open needs a permission listener, which needs root: "
                     << std::strerror(errno);
    const pid_t program = Start(install);
    ASSERT_TRUE(WaitUntilUp(program));
    gate.Hold();

    ::kill(program, SIGTERM);
    const auto deadline = Clock::now() + kPatience;
    while (!gate.Holding() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(gate.Holding()) << "the save never opened the file";
    const auto sent = Clock::now();
    ::kill(program, stall.second);
    const std::string name = "SIG" + SignalName(stall.second);

    if (!stall.releaseAfter) {
        const std::optional<int> status = Wait(program);
        const auto after = Clock::now() - sent;
        ASSERT_TRUE(status) << name << " never ended the stalled save";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == stall.second)
            << "wait status " << *status;
        // The grace is counted from the signal, so an end sooner cut the save short.
        EXPECT_GE(after, kGrace) << name << " cut the save short";
        EXPECT_LT(after, kGrace + 5s) << name << " let the stalled save hold it";
        EXPECT_EQ(ReadBytes(install.settings()), kBefore);
        return;
    }
    const std::optional<int> early = Ended(program, *stall.releaseAfter);
    ASSERT_FALSE(early) << name << " cut the save short: " << *early;
    EXPECT_EQ(ReadBytes(install.settings()), kBefore);
    gate.Release();
    const std::optional<int> status = Wait(program);
    ASSERT_TRUE(status) << "it did not end once the open went through";
    EXPECT_TRUE(ExitedZero(status)) << "wait status " << *status;
    EXPECT_EQ(ReadBytes(install.settings()), kSaved);
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledSave,
                         ::testing::Values(Stall{"HupWaitsPastTheGrace", SIGHUP, 5s},
                                           Stall{"IntEndsItAfterTheGrace", SIGINT, std::nullopt},
                                           Stall{"TermEndsItAfterTheGrace", SIGTERM, std::nullopt},
                                           Stall{"TermReleasedWithinTheGrace", SIGTERM, 1s}),
                         [](const auto &info) { return std::string(info.param.name); });

std::string OnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return {};
}

// An X server of the test's own on a display it picks for itself, the operator's desktop.
class XServer {
public:
    explicit XServer(const std::string &exe) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string told = std::to_string(::dup(ready[1])); // open across exec
            ::execl(exe.c_str(), "Xvfb", "-displayfd", told.c_str(), "-nolisten", "tcp", "-screen",
                    "0", "1024x768x24", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // It tells the display's number once it takes connections.
        std::string number;
        const auto deadline = Clock::now() + kPatience;
        char c = 0;
        while (pid_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::read(ready[0], &c, 1) == 1)
                number += c;
            else if (p.revents & POLLHUP)
                break;
        }
        ::close(ready[0]);
        if (number.find('\n') != std::string::npos)
            display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~XServer() { Kill(); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Empty when it did not start.
    const std::string &display() const { return display_; }
    void Kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The display goes away under the running window: the X server dies, or the ssh connection that
// carried it drops. Qt then ends the program from inside its event loop, and the path the
// operator had in the port box is still saved, once, with Qt's exit status. A save that fails
// then has nobody to ask: its message goes to standard output, and the program ends all the
// same.
struct Gone {
    const char *name;
    bool writable;       // else Settings.txt and its folder are root's
    std::string after;   // Settings.txt as it must be left
    std::string printed; // on standard output
};

void PrintTo(const Gone &gone, std::ostream *out) {
    *out << gone.name;
}

class DisplayGone : public ::testing::TestWithParam<Gone> {};

TEST_P(DisplayGone, SavesOnceWithQtsStatus) {
    const Gone gone = GetParam();
    const std::string xvfb = OnPath("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "no Xvfb here to stand for the operator's X server (scripts/setup "
                        "installs it)";
    if (!gone.writable && !DropsRoot())
        GTEST_SKIP() << "a file the operator cannot write needs another owner: run as root";
    Install install;
    if (!install.RunsForTheOperator())
        GTEST_SKIP() << "the unprivileged user cannot reach " << install.dir();
    if (gone.writable) {
        install.PutSettings();
    } else {
        WriteBytes(install.settings(), kBefore);
        ::chown(install.dir().c_str(), 0, 0);
    }
    XServer x(xvfb);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t program = Start(install, {}, x.display(), out[1]);
    ::close(out[1]);
    ASSERT_TRUE(WaitUntilUp(program)) << "the window never came up on " << x.display();
    x.Kill();
    const std::optional<int> status = Wait(program);
    std::string printed;
    char buf[512];
    for (ssize_t n; printed.size() < 4096 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ASSERT_TRUE(status) << "it did not end once the display was gone";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    EXPECT_EQ(printed, gone.printed);
    EXPECT_EQ(ReadBytes(install.settings()), gone.after);
}

INSTANTIATE_TEST_SUITE_P(Saves, DisplayGone,
                         ::testing::Values(Gone{"TheLoadedPath", true, kSaved, ""},
                                           Gone{"OrTellsWhyNotOnStandardOutput", false, kBefore,
                                                "Access denied\n"}),
                         [](const auto &info) { return std::string(info.param.name); });
} // namespace
