// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The status frame's flags and the panel's lamps that show them, one row each, in the order the
// panel, the record's columns and the summary's lines take them. Everything that lists the flags
// takes them from here: the panel's lamps and their captions, what a screen reader calls them,
// the record, the summary and the tooltips. A new flag is a row here, a lamp with its caption on
// the form and its row in tests/app/tst_flags.cpp, nothing more (docs/development.md has the
// steps).

// How the summary's first line judges a flag.
enum class FlagVerdict {
    WhenSet,            // every frame that has it set is a fault
    AgainstResetSwitch, // it follows Reset VRK: only a frame that disagrees with the switch is
};

struct FlagInfo {
    std::uint8_t mask;   // its bit in the frame's first byte; set means the condition is present
    const char *name;    // the caption beside its lamp, its column in the record, its summary lines
    const char *lamp;    // the object name of its lamp on the form, a label
    const char *caption; // the object name of the label beside the lamp, which shows `name`
    const char *spoken;  // what a screen reader calls the lamp
    FlagVerdict verdict;
};

inline constexpr std::array kFlags{
    FlagInfo{0x01, "Mains Fail", "LblMainsFail", "Label16", "Mains Fail lamp",
             FlagVerdict::WhenSet},
    FlagInfo{0x02, "Supply Fail", "LblSupplyFail", "Label14", "Supply Fail lamp",
             FlagVerdict::WhenSet},
    FlagInfo{0x04, "Fault", "LblFault", "Label13", "Fault lamp", FlagVerdict::WhenSet},
    FlagInfo{0x10, "OTW", "LblOTW", "Label18", "OTW lamp", FlagVerdict::WhenSet},
    FlagInfo{0x80, "In Reset", "LblRstVRK", "Label17", "In Reset lamp",
             FlagVerdict::AgainstResetSwitch},
};

// What a row must be for the panel, the record and the summary to tell the flags apart; a row
// that breaks one does not compile.
namespace flag_rules {
constexpr bool Filled(const char *text) {
    return text && *text;
}

constexpr bool EachRowWhole() {
    for (const FlagInfo &f : kFlags) {
        const bool oneBit = f.mask != 0 && (f.mask & (f.mask - 1)) == 0;
        if (!oneBit || !Filled(f.name) || !Filled(f.lamp) || !Filled(f.caption) ||
            !Filled(f.spoken))
            return false;
    }
    return true;
}

constexpr bool NoTwoAlike() {
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        for (std::size_t j = 0; j < kFlags.size(); ++j) {
            const FlagInfo &a = kFlags[i], &b = kFlags[j];
            const std::string_view lamp = a.lamp;
            if (lamp == b.caption)
                return false;
            if (i != j && (a.mask == b.mask || std::string_view(a.name) == b.name ||
                           std::string_view(a.spoken) == b.spoken || lamp == b.lamp ||
                           std::string_view(a.caption) == b.caption))
                return false;
        }
    }
    return true;
}

constexpr std::size_t CountJudgedAgainstTheSwitch() {
    std::size_t n = 0;
    for (const FlagInfo &f : kFlags)
        n += f.verdict == FlagVerdict::AgainstResetSwitch;
    return n;
}

constexpr std::size_t JudgedAgainstTheSwitch() {
    std::size_t i = 0;
    while (kFlags[i].verdict != FlagVerdict::AgainstResetSwitch)
        ++i;
    return i;
}
} // namespace flag_rules

static_assert(flag_rules::EachRowWhole(), "each flag has one bit of its own and every name");
static_assert(flag_rules::NoTwoAlike(), "no two flags share a bit, a name or a label");
static_assert(flag_rules::CountJudgedAgainstTheSwitch() == 1,
              "one flag, In Reset, follows the Reset VRK switch");

// "In Reset": the board's answer to the operator's Reset VRK switch.
inline constexpr std::size_t kInResetFlag = flag_rules::JudgedAgainstTheSwitch();
inline constexpr std::uint8_t kFlagInReset = kFlags[kInResetFlag].mask;
