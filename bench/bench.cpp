// Measures the real window and a minimal Qt window the same way, from outside both: each talks
// to its own vrk-sim, which logs when every command frame arrived and when every answer went
// out; CPU time and peak memory come from /proc; start-up is timed from just before the runner
// is started to its first painted frame. Prints one table.

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kPollMs = 200.0;
constexpr int kFrameBytes = 13;

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A child with its standard input and output on pipes; standard error stays ours, so what
// goes wrong in it is seen. Whatever happens, it does not outlive this object.
class Child {
public:
    explicit Child(const std::vector<std::string> &args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw Failure("cannot make pipes");
        std::vector<char *> argv;
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0)
            throw Failure("cannot fork");
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }

    void Send(const std::string &line) {
        const std::string text = line + "\n";
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw Failure("cannot talk to " + std::to_string(pid_));
    }

    // The next line of output; fails when none comes within `within`.
    std::string Line(milliseconds within) {
        const long long deadline = MonotonicNs() + within.count() * 1'000'000LL;
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const long long left = (deadline - MonotonicNs()) / 1'000'000LL;
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                throw Failure("no answer in time from process " + std::to_string(pid_));
            char buf[65536];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                throw Failure("process " + std::to_string(pid_) + " ended early");
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The next line, which must start with `word`; returns the rest of it.
    std::string Expect(const std::string &word, milliseconds within) {
        const std::string line = Line(within);
        if (line.rfind(word, 0) != 0)
            throw Failure("expected '" + word + "', got '" + line + "'");
        return line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    }

    // Sends `signal` (none: only waits) and waits for the end; SIGKILL after `within`.
    void End(int signal, milliseconds within) {
        if (signal != 0)
            kill(pid_, signal);
        const long long deadline = MonotonicNs() + within.count() * 1'000'000LL;
        while (MonotonicNs() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(milliseconds{5});
        }
        throw Failure("process " + std::to_string(pid_) + " did not end");
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
};

std::string ReadFile(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// User and system time of every thread of the process, in seconds.
double CpuSeconds(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in brackets may hold spaces; the fields are counted after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        throw Failure("cannot read /proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Field 3 (state) comes first here; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident set size, in MiB.
double PeakMiB(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    throw Failure("no VmHWM for process " + std::to_string(pid));
}

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double> &sorted, double p) {
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size()));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Paths {
    std::string sim, window, floor;
};

// One window under the bench: the real one or the floor.
struct Subject {
    std::string name;
    std::string runner;
};

struct Result {
    std::vector<double> startupMs;
    std::vector<double> periodsMs; // sorted
    // When the window's timer fired, seen inside it: tells its timer from the line behind it.
    std::vector<double> firePeriodsMs; // sorted
    int polls = 0, commands = 0;
    int answeredInTime = 0, lost = 0;
    double cpuPercent = 0;
    double peakMiB = 0;
};

// What vrk-sim logged: when each command frame arrived and when answer bytes went out.
struct BoardLog {
    std::vector<long long> commands;
    std::vector<std::pair<long long, int>> answers;
};

BoardLog ReadBoardLog(const std::string &path) {
    BoardLog log;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        char event = 0;
        long long t = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "%c %lld %d", &event, &t, &n) >= 2) {
            if (event == 'c')
                log.commands.push_back(t);
            else if (event == 'a')
                log.answers.emplace_back(t, n);
        }
    }
    return log;
}

template <typename T> std::vector<T> ParseNumbers(const std::string &text) {
    std::vector<T> numbers;
    std::istringstream in(text);
    T n = 0;
    while (in >> n)
        numbers.push_back(n);
    return numbers;
}

// Sorted differences between neighbours, in milliseconds.
std::vector<double> PeriodsMs(const std::vector<long long> &times) {
    std::vector<double> periods;
    for (std::size_t i = 1; i < times.size(); ++i)
        periods.push_back(static_cast<double>(times[i] - times[i - 1]) / 1e6);
    std::sort(periods.begin(), periods.end());
    return periods;
}

