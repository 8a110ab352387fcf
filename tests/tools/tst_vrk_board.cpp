// SPDX-License-Identifier: Apache-2.0
#include "sim_options.h"
#include "vrk_board.h"

#include "byte_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The cast reads the 16-bit word as signed, so a word of 60536 comes back as -5000, the -5 V
// rail's value.
int SmallInt(const std::string &frame, std::size_t at) {
    return static_cast<std::int16_t>(Word(frame, at));
}
} // namespace

// A frame is one command byte followed by the trailer 0xC0 0xC1. skipped() counts bytes thrown
// away while finding the next frame. For example, in "stray trailer then frame", the leading 0xC1
// and 0xC0 are skipped before 0x10 is taken.
TEST(CommandReader, ReassemblesPiecesAndResynchronisesOnTheTrailer) {
    struct Case {
        const char *name;
        std::vector<std::string> reads;
        std::vector<std::uint8_t> commands;
        std::size_t skipped;
    };
    // The last two cases expect no command and only part of the input counted as skipped. A bare
    // trailer yields nothing, and an unfinished tail is not yet counted.
    const Case cases[] = {
        {"whole frame", {Bytes({0x80, 0xC0, 0xC1})}, {0x80}, 0},
        {"byte by byte", {Bytes({0x90}), Bytes({0xC0}), Bytes({0xC1})}, {0x90}, 0},
        {"split after two", {Bytes({0xF0, 0xC0}), Bytes({0xC1})}, {0xF0}, 0},
        {"two in one read", {Bytes({0x80, 0xC0, 0xC1, 0x10, 0xC0, 0xC1})}, {0x80, 0x10}, 0},
        {"frame ends in a later read",
         {Bytes({0x80, 0xC0, 0xC1, 0x00}), Bytes({0xC0, 0xC1})},
         {0x80, 0x00},
         0},
        {"garbage first", {Bytes({1, 2, 3, 0x90, 0xC0, 0xC1})}, {0x90}, 3},
        {"half a trailer first", {Bytes({0xC0, 0x80, 0xC0, 0xC1})}, {0x80}, 1},
        {"stray trailer then frame", {Bytes({0xC1, 0xC0, 0x10, 0xC0, 0xC1})}, {0x10}, 2},
        {"garbage between frames, in pieces",
         {Bytes({0x80, 0xC0, 0xC1, 0xAA}), Bytes({0xC1, 0x80}), Bytes({0xC0, 0xC1})},
         {0x80, 0x80},
         2},
        {"trailer without its command byte", {Bytes({0xC0, 0xC1})}, {}, 0},
        {"no trailer", {Bytes({0x80, 0xC1, 0xC0, 0x80})}, {}, 1},
    };
    for (const Case &c : cases) {
        vrk::CommandReader reader;
        std::vector<std::uint8_t> commands;
        // Every read goes to the same reader, so a frame split across reads has to be kept between
        // Feed calls.
        for (const std::string &read : c.reads)
            reader.Feed(read, commands);
        EXPECT_EQ(commands, c.commands) << c.name;
        EXPECT_EQ(reader.skipped(), c.skipped) << c.name;
    }
}

TEST(EncodeStatus, MatchesTheHealthyPollDump) {
    // The window's dump of the healthy board in reset: flags 0x80, reference 512, 48000,
    // 12000, 5000 and -5000 mV, no clips.
    vrk::Status s;
    // Each field is set explicitly, so the frame does not depend on what a default Status holds.
    s.flags = 0x80;
    s.ref = 512;
    s.v50 = 48000;
    s.v12 = 12000;
    s.v5a = 5000;
    s.vmin5a = -5000;
    s.clips = 0;
    const std::string frame = vrk::EncodeStatus(s);
    // Multi-byte values go out low byte first, as this dump shows. 512 is 0x0200, which gives
    // 000:002. 48000 is 0xBB80, which gives 128:187. -5000 is 0xEC78 in two's complement, which
    // gives 120:236. The thirteenth byte is 0.
    EXPECT_EQ(vrk::DecText(frame), "128:000:002:128:187:224:046:136:019:120:236:000:000:");

    // These are the edges of each field. 0xFFFF fills the unsigned reference, -32768 (0x8000)
    // becomes 000:128, and 255 is the largest clip count a byte holds.
    s.flags = 0x17;
    s.ref = 0xFFFF;
    s.vmin5a = -32768;
    s.clips = 255;
    EXPECT_EQ(vrk::DecText(vrk::EncodeStatus(s)),
              "023:255:255:128:187:224:046:136:019:000:128:255:000:");
}

