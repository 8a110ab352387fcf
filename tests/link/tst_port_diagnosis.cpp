// SPDX-License-Identifier: Apache-2.0
#include "device_names.h"
#include "port_diagnosis.h"
#include "read_counts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {
// The made-up technician: not the owner of anything in the tree, in the group "users" only.
constexpr uid_t kTech = 4242;
constexpr gid_t kUsers = 100;

void Write(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A pseudo-terminal's slave stands for the tree's /dev/ttyUSB0: a real character device whose
// mode and group the test may set without root, since it is the test's own.
class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            GTEST_SKIP() << "no pseudo-terminal here";
        device = name;
        char folder[] = "/tmp/port-diagnosis-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root = folder;
        // Root may give it any group; anyone else gives it a group of their own.
        deviceGroup = ::geteuid() == 0 ? 4243 : ::getegid();
        ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), deviceGroup), 0);
        ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
        Write(root / "etc/group",
              "root:x:0:\nusers:x:100:\ndialout:x:" + std::to_string(deviceGroup) + ":\n");
        Write(root / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\nbench:x:" +
                                       std::to_string(::geteuid()) + ":100::/home/bench:/bin/sh\n");
        fs::create_directories(root / "dev");
        fs::create_symlink(device, root / "dev/ttyUSB0");
        fs::create_symlink(device, root / "dev/ttyS2");
        Write(root / "dev/ttyUSB1", "");
        Write(root / "dev/ttyUSB10", "");
        Write(root / "home/tech/notes.txt", "not a port\n");
        fs::create_directories(root / "home/tech/build");
        fs::create_symlink("/tmp/vrk-sim-gone/pts", root / "home/tech/vrk0");
        fs::create_symlink(device, root / "home/tech/vrk1");

        ctx.root = root.string();
        ctx.uid = kTech;
        ctx.userName = "tech";
        ctx.home = "/home/tech";
        ctx.workingDirectory = "/home/tech/build";
        ctx.loginGroups = {kUsers, deviceGroup};
        ctx.databaseGroups = ctx.loginGroups;
        ctx.tryOpen = [this](const std::string &) { return reopenErrno; };
    }
    void TearDown() override {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        if (!root.empty())
            fs::remove_all(root);
    }

public:
    int master = -1, slave = -1;
    std::string device;
    fs::path root;
    gid_t deviceGroup = 0;
    DiagnosisContext ctx;
    int reopenErrno = 0;
};

struct Case {
    const char *name;
    std::string path;
    int openErrno;
    std::function<void(Tree &)> arrange; // what differs from the healthy tree
    std::string said;
};

class Diagnosis : public Tree, public ::testing::WithParamInterface<Case> {};

void Mode(Tree &t, mode_t mode) {
    ASSERT_EQ(::chmod(t.device.c_str(), mode), 0);
}
void Lock(Tree &t, const std::string &file, const std::string &pid) {
    Write(t.root / "var/lock" / file, pid);
}
// What any local user may leave where a small file is read: a FIFO (an open for reading waits
// for a writer) or a link to an endless device.
void Fifo(const fs::path &file) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
}
void Endless(const fs::path &file) {
    fs::create_directories(file.parent_path());
    fs::create_symlink("/dev/zero", file);
}

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const auto kNothing = [](Tree &) {};
const std::string kUsb0 = "\"/dev/ttyUSB0\"";
// The test's own account owns the device; it is root in CI.
const std::string kOwner = ::geteuid() == 0 ? "root" : "bench";
// Stands for the number of the pseudo-terminal behind the tree's devices.
const std::string kPtyNumber = "{N}";

