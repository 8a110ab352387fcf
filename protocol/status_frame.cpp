// SPDX-License-Identifier: Apache-2.0
#include "status_frame.h"

#include "number_text.h"
#include "rails.h"
#include "u_bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// Byte 0 is the flag bits, bytes 1–8 four unsigned words in pairs, bytes 9–10 the one signed value
// and byte 11 the clip count.
StatusFrame DecodeStatusFrame(std::string_view frame) {
    StatusFrame f;
    f.flags = static_cast<std::uint8_t>(frame[0]);
    f.adcRef = BytesToWord(frame.substr(1, 2));
    f.v50 = BytesToWord(frame.substr(3, 2));
    f.v12 = BytesToWord(frame.substr(5, 2));
    f.v5a = BytesToWord(frame.substr(7, 2));
    f.vMin5A = BytesToSmallInt(frame.substr(9, 2));
    f.clips = static_cast<std::uint8_t>(frame[11]);
    return f;
}

double DerivedV5D(int adcRef) {
    return adcRef > 400 ? 2560.0 / adcRef : 0.0;
}

int DerivedV5DMillivolts(int adcRef) {
    // Adding half the divisor before the integer division rounds half up: 512 gives 2560256 / 512
    // = 5000 mV, and 600 gives 2560300 / 600 = 4267 where the exact quotient is 4266.67.
    return adcRef > 400 ? (2560000 + adcRef / 2) / adcRef : 0;
}

// Both limits count as inside, so a reading equal to either one still lights lime.
LampColour RailLamp(int millivolts, RailLimits limits) {
    return limits.low <= millivolts && millivolts <= limits.high ? LampColour::Lime
                                                                 : LampColour::Red;
}

LampColour FlagLamp(std::uint8_t flags, std::uint8_t mask) {
    return (flags & mask) ? LampColour::Red : LampColour::Lime;
}

namespace {
// One lamp a flag, each with its mask as a constant: a loop over the list would cost every poll
// its count and loads for nothing.
template <std::size_t... Flag>
std::array<LampColour, kFlags.size()> FlagLamps(std::uint8_t flags, std::index_sequence<Flag...>) {
    // Each index expands to its own call, with that flag's mask passed as a compile-time constant.
    return {FlagLamp(flags, std::integral_constant<std::uint8_t, kFlags[Flag].mask>())...};
}
} // namespace

StatusPanel StatusPanelOf(const StatusFrame &f) {
    StatusPanel p;
    p.adcRef = FormatInt3(f.adcRef);
    p.v5d = FormatFixed41(DerivedV5D(f.adcRef));
    p.v50 = FormatMillivolts(f.v50);
    p.v12 = FormatMillivolts(f.v12);
    p.v5a = FormatMillivolts(f.v5a);
    p.vMin5A = FormatMillivolts(f.vMin5A);
    p.clips = FormatInt3(f.clips);
    // Each lamp reads the frame field that kRails[i] points to, so the four lamps below follow
    // kRails' order.
    const auto rail = [&f](std::size_t i) {
        return RailLamp(f.*kRails[i].field, kRails[i].limits);
    };
    p.lamp50 = rail(0);
    p.lamp12 = rail(1);
    p.lamp5A = rail(2);
    p.lampMin5A = rail(3);
    p.flagLamps = FlagLamps(f.flags, std::make_index_sequence<kFlags.size()>());
    p.clearClips = f.clips > 0 ? LampColour::Red : LampColour::Lime;
    return p;
}
