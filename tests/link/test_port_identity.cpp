#include "port_identity.h"
#include "port_return.h"
#include "reopen_policy.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
};

class FakeSys {
public:
    FakeSys() {
        char pattern[] = "/tmp/port-identity-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ + "/sys/dev/char");
    }
    ~FakeSys() { fs::remove_all(root_); }
    const std::string &root() const { return root_; }

    // A USB adapter, plugged in: its tty is character device 188:minor.
    // An adapter whose tty is some other device number: a pseudo-terminal stands in for it
    // where the line itself is needed.
    void Plug(const Adapter &a, unsigned major) {
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/" + a.usbPath;
        const std::string iface =
            usb + "/" + a.usbPath + ":1." + std::to_string(std::stoi(a.interface));
        const std::string tty = iface + "/" + a.tty + "/tty/" + a.tty;
        // Plugged in again, an adapter's folder is made afresh.
        fs::remove_all(Sys(usb));
        fs::create_directories(Sys(tty));
        Write(usb + "/idVendor", a.vendor);
        Write(usb + "/idProduct", a.product);
        if (!a.serial.empty())
            Write(usb + "/serial", a.serial);
        Write(usb + "/manufacturer", a.maker);
        Write(usb + "/product", a.name);
        Write(iface + "/bInterfaceNumber", a.interface);
        Link(std::to_string(major) + ":" + std::to_string(a.minor), tty);
    }
    void Plug(const Adapter &a) { Plug(a, 188); }
    // An on-board UART: in the device tree, with nothing of USB above it.
    void Uart(unsigned minor, const std::string &name) {
        const std::string tty = "devices/platform/serial8250/tty/" + name;
        fs::create_directories(Sys(tty));
        Link("4:" + std::to_string(minor), tty);
    }
    void Unplug(unsigned major, unsigned minor) {
        fs::remove(Sys("dev/char/" + std::to_string(major) + ":" + std::to_string(minor)));
    }

private:
    std::string Sys(const std::string &p) const { return root_ + "/sys/" + p; }
    void Write(const std::string &p, const std::string &text) const {
        std::ofstream(Sys(p)) << text << "\n";
    }
    void Link(const std::string &number, const std::string &target) const {
        const fs::path link = Sys("dev/char/" + number);
        fs::remove(link);
        fs::create_directory_symlink("../../" + target, link);
    }
    std::string root_;
};

const Adapter kFtdi{"1-1", "0403",    "6001", "A50285BI", "FTDI", "FT232R USB UART",
                    "00",  "ttyUSB0", 0};
const Adapter kOtherFtdi{"1-2", "0403",    "6001", "B7", "FTDI", "FT232R USB UART",
                         "00",  "ttyUSB0", 0};
// A two-port adapter gives both ports one serial number.
const Adapter kDualA{"1-3", "0403", "6010", "FT4X", "FTDI", "Dual RS232", "00", "ttyUSB0", 0};
const Adapter kDualB{"1-3", "0403", "6010", "FT4X", "FTDI", "Dual RS232", "01", "ttyUSB0", 0};
// Without a serial number an adapter is only its make and its socket.
const Adapter kCh340{"1-1", "1a86", "7523", "", "", "USB Serial", "00", "ttyUSB0", 0};
const Adapter kCh340Elsewhere{"1-4", "1a86", "7523", "", "", "USB Serial", "00", "ttyUSB0", 0};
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
    EXPECT_EQ(id->usbPath, "1-3");
    EXPECT_EQ(AdapterText(*id), "serial FT4X (FTDI Dual RS232, 0403:6010, port 01)");
    // The on-board UART and a number the kernel does not know (a pseudo-terminal) have none.
    EXPECT_FALSE(PortIdentityUnder(sys.root(), 4, 64));
    EXPECT_FALSE(PortIdentityUnder(sys.root(), 136, 3));
    EXPECT_FALSE(PortIdentityUnder(sys.root() + "/nothing", 188, 0));
}

