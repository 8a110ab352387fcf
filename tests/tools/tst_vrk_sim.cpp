// SPDX-License-Identifier: Apache-2.0
// Runs the real vrk-sim binary and talks to it through its link, as the window does.

#include "byte_list.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// How long a wait for what must come may take: only a simulator that stopped takes that long.
constexpr milliseconds kPatience{20000};

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Reads what is there on `fd` until `deadline`, stopping early once `enough` says so.
template <typename Enough>
std::string ReadUntil(int fd, Clock::time_point deadline, Enough enough) {
    std::string got;
    while (!enough(got)) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready <= 0 || !(p.revents & POLLIN))
            break;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string ReadBytes(int fd, std::size_t count, milliseconds within) {
    return ReadUntil(fd, Clock::now() + within,
                     [count](const std::string &got) { return got.size() >= count; });
}

bool IsLink(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The simulator as a child process with its output on a pipe. Whatever a test does, the
// destructor leaves no process behind.
class Sim {
public:
    Sim(const std::vector<std::string> &args, const std::string &workDir) {
        std::vector<std::string> all = {VRK_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            if (chdir(workDir.c_str()) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }

    ~Sim() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    bool started() const { return pid_ > 0; }

    // The next whole line of output, or empty text when none comes in time.
    std::string Line(milliseconds within = kPatience) {
        const auto newline = [](const std::string &s) { return s.find('\n') != std::string::npos; };
        if (!newline(pending_))
            pending_ += ReadUntil(out_, Clock::now() + within,
                                  [&](const std::string &got) { return newline(pending_ + got); });
        const auto end = pending_.find('\n');
        if (end == std::string::npos)
            return {};
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }

    // Skips lines until `wanted`; false when it does not come in time.
    bool WaitForLine(const std::string &wanted, milliseconds within = kPatience) {
        const Clock::time_point deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            const std::string line = Line(milliseconds{RemainingMs(deadline)});
            if (line == wanted)
                return true;
            if (line.empty())
                return false;
        }
        return false;
    }

    // Sends SIGTERM and returns the exit status, or -1 when the process does not end in time.
    int Terminate() {
        kill(pid_, SIGTERM);
        const Clock::time_point deadline = Clock::now() + kPatience;
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(milliseconds{10});
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// A serial-port user of the link: opened without becoming our controlling terminal and
// without blocking, so a silent board cannot hang a test.
class Port {
public:
    explicit Port(const std::string &path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Port() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Write(const std::string &bytes) {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
};

class VrkSim : public ::testing::Test {
protected:
    void SetUp() override {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            GTEST_SKIP() << "no pseudo-terminals here";
        close(master);
        close(slave);
        char pattern[] = "/tmp/vrk-sim-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(pattern, real), nullptr);
        dir_ = real;
    }

    void TearDown() override {
        if (dir_.empty())
            return;
        unlink((dir_ + "/vrk0").c_str());
        rmdir(dir_.c_str());
    }

    std::string dir_;
};

const std::string kReset = Bytes({0x80, 0xC0, 0xC1});

// The fields every healthy answer must carry whatever the noise.
void ExpectHealthy(const std::string &frame, int flags, int clips) {
    ASSERT_EQ(frame.size(), 13u);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), flags);
    EXPECT_EQ(Word(frame, 1), 512);
    EXPECT_GE(Word(frame, 3), 42000);
    EXPECT_LE(Word(frame, 3), 55000);
    EXPECT_GE(Word(frame, 5), 10000);
    EXPECT_LE(Word(frame, 5), 13000);
    EXPECT_GE(Word(frame, 7), 4500);
    EXPECT_LE(Word(frame, 7), 5500);
    EXPECT_GE(static_cast<std::int16_t>(Word(frame, 9)), -5500);
    EXPECT_LE(static_cast<std::int16_t>(Word(frame, 9)), -4500);
    EXPECT_EQ(static_cast<unsigned char>(frame[11]), clips);
    EXPECT_EQ(frame[12], 0);
}
} // namespace

TEST_F(VrkSim, AnswersEveryCommandOnItsLinkAndRemovesTheLinkOnSigterm) {
    const std::string link = dir_ + "/vrk0";
    Sim sim({"--clip-every", "0"}, dir_); // default link: vrk0 in the working directory
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.Line(), link);
    ASSERT_TRUE(IsLink(link));
    Port port(link);
    ASSERT_TRUE(port.isOpen());

    ASSERT_TRUE(port.Write(kReset));
    ExpectHealthy(ReadBytes(port.fd(), 13, kPatience), 0x80, 0);
    EXPECT_TRUE(sim.WaitForLine("mains off"));

    // Mains on, out of reset, clear clips; the frame arrives in two pieces.
    ASSERT_TRUE(port.Write(Bytes({0x70, 0xC0})));
    std::this_thread::sleep_for(milliseconds{30});
    ASSERT_TRUE(port.Write(Bytes({0xC1})));
    ExpectHealthy(ReadBytes(port.fd(), 13, kPatience), 0x00, 0);
    EXPECT_TRUE(sim.WaitForLine("mains on"));

    // Garbage ahead of a frame costs nothing but itself: exactly one answer comes.
    ASSERT_TRUE(port.Write(Bytes({0x01, 0xC1, 0xC0, 0x80, 0xC0, 0xC1})));
    ExpectHealthy(ReadBytes(port.fd(), 13, kPatience), 0x80, 0);
    EXPECT_TRUE(sim.WaitForLine("mains off"));
    EXPECT_EQ(ReadBytes(port.fd(), 1, milliseconds{100}).size(), 0u);

    EXPECT_EQ(sim.Terminate(), 0);
    EXPECT_FALSE(Exists(link));
}

TEST_F(VrkSim, SplitAnswerArrivesInTwoPartsOnlyOnItsTurn) {
    const std::string link = dir_ + "/vrk0";
    Sim sim({"--link", link, "--split", "6", "--split-delay", "300", "--every", "2"}, dir_);
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.Line(), link);
    Port port(link);
    ASSERT_TRUE(port.isOpen());

    ASSERT_TRUE(port.Write(kReset));
    EXPECT_EQ(ReadBytes(port.fd(), 13, kPatience).size(), 13u) << "answer 1 is whole";

    ASSERT_TRUE(port.Write(kReset));
    const Clock::time_point sent = Clock::now();
    const std::string first = ReadBytes(port.fd(), 6, kPatience);
    // A reader that got there well before 300 ms (a loaded machine may not) finds only the
    // first part: the rest is not due yet.
    if (Clock::now() - sent < milliseconds{250}) {
        EXPECT_EQ(first.size(), 6u);
    }
    const std::string rest = ReadBytes(port.fd(), 13 - first.size(), kPatience);
    EXPECT_GE(Clock::now() - sent, milliseconds{295}) << "the rest came before its delay";
    ExpectHealthy(first + rest, 0x80, 0);

    EXPECT_EQ(sim.Terminate(), 0);
}

TEST_F(VrkSim, GoesAwayAndComesBackOnTheSameLinkPath) {
    const std::string link = dir_ + "/vrk0";
    Sim sim({"--link", link, "--gone-after-frames", "1", "--back-after-ms", "300"}, dir_);
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.Line(), link);
    {
        Port port(link);
        ASSERT_TRUE(port.isOpen());
        ASSERT_TRUE(port.Write(kReset));
        EXPECT_EQ(ReadBytes(port.fd(), 13, kPatience).size(), 13u);
        ASSERT_TRUE(port.Write(kReset)); // meets no board: this one is not answered
        ASSERT_TRUE(sim.WaitForLine("board gone"));
        EXPECT_FALSE(Exists(link)) << "a board that is away has no device";
        // The line that was open is dead, as a pulled adapter's is.
        pollfd p{port.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, static_cast<int>(kPatience.count())), 1);
        EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    }
    ASSERT_TRUE(sim.WaitForLine("board back"));
    ASSERT_TRUE(IsLink(link));
    Port again(link);
    ASSERT_TRUE(again.isOpen());
    ASSERT_TRUE(again.Write(kReset));
    ExpectHealthy(ReadBytes(again.fd(), 13, kPatience), 0x80, 0);

    EXPECT_EQ(sim.Terminate(), 0);
    EXPECT_FALSE(Exists(link));
}

