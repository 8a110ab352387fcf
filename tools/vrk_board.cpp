// SPDX-License-Identifier: Apache-2.0
#include "vrk_board.h"

#include <cstdio>

namespace vrk {

namespace {
// Low byte first: 48000 (0xBB80) goes out as 0x80 then 0xBB.
void PutWord(std::string &out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Each byte advances `rng`, so later random draws depend on how many bytes were drawn before.
std::string RandomBytes(std::size_t count, std::mt19937 &rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out += static_cast<char>(byte(rng));
    return out;
}
} // namespace

std::string EncodeStatus(const Status &status) {
    std::string out;
    out.reserve(kStatusSize);
    out += static_cast<char>(status.flags);
    PutWord(out, status.ref);
    PutWord(out, status.v50);
    PutWord(out, status.v12);
    PutWord(out, status.v5a);
    // The cast keeps the two's-complement bits, so -5000 goes out as 60536, bytes 0x78 0xEC.
    PutWord(out, static_cast<std::uint16_t>(status.vmin5a));
    out += static_cast<char>(status.clips);
    // 1 + 5×2 + 1 + 1 = 13 bytes, matching kStatusSize.
    out += '\0';
    return out;
}

std::string DecText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 4);
    char digits[8];
    for (char c : bytes) {
        // "%03u:" writes at most four characters plus the terminator, so eight fits; byte 7
        // becomes "007:".
        std::snprintf(digits, sizeof digits, "%03u:", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

void CommandReader::Feed(std::string_view bytes, std::vector<std::uint8_t> &commands) {
    for (char c : bytes) {
        window_ += c;
        // The window persists across calls, so a frame split over reads still joins. A fourth byte
        // pushes out the oldest, counted as skipped: 0x55 0x90 0xC0 0xC1 skips 0x55 and yields
        // 0x90.
        if (window_.size() > kCommandSize) {
            window_.erase(0, 1);
            ++skipped_;
        }
        if (window_.size() == kCommandSize && static_cast<std::uint8_t>(window_[1]) == kTrailer1 &&
            static_cast<std::uint8_t>(window_[2]) == kTrailer2) {
            commands.push_back(static_cast<std::uint8_t>(window_[0]));
            // Cleared after a match so trailer bytes never start the next frame.
            window_.clear();
        }
    }
}

Board::Board(const BoardConfig &config) : config_(config), rng_(config.seed) {}

Status Board::Answer(std::uint8_t command) {
    // Counted first, so the first answer is number 1 for the clip and fault periods.
    ++answers_;
    reset_ = (command & kCmdReset) != 0;
    mains_ = (command & kCmdMains) != 0;
    // Only both clear bits together clear: that is what the window sends, so a frame that lost
    // one of them shows up as a counter that did not go to 0.
    if ((command & kCmdClearClips) == kCmdClearClips)
        clips_ = 0;
    else if (config_.clipEvery > 0 && answers_ % config_.clipEvery == 0 && clips_ < 255)
        ++clips_;

    auto noisy = [this](int nominal, int amplitude) {
        return nominal + std::uniform_int_distribution<int>(-amplitude, amplitude)(rng_);
    };
    // The healthy readings are drawn whether or not a fault replaces them, so that the noise
    // of one answer does not depend on which answers the faults hit.
    const auto v50 = static_cast<std::uint16_t>(noisy(kV50, kNoise50));
    const auto v12 = static_cast<std::uint16_t>(noisy(kV12, kNoise12));
    const auto v5a = static_cast<std::uint16_t>(noisy(kV5a, kNoise5));
    const auto vmin5a = static_cast<std::int16_t>(noisy(kVmin5a, kNoise5));
    // Any faultEvery of 1 or less hits every answer and avoids a modulo by zero; 3 hits answers 3,
    // 6, 9.
    const bool hit = config_.faultEvery <= 1 || answers_ % config_.faultEvery == 0;
    // A default config has no fixed readings and no flags, so value_or keeps the noisy values on
    // unhit answers.
    const BoardConfig healthy;
    const BoardConfig &faults = hit ? config_ : healthy;
    Status s;
    // The reset flag follows the command on every answer, hit or not.
    s.flags = static_cast<std::uint8_t>((reset_ ? kFlagInReset : 0) | faults.flags);
    s.ref = kRef;
    s.v50 = faults.v50.value_or(v50);
    s.v12 = faults.v12.value_or(v12);
    s.v5a = faults.v5a.value_or(v5a);
    s.vmin5a = faults.vmin5a.value_or(vmin5a);
    s.clips = clips_;
    return s;
}

std::vector<Chunk> PlanAnswer(const LineFaults &faults, unsigned long answer,
                              const std::string &frame, std::mt19937 &rng) {
    // An `every` of 0 or less never hits; unhit answers go out whole and at once.
    const bool hit = faults.any() && faults.every > 0 && answer % faults.every == 0;
    if (!hit)
        return {Chunk{std::chrono::milliseconds{0}, frame}};
    if (faults.silent)
        return {};

    std::string bytes;
    // Garbage replaces the frame outright, so `twice` and `extra` are ignored.
    if (faults.garbage > 0) {
        bytes = RandomBytes(faults.garbage, rng);
    } else {
        bytes = frame;
        if (faults.twice)
            bytes += frame;
        bytes += RandomBytes(faults.extra, rng);
    }

    // A 13-byte frame with splitAt 5 sends 5 bytes at `late` and 8 bytes at `late` + `splitDelay`;
    // a splitAt not below the size sends one chunk.
    if (faults.splitAt > 0 && faults.splitAt < bytes.size())
        return {Chunk{faults.late, bytes.substr(0, faults.splitAt)},
                Chunk{faults.late + faults.splitDelay, bytes.substr(faults.splitAt)}};
    return {Chunk{faults.late, bytes}};
}

} // namespace vrk