TEST(Board, HealthyRailsAreNoisyButAlwaysFarInsideTheirLimits) {
    vrk::Board board(vrk::BoardConfig{});
    int lowest50 = 1 << 30, highest50 = 0;
    // Two thousand answers give the random noise enough chances to cross a bound if the margin
    // were too thin.
    for (int i = 0; i < 2000; ++i) {
        const std::string f = vrk::EncodeStatus(board.Answer(0x80));
        ASSERT_EQ(f.size(), vrk::kStatusSize);
        // The reference word at offset 1 is not noisy: it stays exactly 512.
        EXPECT_EQ(Word(f, 1), 512);
        // A margin inside the lamp limits, so noise can never flicker a lamp.
        EXPECT_GE(Word(f, 3), 47000);
        EXPECT_LE(Word(f, 3), 49000);
        EXPECT_GE(Word(f, 5), 11800);
        EXPECT_LE(Word(f, 5), 12200);
        EXPECT_GE(Word(f, 7), 4900);
        EXPECT_LE(Word(f, 7), 5100);
        // The -5 V rail at offset 9 is negative, so it is read through SmallInt.
        EXPECT_GE(SmallInt(f, 9), -5100);
        EXPECT_LE(SmallInt(f, 9), -4900);
        EXPECT_EQ(f[12], 0);
        lowest50 = std::min(lowest50, Word(f, 3));
        highest50 = std::max(highest50, Word(f, 3));
    }
    // This checks that the noise is really there. Readings that are in range but never change
    // would pass every bound above.
    EXPECT_LT(lowest50, highest50) << "the readings never move";
}

TEST(Board, InResetExactlyWhileTheLastCommandAsksAndOtherBitsAdded) {
    struct Case {
        std::uint8_t extraFlags;
        std::uint8_t command;
        std::uint8_t flags;
    };
    // Each expected value is the config's extra flags ORed with 0x80 when the command has its 0x80
    // bit. 0xF0 gives 0x80, 0x10 gives 0x00, and extra 0x17 with 0x80 gives 0x97. Extra 0x80 with
    // command 0x00 still gives 0x80.
    const Case cases[] = {
        {0x00, 0x80, 0x80}, {0x00, 0x00, 0x00}, {0x00, 0x10, 0x00}, {0x00, 0xF0, 0x80},
        {0x17, 0x80, 0x97}, {0x17, 0x00, 0x17}, {0x80, 0x00, 0x80},
    };
    for (const Case &c : cases) {
        vrk::BoardConfig config;
        config.flags = c.extraFlags;
        vrk::Board board(config);
        // The board is first answered with the opposite command. A flag that latched would then
        // show up in the second answer.
        board.Answer(c.command == 0x80 ? 0x00 : 0x80); // the flag follows, it does not latch
        EXPECT_EQ(board.Answer(c.command).flags, c.flags)
            << "extra " << int(c.extraFlags) << " command " << int(c.command);
    }
}

TEST(Board, RemembersMainsFromTheLastCommand) {
    vrk::Board board(vrk::BoardConfig{});
    EXPECT_FALSE(board.mains());
    // In this table, mains follows the command's 0x10 bit: 0x90, 0x10, 0xF0 and 0x70 have it,
    // while 0x80 and 0x00 do not. Before any command, mains is false.
    const std::pair<std::uint8_t, bool> steps[] = {
        {0x90, true}, {0x10, true}, {0xF0, true}, {0x80, false}, {0x70, true}, {0x00, false},
    };
    for (const auto &[command, mains] : steps) {
        board.Answer(command);
        EXPECT_EQ(board.mains(), mains) << int(command);
    }
}

