// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A string of at most 255 bytes: what the board link and the settings keep. Assigning a longer
// value keeps its first 255 bytes, so a flood on the serial line can never grow what we hold.
class ShortString {
public:
    static constexpr std::size_t kCapacity = 255;

    ShortString() = default;
    ShortString(std::string_view value) { assign(value); } // NOLINT: implicit by design

    ShortString &operator=(std::string_view value) {
        assign(value);
        return *this;
    }

    const std::string &str() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    unsigned char operator[](std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }

    friend bool operator==(const ShortString &a, const ShortString &b) {
        return a.bytes_ == b.bytes_;
    }

private:
    void assign(std::string_view value) { bytes_.assign(value.substr(0, kCapacity)); }

    std::string bytes_;
};

// Cuts UTF-8 text to at most 255 bytes without splitting a character: a path typed in the
// window may hold non-ASCII names, and half a character would name no file at all.
std::string CutText255(std::string_view utf8);
