// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A property that failed is a finding like any crash: print what broke and abort, so that
// libFuzzer keeps the input that did it.
inline void Check(bool holds, const char *property, const std::string &detail = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.c_str());
    std::abort();
}

// Bytes as C escapes, so a finding can be pasted into a unit test.
inline std::string Escaped(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            text += c;
        } else {
            char octal[8];
            // Octal escapes stop at three digits, so a following digit cannot join them.
            std::snprintf(octal, sizeof octal, "\\%03o", b);
            text += octal;
        }
    }
    return text + "\"";
}

inline std::string Quoted(const std::string &text) {
    return "\"" + text + "\"";
}
