// SPDX-License-Identifier: Apache-2.0
#include "cell_text.h"

#include "path_text.h"

bool PlainNumber(std::string_view text) {
    // The minus is taken off first, so "-12" is checked as "12" and a lone "-" becomes empty and
    // is refused.
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    // npos means no dot; ".5" and "5." are refused, and only the first dot is let through, so
    // "1.2.3" fails at the second.
    if (text.empty() || dot == 0 || dot == text.size() - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != dot && (text[i] < '0' || text[i] > '9'))
            return false;
    return true;
}

bool ReadAsOther(std::string_view cell) {
    return !cell.empty() &&
           std::string_view("\"+-=@").find(cell.front()) != std::string_view::npos &&
           !PlainNumber(cell);
}

std::string PathCell(std::string_view bytes) {
    const std::string text = PathText(bytes);
    // "./" begins with '.', which starts no formula or quoted field.
    return ReadAsOther(text) ? "./" + text : text;
}
