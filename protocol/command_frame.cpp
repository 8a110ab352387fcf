// SPDX-License-Identifier: Apache-2.0
#include "command_frame.h"

std::uint8_t CommandBits(std::uint8_t pending, bool reset, bool mains) {
    // The switches are only OR'd in: pending 0x60 with mains on gives 0x70.
    std::uint8_t bits = pending;
    if (reset)
        bits |= kCommandReset;
    if (mains)
        bits |= kCommandMains;
    return bits;
}

std::string CommandFrame(std::uint8_t bits) {
    // Built from three chars, so a command byte of zero stays in the frame as a NUL.
    return {static_cast<char>(bits), static_cast<char>(kCommandTrailer[0]),
            static_cast<char>(kCommandTrailer[1])};
}
