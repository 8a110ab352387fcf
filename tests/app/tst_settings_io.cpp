// SPDX-License-Identifier: Apache-2.0
#include "byte_list.h"
#include "file_bytes.h"
#include "settings_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {
mode_t ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Everything under a directory, with each file's mode and bytes and each link's target, so a
// failed save can be shown to have changed nothing at all (no stray temporary either).
std::map<std::string, std::string> Snapshot(const std::string &dir) {
    std::map<std::string, std::string> seen;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = entry.path().string();
        const fs::file_status status = entry.symlink_status();
        std::string what;
        if (fs::is_symlink(status))
            what = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(status))
            what = "file " + std::to_string(ModeOf(path) & 07777) + ": " + ReadBytes(path);
        else if (fs::is_directory(status))
            what = "directory";
        else if (fs::is_fifo(status))
            what = "pipe";
        else
            what = "other";
        seen[entry.path().lexically_relative(dir).string()] = what;
    }
    return seen;
}

std::string Message(const std::function<void()> &f) {
    try {
        f();
    } catch (const EInOutError &e) {
        return e.what();
    }
    return "no error";
}

class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

// A fresh directory for each test; the settings file's usual name sits in it.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvel-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern + "/";
        name = dir + "Settings.txt";
    }
    void TearDown() override {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        fs::remove_all(dir);
    }
    // A small tmpfs at dir + sub; false where this process may not mount.
    bool Mount(const std::string &sub, const std::string &options) {
        const std::string where = dir + sub;
        fs::create_directory(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return false;
        mounts.push_back(where);
        return true;
    }

    std::string dir, name;
    std::vector<std::string> mounts;
};

using Prepare = std::function<std::string(const std::string &dir)>;

// Puts `bytes` under the usual name.
Prepare File(std::string bytes) {
    return [bytes](const std::string &dir) {
        WriteBytes(dir + "Settings.txt", bytes);
        return dir + "Settings.txt";
    };
}

Prepare Link(std::string target) {
    return [target](const std::string &dir) {
        fs::create_symlink(target, dir + "Settings.txt");
        return dir + "Settings.txt";
    };
}

std::string Missing(const std::string &dir) {
    return dir + "Settings.txt";
}

std::string Directory(const std::string &dir) {
    fs::create_directory(dir + "Settings.txt");
    WriteBytes(dir + "Settings.txt/inside", "kept\n");
    return dir + "Settings.txt";
}

std::string ThroughAFile(const std::string &dir) {
    WriteBytes(dir + "plain", "not a directory\n");
    return dir + "plain/Settings.txt";
}

std::string TooLong(const std::string &dir) {
    return dir + std::string(300, 'n');
}

std::string LinkLoop(const std::string &dir) {
    return Link("Settings.txt")(dir);
}

std::string Pipe(const std::string &dir) {
    EXPECT_EQ(::mkfifo((dir + "Settings.txt").c_str(), 0600), 0);
    return dir + "Settings.txt";
}

// Settings.txt as a link to a device that is always full. Where this process may make device
// nodes (CI runs as root) the device is a node of our own: a save that wrongly renamed over its
// target would otherwise replace the machine's /dev/full with a file.
std::string LinkToAFullDevice(const std::string &dir) {
    const std::string own = dir + "full";
    std::string device = "/dev/full";
    if (::mknod(own.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0) {
        // A file system mounted without devices refuses to open it.
        const int fd = ::open(own.c_str(), O_WRONLY);
        if (fd >= 0)
            device = own;
        ::close(fd);
    }
    return Link(device)(dir);
}

struct ReadCase {
    const char *name;
    Prepare prepare;
    std::optional<std::string> line; // when no error
    const char *error = nullptr;
};

void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.name;
}

class ReadSettings : public SettingsFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSettings, TakesLineOneOrFails) {
    const ReadCase &c = GetParam();
    const std::string fileName = c.prepare(dir);
    if (c.error) {
        EXPECT_EQ(Message([&] { ReadSettingsFile(fileName); }), c.error);
        return;
    }
    EXPECT_EQ(ReadSettingsFile(fileName), c.line);
}

