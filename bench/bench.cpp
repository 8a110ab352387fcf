// SPDX-License-Identifier: Apache-2.0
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

#include "counters.h"
#include "fonts.h"
#include "process.h"
#include "runs.h"
#include "statistics.h"
#include "subjects.h"
#include "table.h"

#include <sys/utsname.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {
using std::chrono::seconds;

// The noisy figures that decide do so only against bounds this wide; why these,
// docs/benchmarks.md says. The CPU share and the period's p99 decide nothing: on a busy machine
// they are the machine's, not the window's (the minimal window's share fell to 0.06 % of a core at
// a load of 9, and Quorvel's ratio to it rose to 4.75 with the code unchanged).
constexpr double kStartupRatioBound = 3.0;
constexpr double kMemoryAboveFloorMiB = 10.0;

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

// The noisy figures, side by side, and the round under load.
void MeasureNoisy(const Subjects &subjects, const Paths &paths, const std::string &dir,
                  const Options &options, Table &table) {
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
        table.Add({figure, Fixed(Median(values[kOurs]), decimals),
                   Fixed(Median(values[kPlain]), decimals), Fixed(Median(values[kFloor]), decimals),
                   Fixed(Median(toPlain), 2), Fixed(ratio, 2),
                   bound ? "to min. <= " + Fixed(*bound, 1) : "informs",
                   "to min. " + Spread(toFloor, 2) + " in " + std::to_string(toFloor.size()),
                   bound ? table.Decide(ratio <= *bound, what + " " + Fixed(ratio, 2)) : ""});
    };
    ratioRow("CPU while talking (% of a core)", cpu, 3, std::nullopt, "CPU ratio");
    ratioRow("start-up to frame (ms)", startups, 0, kStartupRatioBound, "start-up ratio");
    // On a busy machine the period's tail is the scheduler's: at a load of 10 the p99 of unchanged
    // code went 44 ms over the minimal window's, measured at the same moment. It is shown; the
    // frames lost below say whether the window kept up.
    table.Add({"poll period p99 (ms)", Fixed(quiet[kOurs].p99(), 2), Fixed(quiet[kPlain].p99(), 2),
               Fixed(quiet[kFloor].p99(), 2), "", "", "informs",
               Spread(quiet[kOurs].periodsMs, 2) + " all", ""});
    const double memoryBound = quiet[kFloor].peakMiB + kMemoryAboveFloorMiB;
    table.Add({"peak resident memory (MiB)", Fixed(quiet[kOurs].peakMiB, 1),
               Fixed(quiet[kPlain].peakMiB, 1), Fixed(quiet[kFloor].peakMiB, 1), "", "",
               "<= " + Fixed(memoryBound, 1) + " (min. +" + Fixed(kMemoryAboveFloorMiB, 0) + ")",
               "", table.Decide(quiet[kOurs].peakMiB <= memoryBound, "peak memory")});
    const auto lostText = [](const Talk &t) {
        return std::to_string(t.lost) + " of " + std::to_string(t.answeredInTime);
    };
    // Whether the run timed enough polls and the window decoded every frame that came in time:
    // not speeds, so they hold on any machine.
    const auto enough = [](const Talk &t, int seconds) {
        return static_cast<int>(t.periodsMs.size()) >= seconds * 4; // 5 a second, less a fifth
    };
    const int quietSeconds = options.rounds * static_cast<int>(options.round.count());
    table.Add(
        {"frames lost", lostText(quiet[kOurs]), lostText(quiet[kPlain]), lostText(quiet[kFloor]),
         "", "", "0", "",
         table.Decide(quiet[kOurs].whole() && enough(quiet[kOurs], quietSeconds), "frames lost")});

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
    table.Add({"under load: frames lost", lostText(loaded[kOurs]), lostText(loaded[kPlain]),
               lostText(loaded[kFloor]), "", "", "0", "",
               table.Decide(loaded[kOurs].whole() && enough(loaded[kOurs], loadedSeconds),
                            "frames lost under load")});
    table.Add({"under load: poll period p99 (ms)", Fixed(loaded[kOurs].p99(), 2),
               Fixed(loaded[kPlain].p99(), 2), Fixed(loaded[kFloor].p99(), 2), "", "", "informs",
               Spread(loaded[kOurs].periodsMs, 2) + " all", ""});
}

int Run(const Paths &paths, const Options &options) {
    // Other work on the cores shows in the noisy figures, so the table says how busy it was.
    const std::string load = LoadAverages();
    const TempDir temp;
    const std::string &dir = temp.path();
    // Qt wants a private runtime folder and warns at every start without one; the bench's own
    // folder is private (mkdtemp makes it 0700) and goes when the bench ends.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
    const Subjects subjects = {
        {"quorvel", paths.window}, {"plain", paths.plain}, {"floor", paths.floor}};
    Table table;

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
        table.Note("counted under the machine's own fonts: the counts are the machine's, "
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
    const Baseline measured = Lowest(counts, options.polls);
    if (options.writeBaseline) {
        WriteBaseline(paths.baseline, measured);
        table.Note("wrote the instruction counts into " + paths.baseline);
    }
    AddCountRows(table, measured, counts[kOurs], ReadBaseline(paths.baseline), paths.baseline);

    if (!options.exactOnly)
        MeasureNoisy(subjects, paths, dir, options, table);

    utsname u{};
    uname(&u);
    std::string heading =
        CpuModel() + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + OsName() +
        ", Linux " + u.release + ", Qt " + QT_VERSION_TEXT + " offscreen, " +
        (options.machineFonts ? "the machine's fonts" : "the bench's fonts") + ", load " + load +
        " at the start; callgrind " + std::to_string(options.counts) + " x " +
        std::to_string(options.polls) + " polls";
    if (!options.exactOnly)
        heading += ", CPU " + std::to_string(options.rounds) + " rounds of " +
                   std::to_string(options.round.count()) + " s, start-up " +
                   std::to_string(options.launches) + " launches each, " +
                   std::to_string(options.loaded.count()) + " s under load";
    return table.Print(heading);
}
} // namespace
} // namespace bench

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
    bench::Options options;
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
                options.round = std::chrono::seconds{number(i, 1)};
            else if (a == "--loaded-seconds")
                options.loaded = std::chrono::seconds{number(i, 1)};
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
        return bench::Run({VRK_SIM_PATH, BENCH_WINDOW_PATH, BENCH_PLAIN_PATH, BENCH_FLOOR_PATH,
                           BENCH_BASELINE_PATH},
                          options);
    } catch (const bench::Failure &failure) {
        std::fprintf(stderr, "quorvel-bench: %s\n", failure.what());
        return 3;
    }
}
