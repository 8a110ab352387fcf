// Measures the real window, a plain window that does the same visible work, and a minimal Qt
// window the same way, and prints one table.
//
// The figures that decide first: instructions under callgrind, of a fixed number of polls and of
// start-up to the first painted frame, against the baseline file kept in the repository. They
// do not depend on the machine's mood, nor on the fonts it has (every window runs under a font
// configuration of the bench's own), so they may be held tight. Then the figures that only
// inform, unless they go far out: the windows at the same time, each talking to its own
// vrk-sim, which logs when every command frame arrived and when every answer went out; CPU time
// and peak memory from /proc; start-up timed from just before a runner is started to its first
// painted frame, launches taken in turns. Last, one round with every core kept busy.

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kFrameBytes = 13;
// A figure of instructions fails when it grows more than this over its baseline.
constexpr double kInstructionsGrowth = 1.10;
// The noisy figures that decide do so only against bounds this wide; why these, the README
// says. The CPU share and the period's p99 decide nothing: on a busy machine they are the
// machine's, not the window's (the minimal window's share fell to 0.06 % of a core at a load of
// 9, and Quorvel's ratio to it rose to 4.75 with the code unchanged).
constexpr double kStartupRatioBound = 3.0;
constexpr double kMemoryAboveFloorMiB = 10.0;

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A count in which a poll did not receive exactly one frame: the machine was too busy, not the
// code wrong, so it is taken again.
struct VoidCount : Failure {
    using Failure::Failure;
};

