// SPDX-License-Identifier: Apache-2.0
#include "path_text.h"

#include "utf8.h"

namespace {
// The code point of the well-formed UTF-8 character `c`.
char32_t CodePoint(std::string_view c) {
    const auto b = [&c](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(c[i]));
    };
    switch (c.size()) {
    case 2:
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
        return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
        return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

// Characters that are no letter of a name but steer what shows: the C1 controls, which a
// terminal takes as escape sequences (U+009B opens one as ESC [ does), and the marks that turn
// the direction of the text after them, with which "/dev/ttyS0" can be made to show what it is
// not. Anyone who can write Settings.txt or name an adapter chooses these bytes.
bool Steers(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
} // namespace

std::string PathText(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += bytes[i++];
            continue;
        }
        if (const std::size_t n = byte >= 0x80 ? Utf8Length(bytes.substr(i)) : 0;
            n > 0 && !Steers(CodePoint(bytes.substr(i, n)))) {
            text.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
        ++i;
    }
    return text;
}
