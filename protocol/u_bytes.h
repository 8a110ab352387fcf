// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// Conversions between the byte strings exchanged with the board and numbers and texts.
// Wire numbers are little-endian: the byte at the lower position is the less significant one.

// Unsigned 16-bit value of the first two bytes, 0 to 65535. The caller guarantees two bytes.
int BytesToWord(std::string_view bytes);

// Signed 16-bit value of the first two bytes, -32768 to 32767.
int BytesToSmallInt(std::string_view bytes);

// Decimal dump of the first n bytes: three digits and a colon per byte ("016:192:193:").
// n of 0 or less gives empty text; the caller guarantees n does not exceed the length.
std::string BytesToDecText(std::string_view bytes, int n);
