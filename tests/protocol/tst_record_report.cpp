// SPDX-License-Identifier: Apache-2.0
#include "cell_text.h"
#include "iso_time.h"
#include "record.h"
#include "record_report.h"
#include "summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {
using std::chrono::milliseconds;

// A record as the program saves it: the summary's lines, "Rows not kept", a blank line and
// rows. The rows hold lines that look like the summary's, which must not be read.
std::string Record(const std::vector<std::string> &summary) {
    // Builds a record as the program saves it. Each summary line ends in a line feed, then come
    // "Rows not kept", the blank line and three rows. A caller's list of lines is copied whole, so
    // a test can reorder it or leave lines out.
    std::string text;
    for (const std::string &line : summary)
        text += line + "\n";
    // The rows hold a Result of fail and a Board of their own, unlike the summaries of the "a
    // pass" case. A reader that went on past the blank line would see a second Result line or the
    // wrong board, which the cases would catch.
    return text + "Rows not kept\t0\n\nTime\ts\tSent\nResult\tfail\nBoard\tfrom the rows\n";
}

// A record of today's program, with the lines the report reads spread among the others.
std::vector<std::string> Today(const std::string &result, const std::string &board,
                               const std::string &verdict) {
    // Test comes first because a record whose first line is not "Test<TAB>..." is refused. Board
    // sits at index 2 and Program version at index 10, the two that the reordered case swaps.
    return {"Test\t" + verdict,
            "Result\t" + result,
            "Board\t" + board,
            "Test started\t2026-12-17T16:20:09.123+00:00",
            "Test ended\t2026-12-17T16:21:09.723+00:00",
            "Test ended by\tset length",
            "Test length s\t60.6",
            "Set length s\t60.0",
            "Port\t/dev/ttyUSB0",
            "Frames received\t302",
            "Program version\t0.1 (d0408ed)",
            "Computer\tbench-3",
            "Account\ttech"};
}

// A record saved before the summary had a Result, a Board or a Program version line.
std::vector<std::string> Older(const std::string &verdict) {
    // It has no Result line. Its expected result follows the verdict: kHealthy gives pass and "1
    // hang-up" gives fail.
    return {"Test\t" + verdict, "Test started\t2026-12-17T07:15:03.000+01:00",
            "Test length s\t583.9", "Port\t/dev/ttyUSB0", "Frames received\t2904"};
}

const std::string kHealthy = "nothing out of the ordinary in 302 frames over 60.6 s";
const std::string kDip = "Rail +50V OUT OF LIMITS in 6 of 302 frames";
// From `date -u -d 2026-12-17T16:20:09.123Z +%s%3N` and `date -d 2026-12-17T07:15:03+01:00 +%s`.
constexpr std::int64_t kStartMs = 1797524409123;
// The offset +01:00 puts this start at 06:15:03 UTC, which is 36306123 ms (10 h 05 min 06.123 s)
// before kStartMs.
constexpr std::int64_t kOlderStartMs = 1797488103000;

// Splits a row at tabs after dropping its last byte, taken to be the line end. It starts from one
// empty cell, so n tabs give n + 1 cells. An empty row gives a single empty cell, because size() -
// 1 wraps round and substr then takes the whole (empty) string.
std::vector<std::string> Cells(const std::string &row) {
    std::vector<std::string> cells(1);
    for (const char c : row.substr(0, row.size() - 1)) {
        if (c == '\t')
            cells.emplace_back();
        else
            cells.back() += c;
    }
    return cells;
}
} // namespace

