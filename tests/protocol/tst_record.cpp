// SPDX-License-Identifier: Apache-2.0
#include "flag_named.h"
#include "panel_tips.h"
#include "record.h"
#include "talk_tips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every allocation in this program is counted, so that a record that starts keeping a history
// per poll is caught here rather than as a window that grows on a bench left talking overnight.
namespace {
std::atomic<long> allocations{0};
} // namespace

void *operator new(std::size_t size) {
    ++allocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {
using std::chrono::milliseconds;

const Moment t0{};
Moment At(int ms) {
    return t0 + milliseconds{ms};
}

StatusFrame Frame(int flags, int v50, int v12, int v5a, int vMin5A, int adcRef = 512) {
    return StatusFrame{static_cast<std::uint8_t>(flags), adcRef, v50, v12, v5a, vMin5A, 0};
}

const StatusFrame kHealthy = Frame(0x80, 48000, 12000, 5000, -5000);
// +50V exactly at its low limit, +12V a millivolt over its high one, mains failing.
const StatusFrame kDip = Frame(0x81, 42000, 13001, 5000, -5000);
// +12V exactly at its high limit, +50V and -5VA a millivolt outside theirs.
const StatusFrame kStrain = Frame(0x80, 55001, 13000, 5000, -5501);

struct Poll {
    int ms;
    std::size_t received;
    std::optional<StatusFrame> decoded;
};

// A bench session: two seconds of polls with frames in and out of limits, silence, a frame in
// pieces, two frames at once, a flood and a frame with a byte too many.
const std::vector<Poll> kSession = {
    {200, 13, kHealthy}, {400, 13, kDip}, {600, 0, {}},   {800, 0, {}},        {1000, 7, {}},
    {1200, 26, {}},      {1400, 255, {}}, {1600, 14, {}}, {1800, 13, kStrain}, {2000, 0, {}},
};

TestRecord Played(const std::vector<Poll> &polls, int startMs = 0) {
    TestRecord s;
    s.Start(At(startMs));
    for (const Poll &p : polls)
        s.Poll(p.received, p.decoded ? &*p.decoded : nullptr, At(p.ms));
    return s;
}
} // namespace

TEST(TestRecord, CountsWhatEachPollBrought) {
    const TestRecord s = Played(kSession);
    EXPECT_EQ(s.started, At(0));
    EXPECT_EQ(s.polls, 10u);
    EXPECT_EQ(s.frames, 3u);
    EXPECT_EQ(s.empty, 3u);
    EXPECT_EQ(s.shorter, 1u);
    EXPECT_EQ(s.twoFrames, 1u);
    EXPECT_EQ(s.otherLength, 2u); // the flood and the frame with a byte too many
    EXPECT_EQ(s.longestSilentRun, 6u);
    EXPECT_EQ(s.silentRun, 1u);
    EXPECT_EQ(s.lastFrame, At(1800));
}

TEST(TestRecord, KeepsExtremesAndOutOfLimitFramesPerRailAndFlag) {
    const TestRecord s = Played(kSession);
    struct Rail {
        int last, min, max;
        std::uint64_t out;
        std::optional<Moment> lastOut;
    };
    const Rail rails[] = {
        {55001, 42000, 55001, 1, At(1800)}, // a limit itself is in limits
        {13000, 12000, 13001, 1, At(400)},
        {5000, 5000, 5000, 0, {}},
        {-5501, -5501, -5000, 1, At(1800)},
    };
    for (std::size_t i = 0; i < kRails.size(); ++i) {
        const RailRecord &r = s.rails[i];
        EXPECT_EQ(r.last, rails[i].last) << kRails[i].name;
        EXPECT_EQ(r.min, rails[i].min) << kRails[i].name;
        EXPECT_EQ(r.max, rails[i].max) << kRails[i].name;
        EXPECT_EQ(r.outOfLimits, rails[i].out) << kRails[i].name;
        EXPECT_EQ(r.lastOut, rails[i].lastOut) << kRails[i].name;
    }
    // Mains Fail in the dip, In Reset in all three frames; none has another flag's bit.
    struct Flag {
        std::uint64_t set = 0;
        std::optional<Moment> lastSet;
    };
    const auto flag = [](std::string_view name) {
        return name == "Mains Fail" ? Flag{1, At(400)}
               : name == "In Reset" ? Flag{3, At(1800)}
                                    : Flag{};
    };
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        EXPECT_EQ(s.flags[i].set, flag(kFlags[i].name).set) << kFlags[i].name;
        EXPECT_EQ(s.flags[i].lastSet, flag(kFlags[i].name).lastSet) << kFlags[i].name;
    }
}

