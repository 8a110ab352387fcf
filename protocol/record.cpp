// SPDX-License-Identifier: Apache-2.0
#include "record.h"

#include "command_frame.h"

#include <algorithm>

namespace {
// A frame must follow the previous one, or the start, within this, or the line is marked at fault.
constexpr std::chrono::seconds kLongGap{1};
} // namespace

void TestRecord::Start(Moment now, std::chrono::system_clock::time_point wall,
                       std::optional<std::chrono::nanoseconds> length) {
    *this = TestRecord{};
    started = now;
    startedAt = wall;
    setLength = length;
    // No frame within the first second is already a fault. Each trend's buckets count from this
    // same start.
    lineDeadline = now + kLongGap;
    for (RailTrend &t : trends)
        t.Start(now);
}

void TestRecord::End(Moment now, TestEnd by) {
    if (!started || stopped)
        return;
    // Poll ends a test at start plus its length, which can be earlier than `now`; the max keeps
    // the end from falling before the start.
    stopped = std::max(now, *started);
    endedBy = by;
    // From here on the line's fault no longer waits on a frame: it had one or it never will.
    lineDeadline = frames == 0 || *stopped > lineDeadline ? Moment::min() : Moment::max();
}

void TestRecord::SetLength(std::optional<std::chrono::nanoseconds> length, Moment now) {
    if (!started || stopped)
        return;
    setLength = length;
    // A length already passed ends the test at `now`, unlike Poll, which ends it at start plus its
    // length.
    if (length && now - *started >= *length)
        End(now, TestEnd::SetLength);
}

bool TestRecord::Within(Moment at) const {
    // Past the set length a moment falls outside even before the poll that ends the test.
    return started && at >= *started && (!stopped || at < *stopped) &&
           (!setLength || at - *started < *setLength);
}

Moment TestRecord::Clock(Moment now) const {
    if (stopped)
        return std::min(now, *stopped);
    // Started at 0 with a 10 min length, at 12 min before any poll has ended it, the clock reads
    // 10 min.
    if (started && setLength)
        return std::min(now, *started + *setLength);
    return now;
}

std::optional<std::chrono::system_clock::time_point> TestRecord::EndedAt() const {
    if (!started || !stopped)
        return std::nullopt;
    // stopped less started is ticked time on the steady clock: a test stopped 90 s after its start
    // ends at startedAt plus 90 s, however the wall clock moved.
    return startedAt +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(*stopped - *started);
}

std::chrono::nanoseconds TestRecord::Elapsed(Moment now) const {
    if (!started)
        return std::chrono::nanoseconds::zero();
    return std::max(std::chrono::nanoseconds(Clock(now) - *started),
                    std::chrono::nanoseconds::zero());
}

std::chrono::nanoseconds TestRecord::LongestGap(Moment now) const {
    if (!started)
        return std::chrono::nanoseconds::zero();
    const Moment since = lastFrame ? *lastFrame : *started;
    // The running gap is measured to the test's clock, so it stops growing once the test ends.
    return std::max(longestGap, std::chrono::nanoseconds(Clock(now) - since));
}

TestRecord::Polled TestRecord::Poll(std::size_t received, const StatusFrame *decoded, Moment now) {
    if (stopped || !started)
        return Polled::AfterEnd;
    if (setLength && now - *started >= *setLength) {
        End(*started + *setLength, TestEnd::SetLength);
        return Polled::Ended;
    }
    ++polls;
    // A poll of exactly one frame's length counts in none of these; `frames` counts only decoded
    // ones.
    if (received == 0)
        ++empty;
    else if (received < kStatusFrameLength)
        ++shorter;
    else if (received == 2 * kStatusFrameLength)
        ++twoFrames;
    else if (received != kStatusFrameLength)
        ++otherLength;

    if (!decoded) {
        ++silentRun;
        longestSilentRun = std::max(longestSilentRun, silentRun);
        return Polled::Counted;
    }
    silentRun = 0;
    longestGap =
        std::max(longestGap, std::chrono::nanoseconds(now - (lastFrame ? *lastFrame : *started)));
    lastFrame = now;
    // A frame that comes after the deadline has passed leaves the fault for good: frames at t and
    // t + 1.2 s pass t + 1 s, giving Moment::min. Otherwise the allowance restarts from this
    // frame.
    lineDeadline = now > lineDeadline ? Moment::min() : now + kLongGap;
    // The first frame sets min and max to its values instead of comparing with the zeros the
    // record starts with.
    const bool first = frames++ == 0;
    const auto keep = [first](ReadingRecord &r, int value) {
        r.last = value;
        r.min = first ? value : std::min(r.min, value);
        r.max = first ? value : std::max(r.max, value);
    };
    keep(adcRef, decoded->adcRef);
    keep(v5d, DerivedV5DMillivolts(decoded->adcRef));
    keep(clips, decoded->clips);
    for (std::size_t i = 0; i < kRails.size(); ++i) {
        RailRecord &r = rails[i];
        const int mv = decoded->*kRails[i].field;
        keep(r, mv);
        trends[i].Add(mv, now);
        if (RailLamp(mv, kRails[i].limits) == LampColour::Red) {
            ++r.outOfLimits;
            r.lastOut = now;
        }
    }
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        if (decoded->flags & kFlags[i].mask) {
            ++flags[i].set;
            flags[i].lastSet = now;
        }
    }
    // Judged only against a command frame of this test that asked what the one before it did:
    // the first frames of a test answer nothing sent in it, or a switch the board saw change.
    const bool inReset = (decoded->flags & kFlagInReset) != 0;
    // After on then on, a frame without In Reset counts outWhileOn; after on then off, askedBefore
    // differs and the frame is not judged.
    if (askedReset && askedBefore && *askedReset == *askedBefore && inReset != *askedReset) {
        if (inReset) {
            ++reset.inWhileOff;
            reset.lastInWhileOff = now;
        } else {
            ++reset.outWhileOn;
            reset.lastOutWhileOn = now;
        }
    }
    return Polled::Counted;
}

void TestRecord::Sent(std::uint8_t commandBits) {
    if (stopped)
        return;
    // Both are cleared by Start, so a new test's first frames are never judged.
    askedBefore = askedReset;
    askedReset = (commandBits & kCommandReset) != 0;
}

void TestRecord::HungUp(Moment at) {
    if (awaySince)
        return;
    // A hang-up inside the test marks the line at fault for the rest of it.
    awaySince = at;
    awayOutsideTest = !Within(at);
    if (!awayOutsideTest) {
        ++hangUps;
        lineDeadline = Moment::min();
    }
}

void TestRecord::Reopened(Moment now) {
    if (!awaySince)
        return;
    // A return counts only if the hang-up was inside the test and the return is too.
    if (!awayOutsideTest && Within(now)) {
        ++reopens;
        lastAway = now - *awaySince;
        longestAway = std::max(longestAway, lastAway);
        backSince = now;
    }
    awaySince.reset();
    awayOutsideTest = false;
}
