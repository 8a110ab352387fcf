// SPDX-License-Identifier: Apache-2.0
#include "runs.h"

#include "counters.h"
#include "statistics.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {
using std::chrono::milliseconds;

namespace {
constexpr int kFrameBytes = 13;

// A count in which a poll did not receive exactly one frame: the machine was too busy, not the
// code wrong, so it is taken again.
struct VoidCount : Failure {
    using Failure::Failure;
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

// The window keeps the port's path in a settings file beside its executable, and starts with it
// in the port's box. Each launch finds the same path there, as an operator's start-up does; the
// last run's path would be a random folder's, and other glyphs to draw.
void KeepSettings(const Paths &paths) {
    const std::string file = paths.window.substr(0, paths.window.rfind('/') + 1) + "Settings.txt";
    std::ofstream(file) << "/dev/ttyUSB0\n";
}
} // namespace

double Talk::p99() const {
    return Percentile(periodsMs, 99);
}

Talker::Talker(const Subject &subject, const Paths &paths, const std::string &dir,
               const std::string &tag, const std::vector<std::string> &wrapper,
               const std::vector<std::pair<std::string, std::string>> &env)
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

Talk Talker::Stop() {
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

namespace {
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
} // namespace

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

} // namespace bench