// What each kind of record gives the table, found by name wherever it stands.
TEST(RecordHead, ReadsTheSummaryByName) {
    std::vector<std::string> reordered = Today("pass", "SN-0042", kHealthy);
    // Program version now comes before Test started and Board after Port. The expected values stay
    // those of "a pass", so the reader must look lines up by name, not by place.
    std::swap(reordered[2], reordered[10]); // Program version before the start, Board after
    std::string crlf;
    for (const std::string &line : Today("fail", "SN 7", kDip))
        crlf += line + "\r\n";
    // Each line ends in CR LF and the text opens with a byte-order mark. Neither may reach the
    // values read, as the expected board "SN 7" and the kDip verdict show.
    crlf = "\xEF\xBB\xBF" + crlf + "Rows not kept\t0\r\n\r\nTime\r\n";
    std::string alone; // the summary alone, as pasted from the clipboard: it ends with the file
    for (const std::string &line : Older(kHealthy))
        alone += line + "\n";
    // Dropping the last line feed leaves the summary with no blank line and no line end at all, so
    // the end of the text must close the summary.
    alone.pop_back();

    struct Case {
        const char *name;
        std::string text;
        std::string test, result, board, started, length, version;
        std::optional<std::int64_t> startedMs;
    };
    // In the tab case only the first tab splits a line, so Board reads "A\tB". No Result line
    // there means the kHealthy verdict gives pass, and no Test started gives an empty start and no
    // moment.
    const Case cases[] = {
        {"a pass", Record(Today("pass", "SN-0042", kHealthy)), kHealthy, "pass", "SN-0042",
         "2026-12-17T16:20:09.123+00:00", "60.6", "0.1 (d0408ed)", kStartMs},
        {"a fail", Record(Today("fail", "SN-0043", kDip)), kDip, "fail", "SN-0043",
         "2026-12-17T16:20:09.123+00:00", "60.6", "0.1 (d0408ed)", kStartMs},
        {"the Result line decides, not the verdict's words",
         Record(Today("fail", "SN-0044", kHealthy)), kHealthy, "fail", "SN-0044",
         "2026-12-17T16:20:09.123+00:00", "60.6", "0.1 (d0408ed)", kStartMs},
        {"an unnamed test", Record(Today("pass", "", kHealthy)), kHealthy, "pass", "",
         "2026-12-17T16:20:09.123+00:00", "60.6", "0.1 (d0408ed)", kStartMs},
        {"in another order", Record(reordered), kHealthy, "pass", "SN-0042",
         "2026-12-17T16:20:09.123+00:00", "60.6", "0.1 (d0408ed)", kStartMs},
        {"an older pass", Record(Older(kHealthy)), kHealthy, "pass", "",
         "2026-12-17T07:15:03.000+01:00", "583.9", "", kOlderStartMs},
        {"an older fail", Record(Older("1 hang-up")), "1 hang-up", "fail", "",
         "2026-12-17T07:15:03.000+01:00", "583.9", "", kOlderStartMs},
        {"an older record of no test",
         Record({"Test\tno test yet: tick Talk to start one", "Test started\t", "Test length s\t"}),
         "no test yet: tick Talk to start one", "fail", "", "", "", "", std::nullopt},
        {"saved again with a byte-order mark and CR LF", crlf, kDip, "fail", "SN 7",
         "2026-12-17T16:20:09.123+00:00", "60.6", "0.1 (d0408ed)", kStartMs},
        {"the summary alone", alone, kHealthy, "pass", "", "2026-12-17T07:15:03.000+01:00", "583.9",
         "", kOlderStartMs},
        {"a tab inside a value", Record({"Test\t" + kHealthy, "Board\tA\tB"}), kHealthy, "pass",
         "A\tB", "", "", "", std::nullopt},
    };
    for (const Case &c : cases) {
        const HeadReading r = ReadRecordHead(c.text);
        // ASSERT stops the test at the first refused case, since the checks below would otherwise
        // dereference an empty head. The reason is printed so the failure says why.
        ASSERT_TRUE(r.head) << c.name << ": " << r.why;
        EXPECT_EQ(r.head->result, c.result) << c.name;
        EXPECT_EQ(r.head->board, c.board) << c.name;
        EXPECT_EQ(r.head->started, c.started) << c.name;
        EXPECT_EQ(r.head->startedMs, c.startedMs) << c.name;
        EXPECT_EQ(r.head->length, c.length) << c.name;
        EXPECT_EQ(r.head->version, c.version) << c.name;
        EXPECT_EQ(r.head->test, c.test) << c.name;
    }
}

