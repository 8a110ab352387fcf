// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// A cell of the tab-separated text the program writes (the summary, a saved record's rows, the
// day's report) must be read back as the text it holds. A spreadsheet takes a cell that begins
// with '+', '-', '=' or '@' for a formula, and a reader of quoted fields (a spreadsheet's import,
// Python's csv) takes one that begins with '"' for a quoted field, which runs on over tabs and
// lines until its closing quote.

// "-12", "0.4", "48000": an optional minus, digits, and at most one '.' between digits.
bool PlainNumber(std::string_view text);
// The cell would be read as something else than the text it holds.
bool ReadAsOther(std::string_view cell);
// Outside text (a path, a board's name) as a cell: PathText, with "./" before it where it would
// be read as something else. For a path that names the same file: it can only be a relative one.
std::string PathCell(std::string_view bytes);