TEST(TestRecord, TickingTalkAgainStartsAfresh) {
    TestRecord s = Played(kSession);
    // Both clocks of one start: the summary's date comes from the wall clock's.
    const std::chrono::system_clock::time_point wall{std::chrono::hours{500000}};
    s.Start(At(3000), wall);
    EXPECT_EQ(s.started, At(3000));
    EXPECT_EQ(s.startedAt, wall);
    EXPECT_EQ(s.polls, 0u);
    EXPECT_EQ(s.longestSilentRun, 0u);
    EXPECT_FALSE(s.lastFrame);
    EXPECT_FALSE(s.rails[1].lastOut);
    EXPECT_EQ(s.flags[kInResetFlag].set, 0u);
    // The first frame of the new record sets both extremes, whatever the old one held.
    const StatusFrame low = Frame(0, 48000, 11000, 5000, -5000);
    s.Poll(13, &low, At(3200));
    EXPECT_EQ(s.rails[1].min, 11000);
    EXPECT_EQ(s.rails[1].max, 11000);
    EXPECT_EQ(s.frames, 1u);
    // A new test asked for while unticked keeps no start on either clock.
    s.Clear();
    EXPECT_FALSE(s.started);
    EXPECT_EQ(s.startedAt, std::chrono::system_clock::time_point{});
}

TEST(TestRecord, APollAllocatesNothing) {
    TestRecord s;
    s.Start(At(0));
    const long before = allocations;
    // The count must see an allocation, or it would prove nothing.
    const std::string probe(64, 'x');
    ASSERT_EQ(allocations - before, 1);
    for (int round = 0; round < 100; ++round) {
        for (const Poll &p : kSession) {
            s.Poll(p.received, p.decoded ? &*p.decoded : nullptr, At(round * 2000 + p.ms));
            s.Sent(round % 2 ? 0x80 : 0x00);
        }
        s.HungUp(At(round * 2000 + 1000));
        s.Reopened(At(round * 2000 + 1500));
    }
    EXPECT_EQ(allocations - before, 1);
    EXPECT_EQ(s.reopens, 100u);
    EXPECT_EQ(s.polls, 1000u);
}