TEST(Board, ClipCounterRisesAndClearsOnlyOnBothClearBits) {
    vrk::BoardConfig config;
    config.clipEvery = 3;
    vrk::Board board(config);
    std::vector<int> clips;
    // 0xE0 carries both clear bits, 0x40 and 0x20. 0xC0 has only 0x40, and 0xA0 has only 0x20.
    const std::uint8_t commands[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xC0,
                                     0xA0, 0xE0, 0x80, 0xE0, 0x80, 0x80, 0x80, 0x80};
    for (std::uint8_t command : commands)
        clips.push_back(board.Answer(command).clips);
    // Up on answers 3 and 6 (and 9, 12, 15); a single clear bit (0xC0, 0xA0) clears nothing;
    // a clear that falls on a counting answer (12) still answers 0.
    EXPECT_EQ(clips, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 3, 0, 0, 0, 0, 0, 1, 1}));

    // A clipEvery of zero means the counter never rises.
    vrk::BoardConfig still;
    still.clipEvery = 0;
    vrk::Board quiet(still);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(quiet.Answer(0x80).clips, 0);

    // Three hundred rising answers is more than a byte holds, which tests that the counter stops
    // at 255.
    vrk::BoardConfig fast;
    fast.clipEvery = 1;
    vrk::Board busy(fast);
    for (int i = 0; i < 300; ++i)
        busy.Answer(0x80);
    EXPECT_EQ(busy.clips(), 255) << "the counter stops at its top, it does not wrap";
}

TEST(Board, FixedRailsReplaceTheHealthyReadings) {
    vrk::BoardConfig config;
    config.v50 = 41999;
    config.vmin5a = -5608;
    vrk::Board board(config);
    for (int i = 0; i < 20; ++i) {
        // Command 0x00 keeps the reset flag out, so only the fixed rail values are under test.
        const std::string f = vrk::EncodeStatus(board.Answer(0x00));
        EXPECT_EQ(Word(f, 3), 41999);
        EXPECT_EQ(SmallInt(f, 9), -5608);
        EXPECT_NEAR(Word(f, 5), 12000, 200) << "the other rails stay healthy";
    }
}

// A rail that dips now and then: the faults hit answers 5, 10, 15 only.
TEST(Board, BoardFaultsEveryNthAnswerLeaveTheOthersHealthy) {
    vrk::BoardConfig config;
    config.v50 = 39000;
    config.flags = 0x04;
    // Here the configured rail value and the flag 0x04 both appear only on fault answers. The
    // other answers read as healthy and carry no flags at all.
    config.faultEvery = 5;
    vrk::Board board(config);
    for (int answer = 1; answer <= 15; ++answer) {
        const std::string f = vrk::EncodeStatus(board.Answer(0x00));
        const bool hit = answer % 5 == 0;
        if (hit)
            EXPECT_EQ(Word(f, 3), 39000) << answer;
        else
            EXPECT_NEAR(Word(f, 3), 48000, 200) << answer;
        // f[0] is cast to unsigned char because a plain char may be signed, and the comparison
        // must be on the byte's value.
        EXPECT_EQ(static_cast<unsigned char>(f[0]), hit ? 0x04 : 0x00) << answer;
    }
}

