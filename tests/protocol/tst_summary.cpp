// SPDX-License-Identifier: Apache-2.0
#include "flag_named.h"
#include "panel_tips.h"
#include "rail_trend.h"
#include "record.h"
#include "summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
    bool newTest = false;             // the operator asks for a new test just before this poll
    std::optional<std::uint8_t> sent; // the command bits sent at the end of this poll
};

// 50 polls of a healthy board, then the changes a case makes to some of them.
std::vector<Step> Healthy() {
    return std::vector<Step>(50);
}

TestRecord Played(const std::vector<Step> &steps) {
    TestRecord s;
    s.Start(At(0));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Moment now = At(200 * static_cast<long long>(i + 1));
        if (steps[i].newTest)
            s.Start(now - milliseconds{100});
        s.Poll(steps[i].silent ? 0 : 13, steps[i].silent ? nullptr : &steps[i].frame, now);
        if (steps[i].sent)
            s.Sent(*steps[i].sent);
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

std::string Summary(const TestRecord &s, Moment now = At(10200)) {
    // The end as the window tells it, from the record.
    const std::string ended = s.EndedAt() ? IsoTime(*s.EndedAt()) : std::string();
    TestContext c;
    c.board = "SN-0042";
    c.startedAt = "2026-12-17T07:15:03.000+00:00";
    c.endedAt = ended;
    c.port = "/dev/ttyUSB0";
    c.adapter = "FTDI FT232R USB UART, serial A50285BI";
    c.mainsPower = true;
    c.programVersion = "0.1 (d0408ed)";
    c.computer = "bench-3";
    c.account = "tech";
    c.now = now;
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
        std::set<std::size_t> railMarks; // indexes into kRails
        std::set<std::string> flagMarks; // names in kFlags
        std::string verdict, frames, lowest50, gap;
        int dipBuckets;    // trend buckets of +50V whose lowest is under its limit
        bool emptyBuckets; // buckets no frame came in
    };
    const Case cases[] = {
        {"healthy",
         Healthy(),
         {},
         {},
         "nothing out of the ordinary in 50 frames over 10.2 s",
         "50",
         "48000",
         "0.2",
         0,
         false},
        {"one-frame dip",
         dip,
         {0},
         {},
         "Rail +50V OUT OF LIMITS in 1 of 50 frames",
         "50",
         "39000",
         "0.2",
         1,
         false},
        {"a flag set once",
         flagOnce,
         {},
         {"Fault"},
         "Fault set in 1 of 50 frames",
         "50",
         "48000",
         "0.2",
         0,
         false},
        {"a new test after a dip",
         restarted,
         {},
         {},
         "nothing out of the ordinary in 25 frames over 5.1 s",
         "25",
         "48000",
         "0.2",
         0,
         false},
        {"ten polls silent",
         silence,
         {},
         {},
         "longest gap between frames 2.2 s",
         "40",
         "48000",
         "2.2",
         0,
         true},
    };
    for (const Case &c : cases) {
        const TestRecord s = Played(c.steps);
        for (std::size_t i = 0; i < kRails.size(); ++i)
            EXPECT_EQ(s.rails[i].outOfLimits > 0, c.railMarks.count(i) > 0)
                << c.name << " " << kRails[i].name;
        for (std::size_t i = 0; i < kFlags.size(); ++i)
            EXPECT_EQ(s.flags[i].set > 0, c.flagMarks.count(kFlags[i].name) > 0)
                << c.name << " " << kFlags[i].name;
        const std::string summary = Summary(s);
        EXPECT_EQ(summary.substr(0, summary.find('\n')), "Test\t" + c.verdict) << c.name;
        EXPECT_EQ(Line(summary, "Frames received"), c.frames) << c.name;
        EXPECT_EQ(Line(summary, "Rail +50V lowest mV"), c.lowest50) << c.name;
        EXPECT_EQ(Line(summary, "Longest gap between frames s"), c.gap) << c.name;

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
    const TestRecord s = Played(steps);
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
        {"flag tip", FlagState(FlagNamed("Fault"), s, &live, &now),
         "clear; was set in 2 of 50 frames, last 8.0 s ago"},
        {"flag description", FlagState(FlagNamed("Fault"), s, &live, nullptr),
         "clear; was set in 2 frames"},
        {"flag never set", FlagState(FlagNamed("Mains Fail"), s, &live, &now), "clear"},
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
    TestRecord s = Played(steps);
    s.HungUp(At(10100));
    // A line for each flag, by its name: of the frames, only two set a flag's bit, 0x80.
    std::string flagLines;
    for (const FlagInfo &flag : kFlags)
        flagLines +=
            std::string(flag.name) + " frames set\t" + (flag.mask & 0x80 ? "2" : "0") + "\n";
    EXPECT_EQ(Summary(s), "Test\tRail +50V OUT OF LIMITS in 1 of 48 frames; 1 hang-up\n"
                          "Result\tfail\n"
                          "Board\tSN-0042\n"
                          "Test started\t2026-12-17T07:15:03.000+00:00\n"
                          "Test ended\t\n"
                          "Test ended by\t\n"
                          "Test length s\t10.2\n"
                          "Set length s\t\n"
                          "Port\t/dev/ttyUSB0\n"
                          "Adapter\tFTDI FT232R USB UART, serial A50285BI\n"
                          "Frames received\t48\n"
                          "Polls without a frame\t2\n"
                          "Longest gap between frames s\t0.6\n"
                          "Hang-ups\t1\n"
                          "Rail +50V last mV\t48100\n"
                          "Rail +50V lowest mV\t39000\n"
                          "Rail +50V highest mV\t48100\n"
                          "Rail +50V low limit mV\t42000\n"
                          "Rail +50V high limit mV\t55000\n"
                          "Rail +50V frames out of limits\t1\n"
                          "Rail +12V last mV\t12000\n"
                          "Rail +12V lowest mV\t12000\n"
                          "Rail +12V highest mV\t12000\n"
                          "Rail +12V low limit mV\t10000\n"
                          "Rail +12V high limit mV\t13000\n"
                          "Rail +12V frames out of limits\t0\n"
                          "Rail +5VA last mV\t5000\n"
                          "Rail +5VA lowest mV\t5000\n"
                          "Rail +5VA highest mV\t5000\n"
                          "Rail +5VA low limit mV\t4500\n"
                          "Rail +5VA high limit mV\t5500\n"
                          "Rail +5VA frames out of limits\t0\n"
                          "Rail -5VA last mV\t-5000\n"
                          "Rail -5VA lowest mV\t-5000\n"
                          "Rail -5VA highest mV\t-5000\n"
                          "Rail -5VA low limit mV\t-5500\n"
                          "Rail -5VA high limit mV\t-4500\n"
                          "Rail -5VA frames out of limits\t0\n"
                          "Rail +5VD last mV\t5000\n"
                          "Rail +5VD lowest mV\t4923\n"
                          "Rail +5VD highest mV\t5120\n"
                          "ADCRef last\t512\n"
                          "ADCRef lowest\t500\n"
                          "ADCRef highest\t520\n" +
                              flagLines +
                              "In Reset frames while Reset VRK was off\t0\n"
                              "Not In Reset frames while Reset VRK was on\t0\n"
                              "Clips last\t2\n"
                              "Clips highest\t7\n"
                              "Mains PWR\ton\n"
                              "Reset VRK\toff\n"
                              "Program version\t0.1 (d0408ed)\n"
                              "Computer\tbench-3\n"
                              "Account\ttech\n");

    // No frame yet: the figures' cells stay empty rather than read as zeros.
    TestRecord none;
    none.Start(At(0));
    const std::string empty = Summary(none);
    EXPECT_EQ(Line(empty, "Test"), "no frame");
    EXPECT_EQ(Line(empty, "Rail +50V last mV"), "");
    EXPECT_EQ(Line(empty, "Rail +50V frames out of limits"), "0");
    EXPECT_EQ(Line(empty, "Longest gap between frames s"), "10.2");
    EXPECT_EQ(Line(Summary(TestRecord{}), "Test"), "no test yet: tick Talk to start one");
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

// The first line is the verdict: each thing out of the ordinary, alone and all together in
// their order, and the words of a healthy test.
TEST(TestRecord, TheFirstLineNamesEveryFault) {
    const auto with = [](std::size_t at, StatusFrame frame) {
        std::vector<Step> steps = Healthy();
        steps[at].frame = frame;
        return steps;
    };
    const auto railOut = [](int StatusFrame::*field, int mv) {
        StatusFrame f = Frame(0, 48000);
        f.*field = mv;
        return f;
    };
    // Reset VRK off from the start, and the board in reset in 4 frames of the 48 judged.
    const auto heldInReset = [](std::vector<Step> steps) {
        for (Step &step : steps)
            step.sent = 0x00;
        for (std::size_t i = 20; i < 24; ++i)
            steps[i].frame.flags |= 0x80;
        return steps;
    };
    std::vector<Step> silence = Healthy();
    for (std::size_t i = 30; i < 40; ++i)
        silence[i].silent = true;
    std::vector<Step> nothing = Healthy();
    for (Step &step : nothing)
        step.silent = true;
    std::vector<Step> released = Healthy(); // Reset VRK on, then released; the board follows
    for (std::size_t i = 0; i < released.size(); ++i) {
        released[i].sent = i < 25 ? 0x80 : 0x00;
        released[i].frame.flags = i <= 26 ? 0x80 : 0x00; // poll 27 answers the change
    }
    std::vector<Step> notInReset = Healthy(); // Reset VRK on, the board never in reset
    for (Step &step : notInReset)
        step.sent = 0x80;
    std::vector<Step> everything = heldInReset(silence);
    everything[5].frame = railOut(&StatusFrame::vMin5A, -4000);
    everything[6].frame.v50 = 56000;
    everything[7].frame.flags = 0x10 | 0x01;

    struct Case {
        const char *name;
        std::vector<Step> steps;
        int hangUps;
        std::string want;
        const char *result = "fail"; // the "Result" line
    };
    const Case cases[] = {
        {"healthy", Healthy(), 0, "nothing out of the ordinary in 50 frames over 10.2 s", "pass"},
        {"+50V", with(3, railOut(&StatusFrame::v50, 41999)), 0,
         "Rail +50V OUT OF LIMITS in 1 of 50 frames"},
        {"+12V", with(3, railOut(&StatusFrame::v12, 13001)), 0,
         "Rail +12V OUT OF LIMITS in 1 of 50 frames"},
        {"+5VA", with(3, railOut(&StatusFrame::v5a, 4499)), 0,
         "Rail +5VA OUT OF LIMITS in 1 of 50 frames"},
        {"-5VA", with(3, railOut(&StatusFrame::vMin5A, -5501)), 0,
         "Rail -5VA OUT OF LIMITS in 1 of 50 frames"},
        {"Mains Fail", with(3, Frame(0x01, 48000)), 0, "Mains Fail set in 1 of 50 frames"},
        {"Supply Fail", with(3, Frame(0x02, 48000)), 0, "Supply Fail set in 1 of 50 frames"},
        {"Fault", with(3, Frame(0x04, 48000)), 0, "Fault set in 1 of 50 frames"},
        {"OTW", with(3, Frame(0x10, 48000)), 0, "OTW set in 1 of 50 frames"},
        {"In Reset with the switch off", heldInReset(Healthy()), 0,
         "In Reset while Reset VRK was off in 4 frames"},
        {"not In Reset with the switch on", notInReset, 0,
         "not In Reset while Reset VRK was on in 48 frames"},
        {"In Reset following the switch", released, 0,
         "nothing out of the ordinary in 50 frames over 10.2 s", "pass"},
        {"a hang-up", Healthy(), 1, "1 hang-up"},
        {"hang-ups", Healthy(), 2, "2 hang-ups"},
        {"a gap", silence, 0, "longest gap between frames 2.2 s"},
        {"no frame", nothing, 0, "no frame"},
        {"all together", everything, 2,
         "Rail +50V OUT OF LIMITS in 1 of 40 frames; Rail -5VA OUT OF LIMITS in 1 of 40 frames; "
         "Mains Fail set in 1 of 40 frames; OTW set in 1 of 40 frames; In Reset while Reset VRK "
         "was off in 4 frames; 2 hang-ups; longest gap between frames 2.2 s"},
    };
    for (const Case &c : cases) {
        TestRecord s = Played(c.steps);
        for (int i = 0; i < c.hangUps; ++i) {
            s.HungUp(At(1000 + 2000 * i));
            s.Reopened(At(1500 + 2000 * i));
        }
        const std::string summary = Summary(s);
        EXPECT_EQ(summary.substr(0, summary.find('\n')), "Test\t" + c.want) << c.name;
        EXPECT_EQ(Line(summary, "Result"), c.result) << c.name;
    }
}

// "In Reset" against the switch, frame by frame: the frame that answers a change of the switch
// may still show the old state; any other that differs from what it answered is counted, and
// only those mark the lamp.
TEST(TestRecord, InResetIsJudgedAgainstTheSwitch) {
    struct Case {
        const char *name;
        std::vector<int> sent, board; // per poll: the command bits sent, the board's flags
        std::uint64_t inWhileOff, outWhileOn;
    };
    const Case cases[] = {
        // Poll k answers the command of poll k-1; the first two answer nothing of this test
        // or its first command.
        {"held and following",
         {0x80, 0x80, 0x80, 0x80, 0x80},
         {0x80, 0x80, 0x80, 0x80, 0x80},
         0,
         0},
        {"released, followed a frame late",
         {0x80, 0x80, 0x00, 0x00, 0x00, 0x00},
         {0x80, 0x80, 0x80, 0x00, 0x00, 0x00},
         0,
         0},
        {"released, two frames late",
         {0x80, 0x80, 0x00, 0x00, 0x00, 0x00},
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         1,
         0},
        {"held again, a frame late",
         {0x00, 0x00, 0x80, 0x80, 0x80},
         {0x00, 0x00, 0x00, 0x80, 0x80},
         0,
         0},
        {"never released", {0x00, 0x00, 0x00, 0x00, 0x00}, {0x80, 0x80, 0x80, 0x80, 0x80}, 3, 0},
        {"never held", {0x80, 0x80, 0x80, 0x80}, {0x00, 0x00, 0x00, 0x00}, 0, 2},
        // The clip-clearing and mains bits beside it change nothing.
        {"other command bits", {0xE0, 0x90, 0x80, 0xF0}, {0x80, 0x80, 0x80, 0x80}, 0, 0},
    };
    for (const Case &c : cases) {
        TestRecord s;
        s.Start(At(0));
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            const StatusFrame f = Frame(c.board[i], 48000);
            s.Poll(13, &f, At(200 * static_cast<long long>(i + 1)));
            s.Sent(static_cast<std::uint8_t>(c.sent[i]));
        }
        EXPECT_EQ(s.reset.inWhileOff, c.inWhileOff) << c.name;
        EXPECT_EQ(s.reset.outWhileOn, c.outWhileOn) << c.name;
        const bool disagreed = c.inWhileOff + c.outWhileOn > 0;
        const StatusFrame shown = Frame(c.board.back(), 48000);
        const std::string state = FlagState(kInResetFlag, s, &shown, nullptr);
        EXPECT_EQ(state.find("Reset VRK") != std::string::npos, disagreed) << c.name << state;
    }
    // What the lamp says, set or clear, once the board disagreed.
    TestRecord s;
    s.Start(At(0));
    for (int i = 0; i < 7; ++i) {
        const StatusFrame f = Frame(i < 4 ? 0x80 : 0x00, 48000);
        s.Poll(13, &f, At(200 * (i + 1)));
        s.Sent(i < 4 ? 0x00 : 0x80);
    }
    const StatusFrame clear = Frame(0, 48000), set = Frame(0x80, 48000);
    const Moment now = At(2000);
    EXPECT_EQ(FlagState(kInResetFlag, s, &clear, &now),
              "clear; In Reset while Reset VRK was off in 2 of 7 frames, last 1.2 s ago; not In "
              "Reset while Reset VRK was on in 1 of 7 frames, last 0.6 s ago");
    EXPECT_EQ(FlagState(kInResetFlag, s, &set, nullptr),
              "set; In Reset while Reset VRK was off in 2 "
              "frames; not In Reset while Reset VRK was on in 1 "
              "frame");
}

// The test's clock runs only while "Talk" is ticked: after an untick nothing the summary or
// the tooltips tell moves with time, however long the operator waits to copy it.
TEST(TestRecord, AnUntickStopsTheClock) {
    std::vector<Step> steps = Healthy();
    steps[9].frame = Frame(0x04, 39000);
    for (std::size_t i = 40; i < 50; ++i)
        steps[i].silent = true;
    TestRecord s = Played(steps); // the last frame at 8.0 s, the last poll at 10.0 s
    s.Stop(At(10100));
    const StatusFrame shown = steps[39].frame;
    const auto told = [&](Moment now) {
        return Summary(s, now) + RailTip(0, s, &shown, now) +
               FlagTip(FlagNamed("Fault"), s, &shown, now) + LinkTip(s, now);
    };
    const std::string atUntick = told(At(10100));
    for (const long long later : {0LL, 15000LL, 60000LL}) {
        EXPECT_EQ(told(At(10100 + later)), atUntick) << later;
        EXPECT_EQ(s.Elapsed(At(10100 + later)), milliseconds(10100)) << later;
    }
    EXPECT_EQ(Line(atUntick, "Test length s"), "10.1");
    EXPECT_EQ(Line(atUntick, "Longest gap between frames s"), "2.1");
    EXPECT_EQ(Line(atUntick, "Test"), "Rail +50V OUT OF LIMITS in 1 of 40 frames; Fault set in 1 "
                                      "of 40 frames; longest gap between frames 2.1 s");
    EXPECT_NE(atUntick.find("last 8.1 s ago"), std::string::npos) << atUntick; // the dip at 2.0 s
    EXPECT_NE(atUntick.find("last status frame 2.1 s ago"), std::string::npos) << atUntick;
}

// A New test counts only what comes after it, and one asked for while unticked has no clock
// until the tick.
TEST(TestRecord, ANewTestCountsOnlyWhatComesAfterIt) {
    // Away at the New test: that hang-up and its return are the old test's.
    TestRecord away = Played(Healthy());
    away.HungUp(At(9000));
    away.Start(At(10000));
    away.HungUp(At(9000)); // each poll tells it again while the device is away
    away.ReopenFailed(At(10500));
    away.Reopened(At(11000));
    EXPECT_EQ(away.hangUps, 0u);
    EXPECT_EQ(away.reopens, 0u);
    EXPECT_EQ(away.failedReopens, 0u);
    EXPECT_EQ(Line(Summary(away, At(12000)), "Hang-ups"), "0");
    EXPECT_EQ(Line(Summary(away, At(12000)), "Test"), "no frame"); // its own 2.0 s, no more
    EXPECT_EQ(Line(Summary(away, At(12000)), "Longest gap between frames s"), "2.0");
    away.HungUp(At(12500)); // its own hang-up counts
    EXPECT_EQ(away.hangUps, 1u);

    // A New test while unticked stays empty, however long it waits, until the tick.
    TestRecord waiting = Played(Healthy());
    waiting.Stop(At(10100));
    waiting.Clear();
    for (const long long ms : {10100LL, 25100LL, 70100LL}) {
        const std::string summary = Summary(waiting, At(ms));
        EXPECT_EQ(waiting.Elapsed(At(ms)), milliseconds(0)) << ms;
        EXPECT_EQ(Line(summary, "Test"), "no test yet: tick Talk to start one") << ms;
        EXPECT_EQ(Line(summary, "Test length s"), "") << ms;
        EXPECT_EQ(Line(summary, "Longest gap between frames s"), "") << ms;
        EXPECT_EQ(Line(summary, "Frames received"), "0") << ms;
        EXPECT_EQ(LinkTip(waiting, At(ms)), "figures start when Talk is ticked") << ms;
    }
    waiting.Start(At(80000));
    const StatusFrame f = Frame(0, 48000);
    waiting.Poll(13, &f, At(80200));
    EXPECT_EQ(waiting.Elapsed(At(81000)), milliseconds(1000));
    EXPECT_EQ(Line(Summary(waiting, At(81000)), "Test"),
              "nothing out of the ordinary in 1 frame over 1.0 s");
}

// Pasted into a spreadsheet, no cell may read as a formula, nor to a quote-aware reader as a
// quoted field: no name, and no value but a bare number, begins with '"', '+', '-', '=' or '@',
// whatever the port's path; every figure is a number.
TEST(TestRecord, NoCellReadsAsAFormula) {
    std::vector<Step> steps = Healthy();
    steps[3].frame = Frame(0x80, 39000);
    TestRecord s = Played(steps);
    s.HungUp(At(9000));
    const auto plainNumber = [](const std::string &v) {
        std::size_t at = v.size() > 1 && v[0] == '-' ? 1 : 0;
        const std::size_t dot = v.find('.');
        for (std::size_t i = at; i < v.size(); ++i)
            if (i != dot && (v[i] < '0' || v[i] > '9'))
                return false;
        return v.size() > at && dot != at && dot != v.size() - 1;
    };
    for (const char *port : {"/dev/ttyUSB0", "-x", "=SUM(A1)", "+1", "@x", "COM1", "\"/dev/x"}) {
        TestContext c;
        c.startedAt = "2026-12-17T07:15:03.000+00:00";
        c.port = c.board = c.programVersion = c.computer = c.account = port;
        c.adapter = "=HYPERLINK(\"x\")";
        c.now = At(10200);
        const std::string summary = TestSummary(s, c);
        for (std::size_t at = 0; at < summary.size();) {
            const std::size_t end = summary.find('\n', at);
            const std::string line = summary.substr(at, end - at);
            const std::size_t tab = line.find('\t');
            const std::string name = line.substr(0, tab), value = line.substr(tab + 1);
            EXPECT_EQ(std::string("+-=@").find(name[0]), std::string::npos) << line;
            if (!value.empty() && std::string("\"+-=@").find(value[0]) != std::string::npos) {
                EXPECT_TRUE(plainNumber(value)) << line;
            }
            // A name with a unit holds a bare number, or nothing when there is none.
            if (name.size() > 3 && (name.compare(name.size() - 3, 3, " mV") == 0 ||
                                    name.compare(name.size() - 2, 2, " s") == 0)) {
                EXPECT_TRUE(value.empty() || plainNumber(value)) << line;
            }
            at = end + 1;
        }
        for (const char *outside : {"Port", "Board", "Program version", "Computer", "Account"}) {
            const std::string p = Line(summary, outside);
            EXPECT_TRUE(p == port || p == "./" + std::string(port)) << outside << ": " << p;
        }
    }
}

// The start as ISO 8601 to the millisecond with its offset, whatever the machine's zone; in UTC
// where the offset has seconds, which ISO 8601 cannot write.
TEST(TestRecord, StartTimeCarriesItsOffset) {
    const char *const saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    // 2026-12-17 16:20:09.123 UTC
    const std::chrono::system_clock::time_point at{milliseconds{1797524409123LL}};
    const std::pair<const char *, const char *> cases[] = {
        {"UTC0", "2026-12-17T16:20:09.123+00:00"},
        {"IST-5:30", "2026-12-17T21:50:09.123+05:30"}, // POSIX zones: no zone files needed
        {"XST3", "2026-12-17T13:20:09.123-03:00"},
        // 1:30:30 east and 0:00:15 west: to the minute, either would be 30 s or 15 s off.
        {"<+0130>-1:30:30", "2026-12-17T16:20:09.123Z"},
        {"<-0000>0:00:15", "2026-12-17T16:20:09.123Z"},
    };
    for (const auto &[zone, want] : cases) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(IsoTime(at), want) << zone;
    }
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A set length ends the test at the first poll that reaches it: that poll and every one after
// it count for nothing (the window keeps a row only for a counted poll), and what the test
// tells stands as at its end however long the poll goes on. A length chosen while the test runs
// holds from then on; one the test has passed ends it at once, where it stands.
TEST(TestRecord, ASetLengthEndsTheTestAtItsPoll) {
    using Length = std::optional<milliseconds>;
    struct Choice {
        long long atMs; // just before the poll that follows
        Length length;
    };
    struct Case {
        const char *name;
        Length fromStart;
        std::vector<Choice> choices;
        long long untickAtMs; // 0: never
        std::uint64_t counted;
        int endingPolls; // polls that came back Ended: the one that reached the length
        std::string verdict, testLength, setLength, endedBy;
    };
    const Case cases[] = {
        {"until New test",
         {},
         {},
         0,
         20,
         0,
         "Rail +50V OUT OF LIMITS in 10 of 20 frames; 1 hang-up",
         "4.0",
         "",
         ""},
        {"1 s",
         milliseconds(1000),
         {},
         0,
         4,
         1,
         "nothing out of the ordinary in 4 frames over 1.0 s",
         "1.0",
         "1.0",
         "set length"},
        {"2 s, reached by a poll on the dot",
         milliseconds(2000),
         {},
         0,
         9,
         1,
         "nothing out of the ordinary in 9 frames over 2.0 s",
         "2.0",
         "2.0",
         "set length"},
        {"chosen mid-test",
         {},
         {{1500, milliseconds(2100)}},
         0,
         10,
         1,
         "nothing out of the ordinary in 10 frames over 2.1 s",
         "2.1",
         "2.1",
         "set length"},
        {"chosen after the test passed it",
         {},
         {{2100, milliseconds(1000)}},
         0,
         10,
         0,
         "nothing out of the ordinary in 10 frames over 2.1 s",
         "2.1",
         "1.0",
         "set length"},
        {"lifted before it was reached",
         milliseconds(1000),
         {{900, {}}},
         0,
         20,
         0,
         "Rail +50V OUT OF LIMITS in 10 of 20 frames; 1 hang-up",
         "4.0",
         "",
         ""},
        {"lengthened before it was reached",
         milliseconds(1000),
         {{900, milliseconds(3000)}},
         0,
         14,
         1,
         "Rail +50V OUT OF LIMITS in 4 of 14 frames; 1 hang-up",
         "3.0",
         "3.0",
         "set length"},
        {"chosen after an untick",
         {},
         {{1500, milliseconds(1000)}},
         1100,
         5,
         0,
         "nothing out of the ordinary in 5 frames over 1.1 s",
         "1.1",
         "",
         "Talk unticked"},
    };
    for (const Case &c : cases) {
        TestRecord s;
        s.Start(At(0), {}, c.fromStart);
        std::uint64_t counted = 0;
        int ending = 0;
        // Twenty polls with a frame; from 2.2 s on +50V is out and the line hangs up once.
        for (long long ms = 200; ms <= 4000; ms += 200) {
            for (const Choice &choice : c.choices)
                if (choice.atMs > ms - 200 && choice.atMs < ms)
                    s.SetLength(choice.length, At(choice.atMs));
            if (c.untickAtMs > ms - 200 && c.untickAtMs < ms)
                s.Stop(At(c.untickAtMs));
            if (ms == 2600) {
                s.HungUp(At(2500));
                s.ReopenFailed(At(2600));
            }
            if (ms == 2800)
                s.Reopened(At(2700));
            const StatusFrame f = Frame(0, ms >= 2200 ? 39000 : 48000);
            const TestRecord::Polled polled = s.Poll(13, &f, At(ms));
            counted += polled == TestRecord::Polled::Counted;
            ending += polled == TestRecord::Polled::Ended;
        }
        EXPECT_EQ(counted, c.counted) << c.name;
        EXPECT_EQ(s.polls, c.counted) << c.name;
        EXPECT_EQ(s.frames, c.counted) << c.name;
        EXPECT_EQ(ending, c.endingPolls) << c.name;
        const std::string atEnd = Summary(s, At(4000));
        EXPECT_EQ(Line(atEnd, "Test"), c.verdict) << c.name;
        EXPECT_EQ(Line(atEnd, "Test length s"), c.testLength) << c.name;
        EXPECT_EQ(Line(atEnd, "Set length s"), c.setLength) << c.name;
        EXPECT_EQ(Line(atEnd, "Test ended by"), c.endedBy) << c.name;
        EXPECT_EQ(Line(atEnd, "Hang-ups"), s.hangUps ? "1" : "0") << c.name;
        EXPECT_EQ(s.failedReopens, s.hangUps) << c.name;
        if (!c.endedBy.empty()) {
            const StatusFrame f = Frame(0x04, 30000);
            EXPECT_EQ(s.Poll(13, &f, At(70000)), TestRecord::Polled::AfterEnd) << c.name;
            s.HungUp(At(70100));
            EXPECT_EQ(Summary(s, At(70200)), atEnd) << c.name;
            EXPECT_EQ(LinkTip(s, At(70200)), LinkTip(s, At(4000))) << c.name;
        }
    }
}

// "Test ended" and "Test ended by" for each way a test ends, empty while it runs; the end less
// the start is the test's length to the nanosecond. A second way to end changes nothing.
TEST(TestRecord, TheSummaryTellsHowTheTestEnded) {
    const std::chrono::system_clock::time_point wall{std::chrono::hours{500000}};
    struct Case {
        const char *name;
        std::function<void(TestRecord &)> act; // after 10 polls, at 2.0 s
        std::string endedBy;
        milliseconds length;
    };
    const Case cases[] = {
        {"running", [](TestRecord &) {}, "", milliseconds(2050)},
        {"Talk unticked", [](TestRecord &s) { s.Stop(At(2010)); }, "Talk unticked",
         milliseconds(2010)},
        {"New test", [](TestRecord &s) { s.End(At(2020), TestEnd::NewTest); }, "New test",
         milliseconds(2020)},
        {"set length", [](TestRecord &s) { s.SetLength(milliseconds(1500), At(2030)); },
         "set length", milliseconds(2030)},
        {"unticked after its length",
         [](TestRecord &s) {
             s.SetLength(milliseconds(1500), At(2030));
             s.Stop(At(2040));
         },
         "set length", milliseconds(2030)},
        {"a New test after an untick",
         [](TestRecord &s) {
             s.Stop(At(2010));
             s.End(At(2040), TestEnd::NewTest);
         },
         "Talk unticked", milliseconds(2010)},
    };
    for (const Case &c : cases) {
        TestRecord s;
        s.Start(At(0), wall);
        for (long long ms = 200; ms <= 2000; ms += 200) {
            const StatusFrame f = Frame(0, 48000);
            s.Poll(13, &f, At(ms));
        }
        c.act(s);
        const std::string summary = Summary(s, At(2050));
        EXPECT_EQ(Line(summary, "Test ended by"), c.endedBy) << c.name;
        EXPECT_EQ(s.Elapsed(At(9000)), c.endedBy.empty() ? milliseconds(9000) : c.length) << c.name;
        if (c.endedBy.empty()) {
            EXPECT_FALSE(s.EndedAt()) << c.name;
            EXPECT_EQ(Line(summary, "Test ended"), "") << c.name;
        } else {
            ASSERT_TRUE(s.EndedAt()) << c.name;
            EXPECT_EQ(*s.EndedAt() - wall, c.length) << c.name;
            EXPECT_EQ(Line(summary, "Test ended"), IsoTime(wall + c.length)) << c.name;
        }
    }
}

// The line's mark agrees with the first line: a hang-up, a gap of over a second or no frame at
// all, but only the test's own. In the test's first second a board not yet heard is no fault
// of the line yet. The received length's tooltip says why first.
TEST(TestRecord, TheLineIsMarkedForEachOfItsFaults) {
    // A poll every 200 ms to `untilMs`, with a frame at the moments in `at`.
    const auto frames = [](std::vector<long long> at, long long untilMs) {
        TestRecord s;
        s.Start(At(0));
        for (long long ms = 200; ms <= untilMs; ms += 200) {
            const bool one = std::find(at.begin(), at.end(), ms) != at.end();
            const StatusFrame f = Frame(0, 48000);
            s.Poll(one ? 13 : 0, one ? &f : nullptr, At(ms));
        }
        return s;
    };
    std::vector<long long> steady; // a frame every poll to 10 s
    for (long long ms = 200; ms <= 10000; ms += 200)
        steady.push_back(ms);
    const auto with = [&](std::function<void(TestRecord &)> act) {
        TestRecord s = frames(steady, 10000);
        act(s);
        return s;
    };
    struct Case {
        const char *name;
        TestRecord record;
        long long nowMs;
        std::string faults; // empty: no mark
    };
    const Case cases[] = {
        {"healthy", frames(steady, 10000), 10100, ""},
        {"healthy, unticked long ago", with([](TestRecord &s) { s.Stop(At(10100)); }), 90000, ""},
        {"a gap of a second on the dot", frames({200, 1200, 1400}, 1400), 1500, ""},
        {"a gap of 1.2 s", frames({200, 1400, 1600}, 1600), 1700,
         "longest gap between frames 1.2 s"},
        {"silent for 1.2 s now", frames({200, 400}, 1600), 1600,
         "longest gap between frames 1.2 s"},
        {"a hang-up", with([](TestRecord &s) { s.HungUp(At(5000)); }), 10100, "1 hang-up"},
        {"a hang-up before the test",
         [] {
             TestRecord s;
             s.HungUp(At(100));
             s.Start(At(200));
             s.Reopened(At(300));
             const StatusFrame f = Frame(0, 48000);
             for (long long ms = 400; ms <= 2000; ms += 200)
                 s.Poll(13, &f, At(ms));
             return s;
         }(),
         2100, ""},
        {"a hang-up after the end", with([](TestRecord &s) {
             s.Stop(At(10100));
             s.HungUp(At(10200));
         }),
         10300, ""},
        {"no frame yet, in the first second", frames({}, 800), 900, ""},
        {"no frame for 1.2 s", frames({}, 1200), 1200, "no frame"},
        {"no frame, unticked after 0.6 s",
         [&] {
             TestRecord s = frames({}, 600);
             s.Stop(At(600));
             return s;
         }(),
         9000, "no frame"},
        {"faults, then a New test",
         [&] {
             TestRecord s = frames({200, 3000}, 4000);
             s.HungUp(At(3500));
             s.Start(At(10000));
             return s;
         }(),
         10500, ""},
    };
    for (const Case &c : cases) {
        const Moment now = At(c.nowMs);
        EXPECT_EQ(c.record.LineFault(now), !c.faults.empty()) << c.name;
        if (!c.faults.empty()) {
            EXPECT_EQ(LineFaults(c.record, now), c.faults) << c.name;
        }
        const std::string tip = LinkTip(c.record, now);
        EXPECT_EQ(tip.rfind("marked until New test: " + c.faults + "\n", 0) == 0, !c.faults.empty())
            << c.name << "\n"
            << tip;
        // Every one of them is on the first line too.
        if (!c.faults.empty()) {
            EXPECT_NE(TestVerdict(c.record, now).find(c.faults), std::string::npos) << c.name;
        }
    }
}
