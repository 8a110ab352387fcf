// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

// Bytes written as the numbers a dump shows, so a test's frames read like the wire.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// Little-endian 16-bit field at `at`, read independently of the code under test.
inline int Word(const std::string &frame, std::size_t at) {
    return static_cast<unsigned char>(frame[at]) | static_cast<unsigned char>(frame[at + 1]) << 8;
}
