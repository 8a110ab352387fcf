// SPDX-License-Identifier: Apache-2.0
#include "sim_options.h"
#include "vrk_board.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::size_t kTimingBuffer = 1 << 20;

int gSignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the loop sees the byte in poll() and ends itself, so the
// link is removed on every way out that is a signal.
void OnSignal(int) {
    const int saved = errno;
    const char byte = 's';
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

bool SetFlags(int fd, int statusFlags) {
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | statusFlags) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

std::string SysError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

struct Fatal {
    std::string message;
};

// One pseudo-terminal pair. We keep the terminal side open ourselves: with no one holding it,
// the master reports a hang-up on every poll while the window has the port closed, and the
// loop would spin.
struct Line {
    int master = -1;
    int slave = -1;
    std::string name;

    bool open() const { return master >= 0; }

    void Open() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw Fatal{SysError("cannot open a pseudo-terminal")};
        termios tio{};
        if (tcgetattr(slave, &tio) != 0)
            throw Fatal{SysError("cannot read the pseudo-terminal settings")};
        // No echo, no line discipline: the window must see exactly the bytes the board sends.
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, B19200);
        cfsetospeed(&tio, B19200);
        if (tcsetattr(slave, TCSANOW, &tio) != 0)
            throw Fatal{SysError("cannot set the pseudo-terminal to raw 19200 baud")};
        if (!SetFlags(master, O_NONBLOCK) || !SetFlags(slave, 0))
            throw Fatal{SysError("cannot set up the pseudo-terminal")};
        const char *tty = ttyname(slave);
        if (tty == nullptr)
            throw Fatal{SysError("cannot name the pseudo-terminal")};
        name = tty;
    }

    void Close() {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
        master = slave = -1;
        name.clear();
    }
};

std::string AbsolutePath(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    std::vector<char> cwd(PATH_MAX);
    if (getcwd(cwd.data(), cwd.size()) == nullptr)
        throw Fatal{SysError("cannot read the working directory")};
    return std::string(cwd.data()) + "/" + path;
}

// Replaces a link left by an earlier run in one step (a new link renamed over it), so a
// window opening the path never finds it missing or half made. Never replaces anything else.
void PlaceLink(const std::string &link, const std::string &target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw Fatal{link + " exists and is not a symbolic link; not replacing it"};
    const std::string temp = link + ".tmp" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0)
        throw Fatal{SysError("cannot make the link " + temp)};
    if (rename(temp.c_str(), link.c_str()) != 0) {
        const std::string error = SysError("cannot put the link at " + link);
        unlink(temp.c_str());
        throw Fatal{error};
    }
}

// Only our own link goes: another simulator may have taken the path over since.
void RemoveLink(const std::string &link, const std::string &target) {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
    if (n >= 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target)
        unlink(link.c_str());
}

std::string Dump(const std::string &bytes) {
    constexpr std::size_t kShown = 32;
    if (bytes.size() <= kShown)
        return vrk::DecText(bytes);
    return vrk::DecText(std::string_view(bytes).substr(0, kShown)) + "... (" +
           std::to_string(bytes.size()) + " bytes)";
}

class Simulator {
public:
    explicit Simulator(const SimOptions &options)
        : options_(options), board_(options.board), lineRng_(options.board.seed + 1) {}

    ~Simulator() {
        if (line_.open())
            RemoveLink(link_, line_.name);
        line_.Close();
        if (timing_ != nullptr)
            std::fclose(timing_);
    }

    void Run() {
        link_ = AbsolutePath(options_.link);
        if (!options_.timing.empty()) {
            timing_ = std::fopen(options_.timing.c_str(), "w");
            if (timing_ == nullptr)
                throw Fatal{SysError("cannot write the timing log " + options_.timing)};
            // Kept in memory while the line runs, so that logging costs the timed loop no
            // system call per frame.
            std::setvbuf(timing_, nullptr, _IOFBF, kTimingBuffer);
        }
        line_.Open();
        if (options_.closedFor)
            OpenToAll();
        PlaceLink(link_, line_.name);
        std::printf("%s\n", link_.c_str());
        if (options_.verbose)
            std::printf("link %s -> %s\n", link_.c_str(), line_.name.c_str());
        std::fflush(stdout);
        const Clock::time_point start = Clock::now();
        if (options_.goneAfter.count() > 0)
            goneAt_ = start + options_.goneAfter;
        if (options_.flapEvery.count() > 0)
            goneAt_ = start + options_.flapEvery;

        for (;;) {
            pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {line_.master, POLLIN, 0}};
            if (!out_.empty())
                fds[1].events |= POLLOUT;
            const nfds_t count = line_.open() ? 2 : 1;
            if (poll(fds, count, Timeout(Clock::now())) < 0) {
                if (errno == EINTR)
                    continue;
                throw Fatal{SysError("poll")};
            }
            if (fds[0].revents != 0)
                return;
            const Clock::time_point now = Clock::now();
            if (count == 2) {
                if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
                    throw Fatal{"the pseudo-terminal failed"};
                if (fds[1].revents & POLLIN)
                    Read(now);
            }
            Send(now);
            if (goneAt_ && now >= *goneAt_)
                GoAway(now);
            if (backAt_ && now >= *backAt_)
                ComeBack(now);
            if (openAt_ && now >= *openAt_)
                OpenToAll();
            if (releaseAt_ && now >= *releaseAt_)
                Release();
        }
    }

