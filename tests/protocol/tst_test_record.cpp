#include "link_statistics.h"
#include "panel_tips.h"
#include "rail_trend.h"
#include "test_summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
using std::chrono::milliseconds;
using std::chrono::minutes;

const Moment t0{};
Moment At(long long ms) {
    return t0 + milliseconds{ms};
}

StatusFrame Frame(int flags, int v50, int clips = 0, int adcRef = 512) {
    return StatusFrame{static_cast<std::uint8_t>(flags), adcRef, v50, 12000, 5000, -5000,
                       static_cast<std::uint8_t>(clips)};
}

// One poll every 200 ms from the start; each brings a frame unless `silent` is set.
struct Step {
    StatusFrame frame = Frame(0, 48000);
    bool silent = false;
    bool newTest = false; // the operator asks for a new test just before this poll
};

// 50 polls of a healthy board, then the changes a case makes to some of them.
std::vector<Step> Healthy() {
    return std::vector<Step>(50);
}

LinkStatistics Played(const std::vector<Step> &steps) {
    LinkStatistics s;
    s.Start(At(0));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Moment now = At(200 * static_cast<long long>(i + 1));
        if (steps[i].newTest)
            s.Start(now - milliseconds{100});
        s.Poll(steps[i].silent ? 0 : 13, steps[i].silent ? nullptr : &steps[i].frame, now);
    }
    return s;
}

// The value on the summary's line `name`, or "(no line)".
std::string Line(const std::string &summary, const std::string &name) {
    const std::string key = name + "\t";
    for (std::size_t at = 0; at < summary.size();) {
        const std::size_t end = summary.find('\n', at);
        if (summary.compare(at, key.size(), key) == 0)
            return summary.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return "(no line)";
}

std::string Summary(const LinkStatistics &s) {
    TestContext c;
    c.startedAt = "2026-12-17 07:15:03";
    c.port = "/dev/ttyUSB0";
    c.adapter = "FTDI FT232R USB UART, serial A50285BI";
    c.mainsPower = true;
    c.now = At(10200);
    return TestSummary(s, c);
}
} // namespace

// A table of short tests: what each leaves marked, in its trend and in its summary.
TEST(TestRecord, MarksTrendAndSummaryFollowTheFrames) {
    std::vector<Step> dip = Healthy();
    dip[24].frame = Frame(0, 39000); // one frame of 50, at 5.0 s
    std::vector<Step> flagOnce = Healthy();
    flagOnce[9].frame = Frame(0x04, 48000);
    std::vector<Step> restarted = Healthy();
    restarted[9].frame = Frame(0x01, 39000);
    restarted[25].newTest = true;
    std::vector<Step> silence = Healthy();
    for (std::size_t i = 30; i < 40; ++i)
        silence[i].silent = true;

    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::set<std::size_t> railMarks, flagMarks; // indexes into kRails, kFlags
        std::string verdict, frames, lowest50, gap;
        int dipBuckets;    // trend buckets of +50V whose lowest is under its limit
        bool emptyBuckets; // buckets no frame came in
    };
    const Case cases[] = {
        {"healthy",
         Healthy(),
         {},
         {},
         "every rail within its limits in all 50 frames",
         "50",
         "48000",
         "0.2 s",
         0,
         false},
        {"one-frame dip",
         dip,
         {0},
         {},
         "OUT OF LIMITS: +50V in 1 of 50 frames",
         "50",
         "39000",
         "0.2 s",
         1,
         false},
        {"a flag set once",
         flagOnce,
         {},
         {2},
         "every rail within its limits in all 50 frames",
         "50",
         "48000",
         "0.2 s",
         0,
         false},
        {"a new test after a dip",
         restarted,
         {},
         {},
         "every rail within its limits in all 25 frames",
         "25",
         "48000",
         "0.2 s",
         0,
         false},
        {"ten polls silent",
         silence,
         {},
         {},
         "every rail within its limits in all 40 frames",
         "40",
         "48000",
         "2.2 s",
         0,
         true},
    };
    for (const Case &c : cases) {
        const LinkStatistics s = Played(c.steps);
        for (std::size_t i = 0; i < kRails.size(); ++i)
            EXPECT_EQ(s.rails[i].outOfLimits > 0, c.railMarks.count(i) > 0)
                << c.name << " " << kRails[i].name;
        for (std::size_t i = 0; i < kFlags.size(); ++i)
            EXPECT_EQ(s.flags[i].set > 0, c.flagMarks.count(i) > 0)
                << c.name << " " << kFlags[i].name;
        const std::string summary = Summary(s);
        EXPECT_EQ(summary.substr(0, summary.find('\n')), "Rails\t" + c.verdict) << c.name;
        EXPECT_EQ(Line(summary, "Frames received"), c.frames) << c.name;
        EXPECT_EQ(Line(summary, "+50V lowest mV"), c.lowest50) << c.name;
        EXPECT_EQ(Line(summary, "Longest gap between frames"), c.gap) << c.name;

        const RailTrend &trend = s.trends[0];
        int dips = 0;
        std::uint64_t inTrend = 0;
        for (std::size_t b = 0; b < trend.Size(); ++b) {
            dips += trend.At(b).frames > 0 && trend.At(b).min < kLimits50.low;
            inTrend += trend.At(b).frames;
        }
        EXPECT_EQ(dips, c.dipBuckets) << c.name;
        EXPECT_EQ(inTrend, s.frames) << c.name; // a young test's trend holds every frame
        bool empty = false;
        for (std::size_t b = 0; b < trend.Size(); ++b)
            empty = empty || trend.At(b).frames == 0;
        EXPECT_EQ(empty, c.emptyBuckets) << c.name;
    }
}

