// SPDX-License-Identifier: Apache-2.0
#include "port_identity.h"
#include "port_return.h"
#include "reopen_policy.h"
#include "summary.h"
#include "talk_tips.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

// The identity rule over a made-up /sys, laid out as the kernel lays it out: /sys/dev/char links
// each device number into the device tree, relatively, and the USB device with its vendor,
// product and serial number is a few folders above the tty.
namespace {
namespace fs = std::filesystem;

struct Adapter {
    std::string usbPath; // "1-1.2": the socket
    std::string vendor, product, serial, maker, name;
    std::string interface; // bInterfaceNumber of the port's interface
    std::string tty;       // "ttyUSB0"
    unsigned minor;
    std::string port = "0"; // the driver's port_number within the interface
};

class FakeSys {
public:
    FakeSys() {
        char pattern[] = "/tmp/port-identity-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ + "/sys/dev/char");
        fs::create_directories(root_ + "/sys/class/tty");
        fs::create_directories(root_ + "/dev/serial/by-id");
    }
    ~FakeSys() { fs::remove_all(root_); }
    const std::string &root() const { return root_; }

    // A USB adapter, plugged in: its tty is character device 188:minor, listed among the
    // terminals, with a node under /dev.
    // An adapter whose tty is some other device number: a pseudo-terminal stands in for it
    // where the line itself is needed.
    void Plug(const Adapter &a, unsigned major) {
        const std::string usb = UsbFolder(a);
        const std::string iface =
            usb + "/" + a.usbPath + ":1." + std::to_string(std::stoi(a.interface));
        const std::string port = iface + "/" + a.tty;
        const std::string tty = port + "/tty/" + a.tty;
        // Plugged in again, an adapter's attributes are written afresh.
        fs::remove(Sys(usb + "/serial"));
        fs::remove_all(Sys(port));
        fs::create_directories(Sys(tty));
        Write(usb + "/idVendor", a.vendor);
        Write(usb + "/idProduct", a.product);
        if (!a.serial.empty())
            Write(usb + "/serial", a.serial);
        Write(usb + "/manufacturer", a.maker);
        Write(usb + "/product", a.name);
        Write(iface + "/bInterfaceNumber", a.interface);
        Write(port + "/port_number", a.port);
        Link("dev/char/" + std::to_string(major) + ":" + std::to_string(a.minor), "../../" + tty);
        Link("class/tty/" + a.tty, "../../" + tty);
        std::ofstream(root_ + "/dev/" + a.tty);
    }
    void Plug(const Adapter &a) { Plug(a, 188); }
    // An on-board UART: in the device tree, with nothing of USB above it.
    void Uart(unsigned minor, const std::string &name) {
        const std::string tty = "devices/platform/serial8250/tty/" + name;
        fs::create_directories(Sys(tty));
        Link("dev/char/4:" + std::to_string(minor), "../../" + tty);
        Link("class/tty/" + name, "../../" + tty);
    }
    void Unplug(unsigned major, unsigned minor) {
        fs::remove(Sys("dev/char/" + std::to_string(major) + ":" + std::to_string(minor)));
    }
    // Gone whole: its folders, its node and its place in the kernel's lists.
    void Unplug(const Adapter &a, unsigned major = 188) {
        Unplug(major, a.minor);
        fs::remove(Sys("class/tty/" + a.tty));
        fs::remove(root_ + "/dev/" + a.tty);
        fs::remove_all(Sys(UsbFolder(a)));
    }
    // udev's by-id link NAME, to the node of TTY.
    void ById(const std::string &name, const std::string &tty) {
        const fs::path link = root_ + "/dev/serial/by-id/" + name;
        fs::remove(link);
        fs::create_symlink("../../" + tty, link);
    }

private:
    static std::string UsbFolder(const Adapter &a) {
        return "devices/pci0000:00/0000:00:14.0/usb1/" + a.usbPath;
    }
    std::string Sys(const std::string &p) const { return root_ + "/sys/" + p; }
    void Write(const std::string &p, const std::string &text) const {
        std::ofstream(Sys(p)) << text << "\n";
    }
    void Link(const std::string &at, const std::string &target) const {
        const fs::path link = Sys(at);
        fs::remove(link);
        fs::create_directory_symlink(target, link);
    }
    std::string root_;
};

const Adapter kFtdi{"1-1", "0403",    "6001", "A50285BI", "FTDI", "FT232R USB UART",
                    "00",  "ttyUSB0", 0};
const Adapter kOtherFtdi{"1-2", "0403",    "6001", "B7", "FTDI", "FT232R USB UART",
                         "00",  "ttyUSB0", 0};
// A two-port adapter gives both ports one serial number: FTDI's on two interfaces, others on
// one interface with the driver's port number.
const Adapter kDualA{"1-3", "0403", "6010", "FT4X", "FTDI", "Dual RS232", "00", "ttyUSB0", 0};
const Adapter kDualB{"1-3", "0403", "6010", "FT4X", "FTDI", "Dual RS232", "01", "ttyUSB0", 0};
const Adapter kQuadA{"1-5", "0451", "3410", "Q9", "TI", "Quad", "00", "ttyUSB0", 0, "0"};
const Adapter kQuadB{"1-5", "0451", "3410", "Q9", "TI", "Quad", "00", "ttyUSB1", 1, "1"};
// Without a serial number an adapter is only its make and its socket.
const Adapter kCh340{"1-1", "1a86", "7523", "", "", "USB Serial", "00", "ttyUSB0", 0};
const Adapter kCh340Elsewhere{"1-4", "1a86", "7523", "", "", "USB Serial", "00", "ttyUSB0", 0};

Adapter As(Adapter a, const std::string &tty, unsigned minor) {
    a.tty = tty;
    a.minor = minor;
    return a;
}
Adapter InSocket(Adapter a, const std::string &usbPath) {
    a.usbPath = usbPath;
    return a;
}

// A pseudo-terminal standing in for an adapter's line.
struct Line {
    int master = -1, slave = -1;
    unsigned major = 0, minor = 0;
    std::string path;
    bool Open() {
        char n[256] = {};
        if (::openpty(&master, &slave, n, nullptr, nullptr) != 0)
            return false;
        path = n;
        struct stat st {};
        ::stat(n, &st);
        major = ::major(st.st_rdev);
        minor = ::minor(st.st_rdev);
        return true;
    }
    void Close() {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = slave = -1;
    }
};

// A poll's look at a path outside /dev may still be going when it ends; these tests want each
// look's answer, so they poll on until it comes.
PortReturn::Outcome LookAnswered(PortReturn &watch, SerialPort &port,
                                 std::chrono::steady_clock::time_point now) {
    PortReturn::Outcome outcome;
    do
        outcome = watch.Look(port, now);
    while (watch.LookingSince());
    return outcome;
}

// Qt Serial Port wants an application object, for as long as a port is used.
class CoreApplication {
    int argc_ = 1;
    char name_[19] = "test_port_identity";
    char *argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
};

// Opened as "Talk" opens it.
void OpenAt(SerialPort &port, const QString &path) {
    port.SetDevice(path);
    port.SetBaudRate(19200);
    port.Open();
}

void HangUp(SerialPort &port, Line &line) {
    line.Close();
    for (int i = 0; i < 100 && !port.HungUp(); ++i) {
        port.ReadWaiting();
        ::usleep(10'000);
    }
}

// Another terminal on the number PATH had, once nothing holds it any more: the kernel gives the
// lowest free number to whoever asks next, so the lines asked for on the way are let go again.
// Fails only when another program asked first and has it.
bool TakeNumberOf(const std::string &path, Line &taken) {
    std::vector<Line> lower;
    bool got = false;
    for (int i = 0; i < 64 && !got; ++i) {
        Line line;
        if (!line.Open())
            break;
        got = line.path == path;
        if (got)
            taken = line;
        else
            lower.push_back(line);
    }
    for (Line &line : lower)
        line.Close();
    return got;
}

bool Arrived(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}
} // namespace

TEST(PortIdentity, ReadsTheUsbDeviceAboveTheTty) {
    FakeSys sys;
    sys.Plug(kDualB);
    sys.Uart(64, "ttyS0");
    const auto id = PortIdentityUnder(sys.root(), 188, 0);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->vendorId, "0403");
    EXPECT_EQ(id->productId, "6010");
    EXPECT_EQ(id->serial, "FT4X");
    EXPECT_EQ(id->interfaceNumber, "01");
    EXPECT_EQ(id->portNumber, "0");
    EXPECT_EQ(id->usbPath, "1-3");
    EXPECT_EQ(AdapterText(*id),
              "serial FT4X (FTDI Dual RS232, 0403:6010, interface 01, USB socket 1-3)");
    sys.Plug(kQuadB);
    const auto quad = PortIdentityUnder(sys.root(), 188, 1);
    ASSERT_TRUE(quad);
    EXPECT_EQ(quad->portNumber, "1");
    EXPECT_EQ(AdapterText(*quad), "serial Q9 (TI Quad, 0451:3410, port 1, USB socket 1-5)");
    // The on-board UART and a number the kernel does not know (a pseudo-terminal) have none.
    EXPECT_FALSE(PortIdentityUnder(sys.root(), 4, 64));
    EXPECT_FALSE(PortIdentityUnder(sys.root(), 136, 3));
    EXPECT_FALSE(PortIdentityUnder(sys.root() + "/nothing", 188, 0));
}

