// SPDX-License-Identifier: Apache-2.0
// The status frame as the board sends it, and the number texts the panel shows. The texts are
// checked against a reference that rounds the exact decimal expansion digit by digit, so that
// no binary arithmetic shared with the code under test can hide a wrong rounding.

#include "check.h"
#include "flags.h"
#include "number_text.h"
#include "status_frame.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace {

std::string PadTo(std::string text, std::size_t width) {
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    return text;
}

std::string Digits(unsigned long magnitude) {
    std::string digits;
    do {
        digits.insert(0, 1, static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return digits;
}

unsigned long Magnitude(long value) {
    // Unsigned negation: well defined for the most negative value too.
    return value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
}

// "[-]digits[.digits]", exact, rounded to one decimal with ties away from zero: the second
// decimal decides, since a tail of zeros after a 5 is still half-way.
std::string RoundOneDecimal(std::string_view exact) {
    const bool negative = !exact.empty() && exact.front() == '-';
    if (negative)
        exact.remove_prefix(1);
    const std::size_t point = exact.find('.');
    std::string tenths(exact.substr(0, point));
    std::string fraction =
        point == std::string_view::npos ? "" : std::string(exact.substr(point + 1));
    fraction.resize(std::max<std::size_t>(fraction.size(), 2), '0');
    tenths += fraction[0];
    if (fraction[1] >= '5') {
        std::size_t i = tenths.size();
        for (; i > 0 && tenths[i - 1] == '9'; --i)
            tenths[i - 1] = '0';
        if (i == 0)
            tenths.insert(0, 1, '1');
        else
            ++tenths[i - 1];
    }
    std::string whole = tenths.substr(0, tenths.size() - 1);
    const std::size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    return PadTo((negative ? "-" : "") + whole + "." + tenths.back(), 4);
}

// The exact decimal expansion of a double. Its last bit is worth 2^(exponent - 53), and each
// binary place after the point takes one decimal place, so that many decimals are exact
// (1074 at most, down to the smallest denormal); asking for no more keeps a run fast. Whatever
// the locale's decimal separator, it becomes ".".
std::string ExactDecimal(double value) {
    static char buf[1100 + 1074];
    int exponent = 0;
    std::frexp(value, &exponent);
    const int decimals = std::clamp(53 - exponent, 2, 1074);
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    Check(n > 0 && static_cast<std::size_t>(n) < sizeof buf, "reference expansion fits");
    std::string text(buf, static_cast<std::size_t>(n));
    const char separator = std::localeconv()->decimal_point[0];
    for (char &c : text)
        if (c == separator)
            c = '.';
    return text;
}

std::string ExpectedMillivolts(long millivolts) {
    std::string digits = Digits(Magnitude(millivolts));
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    digits.insert(digits.size() - 3, 1, '.');
    return RoundOneDecimal((millivolts < 0 ? "-" : "") + digits);
}

// Leading spaces, then the number itself with no space inside.
std::string_view Trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(' ');
    Check(first != std::string::npos, "a number text is not blank", Quoted(text));
    const std::string_view number = std::string_view(text).substr(first);
    Check(number.find(' ') == std::string_view::npos, "no space inside a number", Quoted(text));
    return number;
}

// The shortest text that reads back to the double, for the reports.
std::string Shortest(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : "?";
}

// Parsed the C way whatever the locale, which would stop a C parser at the ".".
long double ReadBack(const std::string &text) {
    const std::string_view number = Trimmed(text);
    long double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    Check(ec == std::errc() && end == number.data() + number.size(), "a number text reads back",
          Quoted(text));
    return value;
}

// Half a tenth, and the little the long double read back from the text is off by, which
// grows with the value (a tie such as 15940005.75 is met at exactly 0.05).
long double ReadBackTolerance(double value) {
    return 0.05L + (1 + std::fabs(static_cast<long double>(value))) * 1e-17L;
}

void CheckFixedText(const std::string &text, const std::string &value) {
    Check(text.size() >= 4, "\"%4.1f\" is at least 4 wide", Quoted(text) + " for " + value);
    Check(text.find(',') == std::string::npos, "\"%4.1f\" never writes \",\"", Quoted(text));
    const std::string_view number = Trimmed(text);
    const std::size_t point = number.find('.');
    Check(point != std::string_view::npos && point + 2 == number.size() && point > 0,
          "one digit after \".\" and at least one before", Quoted(text));
}

void CheckFixed41(double value) {
    const std::string text = FormatFixed41(value);
    const std::string shown = Shortest(value);
    if (!std::isfinite(value)) {
        // Only the width is ours to keep here; the words are the C library's.
        char expected[16];
        std::snprintf(expected, sizeof expected, "%4.1f", value);
        Check(text == expected, "not a finite number reads as \"%4.1f\" has it",
              Quoted(text) + " vs " + Quoted(expected));
        return;
    }
    CheckFixedText(text, shown);
    const std::string expected = RoundOneDecimal(ExactDecimal(value));
    Check(text == expected, "FormatFixed41 rounds the exact value half away from zero",
          shown + " gives " + Quoted(text) + ", expected " + Quoted(expected));
    // Beyond 1e15 a double's own spacing is coarser than the tolerance.
    if (std::fabs(value) < 1e15) {
        const long double back = ReadBack(text);
        Check(std::fabs(back - static_cast<long double>(value)) <= ReadBackTolerance(value),
              "FormatFixed41 reads back within 0.05", shown + " gives " + text);
    }
}

void CheckInt3(long value) {
    const std::string text = FormatInt3(value);
    const std::string expected = PadTo((value < 0 ? "-" : "") + Digits(Magnitude(value)), 3);
    Check(text == expected, "\"%3d\" is the whole number, at least 3 wide",
          Quoted(text) + " vs " + Quoted(expected));
}

void CheckMillivolts(long millivolts) {
    const std::string text = FormatMillivolts(millivolts);
    const std::string value = std::to_string(millivolts) + " mV";
    CheckFixedText(text, value);
    const std::string expected = ExpectedMillivolts(millivolts);
    Check(text == expected, "FormatMillivolts rounds the millivolts half away from zero",
          value + " gives " + Quoted(text) + ", expected " + Quoted(expected));
    // Away from a decimal tie the binary quotient is far from the rounding edge, so the two
    // texts of one reading must agree.
    if (millivolts % 100 != 50 && millivolts % 100 != -50 &&
        std::labs(millivolts / 1000) < 1000000000L)
        Check(text == FormatFixed41(static_cast<double>(millivolts) / 1000),
              "FormatMillivolts agrees with FormatFixed41 away from ties", value);
}

int Byte(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

int Le16(std::string_view bytes, std::size_t low) {
    return Byte(bytes, low) | Byte(bytes, low + 1) << 8;
}

LampColour Expected(bool red) {
    return red ? LampColour::Red : LampColour::Lime;
}

void CheckFrame(std::string_view bytes) {
    const StatusFrame f = DecodeStatusFrame(bytes);
    const std::string frame = Escaped(bytes);
    Check(f.flags == Byte(bytes, 0) && f.adcRef == Le16(bytes, 1) && f.v50 == Le16(bytes, 3) &&
              f.v12 == Le16(bytes, 5) && f.v5a == Le16(bytes, 7) &&
              f.vMin5A == (Le16(bytes, 9) ^ 0x8000) - 0x8000 && f.clips == Byte(bytes, 11),
          "every field decoded little-endian from its place", frame);

    std::string other(bytes);
    other[12] = static_cast<char>(~other[12]);
    const StatusFrame g = DecodeStatusFrame(other);
    Check(g.flags == f.flags && g.adcRef == f.adcRef && g.v50 == f.v50 && g.v12 == f.v12 &&
              g.v5a == f.v5a && g.vMin5A == f.vMin5A && g.clips == f.clips,
          "the 13th byte is not read", frame);

    const StatusPanel p = StatusPanelOf(f);
    Check(p.adcRef == PadTo(std::to_string(f.adcRef), 3), "reference as \"%3d\"", frame);
    Check(p.clips == PadTo(std::to_string(f.clips), 3), "clips as \"%3d\"", frame);
    Check(p.v50 == ExpectedMillivolts(f.v50) && p.v12 == ExpectedMillivolts(f.v12) &&
              p.v5a == ExpectedMillivolts(f.v5a) && p.vMin5A == ExpectedMillivolts(f.vMin5A),
          "rails in volts from their millivolts", frame);
    if (f.adcRef > 400) {
        CheckFixedText(p.v5d, frame);
        Check(p.v5d == RoundOneDecimal(ExactDecimal(2560.0 / f.adcRef)),
              "+5VD is 2560 / reference as \"%4.1f\"", frame + " shows " + Quoted(p.v5d));
        const long double back = ReadBack(p.v5d);
        Check(std::fabs(back - 2560.0L / f.adcRef) <= ReadBackTolerance(2560.0 / f.adcRef),
              "+5VD reads back within 0.05", frame + " shows " + Quoted(p.v5d));
    } else {
        Check(p.v5d == " 0.0", "+5VD is 0 for a reference of 400 or less", frame);
    }

    const auto outside = [](int mv, int low, int high) { return mv < low || mv > high; };
    Check(p.lamp50 == Expected(outside(f.v50, 42000, 55000)) &&
              p.lamp12 == Expected(outside(f.v12, 10000, 13000)) &&
              p.lamp5A == Expected(outside(f.v5a, 4500, 5500)) &&
              p.lampMin5A == Expected(outside(f.vMin5A, -5500, -4500)),
          "a rail lamp is red exactly outside its limits", frame);
    bool eachFlag = true;
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        eachFlag = eachFlag && p.flagLamps[i] == Expected(f.flags & kFlags[i].mask);
    Check(eachFlag, "a flag lamp is red exactly while its bit is set", frame);
    Check(p.clearClips == Expected(f.clips != 0), "\"Clr\" is red exactly while clips count",
          frame);
}

// Each 8 bytes of the input give the number texts a double and a long as their bits, which
// reach NaN, infinities, huge values and denormals, and a 32-bit count that is scaled into the
// range of real readings, where the ties and near-ties lie.
void CheckNumbers(const std::uint8_t *bytes) {
    double value;
    std::memcpy(&value, bytes, sizeof value);
    long whole;
    std::memcpy(&whole, bytes, sizeof whole);
    std::int32_t count;
    std::memcpy(&count, bytes, sizeof count);

    CheckFixed41(value);
    CheckInt3(whole);
    CheckMillivolts(whole);
    CheckMillivolts(count);
    CheckFixed41(count / 10.0);
    CheckFixed41(count / 100.0);
    CheckFixed41(count / 1000.0);
    CheckFixed41(count * 0.05);
    CheckFixed41(count == 0 ? 0.0 : 2560.0 / count);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The panel must not care: run under a decimal-comma locale where there is one.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (size >= kStatusFrameLength)
        CheckFrame(bytes.substr(0, kStatusFrameLength));
    // A few numbers an input are plenty; a long input must not make one run slow.
    for (std::size_t i = 0; i + 8 <= size && i < 8 * 16; i += 8)
        CheckNumbers(data + i);
    return 0;
}
