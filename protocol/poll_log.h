// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// Every poll of the tests of this run, kept so that the operator can save a test's record
// when they ask. A poll is a row of 16 bytes and its received bytes in one shared arena; the
// texts a saved record holds are made only when it is saved, so a poll costs a few stores.
//
// Ten hours of polls is what a bench keeps: past 180 000 rows over all the tests, or past
// 16 MiB of received bytes, the oldest rows go, oldest test first. The worst case is then
// 180 000 x 16 bytes of rows and 16 MiB of bytes, under 20 MB; a healthy board's 13-byte frames
// keep ten hours in about 5 MB. The bytes' bound comes first past 93 bytes a poll (16 MiB /
// 180 000): a line flooded with noise, 255 bytes a poll, keeps 65 793 rows, about 3.65 hours.
class PollLog {
public:
    using TestId = std::uint64_t;
    static constexpr std::size_t kMaxRows = 180'000;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    // The rows added from now on belong to a new test.
    TestId StartTest();
    // One poll of the current test: when it happened on the wall clock, how long the test had
    // run, the command byte sent and the bytes that came (at most 255 are kept).
    void Add(std::chrono::system_clock::time_point wall, std::chrono::nanoseconds sinceStart,
             std::uint8_t command, std::string_view received);
    // A test nobody can ask for any more, with its rows. Meant for the oldest test, or one
    // without rows: a test in the middle gives its rows back only once the tests before it go.
    void Forget(TestId test);

    // Rows of the test still here, and rows it had that the bound dropped.
    std::size_t Kept(TestId test) const;
    std::uint64_t Dropped(TestId test) const;
    std::size_t Rows() const { return rows_.size(); }
    std::size_t Bytes() const { return arena_.size(); }

    // The test's rows as tab-separated text, a header line then one line a row, handed to
    // `write` a piece at a time, so that ten hours of rows never stand whole in memory as text.
    // Stops, false, as soon as `write` returns false.
    bool WriteTsv(TestId test, const std::function<bool(std::string_view)> &write) const;
    // The same text whole.
    std::string Tsv(TestId test) const;
    // A log of that test's kept rows alone, which tell the same text and count the same lost
    // rows: a copy to be written away from the poll, which goes on adding to this one.
    PollLog Only(TestId test) const;

private:
    struct Row {
        std::int64_t wallMs;  // since the epoch
        std::uint32_t testMs; // since the test started, held at 49 days
        std::uint8_t command;
        std::uint8_t length; // its bytes follow the row before's in the arena
    };
    // A test's rows are those numbered [first, end) since the log began.
    struct Test {
        TestId id;
        std::uint64_t first, end;
    };
    const Test *Find(TestId test) const;
    void DropOldestRow();

    std::deque<Row> rows_;
    std::deque<char> arena_;
    std::deque<Test> tests_;
    std::uint64_t base_ = 0; // the number of rows_.front()
    TestId nextId_ = 1;
};

// The header line of PollLog::Tsv, without its line feed.
std::string PollLogHeader();
