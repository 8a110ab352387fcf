#include "short_string.h"

std::string CutText255(std::string_view utf8) {
    if (utf8.size() <= ShortString::kCapacity)
        return std::string(utf8);
    std::size_t end = ShortString::kCapacity;
    // Back off over continuation bytes (10xxxxxx) to the start of the character that straddles
    // the limit.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return std::string(utf8.substr(0, end));
}
