// SPDX-License-Identifier: Apache-2.0
#include "command_frame.h"
#include "status_frame.h"
#include "u_bytes.h"

#include "byte_list.h"
#include "status_bytes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {
using L = LampColour;

// The window's own sequence: clicks set pending bits, each frame takes them and clears them.
struct Step {
    // How many times the clear button is pressed before this step's frame; each press ORs
    // kCommandClearClips into the pending byte.
    int clicks;
    bool reset, mains;
    std::uint8_t expected; // first byte of the frame built after the clicks
};

// The 13th byte is not read: these frames set it, so that a decoder reading it would show.
std::string StatusBytes(int flags, int ref, int v50, int v12, int v5a, int vMin5A, int clips) {
    // The fields go through in the given order; only the thirteenth byte is fixed, at 0x5A.
    return StatusFrameBytes(flags, ref, v50, v12, v5a, vMin5A, clips, 0x5A);
}
} // namespace

// The expected bytes show the bit weights: reset alone gives 0x80, mains alone 0x10, and a click
// adds 0x60, so reset, mains and a click give 0x80 | 0x10 | 0x60 = 0xF0.
TEST(CommandFrame, FollowsTheSwitchesAndSendsAClearRequestOnce) {
    struct Sequence {
        const char *name;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"start-up state", {{0, true, false, 0x80}, {0, true, false, 0x80}}},
        {"both unticked", {{0, false, false, 0x00}}},
        {"both ticked, one click", {{1, true, true, 0xF0}, {0, true, true, 0x90}}},
        {"two clicks before one frame", {{2, true, false, 0xE0}, {0, true, false, 0x80}}},
        {"mains alone", {{0, false, true, 0x10}, {1, false, false, 0x60}, {0, false, false, 0x00}}},
    };
    for (const Sequence &seq : sequences) {
        // Each sequence starts with nothing pending, so a click never carries over from one
        // sequence into the next.
        std::uint8_t pending = 0;
        for (const Step &step : seq.steps) {
            // ORing the same bits twice changes nothing, so two clicks before one frame send the
            // same byte as one click: 0x80 | 0x60 = 0xE0.
            for (int i = 0; i < step.clicks; ++i)
                pending |= kCommandClearClips;
            const std::string frame = CommandFrame(CommandBits(pending, step.reset, step.mains));
            // Clearing after every frame is what sends the request only once: after 0xF0, the next
            // step expects 0x90, without the 0x60.
            pending = 0;
            // Every frame is three bytes: the command byte, then 0xC0 and 0xC1.
            EXPECT_EQ(frame, Bytes({step.expected, 0xC0, 0xC1})) << seq.name;
        }
    }
    // In decimal text, reset alone reads 128, which is 0x80.
    EXPECT_EQ(BytesToDecText(CommandFrame(CommandBits(0, true, false)), 3), "128:192:193:");
}

TEST(StatusFrame, DecodesTheFieldsOfTheTypicalPoll) {
    // The healthy board of a typical poll: flags 0x80, reference 512, 48 V, 12 V, 5 V, -5 V.
    const std::string bytes =
        Bytes({0x80, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x00, 0x00});
    // The pairs are little-endian: 0x0200 is 512, 0xBB80 is 48000, 0x2EE0 is 12000 and 0x1388 is
    // 5000. 0xEC78 is 60536 unsigned, which reads as -5000 signed. Byte eleven holds the clips.
    const StatusFrame f = DecodeStatusFrame(bytes);
    EXPECT_EQ(f.flags, 0x80);
    EXPECT_EQ(f.adcRef, 512);
    EXPECT_EQ(f.v50, 48000);
    EXPECT_EQ(f.v12, 12000);
    EXPECT_EQ(f.v5a, 5000);
    EXPECT_EQ(f.vMin5A, -5000);
    EXPECT_EQ(f.clips, 0);
    // The -5VA rail is read signed, so the lowest 16-bit value comes back as it is.
    EXPECT_EQ(DecodeStatusFrame(StatusBytes(0, 1, 2, 3, 4, -32768, 255)).vMin5A, -32768);
    // The +50V rail is read unsigned: 65535 stays positive instead of turning into -1.
    EXPECT_EQ(DecodeStatusFrame(StatusBytes(0, 1, 65535, 3, 4, 5, 255)).v50, 65535);
    // Clips take a single byte, up to 255.
    EXPECT_EQ(DecodeStatusFrame(StatusBytes(0, 1, 2, 3, 4, 5, 255)).clips, 255);
}