// Files that are no readable record, each with the reason the operator is told.
TEST(RecordHead, RefusesWhatIsNoRecord) {
    const std::string healthy = "Test\t" + kHealthy + "\n";
    // A summary whose end (its blank line) falls on the bound's last byte, then 1 MB of rows.
    const std::string rows(1 << 20, 'r');
    // The start, the filler and the end add up to kRecordHeadBound + extra bytes. With extra 0 the
    // blank line's second line feed is the bound's last byte; with extra 1 it is one byte past the
    // bound. The filler length assumes the start and end together are shorter than the bound.
    const auto padded = [&](std::size_t extra) {
        const std::string start = healthy + "Port\t";
        const std::string end = "\nRows not kept\t0\n\n";
        return start + std::string(kRecordHeadBound - start.size() - end.size() + extra, 'p') +
               end + rows;
    };
    // Cutting at bound + 1 keeps one byte of rows past the bound. A reader that needed the whole
    // file, or one that counted that byte into the summary, would refuse this.
    ASSERT_TRUE(ReadRecordHead(padded(0).substr(0, kRecordHeadBound + 1)).head)
        << "a summary that ends on the bound's last byte is read";

    struct Case {
        const char *name;
        std::string text;
        std::string why; // the start of the reason
    };
    const Case cases[] = {
        {"an empty file", "", "empty"},
        {"a text file", "hello\nworld\n", "its first line is not \"Test<TAB>...\""},
        {"the report's own table", ReportHeader() + "SN-1\t\t\tpass\t\t\tx.tsv\n",
         "a table of quorvel-report"},
        {"another line first", "Test started\t2026-12-17T16:20:09.123+00:00\n" + healthy,
         "its first line is not"},
        {"Test without a tab", "Test\n", "its first line is not"},
        {"a blank line first", "\n" + healthy, "its first line is not"},
        {"binary",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         "its first line is not"},
        {"a NUL in the summary", healthy + "Port\t/dev/tty" + std::string(1, '\0') + "\n",
         "line 2 of its summary holds a NUL byte"},
        {"a line without a tab", healthy + "Result\tpass\nnotes from the day\n",
         "line 3 of its summary is not \"name<TAB>value\""},
        {"two Result lines", healthy + "Result\tpass\nResult\tfail\n",
         "its summary has two \"Result\" lines"},
        {"two starts", healthy + "Test started\t\nTest started\t\n",
         "its summary has two \"Test started\" lines"},
        {"a Result of other words", healthy + "Result\tPASS\n",
         "its Result is neither pass nor fail"},
        {"an empty Result", healthy + "Result\t\n", "its Result is neither pass nor fail"},
        {"a start that is no time", healthy + "Test started\tyesterday\n",
         "its Test started is not a date and time"},
        {"a length that is no number", healthy + "Test length s\t60,6\n",
         "its Test length s is not a number"},
        {"a length that is a formula", healthy + "Test length s\t=1+1\n",
         "its Test length s is not a number"},
        {"a summary past the bound", padded(1).substr(0, kRecordHeadBound + 1),
         "its summary does not end within its first 64 KiB"},
        {"one line past the bound", "Test\t" + std::string(kRecordHeadBound, 'x'),
         "its summary does not end within its first 64 KiB"},
        {"no line end past the bound", std::string(kRecordHeadBound + 1, 'x'),
         "its first line is not"},
    };
    for (const Case &c : cases) {
        const HeadReading r = ReadRecordHead(c.text);
        EXPECT_FALSE(r.head) << c.name;
        // Only the start of the reason is compared, so wording after it may change. A reason
        // shorter than the expected start fails because substr then returns fewer bytes.
        EXPECT_EQ(r.why.substr(0, c.why.size()), c.why) << c.name << ": " << r.why;
    }
}

