// SPDX-License-Identifier: Apache-2.0
#include "utf8.h"

#include <gtest/gtest.h>

#include <string_view>

// Whether Qt would give the bytes back unchanged. The edges are those of the code point ranges
// each length covers (RFC 3629, table 3-7 of the Unicode standard): the first and last code
// point of each length, and the forms just past them.
TEST(Utf8, WellFormedIsExactlyWhatTheRangesAllow) {
    const std::pair<std::string_view, bool> cases[] = {
        {"", true},
        {"/dev/ttyUSB0", true},
        {std::string_view("a\0b", 3), true}, // a NUL is ASCII
        {"\xC2\x80", true},                  // U+0080, the first of two bytes
        {"\xDF\xBF", true},                  // U+07FF
        {"\xE0\xA0\x80", true},              // U+0800, the first of three
        {"\xEF\xBF\xBF", true},              // U+FFFF
        {"\xF0\x90\x80\x80", true},          // U+10000, the first of four
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last there is
        {"caf\xC3\xA9", true},               // é
        {"\xC1\xBF", false},                 // U+007F in two bytes: overlong
        {"\xC0\xAF", false},                 // an overlong "/"
        {"\xE0\x9F\xBF", false},             // U+07FF in three bytes
        {"\xF0\x8F\xBF\xBF", false},         // U+FFFF in four bytes
        {"\xED\x9F\xBF", true},              // U+D7FF, just below the surrogates
        {"\xED\xA0\x80", false},             // U+D800, a surrogate
        {"\xED\xBF\xBF", false},             // U+DFFF
        {"\xF4\x90\x80\x80", false},         // U+110000
        {"\xF5\x80\x80\x80", false},         // a lead byte UTF-8 never uses
        {"\xC3", false},                     // cut short
        {"\xE2\x82", false},                 // cut short inside
        {"\xE2\x82x", false},                // a continuation that is not one
        {"\x80", false},                     // a continuation alone
        {"caf\xE9", false},                  // Latin-1
    };
    for (const auto &[bytes, wellFormed] : cases)
        EXPECT_EQ(IsUtf8(bytes), wellFormed) << ::testing::PrintToString(std::string(bytes));
}
