// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

// A file-size limit (ulimit -f, a systemd unit's LimitFSIZE) is met by a signal whose default
// ends the process, with the write that met it half done and every test of the run lost. Held
// back on this thread while a file is written, it lets the write that meets the limit fail with
// EFBIG instead; one that came meanwhile is taken off again rather than delivered.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        sigemptyset(&only_);
        sigaddset(&only_, SIGXFSZ);
        held_ = ::pthread_sigmask(SIG_BLOCK, &only_, &saved_) == 0;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld &) = delete;
    FileSizeSignalHeld &operator=(const FileSizeSignalHeld &) = delete;
    ~FileSizeSignalHeld() {
        if (!held_)
            return;
        // Held by the caller already: whatever is pending is the caller's.
        if (!sigismember(&saved_, SIGXFSZ)) {
            const timespec none{};
            while (::sigtimedwait(&only_, nullptr, &none) == SIGXFSZ) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    sigset_t only_{}, saved_{};
    bool held_ = false;
};
