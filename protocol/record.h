// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "rail_trend.h"
#include "rails.h"
#include "status_frame.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// What the panel cannot show: it keeps only the last frame, so a rail that dipped for one poll,
// a board that went quiet, or a line that brings frames in pieces leaves no trace there. This
// record keeps those figures from the moment the test started. It is fed once per poll, holds
// no text and allocates nothing, so a poll that nobody hovers over costs a few additions.
//
// The test's clock runs only while "Talk" is ticked: a summary copied a minute after the untick
// tells the test that was run, not a minute of silence after it. A test ends at the untick, at
// a New test, or once its ticked time reaches the length the operator set; from then on its
// clock stands still and nothing fed to it counts, though the poll may go on.

// A reading's last, lowest and highest value; meaningful once a frame was decoded.
struct ReadingRecord {
    int last = 0, min = 0, max = 0;
};

struct RailRecord : ReadingRecord { // millivolts
    std::uint64_t outOfLimits = 0;  // decoded frames with the rail outside its limits
    std::optional<Moment> lastOut;
};

struct FlagRecord {
    std::uint64_t set = 0; // decoded frames with the flag set
    std::optional<Moment> lastSet;
};

// "In Reset" against the operator's switch: a frame whose bit differs from what the command
// frame it answers asked for. The board may take one frame to follow the switch, so the frame
// that answers a change of it is left out.
struct ResetRecord {
    std::uint64_t inWhileOff = 0; // In Reset while Reset VRK was off
    std::uint64_t outWhileOn = 0; // not In Reset while Reset VRK was on
    std::optional<Moment> lastInWhileOff, lastOutWhileOn;
    std::uint64_t Disagreed() const { return inWhileOff + outWhileOn; }
};

// How a test ended.
enum class TestEnd { SetLength, TalkUnticked, NewTest };

struct TestRecord {
    std::optional<Moment> started; // when the test started; empty until "Talk" is ticked
    // The same start on the wall clock, for the summary's date and time and the record's name;
    // meaningful only while `started` holds one.
    std::chrono::system_clock::time_point startedAt{};
    std::optional<Moment> stopped; // when the test ended: its clock stands still there
    std::optional<TestEnd> endedBy;
    // The ticked time the operator gave the test; none for a test that runs until a New test.
    std::optional<std::chrono::nanoseconds> setLength;

    std::uint64_t polls = 0;
    std::uint64_t frames = 0;    // polls that brought one status frame, decoded
    std::uint64_t empty = 0;     // polls that brought nothing
    std::uint64_t shorter = 0;   // fewer bytes than a frame: a frame in pieces, or noise
    std::uint64_t twoFrames = 0; // exactly two frames' worth: the board answered twice
    std::uint64_t otherLength = 0;

    std::uint64_t silentRun = 0; // polls since the last decoded frame
    std::uint64_t longestSilentRun = 0;
    std::optional<Moment> lastFrame;
    // The longest time between two decoded frames, or from the start to the first one.
    std::chrono::nanoseconds longestGap{0};

    // The device hanging up under the open port and being opened again without a click.
    std::uint64_t hangUps = 0;
    std::uint64_t reopens = 0;
    std::uint64_t failedReopens = 0; // tries to open it again that it refused
    std::optional<Moment> awaySince; // while hung up: since when
    bool awayOutsideTest = false;    // that hang-up came before the test started or after its end
    std::optional<Moment> backSince; // when it was last opened again
    std::chrono::nanoseconds lastAway{0}, longestAway{0};

    std::array<RailRecord, kRails.size()> rails{};
    std::array<FlagRecord, kFlags.size()> flags{};
    std::array<RailTrend, kRails.size()> trends{};
    ReadingRecord adcRef;
    ReadingRecord v5d;   // millivolts, derived from each frame's reference
    ReadingRecord clips; // the board's clip counter, which the operator may clear
    ResetRecord reset;
    // The reset bit of the last two command frames sent in this test, the newest first.
    std::optional<bool> askedReset, askedBefore;
    // The line is at fault once a moment passes this one: a second after the last frame (or the
    // start) while the test runs; the first moment of all once it hung up, went over a second
    // without a frame, or ended without any; the last of all once it ended without fault. So
    // the panel's poll asks it with one comparison, and it agrees with the first line.
    Moment lineDeadline = Moment::max();

    // A new test ("Talk" ticked, or asked for while ticked): everything recorded so far is
    // dropped and the clock starts. `wall` is the same moment on the wall clock; the figures
    // never read it. `length`, when given, ends the test once its ticked time reaches it.
    void Start(Moment now, std::chrono::system_clock::time_point wall = {},
               std::optional<std::chrono::nanoseconds> length = std::nullopt);
    // A new test asked for while "Talk" is unticked: nothing, and no clock, until the tick.
    void Clear() { *this = TestRecord{}; }
    // The test ends at `now`, `by` the way given; a test that ended already, or never started,
    // stays as it is.
    void End(Moment now, TestEnd by);
    // "Talk" unticked: the test ends and its clock stops at `now`.
    void Stop(Moment now) { End(now, TestEnd::TalkUnticked); }
    // The operator chose a length while the test runs: it holds from now on, and a length the
    // test has already passed ends it at once, at `now`. An ended test keeps the length it had.
    void SetLength(std::optional<std::chrono::nanoseconds> length, Moment now);
    // Whether `at` falls within the test: from its start to its end, or to where its set length
    // ends it, which the next poll sees.
    bool Within(Moment at) const;
    // `now` on the test's clock: itself while the test runs, its end once it has ended.
    Moment Clock(Moment now) const;
    // When the test ended, on the wall clock: its start and its ticked time, so that the end
    // less the start is exactly its length. Empty while it runs.
    std::optional<std::chrono::system_clock::time_point> EndedAt() const;
    // Whether a hang-up, a gap of over a second between frames or the lack of any frame marks
    // the line; one comparison.
    bool LineFault(Moment now) const { return now > lineDeadline; }
    // Ticked time since the test started; 0 before any tick.
    std::chrono::nanoseconds Elapsed(Moment now) const;
    // The longest time without a frame, the one still running at `now` included.
    std::chrono::nanoseconds LongestGap(Moment now) const;

    // One poll that received `received` bytes; `decoded` is the frame they held, or null when
    // they were not exactly one frame. The first poll at or past the set length ends the test
    // there and, like every poll after the end, is not counted.
    enum class Polled { Counted, Ended, AfterEnd };
    Polled Poll(std::size_t received, const StatusFrame *decoded, Moment now);
    // The command frame's bits sent at the end of a counted poll, which the next frame answers.
    void Sent(std::uint8_t commandBits);
    // The device hung up at `at`; a second call before it is back changes nothing. A hang-up
    // from before the test or after its end is not its own: neither it nor its return counts.
    void HungUp(Moment at);
    // It is open again.
    void Reopened(Moment now);
    void ReopenFailed(Moment now) { failedReopens += !awayOutsideTest && Within(now); }
};