// Each cause with its sentence, as the tooltip shows it.
const Case kCases[] = {
    {"empty box", "", 0, kNothing, "no path: the port box is empty"},
    {"trailing space", "/dev/ttyUSB0 ", 0, kNothing,
     "no such file: \"/dev/ttyUSB0 \"\nit ends with a space; " + kUsb0 + " exists"},
    {"leading space", " /dev/ttyUSB0", 0, kNothing,
     "no such file: \" /dev/ttyUSB0\"\nit starts with a space; " + kUsb0 + " exists"},
    {"a space at a missing path's end", "/dev/ttyUSB7 ", 0, kNothing,
     "no such file: \"/dev/ttyUSB7 \"\nit ends with a space"},
    {"tilde", "~/vrk0", 0, kNothing,
     "no such file: \"~/vrk0\"\nthe shell expands \"~\" and the tool does not: write the whole "
     "path, \"/home/tech/vrk0\""},
    {"relative", "vrk0", 0, kNothing,
     "no such file: \"vrk0\"\na relative path is taken from the folder the tool started in: "
     "\"/home/tech/build/vrk0\""},
    {"letter case", "/dev/ttyusb0", 0, kNothing,
     "no such file: \"/dev/ttyusb0\"\nthe letter case differs from " + kUsb0},
    {"another ttyUSB number", "/dev/ttyUSB3", 0, kNothing,
     "no such file: \"/dev/ttyUSB3\"\npresent instead: " + kUsb0 +
         ", \"/dev/ttyUSB1\", \"/dev/ttyUSB10\""},
    {"no adapter's folder", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", 0, kNothing,
     "no such file: \"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\"\nits folder "
     "\"/dev/serial/by-id\" is missing too"},
    {"a link left behind", "/home/tech/vrk0", 0, kNothing,
     "no such file: \"/home/tech/vrk0\"\nit is a link to \"/tmp/vrk-sim-gone/pts\", which is "
     "missing: its adapter or simulator has gone"},
    {"regular file", "/home/tech/notes.txt", 0, kNothing,
     "not a terminal device: \"/home/tech/notes.txt\" is a regular file"},
    {"folder", "/dev", 0, kNothing, "not a terminal device: \"/dev\" is a folder"},
    {"not in the group", "/dev/ttyUSB0", EACCES,
     [](Tree &t) { t.ctx.loginGroups = t.ctx.databaseGroups = {kUsers}; },
     "permission: " + kUsb0 +
         " is for the group \"dialout\" (crw-rw----), and you are not in it: sudo adduser "
         "tech dialout, then log out and in"},
    {"in the group since this login", "/dev/ttyUSB0", EACCES,
     [](Tree &t) { t.ctx.loginGroups = {kUsers}; },
     "permission: " + kUsb0 +
         " is for the group \"dialout\" (crw-rw----), which you joined after this login "
         "began: log out and in again"},
    {"only the owner may", "/dev/ttyUSB0", EACCES, [](Tree &t) { Mode(t, 0600); },
     "permission: " + kUsb0 + " (crw-------): only its owner " + kOwner + " may open it"},
    {"no one may", "/dev/ttyUSB0", EACCES, [](Tree &t) { Mode(t, 0440); },
     "permission: " + kUsb0 +
         " (cr--r-----) of the group \"dialout\" lets you neither read nor write it"},
    {"a group database that is a FIFO", "/dev/ttyUSB0", EACCES,
     [](Tree &t) {
         t.ctx.loginGroups = t.ctx.databaseGroups = {kUsers};
         fs::remove(t.root / "etc/group");
         Fifo(t.root / "etc/group");
     },
     "permission: " + kUsb0 +
         " is for the group \"{G}\" (crw-rw----), and you are not in it: "
         "sudo adduser tech {G}, then log out and in"},
    {"held by a live process", "/dev/ttyUSB0", 0,
     [](Tree &t) {
         Lock(t, "LCK..ttyUSB0", "      4321\n");
         Write(t.root / "proc/4321/comm", "minicom\n");
     },
     "busy: " + kUsb0 +
         " is held by process 4321 (minicom), by its lock file \"/var/lock/LCK..ttyUSB0\""},
    // Any process names itself, and anyone who can write the settings file chooses the path.
    {"a holder named with a terminal's escape", "/dev/ttyUSB0", 0,
     [](Tree &t) {
         Lock(t, "LCK..ttyUSB0", "4321\n");
         Write(t.root / "proc/4321/comm", "mini\x1B]0;pwned\x07\n");
     },
     "busy: " + kUsb0 +
         " is held by process 4321 (mini\\x1B]0;pwned\\x07), by its lock file "
         "\"/var/lock/LCK..ttyUSB0\""},
    {"a path holding a tab", "/dev/tty\tUSB9", 0, kNothing, "no such file: \"/dev/tty\\x09USB9\""},
    {"a by-id path held under Qt's lock name", "/dev/serial/by-id/usb-x", 0,
     [](Tree &t) {
         fs::create_directories(t.root / "dev/serial/by-id");
         fs::create_symlink(t.device, t.root / "dev/serial/by-id/usb-x");
         Lock(t, "LCK..serial_by-id_usb-x", "777\nquorvel\nbench\n");
         fs::create_directories(t.root / "proc/777");
     },
     "busy: \"/dev/serial/by-id/usb-x\" is held by process 777, by its lock file "
     "\"/var/lock/LCK..serial_by-id_usb-x\""},
    {"held by another window through the simulator's link", "/home/tech/vrk1", 0,
     [](Tree &t) {
         Lock(t, "LCK..pts_" + t.device.substr(9), "777\nquorvel\nbench\n");
         Write(t.root / "proc/777/comm", "quorvel\n");
     },
     "busy: \"/home/tech/vrk1\" is held by process 777 (quorvel), by its lock file "
     "\"/var/lock/LCK..pts_" +
         kPtyNumber + "\""},
    {"a lock that is a FIFO", "/dev/ttyUSB0", 0,
     [](Tree &t) { Fifo(t.root / "var/lock/LCK..ttyUSB0"); },
     "lock: \"/var/lock/LCK..ttyUSB0\" is a FIFO, not a lock file, and keeps every program from "
     "locking " +
         kUsb0 + ": whoever put it there must remove it"},
    {"a lock that leads to an endless device", "/dev/ttyUSB0", 0,
     [](Tree &t) { Endless(t.root / "run/lock/LCK..ttyUSB0"); },
     "lock: \"/run/lock/LCK..ttyUSB0\" is a link, not a lock file, and keeps every program from "
     "locking " +
         kUsb0 + ": whoever put it there must remove it"},
    {"a holder whose name is a FIFO", "/dev/ttyUSB0", 0,
     [](Tree &t) {
         Lock(t, "LCK..ttyUSB0", "4321\n");
         Fifo(t.root / "proc/4321/comm");
     },
     "busy: " + kUsb0 + " is held by process 4321, by its lock file \"/var/lock/LCK..ttyUSB0\""},
    {"a holder whose name is endless", "/dev/ttyUSB0", 0,
     [](Tree &t) {
         Lock(t, "LCK..ttyUSB0", "4321\n");
         Endless(t.root / "proc/4321/comm");
     },
     "busy: " + kUsb0 + " is held by process 4321, by its lock file \"/var/lock/LCK..ttyUSB0\""},
    {"a lock of 8 GiB", "/dev/ttyUSB0", 0,
     [](Tree &t) {
         Lock(t, "LCK..ttyUSB0", "");
         fs::resize_file(t.root / "var/lock/LCK..ttyUSB0", std::uintmax_t{8} << 30);
     },
     "lock: \"/var/lock/LCK..ttyUSB0\" is a file of 8589934592 bytes, not a lock file, and keeps "
     "every program from locking " +
         kUsb0 + ": whoever put it there must remove it"},
    // A lock with a name and a line or two after its number is no fault.
    {"a lock of 1 KiB", "/dev/ttyUSB0", 0,
     [](Tree &t) { Lock(t, "LCK..ttyUSB0", "4321\n" + std::string(1018, 'x') + "\n"); }, ""},
    {"a dead process's lock explains nothing", "/dev/ttyUSB0", 0,
     [](Tree &t) { Lock(t, "LCK..ttyUSB0", "4321\n"); }, ""},
    {"opened exclusively", "/dev/ttyUSB0", 0, [](Tree &t) { t.reopenErrno = EBUSY; },
     "busy: " + kUsb0 + " is opened exclusively by another program"},
    {"I/O error", "/dev/ttyUSB0", EIO, kNothing,
     "I/O error: " + kUsb0 +
         " has no working port behind it (its driver, or a virtual machine without the "
         "adapter passed through)"},
    {"COM3, which fails", "com3", 0, [](Tree &t) { t.reopenErrno = EIO; },
     "\"com3\" stands for \"/dev/ttyS2\"\nI/O error: \"/dev/ttyS2\" has no working port behind "
     "it (its driver, or a virtual machine without the adapter passed through)"},
    {"COM9, which is missing", "COM9", 0, kNothing,
     "\"COM9\" stands for \"/dev/ttyS8\"\nno such file: \"/dev/ttyS8\"\npresent instead: "
     "\"/dev/ttyS2\""},
    {"COM0 is a name like any other", "COM0", 0, kNothing,
     "no such file: \"COM0\"\na relative path is taken from the folder the tool started in: "
     "\"/home/tech/build/COM0\""},
};

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

