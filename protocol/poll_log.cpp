// SPDX-License-Identifier: Apache-2.0
#include "poll_log.h"

#include "command_frame.h"
#include "iso_time.h"
#include "record.h"
#include "status_frame.h"
#include "u_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {
// The dump as the panel shows it, between brackets: a spreadsheet takes a dump of one to three
// small bytes for a time of day ("016:" for 16:00, "001:002:003:" for 01:02:03), and a
// bracket is what keeps it text there.
std::string DumpCell(std::string_view bytes) {
    // A poll that brought nothing gives an empty cell, not "[]".
    if (bytes.empty())
        return std::string();
    return '[' + BytesToDecText(bytes, static_cast<int>(bytes.size())) + ']';
}

// Integer milliseconds as seconds with three decimals: 12345 gives "12.345", 7 gives "0.007". Even
// UINT32_MAX, "4294967.295", fits the buffer.
std::string SecondsText(std::uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", static_cast<unsigned>(ms / 1000),
                  static_cast<unsigned>(ms % 1000));
    return text;
}
} // namespace

std::string PollLogHeader() {
    // A spreadsheet takes a cell that begins with "+", "-", "=" or "@" for a formula.
    std::string header = "Time\tTest s\tCommand sent\tBytes received\tReceived\tADCRef\t"
                         "Derived +5VD mV";
    // The "Rail " prefix keeps "+50V" and "-5VA" from opening a cell. These columns, then the
    // flags, then Clips, must stay in the order WriteTsv writes its cells.
    for (const RailInfo &rail : kRails)
        header += std::string("\tRail ") + rail.name + " mV";
    for (const FlagInfo &flag : kFlags)
        header += std::string("\t") + flag.name;
    header += "\tClips";
    return header;
}

// A new test starts as an empty range at the number the next row will get: with base_ 10 and 5
// rows kept, it is [15, 15). Ids count up from 1 and are not reused.
PollLog::TestId PollLog::StartTest() {
    const std::uint64_t next = base_ + rows_.size();
    tests_.push_back({nextId_, next, next});
    return nextId_++;
}

void PollLog::Add(std::chrono::system_clock::time_point wall, std::chrono::nanoseconds sinceStart,
                  std::uint8_t command, std::string_view received) {
    using namespace std::chrono;
    // A poll before any StartTest opens a test of its own, so every row belongs to one.
    if (tests_.empty())
        StartTest();
    // Row::length is one byte, hence the 255. The clamp keeps testMs within uint32 (about 49.7
    // days) and turns a negative time into 0.
    received = received.substr(0, 255);
    const long long testMs =
        std::clamp<long long>(duration_cast<milliseconds>(sinceStart).count(), 0, UINT32_MAX);
    rows_.push_back({duration_cast<milliseconds>(wall.time_since_epoch()).count(),
                     static_cast<std::uint32_t>(testMs), command,
                     static_cast<std::uint8_t>(received.size())});
    arena_.insert(arena_.end(), received.begin(), received.end());
    // The row always joins the newest test, whose range grows by one.
    ++tests_.back().end;
    // One new row of up to 255 bytes can force several old rows out when the byte bound is the one
    // passed, and they may belong to the current test.
    while (rows_.size() > kMaxRows || arena_.size() > kMaxBytes)
        DropOldestRow();
}

// Rows append in order, so the oldest row's bytes are at the arena's front. Raising base_ keeps
// every row's number, so no test's first and end need rewriting; a test whose rows all went keeps
// a range below base_, which Kept and Dropped read.
void PollLog::DropOldestRow() {
    arena_.erase(arena_.begin(), arena_.begin() + rows_.front().length);
    rows_.pop_front();
    ++base_;
}

void PollLog::Forget(TestId test) {
    tests_.erase(std::remove_if(tests_.begin(), tests_.end(),
                                [test](const Test &t) { return t.id == test; }),
                 tests_.end());
    // Rows before the oldest remaining test go; with no test left, all go. With tests A [0, 10)
    // and B [10, 20), forgetting B drops nothing, and forgetting A then drops rows 0 to 9.
    const std::uint64_t keepFrom = tests_.empty() ? base_ + rows_.size() : tests_.front().first;
    while (!rows_.empty() && base_ < keepFrom)
        DropOldestRow();
}

const PollLog::Test *PollLog::Find(TestId test) const {
    for (const Test &t : tests_)
        if (t.id == test)
            return &t;
    return nullptr;
}

