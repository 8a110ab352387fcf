// What ten hours of a test's rows cost: the heap a full PollLog holds, for a healthy board's
// 13-byte frames and for a line that brings 255 bytes every poll, and how long saving them
// takes to build the text. Run by hand (build/bench/quorvel-poll-log-memory); its figures are in
// docs/benchmarks.md.

#include "poll_log.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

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
        const auto start = std::chrono::steady_clock::now();
        const std::string text = log.Tsv(test);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-22s rows %6zu  bytes %9zu  heap %10zu B (%.2f MiB, %.1f B a row)  "
                    "text %10zu B in %.2f s\n",
                    name, log.Rows(), log.Bytes(), full, full / 1048576.0,
                    static_cast<double>(full) / static_cast<double>(log.Rows()), text.size(),
                    seconds);
    }
}
} // namespace

int main() {
    Measure("13-byte frames", 13);
    Measure("255 bytes every poll", 255);
    Measure("nothing received", 0);
    return 0;
}