// A diagnosis run in a child: one that hangs on a FIFO is ended instead of hanging the tests,
// and one that reads without bound shows in what the child read and in its peak memory.
struct Outcome {
    bool returned = false;
    std::string said;
    ReadCounts read; // by the diagnosis alone; -1 where the kernel keeps no count
    long peakKiB = 0;
};

Outcome InAChild(const std::function<std::string()> &diagnose) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const std::optional<ReadCounts> before = ReadSoFar();
        std::string said = diagnose();
        const std::optional<ReadCounts> after = ReadSoFar();
        const ReadCounts read = before && after ? *after - *before : ReadCounts{-1, -1};
        said = std::to_string(read.bytes) + " " + std::to_string(read.calls) + "\n" + said;
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(out[1], said.data() + done, said.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    Outcome o;
    std::string got;
    // Room for a loaded machine many times over: only a diagnosis that waits for ever fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) {
            o.returned = true;
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!o.returned)
        ::kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    o.peakKiB = usage.ru_maxrss;
    const std::size_t line = got.find('\n');
    o.returned = o.returned && line != std::string::npos;
    if (o.returned) {
        std::istringstream counts(got.substr(0, line));
        counts >> o.read.bytes >> o.read.calls;
        o.said = got.substr(line + 1);
    }
    return o;
}