// The verdicts the program writes, and the record it saves, read back: a record older than
// the Result line passes exactly when its test had nothing out of the ordinary. The summary is
// today's writer, so that a change of its words shows here.
TEST(RecordHead, ReadsWhatTheProgramWrites) {
    const Moment t0{};
    // Frame i arrives at 200·i ms, so 50 frames end at 10000 ms, just before now at 10200 ms.
    // Every hang-up falls at 1000 ms with its return at 1200 ms.
    const auto played = [&](int frames, StatusFrame frame, int hangUps) {
        TestRecord r;
        r.Start(t0);
        for (int i = 1; i <= frames; ++i)
            r.Poll(13, &frame, t0 + milliseconds{200 * i});
        for (int i = 0; i < hangUps; ++i) {
            r.HungUp(t0 + milliseconds{1000});
            r.Reopened(t0 + milliseconds{1200});
        }
        return r;
    };
    const StatusFrame healthy{0, 512, 48000, 12000, 5000, -5000, 0};
    StatusFrame dip = healthy;
    // 39000 mV is below the +50V low limit of 42000 mV that the rail tips show.
    dip.v50 = 39000;
    StatusFrame fault = healthy;
    fault.flags = 0x04;
    struct Case {
        const char *name;
        TestRecord record;
        std::string result;
    };
    const Case cases[] = {
        {"healthy", played(50, healthy, 0), "pass"},
        {"a rail out of limits", played(50, dip, 0), "fail"},
        {"a flag set", played(50, fault, 0), "fail"},
        {"a hang-up", played(50, healthy, 1), "fail"},
        {"no frame", played(0, healthy, 0), "fail"},
        {"no test yet", TestRecord{}, "fail"},
    };
    for (const Case &c : cases) {
        const Moment now = t0 + milliseconds{10200};
        // The verdict must give the same result two ways: through ResultOfVerdict, and after being
        // written by TestSummary and read back by ReadRecordHead.
        const std::string verdict = TestVerdict(c.record, now);
        EXPECT_EQ(ResultOfVerdict(verdict), c.result) << c.name << ": " << verdict;

        TestContext context;
        context.startedAt = "2026-12-17T16:20:09.123+00:00";
        context.port = "/dev/ttyUSB0";
        context.now = now;
        const std::string summary = TestSummary(c.record, context);
        const HeadReading r =
            ReadRecordHead(summary + "Rows not kept\t0\n\nTime\ts\n2026-12-17T16:20:09.323\t0.2\n");
        ASSERT_TRUE(r.head) << c.name << ": " << r.why;
        EXPECT_EQ(r.head->test, verdict) << c.name;
        EXPECT_EQ(r.head->result, c.result) << c.name;
        EXPECT_EQ(r.head->startedMs, kStartMs) << c.name;
        // The 15 bytes skipped are the line feed, "Test length s" (13 bytes) and the tab, which
        // leaves `at` on the first byte of the value. The length read back must equal the written
        // text byte for byte.
        const std::size_t at = summary.find("\nTest length s\t") + 15;
        EXPECT_EQ(r.head->length, summary.substr(at, summary.find('\n', at) - at)) << c.name;
    }
}

