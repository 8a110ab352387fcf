// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "iso_time.h"
#include "record.h"

#include <chrono>
#include <string>
#include <string_view>

// What the window knows beside the record when the operator copies the test's summary.
struct TestContext {
    std::string_view board;     // the test's name as the operator gave it; empty for none
    std::string_view startedAt; // the date and time the test started, as IsoTime tells it
    std::string_view endedAt;   // and ended; empty while it runs
    std::string_view port;      // the path's bytes, as taken at the last tick
    std::string_view adapter;   // as the Talk tooltip names it; empty where the system cannot tell
    bool mainsPower = false;    // the switches as they stand
    bool resetVrk = false;
    // Where the record comes from: the program's version (and the commit it was built from,
    // where the build knew it), the machine's host name and the account that ran it.
    std::string_view programVersion, computer, account;
    Moment now;
};

// The test for the report: plain text, one "name<TAB>value" line each, so that it pastes into a
// spreadsheet's two columns or a mail. The first line, "Test", is the verdict. Every figure is a
// bare number with its unit in the name: millivolts whole, seconds to the tenth, '.' for the
// decimal point, counts as counted, no locale.
std::string TestSummary(const TestRecord &record, const TestContext &context);

// The first line's value: everything out of the ordinary in the test, "; " between them, or
// "nothing out of the ordinary in 290 frames over 58.4 s".
// How that healthy line begins: a saved record's reader tells a pass from it.
inline constexpr std::string_view kHealthyVerdict = "nothing out of the ordinary in ";
std::string TestVerdict(const TestRecord &record, Moment now);
// What of that is the line's: hang-ups, no frame, the longest gap between frames over a second;
// empty when none.
std::string LineFaults(const TestRecord &record, Moment now);
// "Test ended by": "set length", "Talk unticked" or "New test"; empty while it runs.
std::string EndedByText(const TestRecord &record);

// A summary with its "Board" line's value made `board` (the name as a cell shows it), when an
// earlier test, whose summary stands as it was at its end, is named afterwards.
std::string WithBoard(std::string summary, std::string_view board);
