// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "status_frame.h"

#include <array>
#include <chrono>
#include <cstdint>

// Every moment of the test is taken on the steady clock: a clock set by hand or by NTP during a
// test must not shorten a gap or move a spike in the trend.
using Moment = std::chrono::steady_clock::time_point;

// What a rail may read on a working board; the panel's lamps, the record and the trend's bands
// all take them from the table below.
constexpr RailLimits kLimits50{42000, 55000};
constexpr RailLimits kLimits12{10000, 13000};
constexpr RailLimits kLimits5A{4500, 5500};
constexpr RailLimits kLimitsMin5A{-5500, -4500};

// The rails in the order the panel shows them, with the captions beside their lamps; the flags
// are in flags.h.
struct RailInfo {
    const char *name;
    RailLimits limits;
    int StatusFrame::*field;
};
inline constexpr std::array<RailInfo, 4> kRails{{
    {"+50V", kLimits50, &StatusFrame::v50},
    {"+12V", kLimits12, &StatusFrame::v12},
    {"+5VA", kLimits5A, &StatusFrame::v5a},
    {"-5VA", kLimitsMin5A, &StatusFrame::vMin5A},
}};