TEST(PanelTips, SayWhatTheRecordAndThePanelHold) {
    const TestRecord session = Played(kSession);
    TestRecord retick = session;
    retick.Start(At(3000));
    retick.Poll(0, nullptr, At(3200));
    retick.Poll(5, nullptr, At(3400));
    const TestRecord never;
    const StatusFrame low = Frame(0, 48000, 12000, 5000, -5000, 400);
    const StatusFrame high = Frame(0, 48000, 12000, 5000, -5000, 401);
    const Moment now = At(2000);
    struct Case {
        const char *name;
        std::string got, want;
    };
    const Case cases[] = {
        {"+50V over its limit", RailTip(0, session, &kStrain, now),
         "OUT OF LIMITS\n+50V 55001 mV, limits 42000 to 55000 mV\n"
         "in this test: min 42000 mV, max 55001 mV\nout of limits in 1 of 3 frames, last 0.2 s "
         "ago"},
        {"+12V back at its limit", RailTip(1, session, &kStrain, now),
         "in limits; was OUT OF LIMITS in 1 of 3 frames, last 1.6 s ago, highest 13001 mV\n"
         "+12V 13000 mV, limits 10000 to 13000 mV\n"
         "in this test: min 12000 mV, max 13001 mV\nout of limits in 1 of 3 frames, last 1.6 s "
         "ago"},
        {"+5VA never out", RailTip(2, session, &kStrain, now),
         "in limits\n+5VA 5000 mV, limits 4500 to 5500 mV\n"
         "in this test: min 5000 mV, max 5000 mV\nout of limits in 0 of 3 frames"},
        {"-5VA", RailTip(3, session, &kStrain, now),
         "OUT OF LIMITS\n-5VA -5501 mV, limits -5500 to -4500 mV\n"
         "in this test: min -5501 mV, max -5000 mV\nout of limits in 1 of 3 frames, last 0.2 s "
         "ago"},
        {"mains fail cleared", FlagTip(FlagNamed("Mains Fail"), session, &kStrain, now),
         "clear; was set in 1 of 3 frames, last 1.6 s ago\n"
         "Mains Fail: set in 1 of 3 frames in this test, last 1.6 s ago"},
        {"fault never set", FlagTip(FlagNamed("Fault"), session, &kStrain, now),
         "clear\nFault: set in 0 of 3 frames in this test"},
        {"in reset throughout", FlagTip(kInResetFlag, session, &kStrain, now),
         "set\nIn Reset: set in 3 of 3 frames in this test, last 0.2 s ago"},
        {"the line", LinkTip(session, now),
         "marked until New test: longest gap between frames 1.4 s\n"
         "test started 2.0 s ago: 10 polls\nstatus frames: 3\nnothing received: 3\n"
         "fewer than 13 bytes: 1, 26 bytes: 1, other lengths: 2\n"
         "longest run without a status frame: 6 polls\nlast status frame 0.2 s ago"},
        {"reference 512", ReferenceTip(session, &kStrain),
         "ADCRef 512\n+5VD = 2560 / ADCRef = 5000 mV"},
        {"reference 401", ReferenceTip(session, &high),
         "ADCRef 401\n+5VD = 2560 / ADCRef = 6384 mV"},
        {"reference 400", ReferenceTip(session, &low), "ADCRef 400\n400 or less, so +5VD shows 0"},
        // Ticked again: the panel still shows the old frame, the record has none yet.
        {"rail after a re-tick", RailTip(1, retick, &kStrain, At(3400)),
         "in limits\n+12V 13000 mV, limits 10000 to 13000 mV\nno status frame in this test"},
        {"flag after a re-tick", FlagTip(kInResetFlag, retick, &kStrain, At(3400)),
         "set\nIn Reset: no status frame in this test"},
        {"line after a re-tick", LinkTip(retick, At(3400)),
         "test started 0.4 s ago: 2 polls\nstatus frames: 0\nnothing received: 1\n"
         "fewer than 13 bytes: 1, 26 bytes: 0, other lengths: 0\n"
         "longest run without a status frame: 2 polls\nno status frame in this test"},
        {"rail, ticked, lamps black", RailTip(0, retick, nullptr, At(3400)),
         "no frame yet\n+50V limits 42000 to 55000 mV\nno status frame in this test"},
        {"rail before Talk", RailTip(0, never, nullptr, now),
         "no frame yet; figures start when Talk is ticked"},
        {"flag before Talk", FlagTip(FlagNamed("OTW"), never, nullptr, now),
         "no frame yet; figures start when Talk is ticked"},
        {"reference before Talk", ReferenceTip(never, nullptr),
         "no frame yet; figures start when Talk is ticked"},
        {"line before Talk", LinkTip(never, now), "figures start when Talk is ticked"},
        {"a long path", PortTip("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"no path", PortTip(""), "no path typed"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

// Hang-ups are counted once each, however many polls see them, and only a device that had
// hung up comes back.
TEST(TestRecord, CountsHangUpsAndTimeAway) {
    TestRecord s = Played(kSession);
    s.Reopened(At(2100));
    EXPECT_EQ(s.reopens, 0u);
    s.HungUp(At(2000));
    s.HungUp(At(2000));
    EXPECT_EQ(s.hangUps, 1u);
    s.Reopened(At(3500));
    s.HungUp(At(5000));
    s.Reopened(At(5300));
    EXPECT_EQ(s.hangUps, 2u);
    EXPECT_EQ(s.reopens, 2u);
    EXPECT_EQ(s.lastAway, milliseconds{300});
    EXPECT_EQ(s.longestAway, milliseconds{1500});
    EXPECT_EQ(s.backSince, At(5300));
    EXPECT_FALSE(s.awaySince);
    s.HungUp(At(6000));
    EXPECT_EQ(s.awaySince, At(6000));
    s.Start(At(7000));
    EXPECT_EQ(s.hangUps, 0u);
    EXPECT_FALSE(s.awaySince);
    EXPECT_EQ(s.longestAway, milliseconds{0});
}

TEST(PanelTips, AgoReadsInTenthsThenMinutesThenHours) {
    const std::pair<long long, const char *> cases[] = {
        {-5, "0.0 s"},           {0, "0.0 s"},
        {99, "0.0 s"},           {12345, "12.3 s"},
        {59999, "59.9 s"},       {60000, "1 min 00 s"},
        {605000, "10 min 05 s"}, {3599999, "59 min 59 s"},
        {3600000, "1 h 00 min"}, {90061000, "25 h 01 min"},
    };
    for (const auto &[ms, want] : cases)
        EXPECT_EQ(AgoText(milliseconds{ms}), want) << ms;
}
