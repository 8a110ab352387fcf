// SPDX-License-Identifier: Apache-2.0
// What ten hours of a test's rows cost: the heap a full PollLog holds, for a healthy board's
// 13-byte frames and for a line that brings 255 bytes every poll, and how long a save takes to
// copy them and to make their text. Run by hand (build/bench/quorvel-poll-log-memory); its figures
// are in docs/benchmarks.md.

#include "poll_log.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {
std::size_t HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void Measure(const char *name, std::size_t bytesPerPoll) {
    const std::size_t before = HeapInUse();
    {
        PollLog log;
        const PollLog::TestId test = log.StartTest();
        const std::string received(bytesPerPoll, '\x5A');
        const auto wall = std::chrono::system_clock::now();
        // One more row than the bound holds, and more, so that the log is full and has dropped.
        for (std::size_t i = 0; i < PollLog::kMaxRows + 1000; ++i)
            log.Add(wall + std::chrono::milliseconds(200 * i), std::chrono::milliseconds(200 * i),
                    0x80, received);
        const std::size_t full = HeapInUse() - before;
        // A save copies the test's rows on the window's thread, then writes the text beside it.
        const auto start = std::chrono::steady_clock::now();
        const PollLog copy = log.Only(test);
        const auto copied = std::chrono::steady_clock::now();
        std::size_t text = 0;
        copy.WriteTsv(test, [&text](std::string_view piece) {
            text += piece.size();
            return true;
        });
        const auto written = std::chrono::steady_clock::now();
        using Ms = std::chrono::duration<double, std::milli>;
        std::printf("%-20s rows %6zu  bytes %8zu  heap %8zu B (%5.2f MiB, %5.1f B a row)  "
                    "copy %5.1f ms  text %8zu B in %4.0f ms\n",
                    name, log.Rows(), log.Bytes(), full, full / 1048576.0,
                    static_cast<double>(full) / static_cast<double>(log.Rows()),
                    Ms(copied - start).count(), text, Ms(written - copied).count());
    }
}
} // namespace

int main() {
    Measure("13-byte frames", 13);
    Measure("255 bytes every poll", 255);
    Measure("nothing received", 0);
    return 0;
}