// Answer k (to command k) is read by poll k+1, which comes one period after command k went
// out. It was there in time when all 13 bytes had gone onto the line before command k+1 came
// in, that is before poll k+1 had finished; the window lost it when that poll did not receive
// exactly 13 bytes.
void CountLost(const BoardLog &board, const std::vector<int> &polls, Result &result) {
    const std::size_t usable = std::min(board.commands.size(), polls.size());
    std::size_t a = 0;
    for (std::size_t k = 0; k + 1 < usable; ++k) {
        int bytes = 0;
        while (a < board.answers.size() && board.answers[a].first < board.commands[k + 1]) {
            if (board.answers[a].first >= board.commands[k])
                bytes += board.answers[a].second;
            ++a;
        }
        if (bytes != kFrameBytes)
            continue;
        ++result.answeredInTime;
        if (polls[k + 1] != kFrameBytes)
            ++result.lost;
    }
}

// The links and logs of the simulators; each run removes its own files, this removes the rest.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/quorvel-bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw Failure("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TempDir() {
        for (const char *name : {"/vrk-quorvel", "/vrk-floor"}) {
            unlink((path_ + name).c_str());
            unlink((path_ + name + ".timing").c_str());
        }
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

void StartupRun(const Subject &subject, const std::string &dir, Result &result) {
    const long long started = MonotonicNs();
    Child runner({subject.runner, dir + "/no-board"});
    const long long shown = std::stoll(runner.Expect("shown", milliseconds{10000}));
    result.startupMs.push_back(static_cast<double>(shown - started) / 1e6);
    runner.Send("stop");
    runner.Expect("polls", milliseconds{5000});
    runner.End(0, milliseconds{5000});
}

void TalkingRun(const Subject &subject, const Paths &paths, const std::string &dir,
                seconds cpuWindow, Result &result) {
    const std::string link = dir + "/vrk-" + subject.name;
    const std::string timing = link + ".timing";
    std::vector<int> polls;
    std::vector<long long> fired;
    {
        Child sim({paths.sim, "--link", link, "--timing", timing});
        sim.Expect(link, milliseconds{5000});
        {
            Child runner({subject.runner, link});
            runner.Expect("shown", milliseconds{10000});
            runner.Send("talk");
            runner.Expect("talking", milliseconds{5000});
            // The first polls and the first paints of the panel are start-up, not talking.
            std::this_thread::sleep_for(seconds{1});
            const double cpu0 = CpuSeconds(runner.pid());
            const long long wall0 = MonotonicNs();
            std::this_thread::sleep_for(cpuWindow);
            const double cpu1 = CpuSeconds(runner.pid());
            const long long wall1 = MonotonicNs();
            result.cpuPercent = 100.0 * (cpu1 - cpu0) / (static_cast<double>(wall1 - wall0) / 1e9);
            std::this_thread::sleep_for(seconds{2});
            // The high-water mark covers the whole life so far, start-up included.
            result.peakMiB = PeakMiB(runner.pid());
            runner.Send("stop");
            polls = ParseNumbers<int>(runner.Expect("polls", milliseconds{5000}));
            fired = ParseNumbers<long long>(runner.Expect("fired", milliseconds{5000}));
            runner.End(0, milliseconds{5000});
        }
        sim.End(SIGTERM, milliseconds{5000}); // writes out the timing log
    }
    const BoardLog board = ReadBoardLog(timing);
    unlink(timing.c_str());
    result.periodsMs = PeriodsMs(board.commands);
    result.firePeriodsMs = PeriodsMs(fired);
    result.polls = static_cast<int>(polls.size());
    result.commands = static_cast<int>(board.commands.size());
    CountLost(board, polls, result);
    if (result.periodsMs.empty() || result.firePeriodsMs.empty())
        throw Failure(subject.name + ": the board received no command frames");
}

