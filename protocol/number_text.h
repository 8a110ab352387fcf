// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// The two number patterns of the panel. Both are right-aligned and never cut, and neither
// depends on the system locale: a bench in Germany still reads "48.0", not "48,0".

// "%3d": decimal integer, minus sign when negative, at least 3 characters wide.
std::string FormatInt3(long value);

// "%4.1f": one digit after ".", at least 4 characters wide. Rounds the exact value the double
// holds, half-way values away from zero (48.25 gives "48.3"); a small negative value keeps its
// sign (-0.04 gives "-0.0").
std::string FormatFixed41(double value);

// A rail received in whole millivolts shown in volts as "%4.1f" would show it, but rounded from
// the millivolts themselves: every reading ending in 50 rounds away from zero ("48050" gives
// "48.1"), where dividing by 1000 in binary first would round some of them down.
std::string FormatMillivolts(long millivolts);
