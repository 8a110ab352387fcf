#include "path_text.h"

#include "utf8.h"

std::string PathText(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += bytes[i++];
            continue;
        }
        if (const std::size_t n = byte >= 0x80 ? Utf8Length(bytes.substr(i)) : 0) {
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
