// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 as the file system's names and Qt's text meet it: what is a character, and what is not.

// The length of the character that a byte starting one announces: 1 for ASCII, 2 to 4 for a
// lead byte UTF-8 uses, 0 for any other (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
std::size_t Utf8LeadLength(unsigned char lead);

// The length of the well-formed UTF-8 character that starts `s`, or 0 where none does: an
// overlong form, a surrogate, a code point past U+10FFFF or a character cut short is none.
std::size_t Utf8Length(std::string_view s);

// Whether all of `s` is well-formed UTF-8: what Qt's text would give back unchanged.
bool IsUtf8(std::string_view s);