// A lamp is judged on the millivolts, not on the shown text: 41999 shows "42.0" but lights red.
// The limits are inclusive: +50V 42000 to 55000, +12V 10000 to 13000, +5VA 4500 to 5500, -5VA
// -5500 to -4500.
TEST(StatusPanel, ShowsReadoutsAndLampsForEachFrame) {
    struct Case {
        const char *name;
        std::string frame;
        std::string adcRef, v5d, v50, v12, v5a, vMin5A, clips;
        L lamp50, lamp12, lamp5A, lampMin5A, clr; // the flags' lamps have a test of their own
    };
    // Lime marks a value within its limits, red one outside them.
    const L G = L::Lime, R = L::Red;
    const Case cases[] = {
        {"healthy, flags clear",
         Bytes({0x00, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x00, 0x00}),
         "512", " 5.0", "48.0", "12.0", " 5.0", "-5.0", "  0", G, G, G, G, G},
        {"typical poll, in reset", StatusBytes(0x80, 512, 48000, 12000, 5000, -5000, 0), "512",
         " 5.0", "48.0", "12.0", " 5.0", "-5.0", "  0", G, G, G, G, G},
        {"reference 400", StatusBytes(0, 400, 48000, 12000, 5000, -5000, 0), "400", " 0.0", "48.0",
         "12.0", " 5.0", "-5.0", "  0", G, G, G, G, G},
        {"reference 401", StatusBytes(0, 401, 48000, 12000, 5000, -5000, 0), "401", " 6.4", "48.0",
         "12.0", " 5.0", "-5.0", "  0", G, G, G, G, G},
        {"reference 65535 shown whole", StatusBytes(0, 65535, 48000, 12000, 5000, -5000, 0),
         "65535", " 0.0", "48.0", "12.0", " 5.0", "-5.0", "  0", G, G, G, G, G},
        {"rails at their low limits", StatusBytes(0, 512, 42000, 10000, 4500, -5500, 0), "512",
         " 5.0", "42.0", "10.0", " 4.5", "-5.5", "  0", G, G, G, G, G},
        {"rails at their high limits", StatusBytes(0, 512, 55000, 13000, 5500, -4500, 0), "512",
         " 5.0", "55.0", "13.0", " 5.5", "-4.5", "  0", G, G, G, G, G},
        {"rails a millivolt below", StatusBytes(0, 512, 41999, 9999, 4499, -5501, 0), "512", " 5.0",
         "42.0", "10.0", " 4.5", "-5.5", "  0", R, R, R, R, G},
        {"rails a millivolt above", StatusBytes(0, 512, 55001, 13001, 5501, -4499, 0), "512",
         " 5.0", "55.0", "13.0", " 5.5", "-4.5", "  0", R, R, R, R, G},
        {"-5VA at -5608 mV",
         Bytes({0x00, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x18, 0xEA, 0x00, 0x00}),
         "512", " 5.0", "48.0", "12.0", " 5.0", "-5.6", "  0", G, G, G, R, G},
        {"every shown flag", StatusBytes(0x97, 512, 48000, 12000, 5000, -5000, 0), "512", " 5.0",
         "48.0", "12.0", " 5.0", "-5.0", "  0", G, G, G, G, G},
        {"only the unshown flags", StatusBytes(0x68, 512, 48000, 12000, 5000, -5000, 0), "512",
         " 5.0", "48.0", "12.0", " 5.0", "-5.0", "  0", G, G, G, G, G},
        {"three clips", StatusBytes(0, 512, 48000, 12000, 5000, -5000, 3), "512", " 5.0", "48.0",
         "12.0", " 5.0", "-5.0", "  3", G, G, G, G, R},
        // Readings ending in 50 all round away from zero.
        {"half-way rails", StatusBytes(0, 512, 48050, 12450, 5050, -4250, 0), "512", " 5.0", "48.1",
         "12.5", " 5.1", "-4.3", "  0", G, G, G, R, G},
        {"dead board", StatusBytes(0, 0, 0, 0, 450, 0, 0), "  0", " 0.0", " 0.0", " 0.0", " 0.5",
         " 0.0", "  0", R, R, R, R, G},
    };
    for (const Case &c : cases) {
        // ASSERT returns from the whole test, so a case of the wrong length stops the remaining
        // cases instead of being decoded.
        ASSERT_EQ(c.frame.size(), kStatusFrameLength) << c.name;
        const StatusPanel p = StatusPanelOf(DecodeStatusFrame(c.frame));
        EXPECT_EQ(p.adcRef, c.adcRef) << c.name;
        EXPECT_EQ(p.v5d, c.v5d) << c.name;
        EXPECT_EQ(p.v50, c.v50) << c.name;
        EXPECT_EQ(p.v12, c.v12) << c.name;
        EXPECT_EQ(p.v5a, c.v5a) << c.name;
        EXPECT_EQ(p.vMin5A, c.vMin5A) << c.name;
        EXPECT_EQ(p.clips, c.clips) << c.name;
        // The lamp index in a failure message follows this order: 0 +50V, 1 +12V, 2 +5VA, 3 -5VA,
        // 4 the clips lamp.
        const L got[] = {p.lamp50, p.lamp12, p.lamp5A, p.lampMin5A, p.clearClips};
        const L want[] = {c.lamp50, c.lamp12, c.lamp5A, c.lampMin5A, c.clr};
        for (std::size_t i = 0; i < std::size(want); ++i)
            EXPECT_EQ(got[i], want[i]) << c.name << ", lamp " << i;
    }
}

// Each flag's lamp answers its own bit and no other, whatever else the frame holds; a bit that
// no flag has lights none.
TEST(StatusPanel, EachFlagLightsItsOwnLamp) {
    // The OR of every flag's mask; any bit outside it belongs to no flag.
    int every = 0;
    for (const FlagInfo &flag : kFlags)
        every |= flag.mask;
    // The rails stay within their limits here, so only the flags byte can change the flag lamps.
    const auto lamps = [](int flags) {
        return StatusPanelOf(
                   DecodeStatusFrame(StatusBytes(flags, 512, 48000, 12000, 5000, -5000, 0)))
            .flagLamps;
    };
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        const auto alone = lamps(kFlags[i].mask);
        // 0xFF without one mask sets every other bit, unshown ones included, so a lamp reading a
        // neighbour's bit would light.
        const auto allBut = lamps(0xFF & ~kFlags[i].mask);
        for (std::size_t j = 0; j < kFlags.size(); ++j) {
            EXPECT_EQ(alone[j], i == j ? L::Red : L::Lime) << kFlags[i].name << " alone";
            EXPECT_EQ(allBut[j], i == j ? L::Lime : L::Red) << "all but " << kFlags[i].name;
        }
    }
    // With only the bits that no flag has set, every flag lamp must stay lime.
    for (const L lamp : lamps(0xFF & ~every))
        EXPECT_EQ(lamp, L::Lime) << "only the bits no flag has";
}
