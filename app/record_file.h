// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

// A saved record's file, written whole or not at all, plain C++ over POSIX calls. The text goes
// into a file with no name in the chosen name's folder first (O_TMPFILE), and takes the name only
// once it is all on the disk: a full disk, a pulled stick, a file-size limit or a crash leaves the
// file that was there, or none, and never half a record nor a file of its own beside it. Where
// the file system has no unnamed files, a named one beside the chosen name stands in, removed at
// every failure the program lives through.

// Hands the text to `sink` a piece at a time; false as soon as `sink` is.
using RecordSink = std::function<bool(std::string_view)>;
using RecordText = std::function<bool(const RecordSink &sink)>;

// How a write that runs on another thread is called off. Until the record takes its name the
// write may be abandoned: it stops at its next step and leaves nothing. From then on it is saved,
// and abandoning it comes too late.
class WriteControl {
public:
    // From any thread. False when it came too late: the record has its name.
    bool Abandon();
    bool Abandoned() const { return state_.load() == kAbandoned; }
    // The writer, just before the record takes its name: false when it was abandoned.
    bool Commit();

private:
    static constexpr int kRunning = 0, kAbandoned = 1, kCommitted = 2;
    std::atomic<int> state_{kRunning};
};

enum class TempFile {
    Unnamed, // O_TMPFILE where the file system has it, else Named
    Named,   // a ".vrk-test-record-XXXXXX" beside the chosen name
};

// What a name already in the folder meets: the operator who chose it in the file dialog was
// asked there before replacing it; a name the program made up never replaces a file.
enum class IfNameTaken {
    Replace,  // the file there is replaced whole by the record
    TakeNext, // the record takes the first free name of "NAME-2.tsv", "NAME-3.tsv", ...
};

struct WriteOutcome {
    bool saved = false;
    bool abandoned = false; // called off before the record had its name; nothing left
    std::string why;        // when neither: the system's words for what failed
    std::string name;       // when saved: the name in the folder it took
};

// The `n`th name for `name` when it is taken: "-n" before its last extension ("a.tsv", 2 is
// "a-2.tsv"), or after it when it has none.
std::string NumberedName(const std::string &name, int n);

// Writes `text` under `path` (bytes, as the file system has them) with permission `mode`. The
// file-size signal is held meanwhile, so that a limit (ulimit -f) fails the write with EFBIG
// instead of ending the process. `temp` is for the tests of the named temp file.
WriteOutcome WriteRecordFile(const std::string &path, mode_t mode, const RecordText &text,
                             WriteControl &control, TempFile temp = TempFile::Unnamed,
                             IfNameTaken taken = IfNameTaken::Replace);
