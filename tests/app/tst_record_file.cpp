// SPDX-License-Identifier: Apache-2.0
// A record's file on disk: whole under its name or not there at all, and nothing else left in
// the folder, whatever happens while it is written. Each case runs with the unnamed temp file
// and with the named one that stands in where a file system has no unnamed files.
#include "file_bytes.h"
#include "record_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

void PrintTo(TempFile temp, std::ostream *out) {
    *out << (temp == TempFile::Unnamed ? "unnamed" : "named");
}

namespace {
const std::string kOld = "an older record\n";

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-record-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~Folder() {
        if (!path_.empty())
            fs::remove_all(path_);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    const std::string &path() const { return path_; }
    // Every name in it, dot files included.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

std::string Named(TempFile temp) {
    return temp == TempFile::Unnamed ? "Unnamed" : "Named";
}

// The text handed to the sink in pieces, as a record's summary and rows are.
RecordText Pieces(std::vector<std::string> pieces) {
    return [pieces](const RecordSink &sink) {
        for (const std::string &piece : pieces)
            if (!sink(piece))
                return false;
        return true;
    };
}

class RecordFile : public ::testing::TestWithParam<TempFile> {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        mask = ::umask(022);
    }
    void TearDown() override { ::umask(mask); }
    std::string Path(const std::string &name) const { return folder.path() + "/" + name; }

    Folder folder;
    mode_t mask = 0;
};

// Saved under the name, new or over an older file (which is replaced, never written into), with
// the mode asked for and nothing beside it.
TEST_P(RecordFile, SavedWholeUnderItsNameAndNothingBeside) {
    for (const bool older : {false, true}) {
        const std::string path = Path("record.tsv");
        fs::remove(path);
        ino_t before = 0;
        if (older) {
            WriteBytes(path, kOld);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            before = st.st_ino;
        }
        WriteControl control;
        const WriteOutcome outcome =
            WriteRecordFile(path, 0640, Pieces({"Test\tnothing\n", std::string(70000, 'x'), "\n"}),
                            control, GetParam());
        EXPECT_TRUE(outcome.saved) << outcome.why;
        EXPECT_FALSE(outcome.abandoned);
        EXPECT_EQ(ReadBytes(path), "Test\tnothing\n" + std::string(70000, 'x') + "\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (older) {
            EXPECT_NE(st.st_ino, before) << "written into the older file";
        }
        EXPECT_EQ(folder.Names(), std::set<std::string>{"record.tsv"}) << "older: " << older;
        // Once the record has its name, calling it off comes too late.
        EXPECT_FALSE(control.Abandon());
    }
}

// Called off while it is written (the operator's Cancel), the text failing, or the folder
// refusing: the older file stays as it was, and nothing else is left. Meanwhile the unnamed
// file is in no folder at all, so that a crash then would leave nothing either.
struct Failing {
    const char *name;
    const char *file; // under the folder; a folder of that name when it ends with '/'
    bool abandon;     // called off between two pieces
    bool textFails;   // the text gives up by itself
    const char *why;  // empty when called off
};

TEST_P(RecordFile, LeavesTheOlderFileAndNothingElse) {
    const Failing cases[] = {
        {"called off mid-write", "record.tsv", true, false, ""},
        {"the text gives up", "record.tsv", false, true, "Input/output error"},
        {"no such folder", "gone/record.tsv", false, false, "No such file or directory"},
        {"a folder has the name", "record.tsv/", false, false, "Is a directory"},
    };
    for (const Failing &c : cases) {
        fs::remove_all(folder.path());
        fs::create_directory(folder.path());
        std::string file = c.file;
        const bool isFolder = file.back() == '/';
        if (isFolder) {
            file.pop_back();
            fs::create_directory(Path(file));
        } else if (file.find('/') == std::string::npos) {
            WriteBytes(Path(file), kOld);
        }
        const std::set<std::string> before = folder.Names();
        WriteControl control;
        std::set<std::string> midway;
        const RecordText text = [&](const RecordSink &sink) {
            if (!sink("Test\tnothing\n"))
                return false;
            midway = folder.Names();
            if (c.abandon) {
                EXPECT_TRUE(control.Abandon());
            }
            if (c.textFails)
                return false;
            return sink(std::string(1000, 'x'));
        };
        const WriteOutcome outcome = WriteRecordFile(Path(file), 0644, text, control, GetParam());
        EXPECT_FALSE(outcome.saved) << c.name;
        EXPECT_EQ(outcome.abandoned, c.abandon) << c.name;
        EXPECT_EQ(outcome.why, c.why) << c.name;
        EXPECT_EQ(folder.Names(), before) << c.name;
        if (!isFolder && file.find('/') == std::string::npos) {
            EXPECT_EQ(ReadBytes(Path(file)), kOld) << c.name;
        }
        if (c.abandon || c.textFails) {
            if (GetParam() == TempFile::Unnamed) {
                EXPECT_EQ(midway, before) << c.name << ": the file being written has a name";
            } else {
                EXPECT_EQ(midway.size(), before.size() + 1) << c.name;
            }
        }
    }
}

// Under a file-size limit (ulimit -f, a unit's LimitFSIZE), whose signal ends the process by
// default: the write fails with "File too large" and the process lives on to say so. In a
// child, whose limit and signal are its own.
TEST_P(RecordFile, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
    const std::string path = Path("record.tsv");
    WriteBytes(path, kOld);
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{4096, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        WriteControl control;
        const WriteOutcome outcome =
            WriteRecordFile(path, 0644, Pieces({std::string(3000, 's'), std::string(3000, 'r')}),
                            control, GetParam());
        const std::string why = outcome.saved ? "saved" : outcome.why;
        [[maybe_unused]] const ssize_t n = ::write(said[1], why.data(), why.size());
        ::_exit(0);
    }
    ::close(said[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;)
        why.append(buf, static_cast<std::size_t>(n));
    ::close(said[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << (WIFSIGNALED(status) ? ": ended by a signal" : "");
    EXPECT_EQ(why, "File too large");
    EXPECT_EQ(ReadBytes(path), kOld);
    EXPECT_EQ(folder.Names(), std::set<std::string>{"record.tsv"});
}

// A name the program made up (Save All's) never replaces a file: the record takes the first
// free numbered name beside it, and the files there stay as they were. A free name is taken
// as it is.
TEST_P(RecordFile, ANameTakenIsNumberedNeverReplaced) {
    WriteBytes(Path("record.tsv"), kOld);
    WriteBytes(Path("record-2.tsv"), kOld);
    for (const auto &[asked, took] :
         {std::pair<const char *, const char *>{"record.tsv", "record-3.tsv"},
          {"fresh.tsv", "fresh.tsv"},
          {"record.tsv", "record-4.tsv"}}) {
        WriteControl control;
        const WriteOutcome outcome = WriteRecordFile(Path(asked), 0644, Pieces({"Test\tnew\n"}),
                                                     control, GetParam(), IfNameTaken::TakeNext);
        EXPECT_TRUE(outcome.saved) << asked << ": " << outcome.why;
        EXPECT_EQ(outcome.name, took);
        EXPECT_EQ(ReadBytes(Path(took)), "Test\tnew\n");
    }
    EXPECT_EQ(ReadBytes(Path("record.tsv")), kOld);
    EXPECT_EQ(ReadBytes(Path("record-2.tsv")), kOld);
    EXPECT_EQ(folder.Names(), (std::set<std::string>{"record.tsv", "record-2.tsv", "record-3.tsv",
                                                     "record-4.tsv", "fresh.tsv"}));
    // Replacing, the name asked for is the name taken.
    WriteControl control;
    const WriteOutcome outcome =
        WriteRecordFile(Path("record.tsv"), 0644, Pieces({"Test\tnewer\n"}), control, GetParam());
    EXPECT_EQ(outcome.name, "record.tsv");
    EXPECT_EQ(ReadBytes(Path("record.tsv")), "Test\tnewer\n");
}

INSTANTIATE_TEST_SUITE_P(Temp, RecordFile, ::testing::Values(TempFile::Unnamed, TempFile::Named),
                         [](const auto &info) { return Named(info.param); });

// The number goes before the last extension, where a file manager sorts the names together;
// a name without one, or whose only dot leads it, takes it at its end.
TEST(NumberedName, GoesBeforeTheExtension) {
    const struct {
        const char *name;
        int n;
        const char *numbered;
    } cases[] = {
        {"vrk-test-SN42-2024-05-01-140312.tsv", 2, "vrk-test-SN42-2024-05-01-140312-2.tsv"},
        {"a.b.tsv", 10, "a.b-10.tsv"},
        {"record", 3, "record-3"},
        {".tsv", 2, ".tsv-2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NumberedName(c.name, c.n), c.numbered) << c.name;
}
} // namespace
