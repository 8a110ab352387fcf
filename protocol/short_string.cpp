// SPDX-License-Identifier: Apache-2.0
#include "short_string.h"

#include "utf8.h"

#include <algorithm>

std::string CutText255(std::string_view utf8) {
    if (utf8.size() <= ShortString::kCapacity)
        return std::string(utf8);
    constexpr std::size_t kLimit = ShortString::kCapacity;
    const auto byte = [utf8](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    // Back off over continuation bytes (10xxxxxx) to the start of the character that byte 255,
    // the first one cut off, belongs to; a character has at most three of them.
    std::size_t start = kLimit;
    while (start > kLimit - 3 && (byte(start) & 0xC0) == 0x80)
        --start;
    // The lead byte gives its character's length, so that one byte beyond the limit is all
    // the cut needs. Only a character that would not fit goes: bytes that are not UTF-8
    // straddle nothing and are kept up to the limit.
    const std::size_t length = std::max<std::size_t>(Utf8LeadLength(byte(start)), 1);
    return std::string(utf8.substr(0, start + length > kLimit ? start : kLimit));
}
