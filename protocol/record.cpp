// SPDX-License-Identifier: Apache-2.0
#include "record.h"

#include "command_frame.h"

#include <algorithm>

void TestRecord::Start(Moment now, std::chrono::system_clock::time_point wall) {
    *this = TestRecord{};
    started = now;
    startedAt = wall;
    for (RailTrend &t : trends)
        t.Start(now);
}

void TestRecord::Stop(Moment now) {
    if (started && !stopped)
        stopped = std::max(now, *started);
}

Moment TestRecord::Clock(Moment now) const {
    return stopped ? std::min(now, *stopped) : now;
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
    return std::max(longestGap, std::chrono::nanoseconds(Clock(now) - since));
}

void TestRecord::Poll(std::size_t received, const StatusFrame *decoded, Moment now) {
    ++polls;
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
        return;
    }
    silentRun = 0;
    if (const std::optional<Moment> since = lastFrame ? lastFrame : started)
        longestGap = std::max(longestGap, std::chrono::nanoseconds(now - *since));
    lastFrame = now;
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
    if (askedReset && askedBefore && *askedReset == *askedBefore && inReset != *askedReset) {
        if (inReset) {
            ++reset.inWhileOff;
            reset.lastInWhileOff = now;
        } else {
            ++reset.outWhileOn;
            reset.lastOutWhileOn = now;
        }
    }
}

void TestRecord::Sent(std::uint8_t commandBits) {
    askedBefore = askedReset;
    askedReset = (commandBits & kCommandReset) != 0;
}

void TestRecord::HungUp(Moment at) {
    if (awaySince)
        return;
    awaySince = at;
    awayBeforeTest = !started || at < *started;
    hangUps += !awayBeforeTest;
}

void TestRecord::Reopened(Moment now) {
    if (!awaySince)
        return;
    if (!awayBeforeTest) {
        ++reopens;
        lastAway = now - *awaySince;
        longestAway = std::max(longestAway, lastAway);
        backSince = now;
    }
    awaySince.reset();
    awayBeforeTest = false;
}