std::string Fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string CpuModel() {
    std::istringstream in(ReadFile("/proc/cpuinfo"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string OsName() {
    std::istringstream in(ReadFile("/etc/os-release"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string name = line.substr(12);
            name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            return name;
        }
    return "unknown system";
}

// A figure of both windows, with the target that decides the bench's exit status and, beside it
// for reference, the absolute target it once had. The deciding targets of the speed figures are
// set against the minimal window of the same run: that is what holds on a shared machine, where
// the load of the moment lifts both columns alike.
struct Row {
    std::string figure;
    std::function<std::string(const Result &)> value;
    std::function<std::string(const Result &floor)> target; // empty: none
    std::function<bool(const Result &ours, const Result &floor)> met;
    std::string reference; // empty: none
    std::function<bool(const Result &ours)> referenceMet;
};

int Run(const Paths &paths, seconds cpuWindow, int launches) {
    // Other work on the cores shows in every figure, so the table says how busy the machine was.
    const std::string load = ReadFile("/proc/loadavg").substr(0, 4);
    const TempDir temp;
    const std::string &dir = temp.path();
    // Qt wants a private runtime folder and warns at every start without one; the bench's own
    // folder is private (mkdtemp makes it 0700) and goes when the bench ends.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
    const Subject subjects[2] = {{"quorvel", paths.window}, {"floor", paths.floor}};
    Result results[2];
    // Taken in turns, so that a slow moment of the machine does not fall on one side only.
    for (int i = 0; i < launches; ++i)
        for (int s = 0; s < 2; ++s)
            StartupRun(subjects[s], dir, results[s]);
    for (int s = 0; s < 2; ++s) {
        std::fprintf(stderr, "bench: %s talking for %lld s...\n", subjects[s].name.c_str(),
                     static_cast<long long>(cpuWindow.count() + 3));
        TalkingRun(subjects[s], paths, dir, cpuWindow, results[s]);
    }

    const auto periodAt = [](const Result &r, double p) { return Percentile(r.periodsMs, p); };
    const auto period = [periodAt](double p) {
        return [periodAt, p](const Result &r) { return Fixed(periodAt(r, p), 2); };
    };
    const auto fixedTarget = [](const char *text) {
        return [text](const Result &) { return std::string(text); };
    };
    // The speed targets against the minimal window: CPU within 1.5 times its share plus 0.1 % of
    // a core, the p99 period within 1 ms of its, memory within 10 MiB, start-up within twice.
    const auto cpuBound = [](const Result &f) { return 1.5 * f.cpuPercent + 0.1; };
    const auto p99Bound = [periodAt](const Result &f) { return periodAt(f, 99) + 1.0; };
    const auto memoryBound = [](const Result &f) { return f.peakMiB + 10.0; };
    const auto startupBound = [](const Result &f) { return 2.0 * Median(f.startupMs); };
    const std::vector<Row> rows = {
        {"poll period median (ms)",
         [](const Result &r) { return Fixed(Median(r.periodsMs), 2); },
         {},
         {},
         "200 +- 0.5",
         [](const Result &r) { return std::fabs(Median(r.periodsMs) - kPollMs) <= 0.5; }},
        {"poll period p1 (ms)", period(1), {}, {}, "", {}},
        {"poll period p99 (ms)", period(99),
         [p99Bound](const Result &f) { return "<= " + Fixed(p99Bound(f), 2) + " (+ 1)"; },
         [periodAt, p99Bound](const Result &r, const Result &f) {
             return periodAt(r, 99) <= p99Bound(f);
         },
         "200 +- 2",
         [periodAt](const Result &r) { return std::fabs(periodAt(r, 99) - kPollMs) <= 2.0; }},
        {"poll period max (ms)", period(100), {}, {}, "", {}},
        {"timer period p99, inside (ms)",
         [](const Result &r) { return Fixed(Percentile(r.firePeriodsMs, 99), 2); },
         {},
         {},
         "",
         {}},
        // Not speeds: whether the run timed enough polls and whether the window decoded every
        // frame that came in time. These hold on any machine.
        {"periods timed",
         [](const Result &r) { return std::to_string(r.periodsMs.size()); },
         fixedTarget(">= 300"),
         [](const Result &r, const Result &) { return r.periodsMs.size() >= 300; },
         "",
         {}},
        {"frames lost",
         [](const Result &r) {
             return std::to_string(r.lost) + " of " + std::to_string(r.answeredInTime);
         },
         fixedTarget("0"),
         [](const Result &r, const Result &) { return r.lost == 0 && r.polls == r.commands; },
         "",
         {}},
        {"CPU while talking (% of a core)", [](const Result &r) { return Fixed(r.cpuPercent, 3); },
         [cpuBound](const Result &f) { return "<= " + Fixed(cpuBound(f), 3) + " (1.5 x + 0.1)"; },
         [cpuBound](const Result &r, const Result &f) { return r.cpuPercent <= cpuBound(f); },
         "< 0.5", [](const Result &r) { return r.cpuPercent < 0.5; }},
        {"peak resident memory (MiB)", [](const Result &r) { return Fixed(r.peakMiB, 1); },
         [memoryBound](const Result &f) { return "<= " + Fixed(memoryBound(f), 1) + " (+ 10)"; },
         [memoryBound](const Result &r, const Result &f) { return r.peakMiB <= memoryBound(f); },
         "< 40", [](const Result &r) { return r.peakMiB < 40.0; }},
        {"start-up to window shown (ms)",
         [](const Result &r) { return Fixed(Median(r.startupMs), 0); },
         [startupBound](const Result &f) { return "<= " + Fixed(startupBound(f), 0) + " (2 x)"; },
         [startupBound](const Result &r, const Result &f) {
             return Median(r.startupMs) <= startupBound(f);
         },
         "< 300", [](const Result &r) { return Median(r.startupMs) < 300.0; }},
    };

    utsname u{};
    uname(&u);
    std::printf("%s, %ld cores, %s, Linux %s, Qt %s offscreen, load %s; CPU over %lld s, "
                "start-up median of %d\n",
                CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), OsName().c_str(), u.release,
                QT_VERSION_TEXT, load.c_str(), static_cast<long long>(cpuWindow.count()), launches);
    std::printf("| %-32s | %-14s | %-17s | %-26s | %-20s |\n", "Figure", "Quorvel",
                "Minimal Qt window", "Target (decides)", "Absolute (reference)");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(16, '-').c_str(),
                std::string(19, '-').c_str(), std::string(28, '-').c_str(),
                std::string(22, '-').c_str());
    bool allMet = true;
    for (const Row &row : rows) {
        std::string ours = row.value(results[0]);
        std::string target, reference = row.reference;
        if (row.met) {
            const bool met = row.met(results[0], results[1]);
            allMet = allMet && met;
            ours += met ? " ok" : " MISSED";
            target = row.target(results[1]);
        }
        if (row.referenceMet)
            reference += row.referenceMet(results[0]) ? " (ok)" : " (missed)";
        std::printf("| %-32s | %-14s | %-17s | %-26s | %-20s |\n", row.figure.c_str(), ours.c_str(),
                    row.value(results[1]).c_str(), target.c_str(), reference.c_str());
    }
    return allMet ? 0 : 1;
}
} // namespace

int main(int argc, char **argv) {
    long long cpuSeconds = 60;
    int launches = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            cpuSeconds = std::atoll(argv[++i]);
        else if (a == "--launches" && i + 1 < argc)
            launches = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: quorvel-bench [--seconds N] [--launches N]\n"
                         "  --seconds N   CPU is measured over N seconds of talking (default 60)\n"
                         "  --launches N  start-ups timed per window (default 5)\n");
            return 2;
        }
    }
    if (cpuSeconds < 1 || launches < 1) {
        std::fprintf(stderr, "quorvel-bench: --seconds and --launches must be at least 1\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        return Run({VRK_SIM_PATH, BENCH_WINDOW_PATH, BENCH_FLOOR_PATH}, seconds{cpuSeconds},
                   launches);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "quorvel-bench: %s\n", failure.what());
        return 3;
    }
}