// Which device "Talk" may open again by itself: the path's kind, the adapter noted when it
// first opened, and the one the kernel shows at the path now.
TEST(PortIdentity, ReopensOnlyWhatThePathMeans) {
    const char *kById = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    const char *kByPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    struct Case {
        const char *name;
        const char *path;
        std::optional<Adapter> before, after; // the adapter at the tick, and the one back now
        bool uartBefore, uartAfter;
        bool reopen;
    };
    const Case cases[] = {
        {"same serial, kernel name", "/dev/ttyUSB0", kFtdi, kFtdi, false, false, true},
        {"same serial in another socket", "/dev/ttyUSB0", kFtdi, InSocket(kFtdi, "1-7"), false,
         false, true},
        {"another serial took the kernel name", "/dev/ttyUSB0", kFtdi, kOtherFtdi, false, false,
         false},
        {"the other port of a two-port adapter", "/dev/ttyUSB0", kDualA, kDualB, false, false,
         false},
        {"the other port on the same interface", "/dev/ttyUSB0", kQuadA, As(kQuadB, "ttyUSB0", 0),
         false, false, false},
        {"no serial, same socket", "/dev/ttyUSB0", kCh340, kCh340, false, false, true},
        {"no serial, another socket", "/dev/ttyUSB0", kCh340, kCh340Elsewhere, false, false, false},
        {"an adapter, then no identity", "/dev/ttyUSB0", kFtdi, std::nullopt, false, false, false},
        {"by-id, the same adapter", kById, kFtdi, kFtdi, false, false, true},
        {"by-id, the same serial in another socket", kById, kFtdi, InSocket(kFtdi, "1-7"), false,
         false, true},
        // udev gives two serial-less adapters of one make one by-id name, and moves it to the
        // one left when the other goes.
        {"by-id moved to the other serial-less adapter", kById, kCh340, kCh340Elsewhere, false,
         false, false},
        {"by-id, the same serial-less adapter back", kById, kCh340, kCh340, false, false, true},
        {"by-id, another serial", kById, kFtdi, kOtherFtdi, false, false, false},
        {"by-path, another adapter in the socket", kByPath, kFtdi, InSocket(kOtherFtdi, "1-1"),
         false, false, true},
        {"by-path, another socket", kByPath, kFtdi, kOtherFtdi, false, false, false},
        {"by-path, another port of the socket", kByPath, kQuadA, As(kQuadB, "ttyUSB0", 0), false,
         false, false},
        {"by-path, then no identity", kByPath, kFtdi, std::nullopt, false, false, false},
        {"no identity at the tick: by path", "/tmp/vrk0", std::nullopt, kOtherFtdi, false, false,
         true},
        {"on-board UART by path", "/dev/ttyS0", std::nullopt, std::nullopt, true, true, true},
    };
    for (const Case &c : cases) {
        FakeSys sys;
        if (c.before)
            sys.Plug(*c.before);
        if (c.uartBefore)
            sys.Uart(0, "ttyS0");
        const unsigned major = c.uartBefore ? 4 : 188;
        const auto expected = PortIdentityUnder(sys.root(), major, 0);
        EXPECT_EQ(expected.has_value(), c.before.has_value()) << c.name;
        if (c.before)
            sys.Unplug(*c.before, major);
        else
            sys.Unplug(major, 0);
        if (c.after)
            sys.Plug(*c.after);
        if (c.uartAfter)
            sys.Uart(0, "ttyS0");
        const auto present = PortIdentityUnder(sys.root(), c.uartAfter ? 4 : 188, 0);
        EXPECT_EQ(MayReopen(KindOfPath(c.path), expected, present), c.reopen) << c.name;
    }
}