// Moments as the program writes them, and the near misses that are not moments.
TEST(RecordHead, TellsTheMomentOfAStart) {
    // Milliseconds from `date -u -d ... +%s`.
    const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
        {"2026-12-17T16:20:09.123+00:00", kStartMs},
        {"2026-12-17T21:50:09.123+05:30", kStartMs},
        {"2026-12-17T13:20:09.123-03:00", kStartMs},
        {"2026-12-17T16:20:09.123Z", kStartMs},
        {"2026-12-17T16:20:09.123456+00:00", kStartMs},
        {"2026-12-17T16:20:09.1+00:00", kStartMs - 23},
        {"2026-12-17T16:20:09+00:00", kStartMs - 123},
        {"1970-01-01T00:00:00.000+00:00", 0},
        {"1969-12-31T23:59:59.500Z", -500},
        {"2024-02-29T00:00:00.000+00:00", 1709164800000},
        {"2000-03-01T00:00:00.000+00:00", 951868800000},
        {"2000-02-29T00:00:00.000+00:00", 951782400000},
        {"2026-02-29T00:00:00.000+00:00", std::nullopt},
        {"2100-02-29T00:00:00.000+00:00", std::nullopt},
        {"2026-13-01T00:00:00.000+00:00", std::nullopt},
        {"2026-04-31T00:00:00.000+00:00", std::nullopt},
        {"2026-12-17T24:00:00.000+00:00", std::nullopt},
        {"2026-12-17T16:60:00.000+00:00", std::nullopt},
        {"2026-12-17 16:20:09.123+00:00", std::nullopt},
        {"2026-12-17T16:20:09.123", std::nullopt},
        {"2026-12-17T16:20:09.123+0000", std::nullopt},
        {"2026-12-17T16:20:09.+00:00", std::nullopt},
        {"2026-12-17T16:20:09.123+00:00 ", std::nullopt},
        {"2026-12-17T16:20:09.123+24:00", std::nullopt},
        {"2026-12-17", std::nullopt},
        {"", std::nullopt},
    };
    // The cases show that an offset is subtracted to reach UTC, with Z the same as +00:00. Digits
    // past milliseconds are dropped (.123456 reads as 123). ".1" is 100 ms, hence kStartMs − 23,
    // and no fraction gives kStartMs − 123. Times before 1970 come out negative. Leap days hold
    // only in leap years, so 2000 and 2024 are accepted while 2026 and 2100 are refused. A missing
    // offset, a colonless offset or a trailing space is refused.
    for (const auto &[text, want] : cases)
        EXPECT_EQ(IsoMilliseconds(text), want) << text;

    // Whatever zone the bench PC is in, a start read back is the moment it was written.
    const char *const saved = std::getenv("TZ");
    // The value is copied because a later setenv may overwrite the string that getenv returned.
    const std::string before = saved ? saved : "";
    // These are POSIX TZ strings, whose sign is west-positive: "XST3" is three hours behind UTC.
    // The set includes half-hour and quarter-hour offsets east of it.
    for (const char *zone : {"UTC0", "IST-5:30", "XST3", "NPT-5:45"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // 951782399999 is one millisecond before the 2000-02-29 case, so the round trip crosses a
        // day and a leap-day boundary.
        for (const std::int64_t ms : {kStartMs, std::int64_t{0}, std::int64_t{951782399999}}) {
            const std::chrono::system_clock::time_point at{milliseconds{ms}};
            EXPECT_EQ(IsoMilliseconds(IsoTime(at)), ms) << zone << " " << IsoTime(at);
        }
    }
    // EXPECT failures do not leave the test, so this restore always runs. tzset afterwards makes
    // later tests see the bench's own zone again.
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Every row has its seven cells, whatever the record and its path hold, and none of them is
// taken by a spreadsheet for a formula or a quoted field.
TEST(ReportRow, KeepsEachValueInItsCell) {
    RecordHead plain;
    plain.board = "SN-0042";
    plain.started = "2026-12-17T16:20:09.123+00:00";
    plain.length = "60.6";
    plain.result = "pass";
    plain.test = kHealthy;
    plain.version = "0.1 (d0408ed)";
    EXPECT_EQ(Cells(ReportHeader()),
              (std::vector<std::string>{"Board", "Test started", "Test length s", "Result", "Test",
                                        "Program version", "File"}));
    // Cells drops the last byte without looking at it, so the header's line feed is checked
    // separately.
    EXPECT_EQ(ReportHeader().back(), '\n');

    struct Case {
        const char *name;
        std::string board, test, version, path;
        std::string wantBoard, wantTest, wantVersion, wantPath;
    };
    // In these expectations a board or path starting with "=", "+" or "-" gets "./" in front,
    // while a test or version gets an apostrophe. "-42" and "0.5" stay as they are, and so does
    // "/tmp/=x.tsv", whose "=" is not at the start. Tabs, line ends and escape bytes become \xNN
    // text. The bytes of "café" are kept, while \x9B, \xFF and each byte of the three-byte
    // sequence before "1.0" are written as \xNN.
    const Case cases[] = {
        {"as saved", "SN-0042", kHealthy, "0.1 (d0408ed)", "day/vrk-test-SN-0042.tsv", "SN-0042",
         kHealthy, "0.1 (d0408ed)", "day/vrk-test-SN-0042.tsv"},
        {"formulas", "=1+1", "=HYPERLINK(\"x\")", "@SUM(A1)", "+x.tsv", "./=1+1",
         "'=HYPERLINK(\"x\")", "'@SUM(A1)", "./+x.tsv"},
        {"a leading dash or quote", "-SN", "\"quoted\tover a tab", "-", "-x.tsv", "./-SN",
         "'\"quoted\\x09over a tab", "'-", "./-x.tsv"},
        {"plain numbers stay numbers", "-42", "0.5", "12", "/tmp/=x.tsv", "-42", "0.5", "12",
         "/tmp/=x.tsv"},
        {"tabs and line ends", "A\tB", "one\ntwo\rthree", "0.1\t(x)", "a\tb\nc.tsv", "A\\x09B",
         "one\\x0Atwo\\x0Dthree", "0.1\\x09(x)", "a\\x09b\\x0Ac.tsv"},
        {"escapes and bytes that are no UTF-8", "\x1B[31mred", "caf\xC3\xA9 \x9B",
         "\xE2\x80\xAE"
         "1.0",
         "\xFF.tsv", "\\x1B[31mred", "caf\xC3\xA9 \\x9B", "\\xE2\\x80\\xAE1.0", "\\xFF.tsv"},
    };
    for (const Case &c : cases) {
        RecordHead h = plain;
        h.board = c.board;
        h.test = c.test;
        h.version = c.version;
        const std::string row = ReportRow(h, c.path);
        ASSERT_EQ(row.back(), '\n') << c.name;
        const std::vector<std::string> cells = Cells(row);
        // Seven cells prove that no tab from a value survived to split a cell.
        ASSERT_EQ(cells.size(), 7u) << c.name << ": " << row;
        EXPECT_EQ(cells,
                  (std::vector<std::string>{c.wantBoard, plain.started, plain.length, plain.result,
                                            c.wantTest, c.wantVersion, c.wantPath}))
            << c.name;
        for (const std::string &cell : cells)
            EXPECT_FALSE(ReadAsOther(cell)) << c.name << ": " << cell;
        for (std::size_t i = 0; i + 1 < row.size(); ++i)
            EXPECT_TRUE(static_cast<unsigned char>(row[i]) >= 0x20 || row[i] == '\t')
                << c.name << ": byte " << i;
    }
}

// The day in the order the boards were tested: by the moment, not by the text, so that a start
// told at +01:00 comes before one told later in the day at +00:00.
TEST(ReportRow, SortsByTheMomentEachTestStarted) {
    const auto entry = [](const char *started, const char *path) {
        ReportEntry e;
        e.head.started = started;
        e.head.startedMs = IsoMilliseconds(started);
        // Test is borrowed as a label because two entries share a path and a start, and the sort's
        // result is read back through it.
        e.head.test = path; // which entry this is, after the sort
        e.path = path;
        return e;
    };
    // The expected order puts c.tsv first because 09:00+01:00 is 08:00 UTC. Entries at one moment
    // come by path, so a.tsv comes before b.tsv though listed after it, and the entry with no
    // start (startedMs empty) comes last.
    std::vector<ReportEntry> day = {
        entry("", "never started.tsv"),
        entry("2026-12-17T08:30:00.000+00:00", "b.tsv"),
        entry("2026-12-17T08:30:00.000+00:00", "a.tsv"),
        entry("2026-12-17T09:00:00.000+01:00", "c.tsv"), // 08:00 UTC: the first of the day
        entry("2026-12-17T08:30:00.000+00:00", "a.tsv"),
    };
    day[4].head.test = "a.tsv given later";
    SortForReport(day);
    std::vector<std::string> order;
    for (const ReportEntry &e : day)
        order.push_back(e.head.test);
    EXPECT_EQ(order, (std::vector<std::string>{"c.tsv", "a.tsv", "a.tsv given later", "b.tsv",
                                               "never started.tsv"}));
}
