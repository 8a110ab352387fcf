// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>

// A moment as ISO 8601 in local time, to the millisecond, with the offset from UTC of that
// moment, so that a record taken across a change of summer time still orders and subtracts
// rightly: "2026-12-17T16:20:09.123+01:00". An offset of a zone that is not whole minutes
// (TZ='<+0130>-1:30:30') cannot be written, and the moment is told in UTC instead:
// "2026-12-17T16:20:09.123Z". The summary's start and every row of a saved record are told so.
std::string IsoTime(std::chrono::system_clock::time_point at);