TEST(PlanAnswer, LineFaultsShapeWhatGoesOutOnTheirAnswers) {
    using std::chrono::milliseconds;
    vrk::Status healthy;
    healthy.flags = 0x80;
    healthy.ref = 512;
    // The healthy frame is 13 bytes long. The sizes below are counted from that: 26 when sent
    // twice, 17 with 4 extra bytes.
    const std::string frame = vrk::EncodeStatus(healthy);
    struct Piece {
        long long delayMs;
        std::size_t size;
    };
    struct Case {
        const char *name;
        vrk::LineFaults faults;
        unsigned long answer;
        std::vector<Piece> pieces;
        bool startsWithFrame;
    };
    // Each case starts from a default LineFaults and changes only the fields it names.
    auto faults = [](auto set) {
        vrk::LineFaults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"no fault", {}, 7, {{0, 13}}, true},
        {"silent", faults([](auto &f) { f.silent = true; }), 1, {}, false},
        {"silent beats all",
         faults([](auto &f) {
             f.silent = f.twice = true;
             f.garbage = 5;
         }),
         1,
         {},
         false},
        {"twice", faults([](auto &f) { f.twice = true; }), 1, {{0, 26}}, true},
        {"extra", faults([](auto &f) { f.extra = 4; }), 1, {{0, 17}}, true},
        {"twice and extra",
         faults([](auto &f) {
             f.twice = true;
             f.extra = 1;
         }),
         1,
         {{0, 27}},
         true},
        {"garbage replaces",
         faults([](auto &f) {
             f.garbage = 1000;
             f.twice = true;
         }),
         1,
         {{0, 1000}},
         false},
        {"late", faults([](auto &f) { f.late = milliseconds{450}; }), 1, {{450, 13}}, true},
        {"split", faults([](auto &f) { f.splitAt = 6; }), 1, {{0, 6}, {300, 7}}, true},
        {"late split",
         faults([](auto &f) {
             f.splitAt = 1;
             f.late = milliseconds{50};
             // The second piece is expected at 300 ms, which is the 50 ms lateness plus the 250 ms
             // split delay. The split of 6 with no lateness also sends its second piece at 300 ms.
             f.splitDelay = milliseconds{250};
         }),
         1,
         {{50, 1}, {300, 12}},
         true},
        {"split beyond garbage is whole",
         faults([](auto &f) {
             f.splitAt = 12;
             // A split point of 12 lies beyond the 5 garbage bytes, so the garbage goes out as one
             // piece.
             f.garbage = 5;
         }),
         1,
         {{0, 5}},
         false},
        {"every third: 2nd is clean",
         faults([](auto &f) {
             // With every = 3, only answers numbered as multiples of 3 are hit. Answer 2 goes out
             // clean, and answer 6 is silenced.
             f.every = 3;
             f.silent = true;
         }),
         2,
         {{0, 13}},
         true},
        {"every third: 6th is hit",
         faults([](auto &f) {
             f.every = 3;
             f.silent = true;
         }),
         6,
         {},
         false},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh generator with the same seed, so any garbage it draws is the same
        // on every run.
        std::mt19937 rng(1);
        const std::vector<vrk::Chunk> chunks = vrk::PlanAnswer(c.faults, c.answer, frame, rng);
        ASSERT_EQ(chunks.size(), c.pieces.size()) << c.name;
        std::string sent;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].delay.count(), c.pieces[i].delayMs) << c.name << " piece " << i;
            EXPECT_EQ(chunks[i].bytes.size(), c.pieces[i].size) << c.name << " piece " << i;
            sent += chunks[i].bytes;
        }
        if (c.startsWithFrame) {
            EXPECT_EQ(sent.substr(0, 13), frame) << c.name;
        }
        // The second copy is checked only when nothing replaced or silenced the answer. It starts
        // right after the first, at byte 13.
        if (c.faults.twice && !c.faults.garbage && !c.faults.silent) {
            EXPECT_EQ(sent.substr(13, 13), frame) << c.name;
        }
    }
}

