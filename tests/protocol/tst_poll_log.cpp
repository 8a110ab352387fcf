// SPDX-License-Identifier: Apache-2.0
#include "byte_list.h"
#include "flags.h"
#include "poll_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {
using std::chrono::milliseconds;
using Wall = std::chrono::system_clock::time_point;

// 2026-06-12 03:22:47.089 UTC.
const Wall kWall{milliseconds(1781234567089)};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        lines.push_back(text.substr(at, lf - at));
    EXPECT_EQ(at, text.size()) << "the text ends with a line feed";
    return lines;
}

class InZone {
public:
    explicit InZone(const char *tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~InZone() {
        ::unsetenv("TZ");
        ::tzset();
    }
};
} // namespace

// The text of a few rows: a whole frame decoded, nothing at all, and a frame in pieces, which
// keep their cells empty; the dumps between brackets, so that a spreadsheet takes none of them
// for a time of day. Expected cells worked out by hand from the bytes: flags 0x91 are
// Mains Fail, OTW and In Reset; 0x0200 is 512, whose +5VD is 2560000 / 512 = 5000 mV;
// 0xBB80 48000, 0x2EE0 12000, 0x1388 5000, 0xEC78 -5000; clips 7. The times from Python's
// datetime.fromtimestamp(1781234567.089, tz).isoformat(timespec='milliseconds').
TEST(PollLog, RowsAsTabSeparatedText) {
    // A column for each flag, by its name; in a frame's row, 1 where the frame has its bit.
    std::string flagColumns, flagCells, noFlagCells;
    for (const FlagInfo &flag : kFlags) {
        flagColumns += std::string("\t") + flag.name;
        flagCells += (flag.mask & 0x91) ? "\t1" : "\t0";
        noFlagCells += '\t';
    }
    const std::string header = "Time\tTest s\tCommand sent\tBytes received\tReceived\tADCRef\t"
                               "Derived +5VD mV\tRail +50V mV\tRail +12V mV\tRail +5VA mV\t"
                               "Rail -5VA mV" +
                               flagColumns + "\tClips";
    EXPECT_EQ(PollLogHeader(), header);
    for (std::size_t at = 0; at < header.size(); at = header.find('\t', at) + 1) {
        EXPECT_EQ(std::string("+-=@").find(header[at]), std::string::npos) << header.substr(at);
        if (header.find('\t', at) == std::string::npos)
            break;
    }

    const std::string frame =
        Bytes({0x91, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x07, 0x00});
    struct Case {
        const char *tz;
        const char *time;
        const char *later; // 200 ms on
    } cases[] = {
        {"IST-5:30", "2026-06-12T08:52:47.089+05:30", "2026-06-12T08:52:47.289+05:30"},
        {"ART3", "2026-06-12T00:22:47.089-03:00", "2026-06-12T00:22:47.289-03:00"},
        {"UTC0", "2026-06-12T03:22:47.089+00:00", "2026-06-12T03:22:47.289+00:00"},
    };
    for (const Case &c : cases) {
        InZone zone(c.tz);
        PollLog log;
        const PollLog::TestId test = log.StartTest();
        log.Add(kWall, std::chrono::microseconds(1234567), 0x90, frame);
        log.Add(kWall + milliseconds(200), milliseconds(1434), 0xF0, "");
        log.Add(kWall + milliseconds(400), std::chrono::hours(30), 0x00, Bytes({1, 255, 0}));
        EXPECT_EQ(Lines(log.Tsv(test)),
                  (std::vector<std::string>{
                      header,
                      std::string(c.time) +
                          "\t1.234\t[144:192:193:]\t13\t[145:000:002:128:187:224:"
                          "046:136:019:120:236:007:000:]\t512\t5000\t48000\t"
                          "12000\t5000\t-5000" +
                          flagCells + "\t7",
                      std::string(c.later) + "\t1.434\t[240:192:193:]\t0\t\t\t\t\t\t\t" +
                          noFlagCells + "\t",
                      std::string(c.time).replace(20, 3, "489") +
                          "\t108000.000\t[000:192:193:]\t3\t[001:255:000:]\t\t\t\t\t\t" +
                          noFlagCells + "\t",
                  }))
            << c.tz;
    }
}