// Going and coming back again and again, each time on a new line at the same path, closed to
// other users for its first moments as a fresh device node is. Counted in frames: the board
// goes at the first command after one answer on each line, whenever that comes.
TEST_F(VrkSim, FlapsOnANewLineEachTimeClosedToOthersAtFirst) {
    const std::string link = dir_ + "/vrk0";
    Sim sim({"--link", link, "-v", "--flap-after-frames", "1", "--flaps", "3", "--back-after-ms",
             "300", "--closed-ms", "2000"},
            dir_);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.WaitForLine(link)); // after "line open to all" for the first line
    struct stat st {};
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << "the first line is open to every user";
    std::optional<Port> port;
    port.emplace(link);
    ASSERT_TRUE(port->isOpen());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(port->Write(kReset));
        EXPECT_EQ(ReadBytes(port->fd(), 13, kPatience).size(), 13u) << i;
        ASSERT_TRUE(port->Write(kReset)); // meets no board: it goes
        ASSERT_TRUE(sim.WaitForLine("board gone")) << i;
        pollfd p{port->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, static_cast<int>(kPatience.count())), 1);
        EXPECT_TRUE(p.revents & (POLLHUP | POLLERR)) << "the old line is dead";
        ASSERT_TRUE(sim.WaitForLine("board back")) << i;
        // Read within the first of its two closed seconds unless the machine stalled that long.
        ASSERT_EQ(stat(link.c_str(), &st), 0) << i;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << i;
        ASSERT_TRUE(sim.WaitForLine("line open to all")) << i;
        ASSERT_EQ(stat(link.c_str(), &st), 0) << i;
        EXPECT_EQ(st.st_mode & 0777, 0666u) << i;
        port.emplace(link);
        ASSERT_TRUE(port->isOpen()) << i;
    }
    // Answered on the third new line, and gone no more.
    ASSERT_TRUE(port->Write(kReset));
    EXPECT_EQ(ReadBytes(port->fd(), 13, kPatience).size(), 13u);
    ASSERT_TRUE(port->Write(kReset));
    EXPECT_EQ(ReadBytes(port->fd(), 13, kPatience).size(), 13u) << "went a fourth time";
    // Three times and no more.
    EXPECT_FALSE(sim.WaitForLine("board gone", milliseconds{1000}));
    EXPECT_EQ(sim.Terminate(), 0);
}