TEST(PortIdentity, NamesBothAdaptersWhenTheNameWentToAnother) {
    FakeSys sys;
    sys.Plug(kFtdi);
    const auto expected = PortIdentityUnder(sys.root(), 188, 0);
    sys.Unplug(kFtdi);
    sys.Plug(kOtherFtdi);
    const auto present = PortIdentityUnder(sys.root(), 188, 0);
    ASSERT_TRUE(expected && present);
    EXPECT_EQ(AdapterText(*expected),
              "serial A50285BI (FTDI FT232R USB UART, 0403:6001, USB socket 1-1)");
    EXPECT_EQ(AdapterText(*present), "serial B7 (FTDI FT232R USB UART, 0403:6001, USB socket 1-2)");
    sys.Unplug(kOtherFtdi);
    sys.Plug(kCh340);
    EXPECT_EQ(AdapterText(*PortIdentityUnder(sys.root(), 188, 0)),
              "no serial number (USB Serial, 1a86:7523, USB socket 1-1)");
}

// Anyone with a microcontroller can make an adapter whose serial number or names hold a TAB (a
// column of its own in a pasted summary) or a terminal's escape sequence. Each such byte is
// written as PathText writes a path's, in the adapter's text and so wherever the window puts
// it: the summary, the "Talk" tooltip, and the other adapter a path leads to.
TEST(PortIdentity, TextsFromSysAreEscapedWhereverTheyGo) {
    CoreApplication app;
    FakeSys sys;
    Line line;
    if (!line.Open())
        GTEST_SKIP() << "no pseudo-terminal here";
    Adapter odd = As(kFtdi, "ttyUSB0", line.minor);
    odd.serial = "A5\t02\x1B[2J";
    odd.maker = "FT\x1B]0;bench B\x07"
                "DI"; // an xterm title, then the rest
    sys.Plug(odd, line.major);
    const std::string text = R"(serial A5\x0902\x1B[2J (FT\x1B]0;bench B\x07DI FT232R USB UART, )"
                             R"(0403:6001, USB socket 1-1))";
    EXPECT_EQ(AdapterText(*PortIdentityUnder(sys.root(), line.major, line.minor)), text);

    // Through a link, which can be made to lead to another adapter below.
    QTemporaryDir dir;
    const QString link = dir.filePath("vrk0");
    PortReturn watch(sys.root());
    SerialPort port;
    ASSERT_TRUE(QFile::link(QString::fromStdString(line.path), link));
    OpenAt(port, link);
    watch.Opened(port);
    EXPECT_EQ(watch.Adapter(), text);
    TestContext context;
    context.port = line.path;
    context.adapter = watch.Adapter();
    const std::string summary = TestSummary(TestRecord{}, context);
    EXPECT_NE(summary.find("\nAdapter\t" + text + "\n"), std::string::npos) << summary;
    EXPECT_EQ(summary.find('\x1B'), std::string::npos);
    TalkState talk;
    talk.ticked = talk.open = true;
    talk.path = talk.device = line.path;
    const Moment now = std::chrono::steady_clock::now();
    talk.since = now;
    talk.adapter = watch.Adapter();
    const std::string tip = TalkTip(talk, now);
    EXPECT_NE(tip.find("\nadapter: " + text), std::string::npos) << tip;
    EXPECT_EQ(tip.find_first_of("\t\x1B\x07"), std::string::npos) << tip;

    // The path now leads to another adapter, as oddly named: named escaped too.
    HangUp(port, line);
    ASSERT_TRUE(port.HungUp());
    sys.Unplug(odd, line.major);
    Line other;
    ASSERT_TRUE(other.Open());
    Adapter theirs = As(kOtherFtdi, "ttyUSB0", other.minor);
    theirs.serial = "B\x1B[31m7";
    sys.Plug(theirs, other.major);
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(QString::fromStdString(other.path), link));
    const auto now2 = std::chrono::steady_clock::now();
    EXPECT_EQ(LookAnswered(watch, port, now2), PortReturn::Outcome::Refused);
    EXPECT_EQ(watch.Another(),
              R"(serial B\x1B[31m7 (FTDI FT232R USB UART, 0403:6001, USB socket 1-2))");
    port.Close();
    other.Close();

    // A tick that is refused knows no adapter: the summary beside the refused path names none.
    watch.Forget();
    EXPECT_EQ(watch.Adapter(), "");
    EXPECT_EQ(watch.Another(), "");
}