// At most 180 000 rows, or 16 MiB of bytes, over every test; the oldest go first, and each
// test tells how many of its own went. Each case's figures follow from the bound: rows past it
// are taken from the oldest test.
TEST(PollLog, TenHoursOfRowsAcrossTests) {
    struct Test {
        std::size_t rows, bytes;
        std::size_t kept;
        std::uint64_t dropped;
    };
    struct Case {
        const char *name;
        std::vector<Test> tests;
    } cases[] = {
        {"ten hours in one test", {{180000, 13, 180000, 0}}},
        {"one row more", {{180001, 13, 180000, 1}}},
        {"two tests: the first gives way", {{100000, 13, 80000, 20000}, {100000, 13, 100000, 0}}},
        {"the newest alone past the bound empties the others",
         {{5, 13, 0, 5}, {10, 0, 0, 10}, {190000, 13, 180000, 10000}}},
        {"a flooded line: 16 MiB / 255 = 65793 rows", {{10, 13, 0, 10}, {70000, 255, 65793, 4207}}},
        {"a test with no rows", {{0, 13, 0, 0}, {3, 13, 3, 0}}},
    };
    for (const Case &c : cases) {
        PollLog log;
        std::vector<PollLog::TestId> ids;
        for (const Test &t : c.tests) {
            ids.push_back(log.StartTest());
            const std::string bytes(t.bytes, 'x');
            for (std::size_t i = 0; i < t.rows; ++i)
                log.Add(kWall, milliseconds(200 * i), 0x80, bytes);
        }
        std::size_t rows = 0, bytes = 0;
        for (std::size_t i = 0; i < c.tests.size(); ++i) {
            EXPECT_EQ(log.Kept(ids[i]), c.tests[i].kept) << c.name << ", test " << i;
            EXPECT_EQ(log.Dropped(ids[i]), c.tests[i].dropped) << c.name << ", test " << i;
            // The copy a save writes from, also of a test whose rows all went (its text is the
            // header alone; the text of a copy with rows is compared further down).
            const PollLog only = log.Only(ids[i]);
            EXPECT_EQ(only.Rows(), c.tests[i].kept) << c.name << ", test " << i;
            EXPECT_EQ(only.Bytes(), c.tests[i].kept * c.tests[i].bytes) << c.name << ", test " << i;
            EXPECT_EQ(only.Dropped(ids[i]), c.tests[i].dropped) << c.name << ", test " << i;
            if (c.tests[i].kept == 0) {
                EXPECT_EQ(only.Tsv(ids[i]), PollLogHeader() + "\n") << c.name << ", test " << i;
            }
            rows += c.tests[i].kept;
            bytes += c.tests[i].kept * c.tests[i].bytes;
        }
        EXPECT_EQ(log.Rows(), rows) << c.name;
        EXPECT_EQ(log.Bytes(), bytes) << c.name;
        EXPECT_LE(log.Rows(), PollLog::kMaxRows) << c.name;
        EXPECT_LE(log.Bytes(), PollLog::kMaxBytes) << c.name;
    }
}

// After the oldest rows went, each test's text still starts at its own first kept row with that
// row's own bytes, and a forgotten test gives its rows back.
TEST(PollLog, RowsMatchTheirBytesAfterDropsAndForgetting) {
    InZone zone("UTC0");
    PollLog log;
    const PollLog::TestId first = log.StartTest();
    for (int i = 0; i < 180000; ++i)
        log.Add(kWall, milliseconds(i), 0x80, std::string(1 + i % 3, static_cast<char>(i % 251)));
    const PollLog::TestId second = log.StartTest();
    log.Add(kWall, milliseconds(5), 0x10, Bytes({9, 8}));
    log.Add(kWall, milliseconds(205), 0x10, "");
    log.Add(kWall, milliseconds(405), 0x10, Bytes({7}));

    // What follows a row's time, which is 29 characters long.
    const auto after = [](const std::string &line, const std::string &cells) {
        return line.substr(29, cells.size()) == cells;
    };
    const std::vector<std::string> a = Lines(log.Tsv(first));
    ASSERT_EQ(a.size(), 1 + 179997u);
    // Rows 0 to 2 went; row 3 has 1 + 3 % 3 = 1 byte of value 3, and came 3 ms into the test.
    EXPECT_TRUE(after(a[1], "\t0.003\t[128:192:193:]\t1\t[003:]\t\t")) << a[1];
    // The last: row 179 999, 1 + 179999 % 3 = 3 bytes of 179999 % 251 = 32.
    EXPECT_TRUE(after(a.back(), "\t179.999\t[128:192:193:]\t3\t[032:032:032:]\t")) << a.back();
    const std::vector<std::string> b = Lines(log.Tsv(second));
    ASSERT_EQ(b.size(), 4u);
    EXPECT_TRUE(after(b[1], "\t0.005\t[016:192:193:]\t2\t[009:008:]\t")) << b[1];
    EXPECT_TRUE(after(b[2], "\t0.205\t[016:192:193:]\t0\t\t\t")) << b[2];
    EXPECT_TRUE(after(b[3], "\t0.405\t[016:192:193:]\t1\t[007:]\t")) << b[3];

    // The copy a save writes from tells the same text and the same loss.
    for (const PollLog::TestId test : {first, second}) {
        const PollLog only = log.Only(test);
        EXPECT_EQ(only.Tsv(test), log.Tsv(test));
        EXPECT_EQ(only.Dropped(test), log.Dropped(test));
        EXPECT_EQ(only.Rows(), log.Kept(test));
    }

    log.Forget(first);
    EXPECT_EQ(log.Rows(), 3u);
    EXPECT_EQ(log.Bytes(), 3u);
    EXPECT_EQ(log.Kept(first), 0u);
    EXPECT_EQ(Lines(log.Tsv(second)), b);
    log.Forget(second);
    EXPECT_EQ(log.Rows(), 0u);
}
