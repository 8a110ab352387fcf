// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "rail_trend.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The tooltips of the port box and of "Talk": where the tool talks to, since when, and what
// happened to the device while it was ticked.

// The port box is too narrow for most paths. `typed` is the path's bytes. `why` is what the
// save at exit would say when the settings file cannot be written (`unkeptFile`, at the end
// of its links): told while the operator can still note the path elsewhere.
std::string PortTip(std::string_view typed, std::string_view unkeptFile = {},
                    std::string_view why = {});

struct TalkState {
    bool ticked = false;
    bool open = false;           // the open at the last tick succeeded
    std::string_view path;       // as taken from the port box at the last tick, its bytes
    std::string_view device;     // the device that path opens ("COM1" opens /dev/ttyS0)
    std::optional<Moment> since; // when "Talk" was last ticked
    // When the test started (the tick, or a New test since), on the test's clock, which runs
    // while "Talk" is ticked: the counts below are the test's.
    std::optional<Moment> testStarted;
    std::optional<Moment> hungUp; // when the device hung up under the open port
    std::string_view adapter;     // which adapter it is, where the system tells; else empty

    // Hang-ups since the test started, the device coming back without a click, and the tries
    // to open it again that failed.
    std::uint64_t hangUps = 0, reopens = 0, refusedTries = 0;
    std::chrono::nanoseconds lastAway{0}, longestAway{0};
    std::optional<Moment> reopened; // when it was last opened again

    // While it is away, what the last look at the path found.
    bool back = false;        // the path names a device again
    std::string_view refusal; // why the last try to open it failed
    std::string_view another; // the adapter the path leads to instead of `adapter`
    // A pseudo-terminal that the path leads to through no link made anew since it was opened:
    // not opened again without a tick, since its number may now be another program's.
    bool notByItself = false;
    std::optional<Moment> nextTry;
    std::optional<Moment> lookingSince; // a look at the path that has not answered yet
    // Where `adapter` is now when it is back under another name ("/dev/ttyUSB1"), and the
    // by-id link that leads there, if one does.
    std::string_view elsewhere, elsewhereById;

    // Why the open at the last tick was refused, from the file system; told while the tick
    // stands refused, since the message box only says that it was.
    std::string_view openDiagnosis;
    // Why the device that is back still refuses to open, told where StillRefusedTold says.
    std::string_view reopenDiagnosis;
    // That the test ended at its set length while the poll goes on (EndedTip); else empty.
    std::string_view ended;
};
// The whole "Talk" tooltip.
std::string TalkTip(const TalkState &talk, Moment now);
// Whether the tip tells why the device that is back will not open again: the window works it
// out only then, when the operator asks, since it reads the file system.
bool StillRefusedTold(const TalkState &talk);