private:
    int Timeout(Clock::time_point now) const {
        std::optional<Clock::time_point> next = goneAt_;
        auto earlier = [&next](Clock::time_point t) {
            if (!next || t < *next)
                next = t;
        };
        if (!scheduled_.empty())
            earlier(scheduled_.begin()->first);
        if (backAt_)
            earlier(*backAt_);
        if (openAt_)
            earlier(*openAt_);
        if (releaseAt_)
            earlier(*releaseAt_);
        if (!next)
            return -1;
        // Rounded up: rounding down would wake just before the moment and spin until it.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
    }

    void Read(Clock::time_point now) {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(line_.master, buf, sizeof buf);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (n <= 0)
                throw Fatal{SysError("reading the pseudo-terminal")};
            const std::size_t skippedBefore = reader_.skipped();
            std::vector<std::uint8_t> commands;
            reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), commands);
            if (options_.verbose && reader_.skipped() != skippedBefore)
                std::printf("skipped %zu bytes outside frames\n",
                            reader_.skipped() - skippedBefore);
            for (std::uint8_t command : commands) {
                LogTiming('c', now);
                Answer(command, now);
            }
        }
        std::fflush(stdout);
    }

    void Answer(std::uint8_t command, Clock::time_point now) {
        if (goneAt_ && *goneAt_ <= now)
            return;
        // Going at the next command, not right after the last answer: closing the line drops
        // what is still unread, and the window reads answer N only just before it sends N+1.
        if (options_.goneAfterFrames > 0 && !wentAway_ &&
            board_.answers() >= options_.goneAfterFrames) {
            goneAt_ = now;
            return;
        }
        if (options_.flapAfterFrames > 0 && (options_.flaps == 0 || returns_ < options_.flaps) &&
            board_.answers() - answersBefore_ >= options_.flapAfterFrames) {
            goneAt_ = now;
            return;
        }
        const bool first = board_.answers() == 0;
        const bool wasMains = board_.mains();
        const bool wasReset = board_.reset();
        const std::string frame = vrk::EncodeStatus(board_.Answer(command));
        if (first || board_.mains() != wasMains)
            std::printf("mains %s\n", board_.mains() ? "on" : "off");
        if (first || board_.reset() != wasReset)
            std::printf("reset %s\n", board_.reset() ? "on" : "off");
        if ((command & vrk::kCmdClearClips) == vrk::kCmdClearClips)
            std::printf("clips cleared\n");

        const std::vector<vrk::Chunk> chunks =
            vrk::PlanAnswer(options_.line, board_.answers(), frame, lineRng_);
        if (options_.verbose) {
            const char cmd[3] = {static_cast<char>(command), static_cast<char>(vrk::kTrailer1),
                                 static_cast<char>(vrk::kTrailer2)};
            std::printf("frame %lu read %s\n", board_.answers(),
                        vrk::DecText(std::string_view(cmd, 3)).c_str());
            if (chunks.empty())
                std::printf("  answer nothing\n");
            for (const vrk::Chunk &c : chunks)
                std::printf("  answer after %lld ms: %s\n", static_cast<long long>(c.delay.count()),
                            Dump(c.bytes).c_str());
        }
        for (const vrk::Chunk &c : chunks)
            scheduled_.emplace(now + c.delay, c.bytes);
    }

    void Send(Clock::time_point now) {
        while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
            out_ += scheduled_.begin()->second;
            scheduled_.erase(scheduled_.begin());
        }
        // A big burst does not fit the terminal's buffer; what is left waits for POLLOUT.
        while (line_.open() && !out_.empty()) {
            const ssize_t n = write(line_.master, out_.data(), out_.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (n < 0)
                throw Fatal{SysError("writing the pseudo-terminal")};
            LogTiming('a', Clock::now(), n);
            out_.erase(0, static_cast<std::size_t>(n));
        }
    }

    void LogTiming(char event, Clock::time_point at, ssize_t bytes = -1) {
        if (timing_ == nullptr)
            return;
        // steady_clock is CLOCK_MONOTONIC here, the clock another process reads for the same
        // moments.
        const long long ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        if (bytes < 0)
            std::fprintf(timing_, "%c %lld\n", event, ns);
        else
            std::fprintf(timing_, "%c %lld %zd\n", event, ns, bytes);
    }

    bool Flapping() const { return options_.flapEvery.count() > 0 || options_.flapAfterFrames > 0; }

    void GoAway(Clock::time_point now) {
        goneAt_.reset();
        if (wentAway_ && !Flapping())
            return;
        wentAway_ = true;
        wentAt_ = now;
        RemoveLink(link_, line_.name);
        line_.Close();
        openAt_.reset();
        releaseAt_.reset();
        scheduled_.clear();
        out_.clear();
        reader_.Reset();
        LogTiming('g', Clock::now());
        std::printf("board gone\n");
        std::fflush(stdout);
        if (options_.backAfter)
            backAt_ = now + *options_.backAfter;
    }

    void ComeBack(Clock::time_point now) {
        backAt_.reset();
        line_.Open();
        if (options_.closedFor) {
            // Closed before the link points at it, so that no one can open it early.
            if (fchmod(line_.slave, 0600) != 0)
                throw Fatal{SysError("cannot close the pseudo-terminal to other users")};
            openAt_ = now + *options_.closedFor;
        }
        if (options_.heldFor) {
            // Our own descriptor of the terminal side stands for the other program.
            if (ioctl(line_.slave, TIOCEXCL) != 0)
                throw Fatal{SysError("cannot hold the pseudo-terminal")};
            releaseAt_ = now + *options_.heldFor;
        }
        PlaceLink(link_, line_.name);
        LogTiming('b', Clock::now());
        ++returns_;
        answersBefore_ = board_.answers();
        if (options_.flapEvery.count() > 0 && (options_.flaps == 0 || returns_ < options_.flaps))
            goneAt_ = wentAt_ + options_.flapEvery;
        std::printf("board back\n");
        if (options_.verbose)
            std::printf("link %s -> %s\n", link_.c_str(), line_.name.c_str());
        std::fflush(stdout);
    }

    // Every user may open the line now, as the node of an adapter once udev has run.
    void OpenToAll() {
        openAt_.reset();
        if (fchmod(line_.slave, 0666) != 0)
            throw Fatal{SysError("cannot open the pseudo-terminal to other users")};
        if (options_.verbose)
            std::printf("line open to all\n");
    }

    void Release() {
        releaseAt_.reset();
        if (ioctl(line_.slave, TIOCNXCL) != 0)
            throw Fatal{SysError("cannot let go of the pseudo-terminal")};
        if (options_.verbose)
            std::printf("line let go\n");
    }

    SimOptions options_;
    vrk::Board board_;
    std::mt19937 lineRng_;
    vrk::CommandReader reader_;
    Line line_;
    std::string link_;
    std::multimap<Clock::time_point, std::string> scheduled_;
    std::string out_;
    std::optional<Clock::time_point> goneAt_;
    std::optional<Clock::time_point> backAt_;
    std::optional<Clock::time_point> openAt_;
    std::optional<Clock::time_point> releaseAt_;
    Clock::time_point wentAt_;
    unsigned long returns_ = 0;
    unsigned long answersBefore_ = 0; // answered on the lines before this one
    bool wentAway_ = false;
    std::FILE *timing_ = nullptr;
};

void InstallSignals() {
    if (pipe(gSignalPipe) != 0 || !SetFlags(gSignalPipe[0], O_NONBLOCK) ||
        !SetFlags(gSignalPipe[1], O_NONBLOCK))
        throw Fatal{SysError("cannot make the signal pipe")};
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(sig, &sa, nullptr) != 0)
            throw Fatal{SysError("cannot catch signals")};
    // A reader of our output that went away must not kill us before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);
}
} // namespace

int main(int argc, char **argv) {
    SimOptions options;
    const std::string error =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!error.empty()) {
        std::fprintf(stderr, "vrk-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    // Line-buffered even into a pipe: whoever started us waits for the first line.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        InstallSignals();
        Simulator simulator(options);
        simulator.Run();
    } catch (const Fatal &fatal) {
        std::fprintf(stderr, "vrk-sim: %s\n", fatal.message.c_str());
        return 1;
    }
    return 0;
}
