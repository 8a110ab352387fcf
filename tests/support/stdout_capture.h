// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>

#include <unistd.h>

#include <cstdio>

// Captures what the process writes to standard output while it lives.
class StdoutCapture {
public:
    // Stdio is flushed first so text already buffered goes to the real output and not into the
    // capture. A duplicate of the original descriptor is kept so restore() can put it back.
    StdoutCapture() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
        std::fclose(file_);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Capturing ends here, so anything printed after text() goes to the real output. The file is
    // rewound, and everything written since construction is read back in 256-byte pieces.
    QByteArray text() {
        restore();
        std::rewind(file_);
        QByteArray out;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            out.append(buf, static_cast<qsizetype>(n));
        return out;
    }

private:
    // Runs only once: saved_ is set to -1 afterwards, so calling text() and then the destructor
    // does not put stdout back twice or close the descriptor twice.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    std::FILE *file_ = nullptr;
};