// What a lamp back in limits says of its past, in its tooltip and, without what changes while
// it stays as it is, in its description.
TEST(TestRecord, ALampBackInLimitsSaysItWasOut) {
    std::vector<Step> steps = Healthy();
    steps[9].frame = Frame(0x04, 39000);
    steps[10].frame = Frame(0x04, 56000);
    const LinkStatistics s = Played(steps);
    const StatusFrame live = steps.back().frame;
    const StatusFrame out = steps[10].frame;
    const Moment now = At(10200);
    struct Case {
        const char *name;
        std::string got, want;
    };
    const Case cases[] = {
        {"rail tip", RailState(0, s, &live, &now),
         "in limits; was OUT OF LIMITS in 2 of 50 frames, last 8.0 s ago, lowest 39000 mV, "
         "highest 56000 mV"},
        {"rail description", RailState(0, s, &live, nullptr),
         "in limits; was OUT OF LIMITS in 2 frames, lowest 39000 mV, highest 56000 mV"},
        {"rail out now", RailState(0, s, &out, &now), "OUT OF LIMITS"},
        {"rail never out", RailState(1, s, &live, &now), "in limits"},
        {"flag tip", FlagState(2, s, &live, &now),
         "clear; was set in 2 of 50 frames, last 8.0 s ago"},
        {"flag description", FlagState(2, s, &live, nullptr), "clear; was set in 2 frames"},
        {"flag never set", FlagState(0, s, &live, &now), "clear"},
        {"no frame shown", RailState(0, s, nullptr, &now), "no frame yet"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

// The whole summary of one test, line by line, for a report pasted into a spreadsheet.
TEST(TestRecord, SummaryTellsTheWholeTest) {
    std::vector<Step> steps = Healthy();
    steps[9].frame = Frame(0x80, 39000, 3, 500);
    steps[20].frame = Frame(0x80, 48000, 7, 520);
    steps[49].frame = Frame(0, 48100, 2, 512);
    steps[30].silent = steps[31].silent = true;
    LinkStatistics s = Played(steps);
    s.HungUp(At(10100));
    EXPECT_EQ(Summary(s), "Rails\tOUT OF LIMITS: +50V in 1 of 48 frames\n"
                          "Test started\t2026-12-17 07:15:03\n"
                          "Test length\t10.2 s\n"
                          "Port\t/dev/ttyUSB0\n"
                          "Adapter\tFTDI FT232R USB UART, serial A50285BI\n"
                          "Frames received\t48\n"
                          "Polls without a frame\t2\n"
                          "Longest gap between frames\t0.6 s\n"
                          "Hang-ups\t1\n"
                          "+50V last mV\t48100\n"
                          "+50V lowest mV\t39000\n"
                          "+50V highest mV\t48100\n"
                          "+50V limits mV\t42000 to 55000\n"
                          "+50V frames out of limits\t1\n"
                          "+12V last mV\t12000\n"
                          "+12V lowest mV\t12000\n"
                          "+12V highest mV\t12000\n"
                          "+12V limits mV\t10000 to 13000\n"
                          "+12V frames out of limits\t0\n"
                          "+5VA last mV\t5000\n"
                          "+5VA lowest mV\t5000\n"
                          "+5VA highest mV\t5000\n"
                          "+5VA limits mV\t4500 to 5500\n"
                          "+5VA frames out of limits\t0\n"
                          "-5VA last mV\t-5000\n"
                          "-5VA lowest mV\t-5000\n"
                          "-5VA highest mV\t-5000\n"
                          "-5VA limits mV\t-5500 to -4500\n"
                          "-5VA frames out of limits\t0\n"
                          "+5VD last mV\t5000\n"
                          "+5VD lowest mV\t4923\n"
                          "+5VD highest mV\t5120\n"
                          "ADCRef last\t512\n"
                          "ADCRef lowest\t500\n"
                          "ADCRef highest\t520\n"
                          "Mains Fail frames set\t0\n"
                          "Supply Fail frames set\t0\n"
                          "Fault frames set\t0\n"
                          "OTW frames set\t0\n"
                          "In Reset frames set\t2\n"
                          "Clips last\t2\n"
                          "Clips highest\t7\n"
                          "Mains PWR\ton\n"
                          "Reset VRK\toff\n");

    // No frame yet: the figures' cells stay empty rather than read as zeros.
    LinkStatistics none;
    none.Start(At(0));
    const std::string empty = Summary(none);
    EXPECT_EQ(Line(empty, "Rails"), "no status frame in this test: nothing to judge");
    EXPECT_EQ(Line(empty, "+50V last mV"), "");
    EXPECT_EQ(Line(empty, "+50V frames out of limits"), "0");
    EXPECT_EQ(Line(empty, "Longest gap between frames"), "10.2 s");
    EXPECT_EQ(Line(Summary(LinkStatistics{}), "Rails"), "no test yet: tick Talk to start one");
}

// Ten hours of frames at one a poll: the trend holds the last ten minutes in its fixed buckets,
// and one frame out of limits among them is still a spike in exactly one bucket.
TEST(RailTrend, KeepsTheLastTenMinutesInAFixedSize) {
    static_assert(sizeof(RailTrend) < 2048, "a few KiB for all four rails");
    RailTrend trend;
    trend.Start(At(0));
    const long long end = 10LL * 3600 * 1000;
    const long long dipAt = end - 3 * 60 * 1000;
    const long long oldDipAt = end - 11 * 60 * 1000; // fallen out of the ten minutes
    std::size_t youngSize = 0;
    for (long long ms = 200; ms <= end; ms += 200) {
        trend.Add(ms == dipAt ? 39000 : ms == oldDipAt ? 60000 : 48000, At(ms));
        if (ms == 60 * 1000) {
            // A young test: narrow buckets that reach back to its start.
            youngSize = trend.Size();
            EXPECT_EQ(trend.BucketStart(0), At(0));
            EXPECT_EQ(trend.Width(), RailTrend::kNarrowest);
        }
    }
    EXPECT_EQ(youngSize, 97u); // 60.2 s in buckets of 0.625 s
    EXPECT_EQ(trend.Size(), RailTrend::kBuckets);
    EXPECT_EQ(trend.Width(), RailTrend::kWidest);
    EXPECT_EQ(trend.BucketStart(RailTrend::kBuckets - 1) + trend.Width() - trend.BucketStart(0),
              minutes(10));
    EXPECT_LE(trend.BucketStart(RailTrend::kBuckets - 1), At(end));
    int dips = 0, highs = 0;
    for (std::size_t b = 0; b < trend.Size(); ++b) {
        dips += trend.At(b).min == 39000;
        highs += trend.At(b).max > 48000;
        EXPECT_EQ(trend.At(b).frames, b + 1 < trend.Size() ? 25u : trend.At(b).frames);
    }
    EXPECT_EQ(dips, 1);
    EXPECT_EQ(highs, 0);

    // A widening keeps a spike from the first seconds.
    trend.Start(At(0));
    for (long long ms = 200; ms <= 200 * 1000; ms += 200)
        trend.Add(ms == 1000 ? 39000 : 48000, At(ms));
    EXPECT_EQ(trend.BucketStart(0), At(0));
    EXPECT_EQ(trend.At(0).min, 39000);
    EXPECT_EQ(trend.Width(), milliseconds(2500));

    // A silent stretch longer than the whole trend leaves only the new frame's bucket filled.
    trend.Add(47000, At(200 * 1000 + 3600 * 1000));
    std::uint64_t frames = 0;
    for (std::size_t b = 0; b < trend.Size(); ++b)
        frames += trend.At(b).frames;
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(trend.At(trend.Size() - 1).min, 47000);
}
