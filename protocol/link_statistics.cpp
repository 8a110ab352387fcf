/*
 * Keeps one test's record of a polled link. Start clears it and stamps the start. Each Poll counts
 * the poll by how many bytes came in and, when a frame decoded, folds its readings into
 * last/min/max records, rail trends, out-of-limits counts and flag counts. HungUp and Reopened
 * bracket one absence of the device, counting it once and timing it. The gap before the first
 * frame is measured from `started` when Start has set it.
 */
#include "link_statistics.h"

#include <algorithm>

void LinkStatistics::Start(Moment now) {
    *this = LinkStatistics{};
    started = now;
    for (RailTrend &t : trends)
        t.Start(now);
}

void LinkStatistics::Poll(std::size_t received, const StatusFrame *decoded, Moment now) {
    ++polls;
    // A length of exactly one frame lands in none of these counters; anything over one frame but
    // not exactly two counts as another length.
    if (received == 0)
        ++empty;
    else if (received < kStatusFrameLength)
        ++shorter;
    else if (received == 2 * kStatusFrameLength)
        ++twoFrames;
    else if (received != kStatusFrameLength)
        ++otherLength;

    // The length was counted above, so a poll that brought bytes but no frame still shows in the
    // length counts.
    if (!decoded) {
        ++silentRun;
        longestSilentRun = std::max(longestSilentRun, silentRun);
        return;
    }
    silentRun = 0;
    if (const std::optional<Moment> since = lastFrame ? lastFrame : started)
        longestGap = std::max(longestGap, std::chrono::nanoseconds(now - *since));
    lastFrame = now;
    // True only for the first decoded frame, so min and max are seeded from it rather than
    // compared with zero: a rail at 48000 mV would otherwise keep a min of 0.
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
        r.last = mv;
        r.min = first ? mv : std::min(r.min, mv);
        r.max = first ? mv : std::max(r.max, mv);
        trends[i].Add(mv, now);
        // Counted by lamp colour, so the count agrees with what the lamp showed for each frame.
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
}

void LinkStatistics::HungUp(Moment at) {
    // A second hang-up while still away is ignored, so one absence counts once and keeps its
    // start.
    if (awaySince)
        return;
    ++hangUps;
    awaySince = at;
}

void LinkStatistics::Reopened(Moment now) {
    if (!awaySince)
        return;
    ++reopens;
    // Hung up at 10.0 s and back at 13.5 s gives lastAway 3.5 s.
    lastAway = now - *awaySince;
    longestAway = std::max(longestAway, lastAway);
    awaySince.reset();
    backSince = now;
}
