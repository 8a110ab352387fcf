#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The settings file on disk: one line holding the serial device path. Plain C++ over POSIX
// calls, so that it can be exercised without a window (and fed odd files by a fuzzer).

// A failed step on the settings file. The message names the cause the way the operator is used
// to reading it; the system's error number stays available for whoever needs more.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int errorCode);
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// "File not found", "Access denied", ... for a system error number (errno).
std::string InOutErrorMessage(int errorCode);

// Line 1 of the file, up to CR, LF or CR LF, cut to 255 bytes without splitting a UTF-8
// character. Nothing under the name (or a path through something that is not a directory)
// gives no value. Links are followed; a directory fails with "Access denied".
std::optional<std::string> ReadSettingsFile(const std::string &fileName);

// Makes the file hold exactly `line` and one line feed. A regular file (or none yet) is replaced
// as a whole, keeping its mode, owner and group, so a failure leaves the previous file as it
// was; links are followed and kept. Where the folder refuses the replacement, or the file's
// owner or group could not be kept (another user's file in a folder shared by a group), or the
// file has an access list of its own, but the file may be written, it is rewritten in place
// instead, all or nothing: a write cut short puts the old bytes back. A block device at the end of
// the links (a disk, a partition) is refused with "Access denied" and left untouched; anything else
// there (a character device, a pipe) is written into directly.
void WriteSettingsFile(const std::string &fileName, std::string_view line);