// The adapter "Talk" opened, back under another kernel name: found by one look over the
// terminals, with the by-id link that leads to it; never another port or another adapter.
TEST(PortIdentity, FindsTheAdapterUnderAnotherName) {
    FakeSys sys;
    sys.Uart(64, "ttyS0");
    sys.Plug(kQuadA);
    sys.Plug(kQuadB);
    const auto quadA = PortIdentityUnder(sys.root(), 188, 0);
    ASSERT_TRUE(quadA);
    EXPECT_EQ(FindAdapterUnder(sys.root(), *quadA)->node, "/dev/ttyUSB0");
    sys.Unplug(kQuadA);
    EXPECT_FALSE(FindAdapterUnder(sys.root(), *quadA)) << "took the other port for it";

    sys.Plug(kCh340);
    const auto ours = PortIdentityUnder(sys.root(), 188, 0);
    ASSERT_TRUE(ours);
    sys.Unplug(kCh340);
    sys.Plug(As(kCh340Elsewhere, "ttyUSB0", 0));
    EXPECT_FALSE(FindAdapterUnder(sys.root(), *ours)) << "another socket is another adapter";
    sys.Plug(As(kCh340, "ttyUSB2", 2));
    auto place = FindAdapterUnder(sys.root(), *ours);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->node, "/dev/ttyUSB2");
    EXPECT_EQ(place->byId, "") << "the one by-id name leads to the other adapter";
    sys.ById("usb-1a86_USB_Serial-if00-port0", "ttyUSB0");
    sys.ById("usb-0451_Quad_Q9-if00-port1", "ttyUSB1");
    EXPECT_EQ(FindAdapterUnder(sys.root(), *ours)->byId, "");
    sys.ById("usb-1a86_USB_Serial-if00-port0", "ttyUSB2");
    place = FindAdapterUnder(sys.root(), *ours);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->byId, "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
    EXPECT_FALSE(FindAdapterUnder(sys.root() + "/nothing", *ours));
}