TEST(ParseOptions, TakesEveryOptionAndRejectsWhatItCannotMean) {
    SimOptions o;
    // An empty string means the options were accepted. Rail names are given in several spellings
    // ("+50V", "-5a", "12"), and each reaches its own field.
    ASSERT_EQ(ParseOptions({"--link",
                            "/tmp/x",
                            "-v",
                            "--seed=7",
                            "--clip-every",
                            "0",
                            "--rail",
                            "+50V=41000",
                            "--rail",
                            "-5a=-5608",
                            "--rail",
                            "12=0",
                            "--flags",
                            "0x17",
                            "--board-every",
                            "50",
                            "--every",
                            "3",
                            "--silent",
                            "--garbage",
                            "100",
                            "--twice",
                            "--extra",
                            "2",
                            "--split",
                            "12",
                            "--split-delay",
                            "250",
                            "--late",
                            "40",
                            "--gone-after-frames",
                            "5",
                            "--gone-after-ms",
                            "900",
                            "--back-after-ms",
                            "0"},
                           o),
              "");
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.board.seed, 7u);
    EXPECT_EQ(o.board.clipEvery, 0);
    EXPECT_EQ(o.board.v50, 41000);
    EXPECT_EQ(o.board.vmin5a, -5608);
    EXPECT_EQ(o.board.v12, 0);
    // A rail that was not named keeps an empty optional, so the board gives healthy readings for
    // it.
    EXPECT_FALSE(o.board.v5a.has_value());
    EXPECT_EQ(o.board.flags, 0x17);
    EXPECT_EQ(o.board.faultEvery, 50);
    EXPECT_EQ(o.line.every, 3);
    EXPECT_TRUE(o.line.silent && o.line.twice);
    EXPECT_EQ(o.line.garbage, 100u);
    EXPECT_EQ(o.line.extra, 2u);
    EXPECT_EQ(o.line.splitAt, 12u);
    EXPECT_EQ(o.line.splitDelay.count(), 250);
    EXPECT_EQ(o.line.late.count(), 40);
    EXPECT_EQ(o.goneAfterFrames, 5u);
    EXPECT_EQ(o.goneAfter.count(), 900);
    ASSERT_TRUE(o.backAfter.has_value());
    EXPECT_EQ(o.backAfter->count(), 0);

    // These set limits. A split must fall within the 13-byte frame, not at 0 and not at 13. Rails
    // must fit 16 bits, unsigned for +50 V and signed for -5 V. Flags must fit a byte. Durations
    // are bare milliseconds, without a unit. every and board-every must not be zero, although
    // clip-every may be.
    const std::vector<std::vector<std::string>> bad = {
        {"--split", "13"},
        {"--split", "0"},
        {"--rail", "50=65536"},
        {"--rail", "5v"},
        {"--rail", "3=5000"},
        {"--rail", "-5a=-40000"},
        {"--flags", "256"},
        {"--late", "5ms"},
        {"--every", "0"},
        {"--board-every", "0"},
        {"--garbage"},
        {"--twice=1"},
        {"--link", ""},
        {"--wobble"},
        {"--seed", "-1"},
        {"--gone-after-frames", "1.5"},
        // Flapping goes away by itself, and must have time to be back before it goes again.
        {"--flap-every", "500", "--gone-after-ms", "100"},
        {"--flap-every", "500", "--back-after-ms", "500"},
        {"--flaps", "3"},
        {"--flap-after-frames", "3"}, // with no --back-after-ms it would never come back
        {"--flap-after-frames", "0", "--back-after-ms", "100"},
        {"--flap-after-frames", "3", "--back-after-ms", "100", "--flap-every", "500"},
        {"--flap-after-frames", "3", "--back-after-ms", "100", "--gone-after-frames", "2"},
        {"--closed-ms", "100"},
        {"--held-ms", "100", "--gone-after-ms", "100"},
    };

    // With no --back-after-ms given, the board stays away for half the flap period: 400 ms gives
    // 200.
    SimOptions flap;
    ASSERT_EQ(ParseOptions(
                  {"--flap-every", "400", "--flaps", "200", "--closed-ms", "50", "--held-ms", "70"},
                  flap),
              "");
    EXPECT_EQ(flap.flapEvery.count(), 400);
    EXPECT_EQ(flap.flaps, 200u);
    ASSERT_TRUE(flap.backAfter.has_value());
    EXPECT_EQ(flap.backAfter->count(), 200) << "away half the period unless told";
    EXPECT_EQ(flap.closedFor->count(), 50);
    EXPECT_EQ(flap.heldFor->count(), 70);

    // Flapping counted in frames leaves flapEvery at zero and takes the time away from
    // --back-after-ms.
    SimOptions counted;
    ASSERT_EQ(ParseOptions({"--flap-after-frames", "3", "--flaps", "2", "--back-after-ms", "500",
                            "--closed-ms", "50"},
                           counted),
              "");
    EXPECT_EQ(counted.flapAfterFrames, 3u);
    EXPECT_EQ(counted.flaps, 2u);
    EXPECT_EQ(counted.flapEvery.count(), 0);
    EXPECT_EQ(counted.backAfter->count(), 500);

    // Each bad set is parsed into fresh options, so a rejection cannot depend on an earlier set.
    for (const auto &args : bad) {
        SimOptions ignored;
        EXPECT_NE(ParseOptions(args, ignored), "") << args[0] << " " << args.back();
    }
}
