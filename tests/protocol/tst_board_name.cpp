// SPDX-License-Identifier: Apache-2.0
#include "cell_text.h"
#include "summary.h"
#include "board_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {
using std::chrono::milliseconds;

// Runs with the zone set, and puts the machine's back.
class InZone {
public:
    explicit InZone(const char *zone) {
        if (const char *was = std::getenv("TZ"))
            saved_ = was;
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// 2026-12-17 07:15:03.987 UTC: the name takes the second it began in.
const std::chrono::system_clock::time_point kStart{milliseconds{1797491703987LL}};
} // namespace

// What the operator types or a scanner sends: what the field refuses, what the summary's cell
// and the offered file name make of what it takes.
TEST(TestName, IsRefusedEscapedAndMadeAFileName) {
    const std::string sixty(60, 'A');
    std::string letters; // sixty characters of two bytes each
    for (int i = 0; i < 60; ++i)
        letters += "\xC3\xA9";
    struct Case {
        const char *name;
        std::string typed;
        std::string refusal; // under the field; empty: taken
        std::string cell;    // the summary's "Board"
        std::string file;    // the record's default name, in UTC
    };
    const Case cases[] = {
        {"unnamed", "", "", "", "vrk-test-2026-12-17-071503.tsv"},
        {"a serial", "SN-0042", "", "SN-0042", "vrk-test-SN-0042-2026-12-17-071503.tsv"},
        {"allowed as it is", "a.b_c+d-9", "", "a.b_c+d-9",
         "vrk-test-a.b_c+d-9-2026-12-17-071503.tsv"},
        {"a slash", "lot 7/12", "", "lot 7/12", "vrk-test-lot_7_12-2026-12-17-071503.tsv"},
        {"a leading dot", ".hidden", "", ".hidden", "vrk-test-_hidden-2026-12-17-071503.tsv"},
        {"only the first dot", "..x", "", "..x", "vrk-test-_.x-2026-12-17-071503.tsv"},
        {"a leading minus, a formula to a spreadsheet", "-rf", "", "./-rf",
         "vrk-test-_rf-2026-12-17-071503.tsv"},
        {"a formula", "=1+1", "", "./=1+1", "vrk-test-_1+1-2026-12-17-071503.tsv"},
        {"a number with a sign stays a number", "-12", "", "-12",
         "vrk-test-_12-2026-12-17-071503.tsv"},
        // One character, two bytes: one '_'.
        {"a letter beyond ASCII", "Platine \xC3\xA9", "", "Platine \xC3\xA9",
         "vrk-test-Platine__-2026-12-17-071503.tsv"},
        {"a TAB", "A\tB", "no control character in a name: it holds \\x09", "A\\x09B",
         "vrk-test-A_B-2026-12-17-071503.tsv"},
        {"a line feed", "A\n", "no control character in a name: it holds \\x0A", "A\\x0A",
         "vrk-test-A_-2026-12-17-071503.tsv"},
        {"a mark that turns the text",
         "AB\xE2\x80\xAE"
         "CD",
         "no control character in a name: it holds \\xE2\\x80\\xAE", "AB\\xE2\\x80\\xAECD",
         "vrk-test-AB_CD-2026-12-17-071503.tsv"},
        {"sixty characters", sixty, "", sixty, "vrk-test-" + sixty + "-2026-12-17-071503.tsv"},
        {"a 61st character", sixty + "B", "at most 60 characters: this is 61", sixty + "B",
         "vrk-test-" + sixty + "B-2026-12-17-071503.tsv"},
        // Characters, not bytes: sixty two-byte letters are a name, each one '_'.
        {"sixty letters of two bytes", letters, "", letters,
         "vrk-test-" + std::string(60, '_') + "-2026-12-17-071503.tsv"},
        {"and a 61st", letters + "\xC3\xA9", "at most 60 characters: this is 61",
         letters + "\xC3\xA9", "vrk-test-" + std::string(61, '_') + "-2026-12-17-071503.tsv"},
    };
    const InZone utc("UTC0");
    for (const Case &c : cases) {
        EXPECT_EQ(TestNameRefusal(c.typed), c.refusal) << c.name;
        EXPECT_EQ(PathCell(c.typed), c.cell) << c.name;
        EXPECT_EQ(RecordFileName(c.typed, kStart), c.file) << c.name;
        TestContext context;
        context.board = c.typed;
        const std::string summary = TestSummary(TestRecord{}, context);
        EXPECT_NE(summary.find("\nBoard\t" + c.cell + "\n"), std::string::npos) << c.name;
    }
}

// The file name's time is the local one, as the operator's clock shows it.
TEST(TestName, TheFileNameTellsLocalTime) {
    const InZone zone("IST-5:30");
    EXPECT_EQ(RecordFileName("B1", kStart), "vrk-test-B1-2026-12-17-124503.tsv");
}

// An earlier test named afterwards: only its "Board" line changes.
TEST(TestName, NamingAnEarlierSummaryChangesItsBoardLineOnly) {
    TestContext context;
    context.port = "/dev/Board\tx";
    const std::string before = TestSummary(TestRecord{}, context);
    const std::string after = WithBoard(before, PathCell("SN-7"));
    std::string want = before;
    const std::string line = "\nBoard\t\n";
    want.replace(want.find(line), line.size(), "\nBoard\tSN-7\n");
    EXPECT_EQ(after, want);
    EXPECT_EQ(WithBoard(after, ""), before);
}