std::size_t PollLog::Kept(TestId test) const {
    const Test *t = Find(test);
    if (!t || t->end <= base_)
        return 0;
    // Rows from max(first, base_) to end: with base_ 12 and a test [10, 20), 8 are kept.
    return static_cast<std::size_t>(t->end - std::max(t->first, base_));
}

std::uint64_t PollLog::Dropped(TestId test) const {
    const Test *t = Find(test);
    // The same test gives clamp(12, 10, 20) - 10 = 2 dropped. A test wholly past base_ gives 0;
    // one wholly below it gives its full count.
    return t ? std::clamp(base_, t->first, t->end) - t->first : 0;
}

PollLog PollLog::Only(TestId test) const {
    // An unknown test gives a log with no test and no rows, whose text is the header alone.
    PollLog only;
    only.nextId_ = nextId_;
    const Test *t = Find(test);
    if (!t)
        return only;
    only.tests_.push_back(*t);
    // Its first row still here: past its end when the bound took them all, and then there is
    // nothing to copy, and no row of this log to count from.
    only.base_ = std::clamp(base_, t->first, t->end);
    if (only.base_ == t->end)
        return only;
    // The arena offset of the first kept row is the sum of the lengths of the rows before it; a
    // row's index in rows_ is its number less base_.
    std::size_t at = 0;
    for (std::uint64_t n = base_; n < only.base_; ++n)
        at += rows_[static_cast<std::size_t>(n - base_)].length;
    const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(only.base_ - base_);
    only.rows_.assign(first, first + static_cast<std::ptrdiff_t>(t->end - only.base_));
    std::size_t bytes = 0;
    for (const Row &row : only.rows_)
        bytes += row.length;
    const auto from = arena_.begin() + static_cast<std::ptrdiff_t>(at);
    only.arena_.assign(from, from + static_cast<std::ptrdiff_t>(bytes));
    return only;
}

std::string PollLog::Tsv(TestId test) const {
    std::string out;
    WriteTsv(test, [&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

bool PollLog::WriteTsv(TestId test, const std::function<bool(std::string_view)> &write) const {
    // A piece may pass 64 KiB by up to one line, as the size is checked only after a whole line.
    constexpr std::size_t kPiece = 64 * 1024;
    std::string out = PollLogHeader() + '\n';
    const Test *t = Find(test);
    if (!t)
        return write(out);
    // The arena offset is found as in Only, by summing the lengths of the earlier rows.
    const std::uint64_t from = std::max(t->first, base_);
    std::size_t at = 0; // where the row's bytes start in the arena
    for (std::uint64_t n = base_; n < from; ++n)
        at += rows_[static_cast<std::size_t>(n - base_)].length;
    // Declared outside the loop so that its buffer serves every row.
    std::string bytes;
    for (std::uint64_t n = from; n < t->end; ++n) {
        const Row &row = rows_[static_cast<std::size_t>(n - base_)];
        bytes.assign(arena_.begin() + static_cast<std::ptrdiff_t>(at),
                     arena_.begin() + static_cast<std::ptrdiff_t>(at + row.length));
        at += row.length;
        out +=
            IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(row.wallMs)));
        out += '\t' + SecondsText(row.testMs);
        out += '\t' + DumpCell(CommandFrame(row.command));
        out += '\t' + std::to_string(row.length);
        out += '\t' + DumpCell(bytes);
        // Only a poll of exactly one frame's length is decoded, matching what TestRecord::Poll
        // counts as a frame.
        if (row.length == kStatusFrameLength) {
            const StatusFrame frame = DecodeStatusFrame(bytes);
            out += '\t' + std::to_string(frame.adcRef);
            out += '\t' + std::to_string(DerivedV5DMillivolts(frame.adcRef));
            for (const RailInfo &rail : kRails)
                out += '\t' + std::to_string(frame.*rail.field);
            for (const FlagInfo &flag : kFlags)
                out += (frame.flags & flag.mask) ? "\t1" : "\t0";
            out += '\t' + std::to_string(frame.clips);
        } else {
            // Empty cells, not zeros: a spreadsheet's average leaves them out.
            out.append(2 + kRails.size() + kFlags.size() + 1, '\t');
        }
        out += '\n';
        // Once `write` refuses a piece, nothing more is written. The last call hands over the
        // rest, which for a test without rows is the header alone.
        if (out.size() >= kPiece) {
            if (!write(out))
                return false;
            out.clear();
        }
    }
    return write(out);
}
