// SPDX-License-Identifier: Apache-2.0
// The decimal dump of the link bytes and the two little-endian readers.

#include "check.h"
#include "u_bytes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Every dump of `n` bytes must be `n` groups of three decimal digits and a colon, each reading
// back to its byte, so bytes 255 and 0 give "255:000:"; an `n` of zero or below must give empty
// text.
void CheckDump(std::string_view bytes, int n) {
    const std::string text = BytesToDecText(bytes, n);
    const std::string detail = Escaped(bytes.substr(0, 64)) + " n=" + std::to_string(n);
    if (n <= 0) {
        Check(text.empty(), "no bytes give empty text", detail);
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    Check(text.size() == 4 * count, "four characters a byte", detail);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view group = std::string_view(text).substr(4 * i, 4);
        int value = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            Check(group[k] >= '0' && group[k] <= '9', "three digits a byte", detail);
            value = value * 10 + (group[k] - '0');
        }
        Check(group[3] == ':', "each group ends in \":\"", detail);
        // The byte is compared as unsigned, since a plain char above 127 would be negative.
        Check(value == static_cast<unsigned char>(bytes[i]), "the dump reads back to the bytes",
              detail + " at " + std::to_string(i));
    }
}

void CheckReaders(std::string_view bytes) {
    // The host is little-endian, as the wire is, so the bytes copied whole are the numbers.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the reference needs a little-endian host");
    // The host order matches the wire, so copying the first two bytes builds the reference each
    // reader must match.
    std::uint16_t word;
    std::memcpy(&word, bytes.data(), sizeof word);
    std::int16_t small;
    std::memcpy(&small, bytes.data(), sizeof small);
    const std::string detail = Escaped(bytes.substr(0, 2));
    Check(BytesToWord(bytes.substr(0, 2)) == word, "BytesToWord is the unsigned 16 bits", detail);
    Check(BytesToSmallInt(bytes.substr(0, 2)) == small, "BytesToSmallInt is the signed 16 bits",
          detail);
    // The whole tail is passed as well, so a reader must look at only its first two bytes.
    Check(BytesToWord(bytes) == word && BytesToSmallInt(bytes) == small,
          "bytes after the first two are ignored", detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const int n = static_cast<int>(size);
    CheckDump(bytes, n);
    if (size > 0) {
        // A shorter dump is the front of the longer one, as the window shows the first bytes.
        const int first = data[0] % (n + 1);
        CheckDump(bytes, first);
        Check(BytesToDecText(bytes, n).compare(0, 4 * first, BytesToDecText(bytes, first)) == 0,
              "a shorter dump is a prefix of the longer", Escaped(bytes.substr(0, 64)));
        // A negative count must also give empty text.
        CheckDump(bytes, -first);
    }
    // Each offset with two bytes left is read, so every neighbouring pair is checked.
    for (std::size_t i = 0; i + 2 <= size; ++i)
        CheckReaders(bytes.substr(i));
    return 0;
}
