// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The simulated VRK board without any file descriptor: reading command frames, deciding the
// answer and planning how it goes out on the line. The pseudo-terminal loop in vrk_sim.cpp only
// moves bytes and keeps time, so everything here can be tested from plain byte strings.

namespace vrk {

// Command frame: one byte of command bits, then a fixed trailer.
constexpr std::size_t kCommandSize = 3;
constexpr std::uint8_t kTrailer1 = 0xC0;
constexpr std::uint8_t kTrailer2 = 0xC1;
constexpr std::uint8_t kCmdReset = 0x80;
constexpr std::uint8_t kCmdClearClips = 0x60;
constexpr std::uint8_t kCmdMains = 0x10;

// Status frame: flags, reference, four rails in millivolts, clip counter, one unused byte.
constexpr std::size_t kStatusSize = 13;
constexpr std::uint8_t kFlagMainsFail = 0x01;
constexpr std::uint8_t kFlagSupplyFail = 0x02;
constexpr std::uint8_t kFlagFault = 0x04;
constexpr std::uint8_t kFlagOtw = 0x10;
constexpr std::uint8_t kFlagInReset = 0x80;

struct Status {
    std::uint8_t flags = 0;
    std::uint16_t ref = 0;
    std::uint16_t v50 = 0;
    std::uint16_t v12 = 0;
    std::uint16_t v5a = 0;
    std::int16_t vmin5a = 0;
    std::uint8_t clips = 0;
};

// The 13 bytes on the wire, 16-bit fields little-endian, the unused last byte 0.
std::string EncodeStatus(const Status &status);

// Three digits and a colon per byte, as the window dumps them, so a verbose log of the
// simulator can be compared with the window by eye.
std::string DecText(std::string_view bytes);

// Reassembles command frames from whatever pieces the line delivers. A frame is recognised by
// its trailer: when the last three bytes seen end in 0xC0 0xC1, the byte before is a command.
// Anything else is skipped one byte at a time, so after garbage the reader falls back into
// step at the next whole frame without needing a pause on the line.
class CommandReader {
public:
    // Appends the command bytes of every frame completed by `bytes` to `commands`.
    void Feed(std::string_view bytes, std::vector<std::uint8_t> &commands);
    void Reset() { window_.clear(); }
    // Bytes dropped so far because they belonged to no frame.
    std::size_t skipped() const { return skipped_; }

private:
    std::string window_;
    std::size_t skipped_ = 0;
};

struct BoardConfig {
    // A fixed reading replaces the noisy healthy one, to put a rail out of its limits.
    std::optional<std::uint16_t> v50, v12, v5a;
    std::optional<std::int16_t> vmin5a;
    // Or-ed into the status byte, to light flag lamps.
    std::uint8_t flags = 0;
    // The fixed readings and the flags hit answers faultEvery, 2*faultEvery, ... only, so that a
    // rail can dip now and then; the answers between are healthy. 1 hits every answer.
    int faultEvery = 1;
    // The clip counter goes up by one every this many answers; 0 keeps it still.
    int clipEvery = 25;
    std::uint32_t seed = 1;
};

// The board itself: the state a real VRK keeps between frames and the answer it gives.
class Board {
public:
    static constexpr std::uint16_t kRef = 512;
    static constexpr std::uint16_t kV50 = 48000;
    static constexpr std::uint16_t kV12 = 12000;
    static constexpr std::uint16_t kV5a = 5000;
    static constexpr std::int16_t kVmin5a = -5000;
    // Noise amplitude in millivolts; each rail stays a long way inside its lamp limits
    // (42000-55000, 10000-13000, 4500-5500, -5500..-4500) so the default board is always green.
    static constexpr int kNoise50 = 150;
    static constexpr int kNoise12 = 50;
    static constexpr int kNoise5 = 25;

    explicit Board(const BoardConfig &config);

    // The status frame answering one command byte; updates mains, reset and the clip counter.
    Status Answer(std::uint8_t command);

    bool mains() const { return mains_; }
    bool reset() const { return reset_; }
    std::uint8_t clips() const { return clips_; }
    unsigned long answers() const { return answers_; }

private:
    BoardConfig config_;
    std::mt19937 rng_;
    bool mains_ = false;
    bool reset_ = false;
    std::uint8_t clips_ = 0;
    unsigned long answers_ = 0;
};

// Faults of the line rather than of the board. They hit every `every`-th answer (answers
// number every, 2*every, ...; 1 means all of them), all together, in this order: silence
// sends nothing; garbage replaces the answer; otherwise the frame is sent twice and/or gets
// extra bytes after it; then the bytes are split and the whole answer is delayed.
struct LineFaults {
    int every = 1;
    bool silent = false;
    std::size_t garbage = 0;
    bool twice = false;
    std::size_t extra = 0;
    std::size_t splitAt = 0; // bytes sent first; 0 does not split
    std::chrono::milliseconds splitDelay{300};
    std::chrono::milliseconds late{0};

    bool any() const {
        return silent || garbage > 0 || twice || extra > 0 || splitAt > 0 || late.count() > 0;
    }
};

// A piece of an answer and when it goes out, counted from the arrival of the command.
struct Chunk {
    std::chrono::milliseconds delay;
    std::string bytes;
};

// How the answer number `answer` (counted from 1) carrying `frame` goes out on the line.
// Random bytes for garbage and extra bytes come from `rng`.
std::vector<Chunk> PlanAnswer(const LineFaults &faults, unsigned long answer,
                              const std::string &frame, std::mt19937 &rng);

} // namespace vrk
