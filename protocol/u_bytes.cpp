// SPDX-License-Identifier: Apache-2.0
#include "u_bytes.h"

namespace {
int Byte(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}
} // namespace

// The byte at position 0 is the low one: bytes 0x34, 0x12 give 0x12 * 256 + 0x34 = 4660.
int BytesToWord(std::string_view bytes) {
    return Byte(bytes, 1) * 256 + Byte(bytes, 0);
}

int BytesToSmallInt(std::string_view bytes) {
    const int value = BytesToWord(bytes);
    // Two's complement: 0xFFFF (65535) gives 65535 - 65536 = -1, and 0x8000 gives -32768.
    return value > 0x7FFF ? value - 0x10000 : value;
}

std::string BytesToDecText(std::string_view bytes, int n) {
    std::string text;
    if (n <= 0)
        return text;
    text.reserve(static_cast<std::size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
        const int b = Byte(bytes, static_cast<std::size_t>(i));
        // A byte is 0 to 255, so the hundreds digit is 0 to 2. Byte 7 gives "007:".
        text += static_cast<char>('0' + b / 100);
        text += static_cast<char>('0' + b / 10 % 10);
        text += static_cast<char>('0' + b % 10);
        text += ':';
    }
    return text;
}
