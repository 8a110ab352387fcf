// SPDX-License-Identifier: Apache-2.0
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace {

std::string PadLeft(std::string text, std::size_t width) {
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    return text;
}

} // namespace

std::string FormatInt3(long value) {
    return PadLeft(std::to_string(value), 3);
}

std::string FormatFixed41(double value) {
    // std::to_chars rounds the exact binary value correctly, but an exact tie goes to even, as
    // printf does. A tie at one decimal needs a fraction ending in exactly 5 at the second
    // decimal, and the only such fractions a double can hold are .25 and .75; those we round
    // away from zero ourselves.
    char buf[400];
    double whole = 0;
    const double fraction = std::modf(std::fabs(value), &whole);
    std::string text;
    if (fraction == 0.25 || fraction == 0.75) {
        const auto [end, ec] =
            std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::fixed, 0);
        (void)ec;
        text.assign(buf, end);
        text += fraction == 0.25 ? ".3" : ".8";
        if (std::signbit(value))
            text.insert(0, 1, '-');
    } else {
        const auto [end, ec] =
            std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
        if (ec != std::errc())
            return PadLeft("?", 4);
        text.assign(buf, end);
    }
    return PadLeft(text, 4);
}

std::string FormatMillivolts(long millivolts) {
    // Unsigned, so that the most negative long has a magnitude and the largest can be rounded.
    const unsigned long magnitude = millivolts < 0 ? 0ul - static_cast<unsigned long>(millivolts)
                                                   : static_cast<unsigned long>(millivolts);
    const unsigned long tenths = (magnitude + 50) / 100;
    std::string text = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    // Below 50 mV the reading rounds to zero but keeps its sign, as "%4.1f" would ("-0.0").
    if (millivolts < 0)
        text.insert(0, 1, '-');
    return PadLeft(text, 4);
}
