// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flags.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The 13-byte frame the board answers with. It is recognised by its length alone: no marker,
// no checksum, so a poll that got any other number of bytes is simply not decoded.
constexpr std::size_t kStatusFrameLength = 13;

struct StatusFrame {
    std::uint8_t flags = 0;
    int adcRef = 0; // reference reading
    int v50 = 0;    // rails in millivolts as received
    int v12 = 0;
    int v5a = 0;
    int vMin5A = 0; // the only signed field
    std::uint8_t clips = 0;
    // the 13th byte is not read
};

// Precondition: frame holds kStatusFrameLength bytes.
StatusFrame DecodeStatusFrame(std::string_view frame);

// +5VD in volts, derived from the reference reading; readings of 400 or less give 0, since the
// reference cannot be that low on a working board and the quotient would be meaningless.
double DerivedV5D(int adcRef);
// The same in whole millivolts, rounded half up; 0 where DerivedV5D gives 0.
int DerivedV5DMillivolts(int adcRef);

// Lamp colours as RGB, the only two the panel lights.
enum class LampColour : std::uint32_t {
    Red = 0xFF0000,
    Lime = 0x00FF00,
};

struct RailLimits {
    int low, high; // millivolts, both included
};

LampColour RailLamp(int millivolts, RailLimits limits);
LampColour FlagLamp(std::uint8_t flags, std::uint8_t mask);

// Everything the status panel shows for one frame.
struct StatusPanel {
    std::string adcRef, v5d, v50, v12, v5a, vMin5A, clips;
    LampColour lamp50, lamp12, lamp5A, lampMin5A;
    std::array<LampColour, kFlags.size()> flagLamps; // in the order of kFlags
    LampColour clearClips;                           // "Clr" turns red while clips are counted
};

StatusPanel StatusPanelOf(const StatusFrame &frame);