// Small whatever the tree holds: a hostile file at a lock's path costs no more than a healthy
// tree does.
TEST_P(Diagnosis, SaysTheCauseAtOnce) {
    const Case &c = GetParam();
    c.arrange(*this);
    const Outcome o = InAChild([&] { return DiagnosePortRefusal(c.path, c.openErrno, ctx); });
    ASSERT_TRUE(o.returned) << "the diagnosis did not return within 30 s";
    const std::string said = Replaced(Replaced(c.said, kPtyNumber, device.substr(9)), "{G}",
                                      std::to_string(deviceGroup));
    EXPECT_EQ(o.said, said);
    // Every case reads a few hundred bytes in a few calls (the made-up tree's two databases, a
    // lock's first bytes, and the count's own look at /proc); a hostile lock, holder's name or
    // database read as a file would be read takes thousands of times more.
    if (o.read.bytes >= 0) {
        EXPECT_LT(o.read.bytes, 16 * 1024);
        EXPECT_LT(o.read.calls, 64);
    }
    EXPECT_LT(o.peakKiB, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Causes, Diagnosis, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Qt reads a lock it finds with a plain read of the whole file, so the adapter looks first, in
// the folder Qt would use: the first it may read that holds the lock or that it may write.
TEST(QtLock, WhatWouldHangOrFloodQtIsNamedBeforeQtOpensIt) {
    struct LockCase {
        const char *name;
        std::function<void(const fs::path &root)> arrange;
        std::string said;
    };
    const std::string lock = "LCK..pts_3";
    const LockCase cases[] = {
        {"no lock yet", [](const fs::path &) {}, ""},
        {"a lock of a window", [&](const fs::path &r) { Write(r / "var/lock" / lock, "77\n"); },
         ""},
        {"a FIFO", [&](const fs::path &r) { Fifo(r / "var/lock" / lock); },
         "/var/lock/LCK..pts_3 is a FIFO, not a lock file"},
        {"a link to an endless device", [&](const fs::path &r) { Endless(r / "var/lock" / lock); },
         "/var/lock/LCK..pts_3 is a link, not a lock file"},
        {"a folder", [&](const fs::path &r) { fs::create_directories(r / "var/lock" / lock); },
         "/var/lock/LCK..pts_3 is a folder, not a lock file"},
        {"a sparse file of 3 GB",
         [&](const fs::path &r) {
             Write(r / "var/lock" / lock, "");
             fs::resize_file(r / "var/lock" / lock, std::uintmax_t{3} << 30);
         },
         "/var/lock/LCK..pts_3 is a file of 3221225472 bytes, not a lock file"},
        {"a file one byte larger than a lock can be",
         [&](const fs::path &r) { Write(r / "var/lock" / lock, std::string(1025, '7')); },
         "/var/lock/LCK..pts_3 is a file of 1025 bytes, not a lock file"},
        {"a lock of 1 KiB",
         [&](const fs::path &r) { Write(r / "var/lock" / lock, std::string(1024, '7')); }, ""},
        {"a FIFO in a folder Qt passes over", [&](const fs::path &r) { Fifo(r / "tmp" / lock); },
         ""},
        {"a FIFO where Qt goes when there is no /var/lock",
         [&](const fs::path &r) {
             fs::remove_all(r / "var/lock");
             Fifo(r / "tmp" / lock);
         },
         "/tmp/LCK..pts_3 is a FIFO, not a lock file"},
    };
    for (const LockCase &c : cases) {
        char folder[] = "/tmp/qt-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        const fs::path root = folder;
        fs::create_directories(root / "var/lock");
        fs::create_directories(root / "tmp");
        c.arrange(root);
        EXPECT_EQ(QtLockHazard("/dev/pts/3", root.string()), c.said) << c.name;
        fs::remove_all(root);
    }
}

// The same made-up tree seen as root: permissions never stand in the way.
TEST_F(Tree, RootIsRefusedForOtherReasonsOnly) {
    ctx.uid = 0;
    ctx.loginGroups = ctx.databaseGroups = {0};
    ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
    EXPECT_EQ(DiagnosePortRefusal("/dev/ttyUSB0", 0, ctx), "");
}

// For real, as an ordinary user: a device of a group the user is not in, opened and refused,
// gives the group sentence with the machine's own group names and lists.
TEST(DiagnosisAsNobody, ADeviceOfAnotherGroupGivesTheGroupSentence) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a device to another group and becoming nobody needs root";
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    const group *dialout = ::getgrnam("dialout");
    const gid_t gid = dialout ? dialout->gr_gid : 4243;
    const std::string groupName = dialout ? "dialout" : "4243";
    ASSERT_EQ(::chown(name, 0, gid), 0);
    ASSERT_EQ(::chmod(name, 0660), 0);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string said;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            said = "could not become nobody";
        } else {
            const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
            said = fd >= 0 ? "opened" : DiagnosePortRefusal(name, errno, CurrentDiagnosisContext());
        }
        ssize_t ignored = ::write(out[1], said.data(), said.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    ::close(master);
    ::close(slave);
    EXPECT_EQ(said, "permission: \"" + std::string(name) + "\" is for the group \"" + groupName +
                        "\" (crw-rw----), and you are not in it: sudo adduser nobody " + groupName +
                        ", then log out and in");
}
} // namespace
