// SPDX-License-Identifier: Apache-2.0
#include "file_head.h"

#include <unistd.h>

#include <cerrno>

std::optional<std::string> ReadHead(int fd, std::size_t most) {
    // Sized for the most up front and cut back to what arrived.
    std::string bytes(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        // pread at offset `got` picks up where the last piece ended and leaves the file's own
        // offset alone.
        const ssize_t n = ::pread(fd, bytes.data() + got, most - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // End of file: a short file gives fewer bytes, not a failure.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}
