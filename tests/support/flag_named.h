// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flags.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// The place in kFlags of the flag of that name, for a test that means one flag, wherever a flag
// added to the list comes before it. A name the list does not have throws, which fails the test
// that asked. Plain C++, so that the tests of pure code need no Qt for it.
inline std::size_t FlagNamed(std::string_view name) {
    for (std::size_t i = 0; i < kFlags.size(); ++i)
        if (name == kFlags[i].name)
            return i;
    throw std::out_of_range("no flag named \"" + std::string(name) + "\" in flags.h");
}