const std::string kLong(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettings,
    ::testing::Values(
        ReadCase{"Missing", Missing, std::nullopt},
        ReadCase{"DanglingLink", Link("nowhere"), std::nullopt},
        // Nothing can exist below a plain file.
        ReadCase{"PathThroughAFile", ThroughAFile, std::nullopt}, ReadCase{"Empty", File(""), ""},
        ReadCase{"NoLineEnd", File("/dev/ttyS0"), "/dev/ttyS0"},
        ReadCase{"LineFeedFurtherLinesIgnored", File("/dev/ttyUSB0\n/dev/ttyS9\n"), "/dev/ttyUSB0"},
        ReadCase{"CarriageReturn", File("/dev/ttyS1\r/dev/ttyS9\n"), "/dev/ttyS1"},
        ReadCase{"CrLf", File("/dev/ttyS2\r\n/dev/ttyS9\r\n"), "/dev/ttyS2"},
        ReadCase{"EmptyFirstLine", File("\n/dev/ttyS9\n"), ""},
        ReadCase{"SpacesKept", File("  /dev/tty S0 \t \nx"), "  /dev/tty S0 \t "},
        ReadCase{"LongLineCutAt255", File(kLong + "\n/dev/ttyS9\n"), kLong.substr(0, 255)},
        // "é" is two bytes at 254 and 255: keeping its first half would name no file.
        ReadCase{"CutKeepsCharactersWhole", File(std::string(254, 'a') + "\xC3\xA9rest\n"),
                 std::string(254, 'a')},
        ReadCase{"ThroughARelativeLink",
                 [](const std::string &dir) {
                     fs::create_directory(dir + "real");
                     WriteBytes(dir + "real/target.txt", "/dev/ttyACM0\n");
                     return Link("real/target.txt")(dir);
                 },
                 "/dev/ttyACM0"},
        // Not even opened: that would wait for a writer that never comes.
        ReadCase{"PipeWithoutWriter", Pipe, std::nullopt},
        ReadCase{"Directory", Directory, std::nullopt, "Access denied"},
        ReadCase{"NameTooLong", TooLong, std::nullopt, "Invalid filename"},
        ReadCase{"LinkLoop", LinkLoop, std::nullopt, "Unknown Run-Time error : 040"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, ReadWithNoDescriptorLeftSaysTooManyOpenFiles) {
    WriteBytes(name, "/dev/ttyS0\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;)
        held.push_back(fd);
    const int dupError = errno;
    const std::string message = Message([&] { ReadSettingsFile(name); });
    for (int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(dupError, EMFILE);
    EXPECT_EQ(message, "Too many open files");
}

struct WriteCase {
    const char *name;
    Prepare prepare;
    std::string line;
    mode_t umask;
    const char *error = nullptr;   // on failure, everything must stay as it was
    const char *written = nullptr; // on success, the file under dir that holds the line
    mode_t mode = 0;               // and its permissions
    std::function<void(const std::string &dir)> alsoCheck = nullptr;
};

void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

class WriteSettings : public SettingsFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSettings, LeavesOneLineOrNothingChanged) {
    const WriteCase &c = GetParam();
    const std::string fileName = c.prepare(dir);
    const auto before = Snapshot(dir);
    Umask mask(c.umask);
    if (c.error) {
        EXPECT_EQ(Message([&] { WriteSettingsFile(fileName, c.line); }), c.error);
        EXPECT_EQ(Snapshot(dir), before);
    } else {
        WriteSettingsFile(fileName, c.line);
        EXPECT_EQ(ReadBytes(dir + c.written), c.line + "\n");
        EXPECT_EQ(ModeOf(dir + c.written), S_IFREG | c.mode);
        for (const auto &[path, what] : Snapshot(dir))
            EXPECT_NE(fs::path(path).filename().string().front(), '.') << "left behind: " << path;
    }
    if (c.alsoCheck)
        c.alsoCheck(dir);
}

void IsLink(const std::string &path, const std::string &target) {
    EXPECT_TRUE(fs::is_symlink(path)) << path;
    EXPECT_EQ(fs::read_symlink(path).string(), target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteSettings,
    ::testing::Values(
        WriteCase{"NewFileUnderUmask027", Missing, "/dev/ttyUSB0", 027, nullptr, "Settings.txt",
                  0640},
        // 0604 is what no umask and no temporary's default would give.
        WriteCase{"ReplacedFileKeepsItsMode",
                  [](const std::string &dir) {
                      const std::string n = File("/dev/ttyS0\nsecond\nthird\n")(dir);
                      fs::permissions(n, fs::perms(0604));
                      return n;
                  },
                  "/dev/ttyS0", 022, nullptr, "Settings.txt", 0604},
        WriteCase{"EmptyLineWritesJustALineEnd", File("/dev/ttyS0\n"), "", 022, nullptr,
                  "Settings.txt", 0644},
        WriteCase{"LinkChainReplacesTheTargetAndKeepsTheLinks",
                  [](const std::string &dir) {
                      fs::create_directory(dir + "sub");
                      WriteBytes(dir + "sub/target.txt", "old\n");
                      fs::permissions(dir + "sub/target.txt", fs::perms(0640));
                      fs::create_symlink("target.txt", dir + "sub/hop");
                      return Link("sub/hop")(dir);
                  },
                  "/dev/ttyACM1", 022, nullptr, "sub/target.txt", 0640,
                  [](const std::string &dir) {
                      IsLink(dir + "Settings.txt", "sub/hop");
                      IsLink(dir + "sub/hop", "target.txt");
                  }},
        WriteCase{"DanglingLinkCreatesItsTarget", Link("made.txt"), "/dev/ttyS3", 002, nullptr,
                  "made.txt", 0664,
                  [](const std::string &dir) { IsLink(dir + "Settings.txt", "made.txt"); }},
        WriteCase{"DirectoryInTheWay", Directory, "/dev/ttyS0", 022, "Access denied"},
        WriteCase{"PathThroughAFile", ThroughAFile, "/dev/ttyS0", 022,
                  "Unknown Run-Time error : 020"},
        WriteCase{"NameTooLong", TooLong, "/dev/ttyS0", 022, "Invalid filename"},
        WriteCase{"MissingDirectory", [](const std::string &dir) { return dir + "gone/S.txt"; },
                  "/dev/ttyS0", 022, "File not found"},
        WriteCase{"LinkLoop", LinkLoop, "/dev/ttyS0", 022, "Unknown Run-Time error : 040"},
        // Must not wait at exit for a reader that never comes.
        WriteCase{"PipeWithoutReader", Pipe, "/dev/ttyS0", 022, "Access denied"},
        // A device keeps nothing, and must not be swapped for a file either.
        WriteCase{"LinkToAFullDevice", LinkToAFullDevice, "/dev/ttyS0", 022, "Access denied",
                  nullptr, 0,
                  [](const std::string &dir) {
                      const fs::path device = fs::read_symlink(dir + "Settings.txt");
                      EXPECT_TRUE(S_ISCHR(ModeOf(device.string()))) << device;
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// How long a child may take before it is taken for one that waits for ever: a loaded machine
// takes seconds for what takes milliseconds, never this long.
constexpr unsigned kPatienceSeconds = 30;

// Runs f in a child process and returns what it said, or the message of the error it met;
// `become` first turns the child into another user, and says false where it could not. A child
// still busy after kPatienceSeconds is ended and says nothing: a save or a load that waits for a
// writer or a carrier would hold the window there.
std::string InChild(const std::function<bool()> &become, const std::function<std::string()> &f) {
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::alarm(kPatienceSeconds);
        std::string said;
        if (!become()) {
            said = "could not become the user";
        } else {
            try {
                said = f();
            } catch (const EInOutError &e) {
                said = e.what();
            }
        }
        ssize_t ignored = ::write(out[1], said.data(), said.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

// The permission cases run for real in a child process that has given up root for the user
// nobody, as a bench engineer's own account meets an install folder set up by an administrator.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherMember = 65533;
// The bench's group, as dialout (20) is for the serial ports.
constexpr gid_t kBench = 20;

// f as `uid` (its group `gid`, and `groups` as supplementary groups).
std::string AsUser(uid_t uid, const std::vector<gid_t> &groups,
                   const std::function<std::string()> &f, gid_t gid = kNobody) {
    return InChild(
        [&] {
            return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 &&
                   ::setuid(uid) == 0;
        },
        f);
}

std::string AsNobody(const std::function<std::string()> &f) {
    return AsUser(kNobody, {}, f);
}

// What the look before a save foresees, then what the save says: "writable / saved", or the
// file it names and the reason, then the save's message.
std::string ForeseenThenSaved(const std::string &fileName, std::string_view line) {
    const std::optional<SaveRefusal> why = WhySaveWouldFail(fileName);
    std::string said = why ? why->file + ": " + why->reason : "writable";
    try {
        WriteSettingsFile(fileName, line);
        said += " / saved";
    } catch (const EInOutError &e) {
        said += std::string(" / ") + e.what();
    }
    return said;
}

// Another program's end of a pipe, or a terminal behind a link (a pseudo-terminal stands for a
// serial line, whose open would raise DTR): a blocking read would wait for ever and a write is
// kept nowhere. Neither is opened: the load finds nothing, the save refuses, and the look
// before it says so.
// The ends of a pipe or a terminal that the test holds; the first is read to see what came.
struct Held {
    std::vector<int> fds;
    ~Held() {
        for (int fd : fds)
            ::close(fd);
    }
};

struct NotAFileCase {
    const char *name;
    mode_t type;
    // Makes Settings.txt and returns the node itself.
    std::function<std::string(const std::string &name, Held &held)> make;
};

void PrintTo(const NotAFileCase &c, std::ostream *os) {
    *os << c.name;
}

class NotAFile : public SettingsFileTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFile, IsNeitherReadNorWritten) {
    const NotAFileCase &c = GetParam();
    Held held;
    const std::string node = c.make(name, held);
    ASSERT_FALSE(held.fds.empty()) << std::strerror(errno);
    const int far = held.fds.front();
    ASSERT_EQ(::fcntl(far, F_SETFL, O_NONBLOCK), 0);
    const std::string said =
        InChild([] { return true; },
                [&, node = node] {
                    const std::optional<std::string> line = ReadSettingsFile(name);
                    return (line ? "read " + *line : "nothing read") + std::string("; ") +
                           ForeseenThenSaved(name, "/dev/ttyS0");
                });
    EXPECT_EQ(said, "nothing read; " + node + ": Access denied / Access denied");
    char buf[16];
    EXPECT_EQ(::read(far, buf, sizeof buf), -1) << "written into";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(ModeOf(node) & S_IFMT, c.type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAFile,
    ::testing::Values(NotAFileCase{"PipeHeldByAWriter", S_IFIFO,
                                   [](const std::string &name, Held &held) {
                                       EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0);
                                       const int both = ::open(name.c_str(), O_RDWR);
                                       if (both >= 0)
                                           held.fds = {both};
                                       return name;
                                   }},
                      NotAFileCase{"TerminalBehindALink", S_IFCHR,
                                   [](const std::string &name, Held &held) {
                                       int master = -1, slave = -1;
                                       char path[256] = {};
                                       if (::openpty(&master, &slave, path, nullptr, nullptr) != 0)
                                           return std::string();
                                       held.fds = {master, slave};
                                       fs::create_symlink(path, name);
                                       return std::string(path);
                                   }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, ReadOnlyFileSystemSaysAccessDeniedAndKeepsTheFile) {
    if (!Mount("ro", "size=64k"))
        GTEST_SKIP() << "mounting is not allowed here";
    const std::string kept = dir + "ro/Settings.txt";
    WriteBytes(kept, "/dev/ttyS0\n");
    const auto before = Snapshot(dir);
    ASSERT_EQ(::mount("tmpfs", (dir + "ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(Message([&] { WriteSettingsFile(kept, "/dev/ttyUSB0"); }), "Access denied");
    EXPECT_EQ(Message([&] { WriteSettingsFile(dir + "ro/New.txt", "/dev/ttyUSB0"); }),
              "Access denied");
    EXPECT_EQ(ReadSettingsFile(kept), "/dev/ttyS0");
    EXPECT_EQ(Snapshot(dir), before);
}

// A disk with no room for a second copy of the file. A file that holds a block already takes
// the new line where it stands; an empty one has nowhere to put it and stays as it was, which a
// plain truncate-and-write would have found out only after the old text had gone. A file the
// user may write but not read (the group's 0620, in a folder of root's) has no old bytes to put
// back and is written only where the line fits in the blocks it holds.
struct FullCase {
    const char *name;
    std::string old;
    bool unreadable;
    const char *error; // nullptr: saved
};

void PrintTo(const FullCase &c, std::ostream *os) {
    *os << c.name;
}

class FullDisk : public SettingsFileTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullDisk, TakesTheLineWhereTheFileHasRoomOrKeepsIt) {
    const FullCase &c = GetParam();
    if (c.unreadable && ::geteuid() != 0)
        GTEST_SKIP() << "a file of the group's that the user may not read needs root";
    const long page = ::sysconf(_SC_PAGESIZE);
    if (!Mount("full", "mode=0755,size=" + std::to_string(page)))
        GTEST_SKIP() << "mounting is not allowed here";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string kept = dir + "full/Settings.txt";
    WriteBytes(kept, c.old);
    // Whatever the file left of the disk.
    const int filler = ::open((dir + "full/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(512, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(filler);
    if (c.unreadable) {
        ASSERT_EQ(::chown(kept.c_str(), 0, kBench), 0);
        ASSERT_EQ(::chmod(kept.c_str(), 0620), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(kept.c_str(), &before), 0);
    const auto snapshot = Snapshot(dir);

    const auto save = [&] { return Message([&] { WriteSettingsFile(kept, "/dev/ttyUSB0"); }); };
    const std::string said = c.unreadable ? AsUser(kNobody, {kBench}, save) : save();
    if (c.error) {
        EXPECT_EQ(said, c.error);
        EXPECT_EQ(Snapshot(dir), snapshot);
        return;
    }
    EXPECT_EQ(said, "no error");
    EXPECT_EQ(ReadBytes(kept), "/dev/ttyUSB0\n");
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(FullCase{"FileWithABlock", "/dev/ttyS0\nsecond line\n", false, nullptr},
                      FullCase{"EmptyFile", "", false, "Disk Full"},
                      FullCase{"UnreadableFileWithABlock", "/dev/ttyS0\n", true, nullptr},
                      FullCase{"UnreadableEmptyFile", "", true, "Disk Full"}),
    [](const auto &info) { return std::string(info.param.name); });

// A file mounted over Settings.txt (a container's or a read-only system's way of keeping it
// elsewhere): nothing can be renamed over a mount point, and the file is written through it.
TEST_F(SettingsFileTest, AFileMountedOverTheNameIsWrittenThroughIt) {
    const std::string real = dir + "real.txt";
    WriteBytes(real, "/dev/ttyS0\nsecond line\n");
    WriteBytes(name, "");
    if (::mount(real.c_str(), name.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
    mounts.push_back(name);
    EXPECT_EQ(ForeseenThenSaved(name, "/dev/ttyUSB0"), "writable / saved");
    EXPECT_EQ(ReadBytes(real), "/dev/ttyUSB0\n");
    for (const auto &[path, what] : Snapshot(dir))
        EXPECT_NE(fs::path(path).filename().string().front(), '.') << "left behind: " << path;
}

struct LockedCase {
    const char *name;
    mode_t dirMode;
    bool dirIsNobodys;
    std::optional<std::pair<uid_t, mode_t>> file; // owner and mode of an existing Settings.txt
    const char *error;                            // nullptr: saved
    bool inPlace = false;                         // saved into the same file, not a new one
};

void PrintTo(const LockedCase &c, std::ostream *os) {
    *os << c.name;
}

class SaveAsNobody : public SettingsFileTest, public ::testing::WithParamInterface<LockedCase> {};

TEST_P(SaveAsNobody, SavesWhereTheFileMayBeWrittenAndKeepsItOtherwise) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files that another user owns needs root";
    const LockedCase &c = GetParam();
    const std::string old = "/dev/ttyS0\nsecond line\n";
    if (c.file) {
        WriteBytes(name, old);
        ASSERT_EQ(::chown(name.c_str(), c.file->first, c.file->first), 0);
        ASSERT_EQ(::chmod(name.c_str(), c.file->second), 0);
    }
    if (c.dirIsNobodys) {
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
    struct stat before {};
    const bool existed = ::stat(name.c_str(), &before) == 0;
    const auto snapshot = Snapshot(dir);

    const std::string said =
        AsNobody([&] { return ForeseenThenSaved(name, "/dev/serial/by-id/usb-FTDI_VRK-if00"); });
    if (c.error) {
        EXPECT_EQ(said, name + ": " + c.error + " / " + c.error);
        EXPECT_EQ(Snapshot(dir), snapshot);
        return;
    }
    ASSERT_EQ(said, "writable / saved");
    EXPECT_EQ(ReadBytes(name), "/dev/serial/by-id/usb-FTDI_VRK-if00\n");
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    ASSERT_TRUE(existed);
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    for (const auto &[path, what] : Snapshot(dir))
        EXPECT_NE(fs::path(path).filename().string().front(), '.') << "left behind: " << path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveAsNobody,
    ::testing::Values(
        LockedCase{"UsersFileInALockedFolder", 0755, false, {{kNobody, 0644}}, nullptr, true},
        LockedCase{"WorldWritableFileInALockedFolder", 0755, false, {{0, 0666}}, nullptr, true},
        // Anyone may add a file there, but only the owner may rename over theirs.
        LockedCase{"OthersFileInAStickyFolder", 01777, false, {{0, 0666}}, nullptr, true},
        LockedCase{"ReadOnlyFileInALockedFolder", 0755, false, {{0, 0644}}, "Access denied"},
        LockedCase{"NoFileInALockedFolder", 0755, false, std::nullopt, "Access denied"},
        // Where the folder allows it, the file is still replaced whole.
        LockedCase{"UsersOwnFolder", 0755, true, {{kNobody, 0644}}, nullptr, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A folder that a group shares (the bench's group, as dialout is for the serial ports): each
// member saves in turn, then an administrator does. Every save must leave the file to its owner
// and its group with its mode, or the next member is refused.
struct SharedCase {
    const char *name;
    uid_t fileOwner;
    mode_t dirMode; // of the folder, root's and the group's
};

void PrintTo(const SharedCase &c, std::ostream *os) {
    *os << c.name;
}

class SharedFolder : public SettingsFileTest, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedFolder, EverySaveKeepsTheFileToItsOwnerAndGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a folder that a group shares needs root";
    const SharedCase &c = GetParam();
    WriteBytes(name, "/dev/ttyS0\n");
    ASSERT_EQ(::chown(name.c_str(), c.fileOwner, kBench), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0664), 0);
    ASSERT_EQ(::chown(dir.c_str(), 0, kBench), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);

    const std::pair<uid_t, std::string> saves[] = {
        {kNobody, "/dev/ttyUSB0"}, {kOtherMember, "/dev/ttyUSB1"}, {0, "/dev/ttyACM0"}};
    for (const auto &[uid, line] : saves) {
        const std::string said = AsUser(uid, {kBench}, [&, line = line] {
            WriteSettingsFile(name, line);
            return std::string("saved");
        });
        EXPECT_EQ(said, "saved") << "user " << uid;
        EXPECT_EQ(ReadBytes(name), line + "\n") << "user " << uid;
        struct stat after {};
        ASSERT_EQ(::stat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.fileOwner) << "after user " << uid;
        EXPECT_EQ(after.st_gid, kBench) << "after user " << uid;
        EXPECT_EQ(after.st_mode, S_IFREG | 0664) << "after user " << uid;
    }
    for (const auto &[path, what] : Snapshot(dir))
        EXPECT_NE(fs::path(path).filename().string().front(), '.') << "left behind: " << path;
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedFolder,
                         ::testing::Values(SharedCase{"RootsFile", 0, 0775},
                                           SharedCase{"AMembersFile", kNobody, 0775},
                                           // New files there get the folder's group by themselves.
                                           SharedCase{"AMembersFileSetGroupFolder", kNobody, 02775},
                                           SharedCase{"RootsFileStickyFolder", 0, 01775}),
                         [](const auto &info) { return std::string(info.param.name); });

// A package's layout: the install folder holds only a link, to a file in a folder of root's
// that the bench's group may write (root:dialout 0664 in a root 0755 folder). A member's save
// goes through the link into that file where it stands; link, owner, group and mode stay. Anyone
// else is told before and at the save that it will not be kept, and nothing changes.
TEST_F(SettingsFileTest, APackagesLinkToTheGroupsFileIsWrittenThroughAndKept) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of root's with a file of the group's needs root";
    const std::string install = dir + "usr/lib/quorvel/", state = dir + "var/lib/quorvel/";
    fs::create_directories(install);
    fs::create_directories(state);
    const std::string link = install + "Settings.txt", target = state + "Settings.txt";
    WriteBytes(target, "/dev/ttyS0\n");
    ASSERT_EQ(::chown(target.c_str(), 0, kBench), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    fs::create_symlink(target, link);
    for (const std::string &folder :
         {dir, dir + "usr", dir + "usr/lib", install, dir + "var", dir + "var/lib", state})
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    const struct {
        std::vector<gid_t> groups;
        std::string said, kept;
    } saves[] = {
        {{}, target + ": Access denied / Access denied", "/dev/ttyS0\n"},
        {{kBench}, "writable / saved", "/dev/ttyUSB0\n"},
    };
    for (const auto &save : saves) {
        EXPECT_EQ(
            AsUser(kNobody, save.groups, [&] { return ForeseenThenSaved(link, "/dev/ttyUSB0"); }),
            save.said);
        EXPECT_EQ(ReadBytes(target), save.kept);
        IsLink(link, target);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_gid, kBench);
        EXPECT_EQ(after.st_mode, S_IFREG | 0664);
        for (const auto &[path, what] : Snapshot(dir))
            EXPECT_NE(fs::path(path).filename().string().front(), '.') << "left behind: " << path;
    }
}

// A file of the user's own, in the user's own folder, that an access list (setfacl) also lets
// another user write: after the owner's save the other user may still save.
TEST_F(SettingsFileTest, AnAccessListOnTheFileKeepsLettingItsUserIn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files that another user owns needs root";
    WriteBytes(name, "/dev/ttyS0\n");
    ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // The kernel's form of "user::rw-, user:65533:rw-, group::r--, mask::rw-, other::r--":
    // a version word, then tag, permissions and id for each entry, little-endian.
    std::string list = Bytes({2, 0, 0, 0});
    const auto entry = [&list](int tag, int perms, std::uint32_t id) {
        list += Bytes({tag, 0, perms, 0});
        for (int shift = 0; shift < 32; shift += 8)
            list += static_cast<char>((id >> shift) & 0xFF);
    };
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 6, kOtherMember);
    entry(0x04, 4, 0xFFFFFFFF);
    entry(0x10, 6, 0xFFFFFFFF);
    entry(0x20, 4, 0xFFFFFFFF);
    if (::setxattr(name.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
    // The other user's own group, so that only the list lets it in.
    for (const uid_t uid : {kNobody, kOtherMember}) {
        const std::string line = "/dev/ttyUSB" + std::to_string(uid);
        EXPECT_EQ(AsUser(
                      uid, {},
                      [&] {
                          WriteSettingsFile(name, line);
                          return std::string("saved");
                      },
                      uid),
                  "saved")
            << "user " << uid;
        EXPECT_EQ(ReadBytes(name), line + "\n");
    }
}

// A write cut short by a file-size limit (as a network file system may cut one) as the user
// nobody, with the file rewritten in place (a folder locked by an administrator) or replaced
// whole (the user's own folder): the file holds the old content or the new line, and a failure
// is told only when it does not hold the new line.
struct CutCase {
    const char *name;
    bool lockedFolder;
    rlim_t limit;      // bytes a file may grow to
    const char *error; // nullptr: saved
    // The group's file, mode 0620: no old bytes can be read to put back.
    bool unreadable = false;
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.name;
}

class WriteCutShort : public SettingsFileTest, public ::testing::WithParamInterface<CutCase> {};

const std::string kOldContent = "/dev/ttyS0\nsecond line\n";        // 22 bytes
const std::string kNewLine = "/dev/serial/by-id/usb-FTDI_VRK-if00"; // 36 bytes with its line end

TEST_P(WriteCutShort, LeavesTheOldContentOrTheNewLine) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder the user may not write needs another owner: run as root";
    const CutCase &c = GetParam();
    WriteBytes(name, kOldContent);
    if (c.unreadable) {
        ASSERT_EQ(::chown(name.c_str(), 0, kBench), 0);
        ASSERT_EQ(::chmod(name.c_str(), 0620), 0);
    } else {
        ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
    }
    if (!c.lockedFolder) {
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);

    const std::string said = AsUser(kNobody, {kBench}, [&] {
        // The signal the limit raises is left as a shell leaves it, ending the process by
        // default: the write must hold it back itself to be able to put the old bytes back.
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{c.limit, c.limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        WriteSettingsFile(name, kNewLine);
        return std::string("saved");
    });
    EXPECT_EQ(said, c.error ? c.error : "saved");
    EXPECT_EQ(ReadBytes(name), c.error ? kOldContent : kNewLine + "\n");
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.lockedFolder) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "not rewritten in place";
    }
    for (const auto &[path, what] : Snapshot(dir))
        EXPECT_NE(fs::path(path).filename().string().front(), '.') << "left behind: " << path;
}

// EFBIG is error 27; the limits cut the new line inside the old content's length and beyond it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteCutShort,
    ::testing::Values(
        CutCase{"InPlaceCutBeyondTheOldContent", true, 24, "Unknown Run-Time error : 027"},
        CutCase{"InPlaceCutInsideTheOldContent", true, 10, "Unknown Run-Time error : 027"},
        CutCase{"InPlaceJustRoomEnough", true, 36, nullptr},
        CutCase{"ReplacedCut", false, 24, "Unknown Run-Time error : 027"},
        CutCase{"ReplacedJustRoomEnough", false, 36, nullptr},
        // A cut write could not be undone: none is made.
        CutCase{"UnreadableWouldBeCut", true, 24, "Unknown Run-Time error : 027", true},
        CutCase{"UnreadableJustRoomEnough", true, 36, nullptr, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The package's install as an ordinary user meets it: the folder is root's, the file theirs
// to write, so every save rewrites it in place.
void NobodysFileInRootsFolder(const std::string &dir, const std::string &file) {
    WriteBytes(file, "/dev/ttyS0\n");
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
}

// Two windows of one install closed at the same moment, as a logout closes all of a user's
// windows: two processes of an ordinary user rewrite one file in a folder they may not write,
// many times over. Lines of two lengths, as two benches' paths are: the longer one's cut
// landing after the shorter one's would leave a piece of it, or a tail of NUL bytes.
TEST_F(SettingsFileTest, TwoWindowsSavingAtOnceLeaveOneWholeSave) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder the user may not write needs another owner: run as root";
    const std::string saves[] = {"/dev/serial/a", "/dev/serial/by-id/usb-FTDI_VRK_b-if00-port0"};
    // On a tmpfs where one may be had: a sync there costs nothing, and so many pairs are quick.
    const std::string folder = Mount("install", "size=64k,mode=0755") ? dir + "install/" : dir;
    const std::string name = folder + "Settings.txt";
    NobodysFileInRootsFolder(dir, name);
    constexpr int kPairs = 250;
    std::map<std::string, int> seen;
    for (int pair = 0; pair < kPairs; ++pair) {
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            ASSERT_GE(writers[w], 0);
            if (writers[w] == 0) {
                ::close(start[1]);
                ::alarm(kPatienceSeconds);
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                    ::setuid(kNobody) != 0)
                    ::_exit(2);
                char go;
                // Both wait here until the test lets go of the pipe's writing end.
                if (::read(start[0], &go, 1) != 0)
                    ::_exit(3);
                try {
                    WriteSettingsFile(name, saves[w]);
                } catch (const EInOutError &) {
                    ::_exit(4);
                }
                ::_exit(0);
            }
        }
        ::close(start[0]);
        ::close(start[1]);
        for (pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        ++seen[ReadBytes(name)];
    }
    for (const auto &[bytes, times] : seen)
        EXPECT_TRUE(bytes == saves[0] + "\n" || bytes == saves[1] + "\n")
            << times << " of " << kPairs << " left " << ::testing::PrintToString(bytes);
}

// Anyone who may read a shared file may lock it for reading, and keep it so: the save waits
// for that lock a moment, as for another window's rewrite, and then saves all the same.
TEST_F(SettingsFileTest, ALockHeldForeverDelaysTheSaveOnlyAMoment) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder the user may not write needs another owner: run as root";
    NobodysFileInRootsFolder(dir, name);
    const int held = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_SETLK, &lock), 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string said = AsNobody([&] { return ForeseenThenSaved(name, "/dev/ttyUSB0"); });
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(held);
    EXPECT_EQ(said, "writable / saved");
    EXPECT_EQ(ReadBytes(name), "/dev/ttyUSB0\n");
    // It waited for the lock, and not for ever: the child is ended after kPatienceSeconds.
    EXPECT_GE(took, std::chrono::milliseconds(900));
}

// A loop device over a file of the test's own stands for a disk: Settings.txt naming it, by a
// link or directly, must be refused without a byte of it changed.
class BlockDevice : public SettingsFileTest {
protected:
    void SetUp() override {
        SettingsFileTest::SetUp();
        backing = dir + "disk.img";
        WriteBytes(backing, std::string(64 * 1024, '\x5A'));
        const std::string command = "losetup --find --show " + backing + " 2>&1";
        std::FILE *out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        char buf[256] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
        const int status = ::pclose(out);
        said.assign(buf, n);
        if (!said.empty() && said.back() == '\n')
            said.pop_back();
        if (status == 0 && said.rfind("/dev/", 0) == 0)
            device = said;
    }
    void TearDown() override {
        if (!device.empty())
            std::system(("losetup -d " + device).c_str());
        SettingsFileTest::TearDown();
    }
    std::string DeviceHead() {
        std::ifstream in(device, std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        return head;
    }

    std::string backing, device, said;
};

TEST_F(BlockDevice, IsRefusedAndLeftUntouched) {
    if (device.empty())
        GTEST_SKIP() << "no loop device could be set up here: " << said;
    const std::string untouched(4096, '\x5A');
    ASSERT_EQ(DeviceHead(), untouched);
    fs::create_symlink(device, dir + "Settings.txt");
    fs::create_symlink("Settings.txt", dir + "hop");
    for (const std::string &fileName : {dir + "Settings.txt", dir + "hop", device}) {
        EXPECT_EQ(Message([&] { WriteSettingsFile(fileName, "/dev/ttyS0"); }), "Access denied")
            << fileName;
        EXPECT_EQ(DeviceHead(), untouched) << fileName;
    }
    IsLink(dir + "Settings.txt", device);
    EXPECT_TRUE(S_ISBLK(ModeOf(device)));
    EXPECT_EQ(ReadBytes(backing), std::string(64 * 1024, '\x5A'));
}

TEST_F(SettingsFileTest, AnUnreadableFileSaysAccessDeniedToTheUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files that another user owns needs root";
    WriteBytes(name, "/dev/ttyS0\n");
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(AsNobody([&] { return ReadSettingsFile(name).value_or("nothing"); }),
              "Access denied");
}

// The causes that the cases above do not provoke, and the numbers behind the messages.
TEST(InOutErrorMessage, NamesTheCauseOrTheNumber) {
    const std::pair<int, const char *> rows[] = {
        {EACCES, "Access denied"},
        {EPERM, "Access denied"},
        {EIO, "Disk Full"},
        {EDQUOT, "Disk Full"},
        {ENFILE, "Too many open files"},
        {EXDEV, "Unknown Run-Time error : 018"},
        {ETIMEDOUT, "Unknown Run-Time error : 110"},
    };
    for (const auto &[error, message] : rows) {
        const EInOutError e(error);
        EXPECT_EQ(std::string(e.what()), message) << error;
        EXPECT_EQ(e.ErrorCode(), error);
    }
}
} // namespace
