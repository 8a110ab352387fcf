// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// A status frame's 13 bytes from its fields, little-endian, in the board's byte order, written
// apart from the decoder it is fed to. The 13th byte is not read; `spare` fills it, so that a
// test can show it is ignored. Plain C++, so that the tests of pure code need no Qt for it.
inline std::string StatusFrameBytes(int flags, int adcRef, int v50, int v12, int v5a, int vMin5A,
                                    int clips, int spare = 0) {
    const auto le = [](int v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    };
    return std::string(1, static_cast<char>(flags)) + le(adcRef) + le(v50) + le(v12) + le(v5a) +
           le(vMin5A) + std::string(1, static_cast<char>(clips)) +
           std::string(1, static_cast<char>(spare));
}
