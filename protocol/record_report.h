// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The day's table: one row per saved test record, from the summary at the top of each file.
// A record is the summary's "name<TAB>value" lines, first "Test", then "Rows not kept", a blank
// line and the rows; only the summary is read, and only so far.

// A summary is a few kilobytes even with every outside text escaped at four bytes a byte; a
// file whose summary has not ended by then is no record, however long it goes on.
inline constexpr std::size_t kRecordHeadBound = 64 * 1024;

// What the table takes from one record, each field as the file holds it; the fields are found
// by their names, wherever they stand after "Test".
struct RecordHead {
    std::string test;    // the first line's value: the verdict
    std::string result;  // "pass" or "fail": the Result line, or from the verdict in a record
                         // older than that line
    std::string board;   // empty for an unnamed test and a record older than names
    std::string started; // "Test started", empty where no test had started
    std::optional<std::int64_t> startedMs; // the same moment, milliseconds since 1970 UTC
    std::string length;                    // "Test length s"
    std::string version;                   // "Program version"
};

struct HeadReading {
    std::optional<RecordHead> head;
    std::string why; // why the bytes are no readable record, when there is no head
};

// `top` is the file's first bytes, kRecordHeadBound + 1 of them when it has that many, so that
// a summary cut by the bound is told from one that ends with the file.
HeadReading ReadRecordHead(std::string_view top);

// A record older than the Result line passed when its verdict says that nothing was out of the
// ordinary; any other verdict, "no test yet" included, failed. "pass" or "fail".
std::string_view ResultOfVerdict(std::string_view verdict);

// "2026-12-17T16:20:09.123+01:00", as the program writes a moment (a fraction of any length or
// none, and "Z" for UTC, taken too), as milliseconds since 1970 UTC; nothing for anything else.
std::optional<std::int64_t> IsoMilliseconds(std::string_view text);

// The table's first line, and one record's line, each ending with a newline. `path` is the
// file's path as given, bytes as the file system holds them.
std::string ReportHeader();
std::string ReportRow(const RecordHead &head, std::string_view path);

struct ReportEntry {
    RecordHead head;
    std::string path;
};

// In the order the tests started, whatever offset from UTC each was told in; a test that never
// started after all that did. The same start: by the file's path, then as given.
void SortForReport(std::vector<ReportEntry> &entries);
