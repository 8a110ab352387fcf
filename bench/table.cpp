// SPDX-License-Identifier: Apache-2.0
#include "table.h"

#include "process.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <tuple>

namespace bench {
namespace {
// A figure of instructions fails when it grows more than this over its baseline.
constexpr double kInstructionsGrowth = 1.10;

// A pointer to member lets one function serve both the per-poll and the start-up figure; with no
// counts it returns LLONG_MAX.
long long LowestOf(const std::vector<Count> &c, long long Count::*figure) {
    long long low = LLONG_MAX;
    for (const Count &one : c)
        low = std::min(low, one.*figure);
    return low;
}

// How far the highest count was above the lowest: what timing added.
std::string CountSpread(const std::vector<Count> &c, long long Count::*figure) {
    long long high = 0;
    for (const Count &one : c)
        high = std::max(high, one.*figure);
    const long long low = LowestOf(c, figure);
    // High 1 010 000 and low 1 000 000 over five counts give "+1.00 % in 5".
    return "+" + Fixed(100.0 * static_cast<double>(high - low) / static_cast<double>(low), 2) +
           " % in " + std::to_string(c.size());
}
} // namespace

std::string Fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string Spread(const std::vector<double> &values, int decimals) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Fixed(*low, decimals) + " - " + Fixed(*high, decimals);
}

// A space goes before each digit that has a multiple of three digits after it: 1234567 gives "1
// 234 567".
std::string Grouped(long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

// A missed figure is remembered by its description, so Print's verdict can name every one.
std::string Table::Decide(bool met, const std::string &figure) {
    if (!met)
        missed_.push_back(figure);
    return std::string(met ? "ok" : "MISSED");
}

int Table::Print(const std::string &heading) const {
    std::printf("%s\n", heading.c_str());
    // One width per column, nine in all; a cell is padded to its width but never cut, so a longer
    // text only shifts the rest of its row.
    const int widths[] = {33, 12, 12, 12, 7, 7, 24, 28, 6};
    const auto line = [&widths](const std::vector<std::string> &cells) {
        std::string text = "|";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::string cell = cells[i];
            cell.resize(std::max(cell.size(), static_cast<std::size_t>(widths[i])), ' ');
            text += " " + cell + " |";
        }
        std::printf("%s\n", text.c_str());
    };
    line({"Figure", "Quorvel", "Plain", "Minimal", "Q/plain", "Q/min.", "Bound (decides)", "Spread",
          "Result"});
    std::string rule = "|";
    for (int w : widths)
        rule += std::string(static_cast<std::size_t>(w) + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (const Row &r : rows_)
        line({r.figure, r.ours, r.plain, r.floor, r.toPlain, r.toFloor, r.bound, r.spread,
              r.verdict});
    for (const std::string &note : notes_)
        std::printf("note: %s\n", note.c_str());
    // 0 when every figure was met, 1 when any was missed.
    if (missed_.empty()) {
        std::printf("verdict: met\n");
        return 0;
    }
    std::string text;
    for (const std::string &m : missed_)
        text += (text.empty() ? "" : "; ") + m;
    std::printf("verdict: MISSED %s\n", text.c_str());
    return 1;
}

// Each line is a name and three figures in subject order, Quorvel, plain, minimal; a line that
// does not parse all three is dropped, and a later line with the same name replaces an earlier
// one.
Baseline ReadBaseline(const std::string &path) {
    Baseline baseline;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        std::array<long long, kSubjects> figures{};
        if (fields >> name >> figures[kOurs] >> figures[kPlain] >> figures[kFloor])
            baseline[name] = figures;
    }
    return baseline;
}

void WriteBaseline(const std::string &path, const Baseline &figures) {
    std::string text;
    std::istringstream in(ReadFile(path));
    std::string line;
    // Only the comment and blank lines of the old file are kept, in their order; every figure line
    // is replaced by the new figures.
    while (std::getline(in, line))
        if (line.empty() || line[0] == '#')
            text += line + "\n";
    for (const auto &[name, values] : figures) {
        text += name;
        for (long long v : values)
            text += " " + std::to_string(v);
        text += "\n";
    }
    std::ofstream(path) << text;
}

Baseline Lowest(const std::vector<Count> (&counts)[kSubjects], int polls) {
    Baseline measured;
    for (int s = 0; s < kSubjects; ++s) {
        // The lowest count is the one timing disturbed least; divided by the number of polls,
        // truncating: 2 005 000 over 5 polls gives 401 000.
        measured["poll"][s] = LowestOf(counts[s], &Count::polls) / polls;
        measured["start-up"][s] = LowestOf(counts[s], &Count::startUp);
    }
    return measured;
}

void AddCountRows(Table &table, const Baseline &measured, const std::vector<Count> &ours,
                  const Baseline &baseline, const std::string &baselinePath) {
    // Each figure pairs its baseline key, its text in the table and the Count member it is read
    // from.
    for (const auto &[name, figure, member] :
         std::vector<std::tuple<std::string, std::string, long long Count::*>>{
             {"poll", "instructions per poll", &Count::polls},
             {"start-up", "instructions, start-up to frame", &Count::startUp}}) {
        const std::array<long long, kSubjects> m = measured.at(name);
        const long long q = m[kOurs];
        const auto ratio = [q](long long other) {
            return Fixed(static_cast<double>(q) / static_cast<double>(other), 2);
        };
        Row row{figure,
                Grouped(q),
                Grouped(m[kPlain]),
                Grouped(m[kFloor]),
                ratio(m[kPlain]),
                ratio(m[kFloor]),
                "",
                CountSpread(ours, member),
                ""};
        const auto base = baseline.find(name);
        // A figure without a baseline cannot be checked, so it counts as missed.
        if (base == baseline.end()) {
            row.bound = "no baseline";
            row.verdict = table.Decide(false, figure + " (no baseline in " + baselinePath + ")");
        } else {
            const long long qBase = base->second[kOurs];
            // Against a baseline of 1 000 000, a count of 1 080 000 is +8.0 % and meets the bound
            // of 1 100 000; 1 120 000 misses it.
            const double growth = 100.0 * (static_cast<double>(q) / qBase - 1.0);
            row.bound = "<= " + Grouped(std::llround(kInstructionsGrowth * qBase)) + " (+10 %)";
            row.verdict = table.Decide(static_cast<double>(q) <= kInstructionsGrowth * qBase,
                                       figure + " (" + (growth >= 0 ? "+" : "") + Fixed(growth, 1) +
                                           " % on its baseline of " + Grouped(qBase) + ")");
            // The other two windows are only Qt (and, for the plain one, the protocol's texts):
            // when they move, the toolkit, the compiler or the fonts have.
            for (const auto &[s, who] :
                 {std::pair{kPlain, "plain window"}, std::pair{kFloor, "minimal window"}}) {
                // The other windows only add a note, never a miss: a plain window's 1 120 000
                // against its 1 000 000 moved +12.0 % and is noted.
                const double moved =
                    static_cast<double>(m[s]) / static_cast<double>(base->second[s]) - 1.0;
                if (std::fabs(moved) > kInstructionsGrowth - 1.0)
                    table.Note(std::string("the ") + who + "'s " + figure + " moved " +
                               (moved >= 0 ? "+" : "") + Fixed(100 * moved, 1) +
                               " % from its baseline: Qt, the compiler or the fonts changed; "
                               "take a new baseline with --write-baseline and say so in its "
                               "commit");
            }
        }
        // Rows go in as the figures are listed, per-poll first, then start-up.
        table.Add(row);
    }
}

} // namespace bench
