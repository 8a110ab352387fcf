// SPDX-License-Identifier: Apache-2.0
#include "record_report.h"

#include "cell_text.h"
#include "path_text.h"
#include "summary.h"

#include <algorithm>
#include <array>

namespace {
// The lines the table reads, by name. A second line of one of these names would leave the
// table choosing between two answers, so a summary holding one is refused.
struct Field {
    std::string_view name;
    std::string RecordHead::*value;
};
constexpr std::array<Field, 5> kFields{{
    {"Result", &RecordHead::result},
    {"Board", &RecordHead::board},
    {"Test started", &RecordHead::started},
    {"Test length s", &RecordHead::length},
    {"Program version", &RecordHead::version},
}};
static_assert(kFields[0].name == "Result", "a record without a Result line is told by kFields[0]");

HeadReading No(std::string why) {
    return {std::nullopt, std::move(why)};
}

// Free text read back from a file (the verdict, the version) as a cell: escaped, and marked as
// text with a quote where a spreadsheet would take it for a formula or a quoted field. The
// program never writes such a value; a file edited by hand may hold one.
std::string TextCell(std::string_view value) {
    const std::string text = PathText(value);
    return ReadAsOther(text) ? "'" + text : text;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int &out) {
    if (at + count > text.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar, counted in eras
// of 400 years, each of which has the same 146097 days.
std::int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}
} // namespace

std::string_view ResultOfVerdict(std::string_view verdict) {
    return verdict.substr(0, kHealthyVerdict.size()) == kHealthyVerdict ? "pass" : "fail";
}

std::optional<std::int64_t> IsoMilliseconds(std::string_view t) {
    int year, month, day, hour, minute, second;
    if (!Digits(t, 0, 4, year) || t.substr(4, 1) != "-" || !Digits(t, 5, 2, month) ||
        t.substr(7, 1) != "-" || !Digits(t, 8, 2, day) || t.substr(10, 1) != "T" ||
        !Digits(t, 11, 2, hour) || t.substr(13, 1) != ":" || !Digits(t, 14, 2, minute) ||
        t.substr(16, 1) != ":" || !Digits(t, 17, 2, second))
        return std::nullopt;
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 ||
        day > kMonthDays[month - 1] + (month == 2 && LeapYear(year)) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    std::size_t at = 19;
    int ms = 0;
    if (t.substr(at, 1) == ".") {
        const std::size_t first = ++at;
        for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at)
            if (at - first < 3)
                ms = ms * 10 + (t[at] - '0');
        if (at == first)
            return std::nullopt;
        for (std::size_t shown = at - first; shown < 3; ++shown)
            ms *= 10;
    }
    int offsetMinutes = 0;
    if (t.substr(at) == "Z") {
        at += 1;
    } else {
        int offsetHour, offsetMinute;
        if (t.size() != at + 6 || (t[at] != '+' && t[at] != '-') ||
            !Digits(t, at + 1, 2, offsetHour) || t[at + 3] != ':' ||
            !Digits(t, at + 4, 2, offsetMinute) || offsetHour > 23 || offsetMinute > 59)
            return std::nullopt;
        offsetMinutes = (t[at] == '-' ? -1 : 1) * (offsetHour * 60 + offsetMinute);
        at += 6;
    }
    if (at != t.size())
        return std::nullopt;
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                 minute * 60 + second - offsetMinutes * 60;
    return seconds * 1000 + ms;
}

HeadReading ReadRecordHead(std::string_view top) {
    const bool goesOn = top.size() > kRecordHeadBound;
    std::string_view rest = top.substr(0, kRecordHeadBound);
    // A spreadsheet or an editor that saved the file again may have put a byte-order mark first
    // and a carriage return at the end of each line.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    if (rest.empty() && !goesOn)
        return No("empty, not a test record");
    RecordHead head;
    std::array<bool, kFields.size()> seen{};
    bool ended = false;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // The first line's name is "Test" alone, so its tab is the fifth byte: that much tells a
        // record from any other file, even one whose first line runs past the bound.
        if (number == 1 && line.substr(0, 5) != "Test\t")
            return No(rest.substr(0, ReportHeader().size()) == ReportHeader()
                          ? "a table of quorvel-report, not a test record"
                          : "its first line is not \"Test<TAB>...\": not a test record");
        if (newline == std::string_view::npos && goesOn)
            break;
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t tab = line.find('\t');
        if (line.empty()) {
            ended = true;
            break;
        }
        if (line.find('\0') != std::string_view::npos)
            return No("line " + std::to_string(number) +
                      " of its summary holds a NUL byte: not a test record");
        if (tab == std::string_view::npos)
            return No("line " + std::to_string(number) +
                      " of its summary is not \"name<TAB>value\": not a test record");
        const std::string_view name = line.substr(0, tab);
        const std::string_view value = line.substr(tab + 1);
        if (number == 1) {
            head.test = std::string(value);
            continue;
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i].name != name)
                continue;
            if (seen[i])
                return No("its summary has two \"" + std::string(name) + "\" lines");
            seen[i] = true;
            head.*kFields[i].value = std::string(value);
        }
    }
    if (!ended && goesOn)
        return No("its summary does not end within its first " +
                  std::to_string(kRecordHeadBound / 1024) + " KiB: not a test record");
    if (!seen[0])
        head.result = std::string(ResultOfVerdict(head.test));
    else if (head.result != "pass" && head.result != "fail")
        return No("its Result is neither pass nor fail");
    if (!head.started.empty()) {
        head.startedMs = IsoMilliseconds(head.started);
        if (!head.startedMs)
            return No("its Test started is not a date and time as the program writes it");
    }
    if (!head.length.empty() && !PlainNumber(head.length))
        return No("its Test length s is not a number");
    return {std::move(head), {}};
}

std::string ReportHeader() {
    return "Board\tTest started\tTest length s\tResult\tTest\tProgram version\tFile\n";
}

std::string ReportRow(const RecordHead &h, std::string_view path) {
    // The start, the length and the result were checked for their form when they were read, so
    // they begin with a digit or a letter; they go through the same escape all the same.
    std::string row = PathCell(h.board);
    for (const std::string &cell : {TextCell(h.started), TextCell(h.length), TextCell(h.result),
                                    TextCell(h.test), TextCell(h.version), PathCell(path)}) {
        row += '\t';
        row += cell;
    }
    row += '\n';
    return row;
}

void SortForReport(std::vector<ReportEntry> &entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ReportEntry &a, const ReportEntry &b) {
                         const auto &x = a.head.startedMs;
                         const auto &y = b.head.startedMs;
                         if (x.has_value() != y.has_value())
                             return x.has_value();
                         if (x && *x != *y)
                             return *x < *y;
                         return a.path < b.path;
                     });
}