// Which device "Talk" may open again by itself: the path's kind, the adapter noted when it
// first opened, and the one the kernel shows at the path now.
TEST(PortIdentity, ReopensOnlyWhatThePathMeans) {
    struct Case {
        const char *name;
        const char *path;
        std::optional<Adapter> before, after; // the adapter at the tick, and the one back now
        bool uartBefore, uartAfter;
        bool reopen;
    };
    const Case cases[] = {
        {"same serial, kernel name", "/dev/ttyUSB0", kFtdi, kFtdi, false, false, true},
        {"same serial in another socket", "/dev/ttyUSB0", kFtdi,
         Adapter{"1-7", "0403", "6001", "A50285BI", "FTDI", "FT232R USB UART", "00", "ttyUSB0", 0},
         false, false, true},
        {"another serial took the kernel name", "/dev/ttyUSB0", kFtdi, kOtherFtdi, false, false,
         false},
        {"the other port of a two-port adapter", "/dev/ttyUSB0", kDualA, kDualB, false, false,
         false},
        {"no serial, same socket", "/dev/ttyUSB0", kCh340, kCh340, false, false, true},
        {"no serial, another socket", "/dev/ttyUSB0", kCh340, kCh340Elsewhere, false, false, false},
        {"an adapter, then no identity", "/dev/ttyUSB0", kFtdi, std::nullopt, false, false, false},
        {"by-id follows the adapter",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", kFtdi, kFtdi, false,
         false, true},
        {"by-path follows the socket", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
         kFtdi, kOtherFtdi, false, false, true},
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
    sys.Unplug(188, 0);
    sys.Plug(kOtherFtdi);
    const auto present = PortIdentityUnder(sys.root(), 188, 0);
    ASSERT_TRUE(expected && present);
    EXPECT_EQ(AdapterText(*expected), "serial A50285BI (FTDI FT232R USB UART, 0403:6001)");
    EXPECT_EQ(AdapterText(*present), "serial B7 (FTDI FT232R USB UART, 0403:6001)");
    sys.Unplug(188, 0);
    sys.Plug(kCh340);
    EXPECT_EQ(AdapterText(*PortIdentityUnder(sys.root(), 188, 0)),
              "no serial number, USB socket 1-1 (USB Serial, 1a86:7523)");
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

// A kernel name that comes back as another adapter is not opened, and the "Talk" tooltip is
// told which one is there; the same adapter under it is. The lines are pseudo-terminals, and
// the made-up /sys says which adapter each one is.
TEST(PortReturn, NeverOpensAKernelNameThatWentToAnotherAdapter) {
    int argc = 1;
    char name[] = "test_port_identity";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    FakeSys sys;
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
            ::close(master);
            ::close(slave);
        }
    };
    Line first;
    if (!first.Open())
        GTEST_SKIP() << "no pseudo-terminal here";
    Adapter ours = kFtdi;
    ours.minor = first.minor;
    sys.Plug(ours, first.major);
    const QString link = dir.filePath("ttyUSB0");
    ASSERT_TRUE(QFile::link(QString::fromStdString(first.path), link));

    SerialPort port;
    port.SetDevice(link);
    port.SetBaudRate(19200);
    port.Open();
    PortReturn watch(sys.root());
    watch.Opened(port);
    EXPECT_EQ(watch.Adapter(), "serial A50285BI (FTDI FT232R USB UART, 0403:6001)");

    first.Close();
    for (int i = 0; i < 100 && !port.HungUp(); ++i) {
        port.ReadWaiting();
        ::usleep(10'000);
    }
    ASSERT_TRUE(port.HungUp());
    QFile::remove(link);
    auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(watch.Look(port, now), PortReturn::Outcome::Away);
    EXPECT_FALSE(watch.Back());

    // The other bench's adapter takes the name.
    Line second;
    ASSERT_TRUE(second.Open());
    Adapter theirs = kOtherFtdi;
    theirs.minor = second.minor;
    sys.Plug(theirs, second.major);
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.path), link));
    EXPECT_EQ(watch.Look(port, now), PortReturn::Outcome::Refused);
    EXPECT_TRUE(watch.Back());
    EXPECT_EQ(watch.Another(), "serial B7 (FTDI FT232R USB UART, 0403:6001)");
    EXPECT_TRUE(port.HungUp()) << "opened onto another board";
    for (int i = 0; i < 40; ++i) {
        now += std::chrono::milliseconds(200);
        EXPECT_NE(watch.Look(port, now), PortReturn::Outcome::Reopened);
    }
    EXPECT_TRUE(port.HungUp());

    // Ours is back under the name: it is opened.
    QFile::remove(link);
    Line third;
    ASSERT_TRUE(third.Open());
    ours.minor = third.minor;
    sys.Plug(ours, third.major);
    ASSERT_TRUE(QFile::link(QString::fromStdString(third.path), link));
    now += std::chrono::milliseconds(200);
    EXPECT_EQ(watch.Look(port, now), PortReturn::Outcome::Reopened);
    EXPECT_FALSE(port.HungUp());
    EXPECT_TRUE(watch.Another().empty());
    port.Close();
    second.Close();
    third.Close();
}
