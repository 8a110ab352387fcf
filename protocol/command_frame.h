// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

// The 3-byte frame sent to the board once per poll: command bits, then 0xC0 0xC1.
constexpr std::uint8_t kCommandReset = 0x80;      // hold the VRK in reset
constexpr std::uint8_t kCommandClearClips = 0x60; // clear the clip counter, one frame only
constexpr std::uint8_t kCommandMains = 0x10;      // mains power on
constexpr std::uint8_t kCommandTrailer[2] = {0xC0, 0xC1};
constexpr std::size_t kCommandFrameLength = 3;

// The command byte: the bits pending since the last frame plus the two switches as they stand
// now. The switches are sampled when the frame is built, not when they are clicked.
std::uint8_t CommandBits(std::uint8_t pending, bool reset, bool mains);

std::string CommandFrame(std::uint8_t bits);
