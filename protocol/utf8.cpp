// SPDX-License-Identifier: Apache-2.0
#include "utf8.h"

std::size_t Utf8LeadLength(unsigned char lead) {
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would pass
    // U+10FFFF, so both give 0.
    return lead < 0x80                    ? 1
           : lead >= 0xC2 && lead <= 0xDF ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 0;
}

std::size_t Utf8Length(std::string_view s) {
    if (s.empty())
        return 0;
    const auto at = [s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = at(0);
    const std::size_t length = Utf8LeadLength(lead);
    // Length 1 is a complete ASCII character, and 0 is a byte that cannot start one; neither needs
    // more bytes checked.
    if (length <= 1)
        return length;
    // The second byte's range is what rules out overlong forms, surrogates and code points past
    // U+10FFFF; the others are any continuation byte.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // The size is checked before any later byte is read, so a character cut short gives 0 without
    // reading past the end. For example, 0xED followed by 0xA0 fails here, since 0xA0 is above
    // 0x9F; that pair would start a surrogate.
    if (s.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

bool IsUtf8(std::string_view s) {
    // Steps from one character to the next by its length. An empty string has no character to
    // fail, so it counts as UTF-8.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s.substr(i));
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}
