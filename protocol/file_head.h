// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Up to `most` bytes from the start of the open file `fd`, however the system hands them out
// (a network file in pieces, a read cut by a signal), and never more: a file another user can
// write may be of any size. Nothing, with errno set, when they cannot be read.
std::optional<std::string> ReadHead(int fd, std::size_t most);
