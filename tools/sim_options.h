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
};

// Fills `options` from the arguments after the program name. Returns an error message for the
// user, or empty text when every argument was understood.
std::string ParseOptions(const std::vector<std::string> &args, SimOptions &options);

std::string HelpText();
