// SPDX-License-Identifier: Apache-2.0
#include "board_name.h"

#include "path_text.h"
#include "utf8.h"

#include <time.h>

#include <cstdio>

namespace {
// The length of the character `s` starts with: a UTF-8 one whole, any other byte alone.
std::size_t CharacterLength(std::string_view s) {
    const std::size_t n = Utf8Length(s);
    // A byte that starts no whole UTF-8 character counts as one, so every loop over a name moves
    // forward and never stalls on a broken sequence.
    return n == 0 ? 1 : n;
}

bool Plain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}
} // namespace

std::string TestNameRefusal(std::string_view name) {
    std::size_t characters = 0;
    // Counts characters, not bytes: "Ünal" is five bytes but four characters, so only a name over
    // kTestNameLength characters is refused.
    for (std::size_t i = 0; i < name.size(); ++characters) {
        const std::size_t n = CharacterLength(name.substr(i));
        const std::string_view c = name.substr(i, n);
        // What PathText would escape is what a cell, a menu or a terminal cannot show as typed.
        if (const std::string shown = PathText(c); shown != c)
            return "no control character in a name: it holds " + shown;
        i += n;
    }
    // Reached only when no character was refused, so a control character is reported before the
    // length.
    if (characters > kTestNameLength)
        return "at most " + std::to_string(kTestNameLength) + " characters: this is " +
               std::to_string(characters);
    return {};
}

std::string RecordFileName(std::string_view name, std::chrono::system_clock::time_point startedAt) {
    std::string file = "vrk-test-";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = CharacterLength(name.substr(i));
        // Only the very first character is checked: "-v" becomes "_v" and ".x" becomes "_x", while
        // "a-b" keeps its '-'.
        const bool leading = i == 0 && (name[0] == '.' || name[0] == '-');
        // A character of several bytes becomes a single '_', not one per byte: "Ü1" gives "_1".
        file += n == 1 && Plain(name[i]) && !leading ? name[i] : '_';
        i += n;
    }
    if (!name.empty())
        file += '-';
    const time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(startedAt));
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[96];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d%02d.tsv", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return file + stamp;
}
