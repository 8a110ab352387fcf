// SPDX-License-Identifier: Apache-2.0
#include "other_windows.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The other runs of this program over a made-up /proc, laid out as the kernel lays it out: a
// folder per process whose "exe" leads to the file it runs.
namespace {
namespace fs = std::filesystem;

class FakeProc {
public:
    FakeProc() {
        char pattern[] = "/tmp/other-windows-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ + "/proc");
        fs::create_directories(root_ + "/bin");
        fs::create_directories(root_ + "/bench-b");
        std::ofstream(root_ + "/bin/quorvel") << "the program";
    }
    ~FakeProc() { fs::remove_all(root_); }
    std::string proc() const { return root_ + "/proc"; }
    std::string file(const std::string &p) const { return root_ + "/" + p; }
    // A process NAME running the file at P (under the root); without P, one with no executable
    // to look at (a kernel thread, a zombie, another user's).
    void Run(const std::string &name, const std::string &p = {}) const {
        fs::create_directories(proc() + "/" + name);
        if (!p.empty())
            fs::create_symlink(file(p), proc() + "/" + name + "/exe");
    }

private:
    std::string root_;
};
} // namespace

TEST(OtherWindows, FindsTheRunsOfThisVeryFileOnly) {
    FakeProc fake;
    fake.Run("4000", "bin/quorvel"); // this window
    fake.Run("4100", "bin/quorvel");
    fake.Run("38", "bin/quorvel");
    // A copy per bench is another file, whatever its bytes: it keeps a Settings.txt of its own.
    fs::copy_file(fake.file("bin/quorvel"), fake.file("bench-b/quorvel"));
    fake.Run("4200", "bench-b/quorvel");
    // A hard link is the same file, whatever folder it is in.
    fs::create_hard_link(fake.file("bin/quorvel"), fake.file("bench-b/linked"));
    fake.Run("4300", "bench-b/linked");
    fake.Run("4400");
    // Not processes: the kernel's own entries, and names a made-up tree may hold.
    fake.Run("self", "bin/quorvel");
    fake.Run("4500x", "bin/quorvel");
    fake.Run("12345678901", "bin/quorvel");
    EXPECT_EQ(OtherRunsOfThisProgram(fake.proc(), 4000), (std::vector<pid_t>{38, 4100, 4300}));
    EXPECT_EQ(OtherRunsOfThisProgram(fake.proc(), 4200), std::vector<pid_t>{});
    // Without its own executable to compare with, nothing is said.
    EXPECT_EQ(OtherRunsOfThisProgram(fake.proc(), 4400), std::vector<pid_t>{});
    EXPECT_EQ(OtherRunsOfThisProgram(fake.proc() + "/nothing", 4000), std::vector<pid_t>{});
}

TEST(OtherWindows, TheLineNamesThem) {
    const std::string kept = ": the path of the window closed last is the one kept";
    const struct {
        std::vector<pid_t> others;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{4242}, "another window of this program is open (PID 4242)" + kept},
        {{7, 4242}, "2 other windows of this program are open (PID 7, 4242)" + kept},
        // Only the first four are named.
        {{1, 2, 3, 4, 5}, "5 other windows of this program are open (PID 1, 2, 3, 4, ...)" + kept},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OtherWindowsLine(c.others), c.line);
}