// The polls while the device is away, 200 ms apart: what each look found and whether it tries.
TEST(ReopenBackOff, TriesAtOnceThenBacksOffAndStartsAgainWithANewNode) {
    using namespace std::chrono;
    const DeviceNode a{0x8800, 7, 1}, b{0x8800, 7, 2}, c{0x8800, 9, 2};
    struct Look {
        int ms;
        std::optional<DeviceNode> node;
        bool tries;
        bool fails;
    };
    // A node that refuses: tried at once, then at 200, 400, 800, 1600, 3200 ms gaps, then 4 s.
    std::vector<Look> looks = {
        {0, {}, false, false}, {200, {}, false, false}, {400, a, true, true}};
    int last = 400;
    for (int gap : {200, 400, 800, 1600, 3200, 4000, 4000}) {
        for (int t = last + 200; t < last + gap; t += 200)
            looks.push_back({t, a, false, false});
        looks.push_back({last + gap, a, true, true});
        last += gap;
    }
    // Gone and back: at once again, and the count starts over.
    looks.push_back({last + 200, {}, false, false});
    looks.push_back({last + 400, c, true, true});
    looks.push_back({last + 600, c, true, true});
    looks.push_back({last + 800, c, false, false});
    // udev gives the node its group: its change time moves, worth a try at once.
    looks.push_back({last + 1000, b, true, false});

    ReopenBackOff backOff;
    const auto t0 = steady_clock::time_point{};
    int tries = 0;
    for (const Look &l : looks) {
        const auto now = t0 + milliseconds{l.ms};
        const bool tried = backOff.Look(l.node, now);
        EXPECT_EQ(tried, l.tries) << "at " << l.ms << " ms";
        if (tried && l.fails)
            backOff.Failed(now);
        tries += tried;
    }
    EXPECT_EQ(tries, 11);
    // A poll that comes a little early still makes the try due at the next poll.
    ReopenBackOff early;
    ASSERT_TRUE(early.Look(a, t0));
    early.Failed(t0);
    EXPECT_EQ(early.NextTry(), t0 + milliseconds{200});
    EXPECT_TRUE(early.Look(a, t0 + milliseconds{185}));
}

