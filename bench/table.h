// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bench's table on standard output, its verdict, and the baseline the instruction counts
// are held to.

#include "runs.h"
#include "subjects.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace bench {

std::string Fixed(double value, int decimals);
// The lowest and highest of `values`, as "low - high".
std::string Spread(const std::vector<double> &values, int decimals);
// Digits in groups of three, so that counts of millions read at a glance.
std::string Grouped(long long n);

// One row of the table: a figure of each window, Quorvel's to the plain window's and to the
// minimal window's. `verdict` is empty for a row that only informs.
struct Row {
    std::string figure, ours, plain, floor, toPlain, toFloor, bound, spread, verdict;
};

class Table {
public:
    // "ok" or "MISSED" for a row's verdict; a missed figure is named in the last line.
    std::string Decide(bool met, const std::string &figure);
    void Add(Row row) { rows_.push_back(std::move(row)); }
    void Note(std::string note) { notes_.push_back(std::move(note)); }
    // Prints the heading, the rows, the notes and the verdict, and returns the bench's exit
    // status: 0 when every deciding figure was met, 1 when one was missed.
    int Print(const std::string &heading) const;

private:
    std::vector<Row> rows_;
    std::vector<std::string> notes_, missed_;
};

// The baseline file: "NAME QUORVEL PLAIN MINIMAL" lines of instruction counts, # for comments.
using Baseline = std::map<std::string, std::array<long long, kSubjects>>;

Baseline ReadBaseline(const std::string &path);
// Keeps the comments of the file and writes the figures anew.
void WriteBaseline(const std::string &path, const Baseline &figures);

// Each window's figures of its lowest count, per poll and for start-up, as the baseline holds
// them. What timing adds to a count (a wake-up more in a poll, a read split in two) only adds,
// so the lowest count is the cost of the code.
Baseline Lowest(const std::vector<Count> (&counts)[kSubjects], int polls);

// The rows of the instruction counts, Quorvel's held to its baseline in `baselinePath`; a note
// when the plain or the minimal window moved from theirs.
void AddCountRows(Table &table, const Baseline &measured, const std::vector<Count> &ours,
                  const Baseline &baseline, const std::string &baselinePath);

} // namespace bench