// A child with its standard input and output on pipes; standard error stays ours, so what
// goes wrong in it is seen. Whatever happens, it does not outlive this object.
class Child {
public:
    explicit Child(const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &env = {},
                   const std::string &workingDir = {}) {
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
            for (const auto &[name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
                _exit(127);
            execvp(argv[0], argv.data());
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

// Nanoseconds on a CPU of every thread of the process, from the scheduler's own account
// (/proc/PID/task/TID/schedstat): exact to the nanosecond, where /proc/PID/stat counts 10 ms
// ticks, a tenth of what Quorvel spends in a 20 s round.
long long CpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        throw Failure("cannot read " + tasks);
    long long total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::istringstream in(ReadFile(tasks + "/" + entry->d_name + "/schedstat"));
        long long ns = 0;
        if (in >> ns)
            total += ns;
    }
    closedir(dir);
    return total;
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

std::string Fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// The lowest and highest of `values`, as "low - high".
std::string Spread(const std::vector<double> &values, int decimals) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Fixed(*low, decimals) + " - " + Fixed(*high, decimals);
}

// Digits in groups of three, so that counts of millions read at a glance.
std::string Grouped(long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

struct Paths {
    std::string sim, window, plain, floor, baseline;
};

// One window under the bench: the real one, the plain one or the minimal one, in that order.
struct Subject {
    std::string name;
    std::string runner;
};
constexpr int kSubjects = 3;
constexpr int kOurs = 0, kPlain = 1, kFloor = 2;
using Subjects = Subject[kSubjects];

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

// What one window did while it talked.
struct Talk {
    std::vector<double> periodsMs; // sorted
    int polls = 0, commands = 0;
    int answeredInTime = 0, lost = 0;
    double peakMiB = 0;
    bool whole() const { return lost == 0 && polls == commands; }
    double p99() const { return Percentile(periodsMs, 99); }
};

// Answer k (to command k) is read by poll k+1, which comes one period after command k went
// out. It was there in time when all 13 bytes had gone onto the line before command k+1 came
// in, that is before poll k+1 had finished; the window lost it when that poll did not receive
// exactly 13 bytes.
void CountLost(const BoardLog &board, const std::vector<int> &polls, Talk &talk) {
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
        ++talk.answeredInTime;
        if (polls[k + 1] != kFrameBytes)
            ++talk.lost;
    }
}

// Removes a folder the bench made, with everything in it; links are removed, not followed.
void RemoveTree(const std::string &path) {
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string inside = path + "/" + name;
            struct stat st {};
            if (lstat(inside.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(inside);
            else
                unlink(inside.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// The links, logs, font cache and callgrind files of the runs; removed with everything in it at
// the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/quorvel-bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw Failure("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The fonts every window under the bench sees. Qt takes in every font the configuration offers
// at start-up, some 130 000 instructions a font, so with the machine's own configuration a
// machine with more fonts installed counts more for the same code (120 fonts more cost 22 % of
// start-up): the count would be the machine's, not the code's. The bench's configuration offers
// only the faces the tool depends on: Liberation (its Sans gives the form's Arial the metrics
// it was drawn with) and DejaVu's core faces (the default font). The rules are those Debian
// enables, from fontconfig's and DejaVu's own packages, in their order, and none of a user's or
// the machine's own, which may add folders or change a match. Its cache is the bench's too,
// filled by one launch before anything counts.
struct FontFolder {
    const char *path, *package;
    std::vector<const char *> faces; // the files it offers; none: all of them
};
const FontFolder kFontFolders[] = {
    {"/usr/share/fonts/truetype/liberation", "fonts-liberation", {}},
    {"/usr/share/fonts/truetype/dejavu",
     "fonts-dejavu-core",
     {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
      "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"}},
};
const char *const kFontRules[] = {
    "10-hinting-slight.conf",
    "10-scale-bitmap-fonts.conf",
    "10-yes-antialias.conf",
    "11-lcdfilter-default.conf",
    "20-unhint-small-dejavu-lgc-sans-mono.conf",
    "20-unhint-small-dejavu-lgc-sans.conf",
    "20-unhint-small-dejavu-lgc-serif.conf",
    "20-unhint-small-dejavu-sans-mono.conf",
    "20-unhint-small-dejavu-sans.conf",
    "20-unhint-small-dejavu-serif.conf",
    "20-unhint-small-vera.conf",
    "30-metric-aliases.conf",
    "40-nonlatin.conf",
    "45-generic.conf",
    "45-latin.conf",
    "48-spacing.conf",
    "49-sansserif.conf",
    "57-dejavu-sans-mono.conf",
    "57-dejavu-sans.conf",
    "57-dejavu-serif.conf",
    "58-dejavu-lgc-sans-mono.conf",
    "58-dejavu-lgc-sans.conf",
    "58-dejavu-lgc-serif.conf",
    "60-generic.conf",
    "60-latin.conf",
    "65-fonts-persian.conf",
    "65-nonlatin.conf",
    "69-unifont.conf",
    "70-no-bitmaps.conf",
    "80-delicious.conf",
    "90-synthetic.conf",
};
// Where the packages keep the rules: fontconfig's own, then those of font packages.
const char *const kFontRuleFolders[] = {"/usr/share/fontconfig/conf.avail",
                                        "/etc/fonts/conf.avail"};

bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Writes the bench's font configuration into `dir` and returns its path; its cache folder is
// `dir`/fontconfig-cache, empty until a window has started under it.
std::string WriteFontConfig(const std::string &dir) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                       "<fontconfig>\n";
    for (const FontFolder &folder : kFontFolders) {
        if (!Exists(folder.path))
            throw Failure(std::string("no fonts in ") + folder.path + ": install " +
                          folder.package + " (scripts/bench does)");
        text += std::string("  <dir>") + folder.path + "</dir>\n";
        if (folder.faces.empty())
            continue;
        text += std::string("  <selectfont>\n    <rejectfont><glob>") + folder.path +
                "/*</glob></rejectfont>\n    <acceptfont>\n";
        for (const char *face : folder.faces)
            text += std::string("      <glob>") + folder.path + "/" + face + "</glob>\n";
        text += "    </acceptfont>\n  </selectfont>\n";
    }
    const std::string cache = dir + "/fontconfig-cache";
    if (mkdir(cache.c_str(), 0700) != 0)
        throw Failure("cannot make " + cache);
    text += "  <cachedir>" + cache + "</cachedir>\n";
    for (const char *rule : kFontRules)
        for (const char *folder : kFontRuleFolders)
            if (Exists(std::string(folder) + "/" + rule)) {
                text += std::string("  <include>") + folder + "/" + rule + "</include>\n";
                break;
            }
    text += "</fontconfig>\n";
    const std::string path = dir + "/fonts.conf";
    std::ofstream(path) << text;
    return path;
}

// Whether a folder holds anything.
bool HoldsFiles(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    bool any = false;
    while (const dirent *entry = readdir(dir))
        any = any || entry->d_name[0] != '.';
    closedir(dir);
    return any;
}

// The window keeps the port's path in a settings file beside its executable, and starts with it
// in the port's box. Each launch finds the same path there, as an operator's start-up does; the
// last run's path would be a random folder's, and other glyphs to draw.
void KeepSettings(const Paths &paths) {
    const std::string file = paths.window.substr(0, paths.window.rfind('/') + 1) + "Settings.txt";
    std::ofstream(file) << "/dev/ttyUSB0\n";
}

// A window talking to its own simulated board, from "Talk" ticked to the end of the talk.
class Talker {
public:
    Talker(const Subject &subject, const Paths &paths, const std::string &dir,
           const std::string &tag, const std::vector<std::string> &wrapper = {},
           const std::vector<std::pair<std::string, std::string>> &env = {})
        : name_(subject.name), link_(dir + "/vrk-" + subject.name + "-" + tag),
          timing_(link_ + ".timing"), sim_({paths.sim, "--link", link_, "--timing", timing_}) {
        sim_.Expect(link_, milliseconds{5000});
        KeepSettings(paths);
        std::vector<std::string> args = wrapper;
        args.push_back(subject.runner);
        // The name alone, from within the folder: the folder's name is random, and a text with
        // other letters in it costs other glyphs to draw, run after run.
        args.push_back("./" + link_.substr(dir.size() + 1));
        runner_.emplace(args, env, dir);
        // Under callgrind start-up takes some fifty times longer.
        const milliseconds within{wrapper.empty() ? 10'000 : 180'000};
        runner_->Expect("shown", within);
        runner_->Send("talk");
        runner_->Expect("talking", within);
    }

    Child &runner() { return *runner_; }

    // Stops the window and the board and works out what the talk was.
    Talk Stop() {
        Talk talk;
        talk.peakMiB = PeakMiB(runner_->pid());
        runner_->Send("stop");
        const std::string pollsLine = runner_->Expect("polls", milliseconds{30'000});
        const std::vector<int> polls = ParseNumbers<int>(pollsLine);
        runner_->Expect("fired", milliseconds{30'000});
        runner_->End(0, milliseconds{30'000});
        runner_.reset();
        sim_.End(SIGTERM, milliseconds{5000}); // writes out the timing log
        const BoardLog board = ReadBoardLog(timing_);
        unlink(timing_.c_str());
        talk.periodsMs = PeriodsMs(board.commands);
        talk.polls = static_cast<int>(polls.size());
        talk.commands = static_cast<int>(board.commands.size());
        CountLost(board, polls, talk);
        if (talk.periodsMs.empty())
            throw Failure(name_ + ": the board received no command frames");
        return talk;
    }

private:
    std::string name_, link_, timing_;
    Child sim_;
    std::optional<Child> runner_;
};

// Instructions counted under callgrind: start-up to the first painted frame, and `polls` polls.
struct Count {
    long long startUp = 0, polls = 0;
};

// The "totals:" line of a callgrind dump.
long long CallgrindTotal(const std::string &path) {
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("totals:", 0) == 0)
            return std::stoll(line.substr(7));
    throw Failure("no totals in " + path + " (see the valgrind log beside it)");
}

Count CountOnce(const Subject &subject, const Paths &paths, const std::string &dir, int polls) {
    const std::string out = dir + "/callgrind-" + subject.name;
    // Qt seeds its hashes at random; a fixed seed makes the tables, and so their cost, the same.
    Talker talker(subject, paths, dir, "count",
                  {"valgrind", "--tool=callgrind", "--dump-instr=no", "--dump-line=no",
                   "--callgrind-out-file=" + out, "--log-file=" + out + ".log"},
                  {{"QUORVEL_BENCH_COUNT", std::to_string(polls)}, {"QT_HASH_SEED", "0"}});
    const std::vector<int> received =
        ParseNumbers<int>(talker.runner().Expect("counted", milliseconds{180'000}));
    talker.Stop();
    // A poll that got no answer, or two, does other work: such a count is not comparable.
    for (int bytes : received)
        if (bytes != kFrameBytes)
            throw VoidCount(subject.name + ": a counted poll received " + std::to_string(bytes) +
                            " bytes instead of one frame");
    return {CallgrindTotal(out + ".1"), CallgrindTotal(out + ".2")};
}

void Progress(const std::string &text) {
    std::fprintf(stderr, "bench: %s\n", text.c_str());
}

// On a machine busy enough that a poll under callgrind outlasts the period, the next poll comes
// before the board's answer. Such a count is taken again; three void in a row break the bench.
Count CountRun(const Subject &subject, const Paths &paths, const std::string &dir, int polls) {
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            return CountOnce(subject, paths, dir, polls);
        } catch (const VoidCount &e) {
            if (attempt == kTries)
                throw Failure(std::string(e.what()) + ", " + std::to_string(kTries) +
                              " times in a row");
            Progress(std::string(e.what()) + ": the count is void, counting again");
        }
    }
}

// The real and the minimal window counted at the same time, then the plain window alone: the
// counts do not care, but a poll of the plain window takes four times the real one's, and
// under callgrind, beside two others on two busy cores, it can take longer than the period, so
// that the next poll comes before the board's answer and the count is void.
std::array<Count, kSubjects> CountAll(const Subjects &subjects, const Paths &paths,
                                      const std::string &dir, int polls) {
    std::array<Count, kSubjects> counts;
    std::exception_ptr failed;
    std::thread floor([&] {
        try {
            counts[kFloor] = CountRun(subjects[kFloor], paths, dir, polls);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    try {
        counts[kOurs] = CountRun(subjects[kOurs], paths, dir, polls);
    } catch (...) {
        floor.join();
        throw;
    }
    floor.join();
    if (failed)
        std::rethrow_exception(failed);
    counts[kPlain] = CountRun(subjects[kPlain], paths, dir, polls);
    return counts;
}

// The baseline file: "NAME QUORVEL PLAIN MINIMAL" lines of instruction counts, # for comments.
using Baseline = std::map<std::string, std::array<long long, kSubjects>>;

Baseline ReadBaseline(const std::string &path) {
    Baseline baseline;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        std::array<long long, kSubjects> figures{};
        if (fields >> name >> figures[kOurs] >> figures[kPlain] >> figures[kFloor])
            baseline[name] = figures;
    }
    return baseline;
}

// Keeps the comments of the file and writes the figures anew.
void WriteBaseline(const std::string &path, const Baseline &figures) {
    std::string text;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line))
        if (line.empty() || line[0] == '#')
            text += line + "\n";
    for (const auto &[name, values] : figures) {
        text += name;
        for (long long v : values)
            text += " " + std::to_string(v);
        text += "\n";
    }
    std::ofstream(path) << text;
}

void StartupRun(const Subject &subject, const Paths &paths, const std::string &dir,
                std::vector<double> &ms) {
    KeepSettings(paths);
    const long long started = MonotonicNs();
    Child runner({subject.runner, dir + "/no-board"});
    const long long shown = std::stoll(runner.Expect("shown", milliseconds{10000}));
    ms.push_back(static_cast<double>(shown - started) / 1e6);
    runner.Send("stop");
    runner.Expect("polls", milliseconds{5000});
    runner.End(0, milliseconds{5000});
}

// Ordinary-priority processes that keep every core busy until they are destroyed.
class Workers {
public:
    explicit Workers(long count) {
        for (long i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid < 0)
                throw Failure("cannot fork a worker");
            if (pid == 0) {
                volatile unsigned spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            pids_.push_back(pid);
        }
    }
    ~Workers() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

private:
    std::vector<pid_t> pids_;
};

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

struct Options {
    int polls = 30;     // counted under callgrind
    int counts = 2;     // of each window
    int launches = 11;  // start-ups of each window
    int rounds = 5;     // CPU rounds, side by side
    seconds round{20};  // each
    seconds loaded{15}; // the round under load
    bool writeBaseline = false;
    bool exactOnly = false;    // the instruction counts alone
    bool machineFonts = false; // the machine's own font configuration, to see what it costs
};

// One row of the table: a figure of each window, Quorvel's to the plain window's and to the
// minimal window's. `verdict` is empty for a row that only informs.
struct Row {
    std::string figure, ours, plain, floor, toPlain, toFloor, bound, spread, verdict;
};

// Quorvel's figure to another window's, round by round.
std::vector<double> Ratios(const std::vector<double> &ours, const std::vector<double> &other) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / other[i]);
    return ratios;
}

// The noisy figures, side by side, and the round under load.
void MeasureNoisy(const Subjects &subjects, const Paths &paths, const std::string &dir,
                  const Options &options, std::vector<Row> &rows,
                  const std::function<std::string(bool, const std::string &)> &decide) {
    Progress("timing " + std::to_string(options.launches) + " start-ups of each window...");
    std::vector<double> startups[kSubjects];
    // Taken in turns, so that a slow moment of the machine does not fall on one side only.
    for (int i = 0; i < options.launches; ++i)
        for (int s = 0; s < kSubjects; ++s)
            StartupRun(subjects[s], paths, dir, startups[s]);

    Progress("all three windows talking for " +
             std::to_string(options.rounds * options.round.count() + 3) + " s...");
    std::vector<double> cpu[kSubjects];
    Talk quiet[kSubjects];
    {
        Talker talkers[kSubjects] = {{subjects[0], paths, dir, "quiet"},
                                     {subjects[1], paths, dir, "quiet"},
                                     {subjects[2], paths, dir, "quiet"}};
        // The first polls and the first paints of the panel are start-up, not talking.
        std::this_thread::sleep_for(seconds{1});
        long long before[kSubjects];
        for (int s = 0; s < kSubjects; ++s)
            before[s] = CpuNs(talkers[s].runner().pid());
        for (int r = 0; r < options.rounds; ++r) {
            const long long wall0 = MonotonicNs();
            std::this_thread::sleep_for(options.round);
            long long after[kSubjects];
            for (int s = 0; s < kSubjects; ++s)
                after[s] = CpuNs(talkers[s].runner().pid());
            const double wall = static_cast<double>(MonotonicNs() - wall0);
            for (int s = 0; s < kSubjects; ++s) {
                cpu[s].push_back(100.0 * static_cast<double>(after[s] - before[s]) / wall);
                before[s] = after[s];
            }
        }
        std::this_thread::sleep_for(seconds{2});
        for (int s = 0; s < kSubjects; ++s)
            quiet[s] = talkers[s].Stop();
    }

    // Quorvel's figure to the plain and the minimal window's, taken round by round (turn by
    // turn) so that both sides of a ratio saw the same moment of the machine.
    // A row without a bound informs.
    const auto ratioRow = [&](const std::string &figure,
                              const std::vector<double>(&values)[kSubjects], int decimals,
                              std::optional<double> bound, const std::string &what) {
        const std::vector<double> toPlain = Ratios(values[kOurs], values[kPlain]);
        const std::vector<double> toFloor = Ratios(values[kOurs], values[kFloor]);
        const double ratio = Median(toFloor);
        rows.push_back({figure, Fixed(Median(values[kOurs]), decimals),
                        Fixed(Median(values[kPlain]), decimals),
                        Fixed(Median(values[kFloor]), decimals), Fixed(Median(toPlain), 2),
                        Fixed(ratio, 2), bound ? "to min. <= " + Fixed(*bound, 1) : "informs",
                        "to min. " + Spread(toFloor, 2) + " in " + std::to_string(toFloor.size()),
                        bound ? decide(ratio <= *bound, what + " " + Fixed(ratio, 2)) : ""});
    };
    ratioRow("CPU while talking (% of a core)", cpu, 3, std::nullopt, "CPU ratio");
    ratioRow("start-up to frame (ms)", startups, 0, kStartupRatioBound, "start-up ratio");
    // On a busy machine the period's tail is the scheduler's: at a load of 10 the p99 of unchanged
    // code went 44 ms over the minimal window's, measured at the same moment. It is shown; the
    // frames lost below say whether the window kept up.
    rows.push_back({"poll period p99 (ms)", Fixed(quiet[kOurs].p99(), 2),
                    Fixed(quiet[kPlain].p99(), 2), Fixed(quiet[kFloor].p99(), 2), "", "", "informs",
                    Spread(quiet[kOurs].periodsMs, 2) + " all", ""});
    const double memoryBound = quiet[kFloor].peakMiB + kMemoryAboveFloorMiB;
    rows.push_back(
        {"peak resident memory (MiB)", Fixed(quiet[kOurs].peakMiB, 1),
         Fixed(quiet[kPlain].peakMiB, 1), Fixed(quiet[kFloor].peakMiB, 1), "", "",
         "<= " + Fixed(memoryBound, 1) + " (min. +" + Fixed(kMemoryAboveFloorMiB, 0) + ")", "",
         decide(quiet[kOurs].peakMiB <= memoryBound, "peak memory")});
    const auto lostText = [](const Talk &t) {
        return std::to_string(t.lost) + " of " + std::to_string(t.answeredInTime);
    };
    // Whether the run timed enough polls and the window decoded every frame that came in time:
    // not speeds, so they hold on any machine.
    const auto enough = [](const Talk &t, int seconds) {
        return static_cast<int>(t.periodsMs.size()) >= seconds * 4; // 5 a second, less a fifth
    };
    const int quietSeconds = options.rounds * static_cast<int>(options.round.count());
    rows.push_back(
        {"frames lost", lostText(quiet[kOurs]), lostText(quiet[kPlain]), lostText(quiet[kFloor]),
         "", "", "0", "",
         decide(quiet[kOurs].whole() && enough(quiet[kOurs], quietSeconds), "frames lost")});

    // 3. Under load.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    Progress("all three windows talking for " + std::to_string(options.loaded.count() + 1) +
             " s beside " + std::to_string(cores) + " busy workers...");
    Talk loaded[kSubjects];
    {
        const Workers workers(cores);
        Talker talkers[kSubjects] = {{subjects[0], paths, dir, "loaded"},
                                     {subjects[1], paths, dir, "loaded"},
                                     {subjects[2], paths, dir, "loaded"}};
        std::this_thread::sleep_for(options.loaded + seconds{1});
        for (int s = 0; s < kSubjects; ++s)
            loaded[s] = talkers[s].Stop();
    }
    const int loadedSeconds = static_cast<int>(options.loaded.count());
    rows.push_back({"under load: frames lost", lostText(loaded[kOurs]), lostText(loaded[kPlain]),
                    lostText(loaded[kFloor]), "", "", "0", "",
                    decide(loaded[kOurs].whole() && enough(loaded[kOurs], loadedSeconds),
                           "frames lost under load")});
    rows.push_back({"under load: poll period p99 (ms)", Fixed(loaded[kOurs].p99(), 2),
                    Fixed(loaded[kPlain].p99(), 2), Fixed(loaded[kFloor].p99(), 2), "", "",
                    "informs", Spread(loaded[kOurs].periodsMs, 2) + " all", ""});
}

int Run(const Paths &paths, const Options &options) {
    // Other work on the cores shows in the noisy figures, so the table says how busy it was.
    std::string load;
    {
        std::istringstream averages(ReadFile("/proc/loadavg"));
        std::string average;
        for (int i = 0; i < 3 && averages >> average; ++i)
            load += (i ? " " : "") + average;
    }
    const TempDir temp;
    const std::string &dir = temp.path();
    // Qt wants a private runtime folder and warns at every start without one; the bench's own
    // folder is private (mkdtemp makes it 0700) and goes when the bench ends.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
    const Subjects subjects = {
        {"quorvel", paths.window}, {"plain", paths.plain}, {"floor", paths.floor}};
    std::vector<Row> rows;
    std::vector<std::string> missed, notes;
    const auto decide = [&missed](bool met, const std::string &figure) {
        if (!met)
            missed.push_back(figure);
        return std::string(met ? "ok" : "MISSED");
    };

    // Every window the bench starts, counted or not, sees only the bench's fonts; the first
    // launch under them scans the fonts into the bench's cache, which the others then read.
    if (!options.machineFonts) {
        setenv("FONTCONFIG_FILE", WriteFontConfig(dir).c_str(), 1);
        unsetenv("FONTCONFIG_SYSROOT"); // it would put its folder before every path of ours
        Progress("filling the bench's font cache with one launch...");
        std::vector<double> uncounted;
        StartupRun(subjects[kOurs], paths, dir, uncounted);
        if (!HoldsFiles(dir + "/fontconfig-cache"))
            throw Failure("the first launch left the bench's font cache empty");
    } else {
        notes.push_back("counted under the machine's own fonts: the counts are the machine's, "
                        "not the code's");
    }

    // 1. The exact figures.
    std::vector<Count> counts[kSubjects];
    for (int c = 0; c < options.counts; ++c) {
        Progress("counting instructions under callgrind (" + std::to_string(c + 1) + " of " +
                 std::to_string(options.counts) + "), " + std::to_string(options.polls) +
                 " polls of each window...");
        const std::array<Count, kSubjects> all = CountAll(subjects, paths, dir, options.polls);
        for (int s = 0; s < kSubjects; ++s)
            counts[s].push_back(all[s]);
    }
    // What timing adds to a count (a wake-up more in a poll, a read split in two) only adds, so
    // the lowest count is the cost of the code; the spread says how much timing added.
    const auto lowest = [](const std::vector<Count> &c, long long Count::*figure) {
        long long low = LLONG_MAX;
        for (const Count &one : c)
            low = std::min(low, one.*figure);
        return low;
    };
    const auto spread = [&](const std::vector<Count> &c, long long Count::*figure) {
        long long high = 0;
        for (const Count &one : c)
            high = std::max(high, one.*figure);
        const long long low = lowest(c, figure);
        return "+" + Fixed(100.0 * static_cast<double>(high - low) / static_cast<double>(low), 2) +
               " % in " + std::to_string(c.size());
    };
    Baseline measured;
    for (int s = 0; s < kSubjects; ++s) {
        measured["poll"][s] = lowest(counts[s], &Count::polls) / options.polls;
        measured["start-up"][s] = lowest(counts[s], &Count::startUp);
    }
    if (options.writeBaseline) {
        WriteBaseline(paths.baseline, measured);
        notes.push_back("wrote the instruction counts into " + paths.baseline);
    }
    const Baseline baseline = ReadBaseline(paths.baseline);
    for (const auto &[name, figure, member] :
         std::vector<std::tuple<std::string, std::string, long long Count::*>>{
             {"poll", "instructions per poll", &Count::polls},
             {"start-up", "instructions, start-up to frame", &Count::startUp}}) {
        const std::array<long long, kSubjects> m = measured.at(name);
        const long long q = m[kOurs];
        const auto ratio = [q](long long other) {
            return Fixed(static_cast<double>(q) / static_cast<double>(other), 2);
        };
        Row row{figure,
                Grouped(q),
                Grouped(m[kPlain]),
                Grouped(m[kFloor]),
                ratio(m[kPlain]),
                ratio(m[kFloor]),
                "",
                spread(counts[kOurs], member),
                ""};
        const auto base = baseline.find(name);
        if (base == baseline.end()) {
            row.bound = "no baseline";
            row.verdict = decide(false, figure + " (no baseline in " + paths.baseline + ")");
        } else {
            const long long qBase = base->second[kOurs];
            const double growth = 100.0 * (static_cast<double>(q) / qBase - 1.0);
            row.bound = "<= " + Grouped(std::llround(kInstructionsGrowth * qBase)) + " (+10 %)";
            row.verdict = decide(static_cast<double>(q) <= kInstructionsGrowth * qBase,
                                 figure + " (" + (growth >= 0 ? "+" : "") + Fixed(growth, 1) +
                                     " % on its baseline of " + Grouped(qBase) + ")");
            // The other two windows are only Qt (and, for the plain one, the protocol's texts):
            // when they move, the toolkit, the compiler or the fonts have.
            for (const auto &[s, who] :
                 {std::pair{kPlain, "plain window"}, std::pair{kFloor, "minimal window"}}) {
                const double moved =
                    static_cast<double>(m[s]) / static_cast<double>(base->second[s]) - 1.0;
                if (std::fabs(moved) > kInstructionsGrowth - 1.0)
                    notes.push_back(std::string("the ") + who + "'s " + figure + " moved " +
                                    (moved >= 0 ? "+" : "") + Fixed(100 * moved, 1) +
                                    " % from its baseline: Qt, the compiler or the fonts changed; "
                                    "take a new baseline with --write-baseline and say so in its "
                                    "commit");
            }
        }
        rows.push_back(row);
    }

    if (!options.exactOnly)
        MeasureNoisy(subjects, paths, dir, options, rows, decide);

    utsname u{};
    uname(&u);
    std::printf("%s, %ld cores, %s, Linux %s, Qt %s offscreen, %s, load %s at the start; "
                "callgrind %d x %d polls",
                CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), OsName().c_str(), u.release,
                QT_VERSION_TEXT, options.machineFonts ? "the machine's fonts" : "the bench's fonts",
                load.c_str(), options.counts, options.polls);
    if (!options.exactOnly)
        std::printf(", CPU %d rounds of %lld s, start-up %d launches each, %lld s under load",
                    options.rounds, static_cast<long long>(options.round.count()), options.launches,
                    static_cast<long long>(options.loaded.count()));
    std::printf("\n");
    const int widths[] = {33, 12, 12, 12, 7, 7, 24, 28, 6};
    const auto line = [&widths](const std::vector<std::string> &cells) {
        std::string text = "|";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::string cell = cells[i];
            cell.resize(std::max(cell.size(), static_cast<std::size_t>(widths[i])), ' ');
            text += " " + cell + " |";
        }
        std::printf("%s\n", text.c_str());
    };
    line({"Figure", "Quorvel", "Plain", "Minimal", "Q/plain", "Q/min.", "Bound (decides)", "Spread",
          "Result"});
    std::string rule = "|";
    for (int w : widths)
        rule += std::string(static_cast<std::size_t>(w) + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (const Row &r : rows)
        line({r.figure, r.ours, r.plain, r.floor, r.toPlain, r.toFloor, r.bound, r.spread,
              r.verdict});
    for (const std::string &note : notes)
        std::printf("note: %s\n", note.c_str());
    if (missed.empty()) {
        std::printf("verdict: met\n");
        return 0;
    }
    std::string text;
    for (const std::string &m : missed)
        text += (text.empty() ? "" : "; ") + m;
    std::printf("verdict: MISSED %s\n", text.c_str());
    return 1;
}
} // namespace

constexpr const char *kUsage =
    "usage: quorvel-bench [OPTION]...\n"
    "  --counts N          callgrind runs of each window (default 2)\n"
    "  --polls N           polls counted in each (default 30)\n"
    "  --launches N        start-ups timed of each window (default 11)\n"
    "  --rounds N          CPU rounds, both windows side by side (default 5)\n"
    "  --seconds N         length of a CPU round (default 20)\n"
    "  --loaded-seconds N  length of the round under load (default 15)\n"
    "  --exact-only        count instructions only (about a minute)\n"
    "  --write-baseline    write the instruction counts into the baseline file\n"
    "  --machine-fonts     run the windows under the machine's own fonts, not the bench's,\n"
    "                      to see what they cost (no baseline is written from it)\n";

int main(int argc, char **argv) {
    Options options;
    const auto number = [&](int &i, long long low) {
        const std::string option = argv[i];
        const long long n = i + 1 < argc ? std::atoll(argv[++i]) : 0;
        if (n < low)
            throw std::invalid_argument(option + " wants a number of at least " +
                                        std::to_string(low));
        return n;
    };
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--counts")
                options.counts = static_cast<int>(number(i, 1));
            else if (a == "--polls")
                options.polls = static_cast<int>(number(i, 1));
            else if (a == "--launches")
                options.launches = static_cast<int>(number(i, 1));
            else if (a == "--rounds")
                options.rounds = static_cast<int>(number(i, 1));
            else if (a == "--seconds")
                options.round = seconds{number(i, 1)};
            else if (a == "--loaded-seconds")
                options.loaded = seconds{number(i, 1)};
            else if (a == "--exact-only")
                options.exactOnly = true;
            else if (a == "--write-baseline")
                options.writeBaseline = true;
            else if (a == "--machine-fonts")
                options.machineFonts = true;
            else if (a == "--help") {
                std::printf("%s", kUsage);
                return 0;
            } else
                throw std::invalid_argument("unknown argument " + a);
        }
        if (options.machineFonts && options.writeBaseline)
            throw std::invalid_argument("counts under the machine's fonts are no baseline");
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "quorvel-bench: %s\n%s", e.what(), kUsage);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        return Run({VRK_SIM_PATH, BENCH_WINDOW_PATH, BENCH_PLAIN_PATH, BENCH_FLOOR_PATH,
                    BENCH_BASELINE_PATH},
                   options);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "quorvel-bench: %s\n", failure.what());
        return 3;
    }
}
