// SPDX-License-Identifier: Apache-2.0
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
// gives no value, and so does a pipe or a device, which is not even opened: it could keep the
// program waiting at start-up. Links are followed; a directory fails with "Access denied".
std::optional<std::string> ReadSettingsFile(const std::string &fileName);

// Makes the file hold exactly `line` and one line feed. Links are followed and kept: the file
// at their end is written, or created when they point at nothing yet. A regular file (or none
// yet) is replaced as a whole, keeping its mode, owner and group, so a failure leaves the
// previous file as it was. Where that fails but the file itself may be written (a folder locked
// by an administrator, a file that is a mount point, a disk without room for a second copy,
// another user's file in a folder shared by a group), or the file has an access list of its own,
// it is rewritten in place instead, all or nothing: a write cut short puts the old bytes back,
// and a file that cannot be read is written only where one write can take the whole line.
// Anything but a regular file (a directory, a pipe, a terminal, a disk) is refused with
// "Access denied" and left untouched.
void WriteSettingsFile(const std::string &fileName, std::string_view line);

// Why a save now would fail, found without writing anything: the file it would write (at the
// end of the links) and the message the save would give. Nothing when the file, or the folder
// it would be made in, may be written; a save can still meet a full disk.
struct SaveRefusal {
    std::string file;
    std::string reason;
};
std::optional<SaveRefusal> WhySaveWouldFail(const std::string &fileName);
