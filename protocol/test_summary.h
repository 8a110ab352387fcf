#pragma once

#include "link_statistics.h"

#include <string>
#include <string_view>

// What the window knows beside the record when the operator copies the test's summary.
struct TestContext {
    std::string_view startedAt; // the date and time the test started, as the window tells it
    std::string_view port;      // the path's bytes, as taken at the last tick
    std::string_view adapter;   // as the Talk tooltip names it; empty where the system cannot tell
    bool mainsPower = false;    // the switches as they stand
    bool resetVrk = false;
    Moment now;
};

// The test for the report: plain text, one "name<TAB>value" line each, so that it pastes into a
// spreadsheet's two columns or a mail. The first line says in words whether every rail stayed
// within its limits in every frame; the flags are listed, not judged ("In Reset" is the
// operator's own switch). Millivolts whole, counts as counted, no locale.
std::string TestSummary(const LinkStatistics &record, const TestContext &context);

// "every rail within its limits in all 304 frames", or which rails went out and how often.
std::string RailsVerdict(const LinkStatistics &record);
