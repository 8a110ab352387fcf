// SPDX-License-Identifier: Apache-2.0
// The settings file: any bytes at all under its name are read without error into a line that
// fits the port path, and any line without a line end survives a save and a load.

#include "check.h"
#include "settings_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kLimit = 255;

std::string gDir, gFile, gSaved;

void Clean() {
    ::unlink(gFile.c_str());
    ::unlink(gSaved.c_str());
    ::rmdir(gDir.c_str());
}

void WriteRaw(const std::string &path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0, "the fuzzer can write its input file", path);
    Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "the fuzzer writes its whole input", path);
    ::close(fd);
}

std::string ReadRaw(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "the saved file can be opened", path);
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

bool Continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the character a byte starts by its high bits, 0 for a continuation byte or one
// that starts nothing. Lenient on purpose: an overlong lead still claims its bytes.
std::size_t LeadLength(unsigned char b) {
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// Strict enough for the checks that need it: lead bytes UTF-8 uses, each with its
// continuation bytes.
bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = (b >= 0xC2 && b <= 0xF4) || b < 0x80 ? LeadLength(b) : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if (!Continuation(static_cast<unsigned char>(text[i + k])))
                return false;
        i += length;
    }
    return true;
}

// What a load may make of `line`: all of it when it fits, else a front of it that stops short
// of 255 bytes only to keep a character whole, so by at most three bytes (a character has at
// most four) and only before a lead byte whose character would not fit.
void CheckCut(std::string_view line, const std::string &got, const char *how) {
    const std::string detail = std::string(how) + ": " + Escaped(line) + " gave " + Escaped(got);
    Check(got.size() <= kLimit, "at most 255 bytes", detail);
    Check(line.substr(0, got.size()) == got, "a front of line 1", detail);
    if (line.size() <= kLimit) {
        Check(got.size() == line.size(), "a line that fits is kept whole", detail);
        return;
    }
    Check(got.size() + 3 >= kLimit, "a cut drops at most three bytes", detail);
    if (got.size() < kLimit) {
        const auto lead = static_cast<unsigned char>(line[got.size()]);
        Check(LeadLength(lead) > 1 && got.size() + LeadLength(lead) > kLimit,
              "a cut short of 255 drops only a character that does not fit", detail);
        for (std::size_t i = got.size() + 1; i <= kLimit; ++i)
            Check(Continuation(static_cast<unsigned char>(line[i])),
                  "a cut drops one character, not more", detail);
    }
    // A whole character across the limit goes, however invalid the bytes around it.
    for (std::size_t start = kLimit - 3; start < kLimit; ++start) {
        const std::size_t length = LeadLength(static_cast<unsigned char>(line[start]));
        if (length < 2 || start + length <= kLimit || start + length > line.size())
            continue;
        bool whole = true;
        for (std::size_t k = 1; k < length; ++k)
            whole = whole && Continuation(static_cast<unsigned char>(line[start + k]));
        if (whole)
            Check(got.size() == start, "a character across the limit goes whole", detail);
    }
    if (ValidUtf8(line)) {
        Check(!Continuation(static_cast<unsigned char>(line[got.size()])),
              "a cut never splits a character", detail);
        Check(ValidUtf8(got), "a cut of UTF-8 is UTF-8", detail);
    }
}

void CheckLoad(std::string_view input) {
    WriteRaw(gFile, input);
    const std::optional<std::string> got = ReadSettingsFile(gFile);
    Check(got.has_value(), "an existing file gives a line", Escaped(input));
    Check(got->find_first_of("\r\n") == std::string::npos, "no line end in the line",
          Escaped(input) + " gave " + Escaped(*got));
    // Line 1 ends at CR, LF or the pair; anything after it is not the reader's business.
    CheckCut(input.substr(0, input.find_first_of("\r\n")), *got, "load");
}

void CheckSaveAndLoad(std::string_view input) {
    std::string line;
    for (const char c : input)
        if (c != '\r' && c != '\n')
            line += c;
    WriteSettingsFile(gSaved, line);
    Check(ReadRaw(gSaved) == line + "\n", "a save writes the line and one line feed",
          Escaped(line));
    const std::optional<std::string> got = ReadSettingsFile(gSaved);
    Check(got.has_value(), "a saved file gives a line", Escaped(line));
    CheckCut(line, *got, "save and load");
    // What a load gave is what the window saves next time, and it must come back unchanged.
    WriteSettingsFile(gSaved, *got);
    Check(ReadSettingsFile(gSaved) == got, "a loaded line survives the next save and load",
          Escaped(*got));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Memory-backed when the machine has it: every save syncs its file, and on a disk that
    // would be most of the time spent. scripts/fuzz points TMPDIR at a directory it removes,
    // since a run that finds something ends without cleaning up.
    std::string base = "/tmp";
    if (const char *tmp = std::getenv("TMPDIR"))
        base = tmp;
    else if (::access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    std::string pattern = base + "/quorvel-fuzz-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr, "the fuzzer has a directory of its own", pattern);
    gDir = pattern;
    gFile = gDir + "/Settings.txt";
    gSaved = gDir + "/Saved.txt";
    std::atexit(Clean);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    CheckLoad(input);
    CheckSaveAndLoad(input);
    return 0;
}
