// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "vrk_board.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The command line of vrk-sim, kept apart from the loop so that a mistyped fault is caught
// before any pseudo-terminal or link exists.

struct SimOptions {
    std::string link = "vrk0";
    bool verbose = false;
    // Where to log the time of every command frame and answer write; empty: no log.
    std::string timing;
    bool help = false;
    vrk::BoardConfig board;
    vrk::LineFaults line;
    // The board goes away (its side of the line closed, the link removed) once: at the first
    // command after this many answered frames, or this long after start; 0 means never.
    unsigned long goneAfterFrames = 0;
    std::chrono::milliseconds goneAfter{0};
    // How long it stays away before it comes back on a new line at the same link path;
    // empty: it stays away until stopped.
    std::optional<std::chrono::milliseconds> backAfter;
    // Going away and coming back again and again, for `flaps` times (0: until stopped), away
    // for backAfter each time: every this long from start (away half the period when not
    // given)...
    std::chrono::milliseconds flapEvery{0};
    // ... or at the first command after this many frames answered on each line, so that it
    // goes only once whoever talks to it has opened the new line and been answered on it.
    unsigned long flapAfterFrames = 0;
    unsigned long flaps = 0;
    // A board that comes back does so on a node closed to other users for this long, then open
    // to every user, as a device node is before and after udev gives it its group.
    std::optional<std::chrono::milliseconds> closedFor;
    // ... and held for this long by another program (opened exclusively), as ModemManager holds
    // a new modem-like device while it probes it.
    std::optional<std::chrono::milliseconds> heldFor;
};

// Fills `options` from the arguments after the program name. Returns an error message for the
// user, or empty text when every argument was understood.
std::string ParseOptions(const std::vector<std::string> &args, SimOptions &options);

std::string HelpText();