// Two adapters of one make without serial numbers share one link; when ours goes, the link
// moves to the other bench's. It is not opened, the tooltip is told both and where ours is
// once it is back under another name, and ours is opened once the link leads to it again. The
// same for adapters told apart by their serial numbers. The lines are pseudo-terminals, and
// the made-up /sys says which adapter each one is.
TEST(PortReturn, NeverOpensALinkThatMovedToAnotherAdapter) {
    int argc = 1;
    char name[] = "test_port_identity";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    struct Case {
        const char *name;
        Adapter ours, theirs;
        const char *theirsText;
    };
    const Case cases[] = {
        {"no serial numbers", kCh340, kCh340Elsewhere,
         "no serial number (USB Serial, 1a86:7523, USB socket 1-4)"},
        {"serial numbers", kFtdi, kOtherFtdi,
         "serial B7 (FTDI FT232R USB UART, 0403:6001, USB socket 1-2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        FakeSys sys;
        Line first;
        if (!first.Open())
            GTEST_SKIP() << "no pseudo-terminal here";
        Adapter ours = As(c.ours, "ttyUSB0", first.minor);
        sys.Plug(ours, first.major);
        const QString link = dir.filePath("vrk0");
        ASSERT_TRUE(QFile::link(QString::fromStdString(first.path), link));

        SerialPort port;
        OpenAt(port, link);
        PortReturn watch(sys.root());
        watch.Opened(port);
        EXPECT_EQ(watch.Adapter(),
                  AdapterText(*PortIdentityUnder(sys.root(), first.major, first.minor)));
        HangUp(port, first);
        ASSERT_TRUE(port.HungUp());
        sys.Unplug(ours, first.major);
        QFile::remove(link);
        auto now = std::chrono::steady_clock::now();
        EXPECT_EQ(LookAnswered(watch, port, now), PortReturn::Outcome::Away);
        EXPECT_FALSE(watch.Back());
        EXPECT_FALSE(watch.Elsewhere());

        // The link moves to the other bench's adapter.
        Line second;
        ASSERT_TRUE(second.Open());
        sys.Plug(As(c.theirs, "ttyUSB1", second.minor), second.major);
        ASSERT_TRUE(QFile::link(QString::fromStdString(second.path), link));
        EXPECT_EQ(LookAnswered(watch, port, now), PortReturn::Outcome::Refused);
        EXPECT_TRUE(watch.Back());
        EXPECT_EQ(watch.Another(), c.theirsText);
        EXPECT_TRUE(port.HungUp()) << "opened onto another board";
        for (int i = 0; i < 40; ++i) {
            now += std::chrono::milliseconds(200);
            EXPECT_NE(LookAnswered(watch, port, now), PortReturn::Outcome::Reopened);
        }
        EXPECT_TRUE(port.HungUp());
        EXPECT_FALSE(watch.Elsewhere());

        // Ours is back under another kernel name: said, never opened.
        Line third;
        ASSERT_TRUE(third.Open());
        ours = As(c.ours, "ttyUSB2", third.minor);
        sys.Plug(ours, third.major);
        const auto place = watch.Elsewhere();
        ASSERT_TRUE(place);
        EXPECT_EQ(place->node, "/dev/ttyUSB2");
        now += std::chrono::milliseconds(4000);
        EXPECT_EQ(LookAnswered(watch, port, now), PortReturn::Outcome::Refused);
        EXPECT_TRUE(port.HungUp());

        // The link leads to ours again: it is opened, and talks.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(QString::fromStdString(third.path), link));
        now += std::chrono::milliseconds(200);
        EXPECT_EQ(LookAnswered(watch, port, now), PortReturn::Outcome::Reopened);
        EXPECT_FALSE(port.HungUp());
        EXPECT_TRUE(watch.Another().empty());
        port.Write("ok");
        char got[2] = {};
        EXPECT_EQ(::read(third.master, got, 2), 2);
        EXPECT_EQ(std::string(got, 2), "ok");
        port.Close();
        second.Close();
        third.Close();
    }
}

// A pseudo-terminal's number goes to the next program that asks for one. Once the far end has
// let go of it and another terminal has it, "Talk", still ticked, does not open it by its
// number, nor through a link left as it was; a link made anew (as a simulated board makes one)
// is opened, even onto that same number.
TEST(PortReturn, NeverOpensAPseudoTerminalsNumberGivenToAnother) {
    CoreApplication app;
    struct Case {
        const char *name;
        bool throughALink, madeAnew;
    };
    const Case cases[] = {
        {"its number", false, false},
        {"a link left as it was", true, false},
        {"a link made anew", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        Line first;
        if (!first.Open())
            GTEST_SKIP() << "no pseudo-terminal here";
        const QString link = dir.filePath("vrk0");
        ASSERT_TRUE(QFile::link(QString::fromStdString(first.path), link));
        SerialPort port;
        OpenAt(port, c.throughALink ? link : QString::fromStdString(first.path));
        PortReturn watch;
        watch.Opened(port);
        HangUp(port, first);
        ASSERT_TRUE(port.HungUp());
        Line other;
        if (!TakeNumberOf(first.path, other))
            GTEST_SKIP() << "another program was given " << first.path << " first";
        if (c.madeAnew) {
            QFile::remove(link);
            ASSERT_TRUE(QFile::link(QString::fromStdString(other.path), link));
        }
        auto now = std::chrono::steady_clock::now();
        if (c.madeAnew) {
            EXPECT_EQ(LookAnswered(watch, port, now), PortReturn::Outcome::Reopened);
            EXPECT_FALSE(watch.NotByItself());
            port.Write("ok");
            char got[2] = {};
            EXPECT_EQ(::read(other.master, got, 2), 2);
            EXPECT_EQ(std::string(got, 2), "ok");
        } else {
            // Through every wait of the back-off, and beyond.
            for (int poll = 0; poll < 60; ++poll, now += std::chrono::milliseconds(200))
                EXPECT_EQ(LookAnswered(watch, port, now), PortReturn::Outcome::Away)
                    << "poll " << poll;
            EXPECT_TRUE(watch.NotByItself());
            EXPECT_TRUE(port.HungUp());
            port.Write("no");
            EXPECT_FALSE(Arrived(other.master)) << "another program's line was written to";
        }
        port.Close();
        other.Close();
    }
}

// Which devices are pseudo-terminals: by the name they are reached at, or by their number
// wherever their file system is mounted.
TEST(PortReturn, TellsAPseudoTerminalByItsNameOrNumber) {
    const struct {
        const char *resolved;
        unsigned major, minor;
        bool pseudoTerminal;
    } cases[] = {
        {"/dev/pts/3", 136, 3, true},
        {"/dev/pts/4099", 139, 3, true},      // numbers past 1024 take the next majors
        {"/srv/box/dev/pts/3", 143, 3, true}, // a container's own mount, the last major
        {"/srv/box/dev/pts/3", 144, 3, false},
        {"/dev/ttyUSB0", 188, 0, false},
        {"/dev/ttyS0", 4, 64, false},
        {"/dev/ttyACM0", 166, 0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PseudoTerminal(c.resolved, ::makedev(c.major, c.minor)), c.pseudoTerminal)
            << c.resolved << " " << c.major;
}

// The links on the way to a device, each once, relative ones from their own folder; a loop is
// followed no further than the kernel would follow it.
TEST(PortReturn, FollowsTheLinksOnTheWay) {
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    fs::create_directories(d + "/sim");
    fs::create_symlink("/dev/null", d + "/sim/vrk0");
    fs::create_symlink("sim/vrk0", d + "/mine");
    fs::create_symlink("../mine", d + "/sim/outer");
    fs::create_symlink(d + "/loop-b", d + "/loop-a");
    fs::create_symlink(d + "/loop-a", d + "/loop-b");
    const auto lstatOf = [](const std::string &path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return LinkNode{
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
    };
    const auto chain = [](const std::string &path) {
        return LinksOnTheWay(QByteArray::fromStdString(path));
    };
    EXPECT_EQ(chain("/dev/null"), LinkChain{});
    EXPECT_EQ(chain(d + "/nothing"), LinkChain{});
    EXPECT_EQ(chain(d + "/sim/vrk0"), LinkChain{lstatOf(d + "/sim/vrk0")});
    EXPECT_EQ(chain(d + "/sim/outer"), (LinkChain{lstatOf(d + "/sim/outer"), lstatOf(d + "/mine"),
                                                  lstatOf(d + "/sim/vrk0")}));
    EXPECT_EQ(chain(d + "/loop-a").size(), 40u);
    // The inner link made anew changes the chain; the outer one, left as it was, is the same.
    const LinkChain before = chain(d + "/mine");
    fs::remove(d + "/sim/vrk0");
    fs::create_symlink("/dev/zero", d + "/sim/vrk0");
    const LinkChain after = chain(d + "/mine");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_TRUE(MayReopenPseudoTerminal(before, after));
    EXPECT_FALSE(MayReopenPseudoTerminal(after, chain(d + "/mine")));
}

// A link on a file system whose lookups stall (a network share, a FUSE mount): the poll goes
// on at once, starts no second look while the first is going, and takes the first one's answer
// when it comes.
TEST(PortReturn, APollNeverWaitsForALookThatStalls) {
    int argc = 1;
    char name[] = "test_port_identity";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Line first;
    if (!first.Open())
        GTEST_SKIP() << "no pseudo-terminal here";
    const QString link = dir.filePath("vrk0");
    ASSERT_TRUE(QFile::link(QString::fromStdString(first.path), link));
    auto looks = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    const auto stalling = [looks, ended, answered](const QByteArray &path) {
        ++*looks;
        // Bounded, so that a poll that waits for it fails the test rather than hanging it: the
        // look then ends with the device back, and the poll reopens it.
        answered.wait_for(std::chrono::seconds(60));
        ++*ended;
        return LookAtPath(path);
    };
    SerialPort port;
    OpenAt(port, link);
    PortReturn watch("/", stalling);
    watch.Opened(port);
    HangUp(port, first);
    ASSERT_TRUE(port.HungUp());
    Line second;
    ASSERT_TRUE(second.Open());
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.path), link));

    using namespace std::chrono;
    auto now = steady_clock::now();
    // Every poll comes back while the one look is still stalled.
    for (int poll = 0; poll < 5; ++poll) {
        EXPECT_EQ(watch.Look(port, now), PortReturn::Outcome::Away) << "poll " << poll;
        EXPECT_TRUE(watch.LookingSince());
        now += milliseconds(200);
    }
    EXPECT_EQ(ended->load(), 0) << "a poll waited for the stalled look to end";
    EXPECT_EQ(looks->load(), 1);
    EXPECT_TRUE(port.HungUp());
    answer.set_value();
    EXPECT_EQ(LookAnswered(watch, port, now), PortReturn::Outcome::Reopened);
    EXPECT_EQ(looks->load(), 1) << "the stalled look's answer was not the one used";
    EXPECT_FALSE(port.HungUp());
    port.Close();
    second.Close();
}

// Which paths a poll looks at itself, and which only on a thread of its own.
TEST(PortReturn, LooksOnThePollOnlyUnderDev) {
    const struct {
        const char *path;
        bool onThePoll;
    } cases[] = {
        {"/dev/ttyUSB0", true},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", true},
        {"/dev/pts/3", true},
        {"/dev/shm/vrk0", false},    // any user's
        {"/dev/mqueue/vrk0", false}, // any user's
        {"/dev/../mnt/vrk0", false}, // leaves /dev
        {"/mnt/share/vrk0", false},  // may be a network or FUSE file system
        {"vrk0", false},             // the working folder may be anywhere
        {"/devices/ttyUSB0", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LookedAtOnThePoll(c.path), c.onThePoll) << c.path;
}
