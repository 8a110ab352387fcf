// SPDX-License-Identifier: Apache-2.0
#include "device_names.h"
#include "pty_pair.h"
#include "read_counts.h"
#include "serial_port.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {
QString OpenError(SerialPort &port) {
    try {
        port.Open();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The address space the process has now, and half a gigabyte more: room for an open, not for
// a read of gigabytes.
rlim_t RoomForAnOpen() {
    unsigned long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
           (rlim_t{512} << 20);
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT

private slots:
    void mapsComNamesToSerialDevices_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("com2") << "com2"
                              << "/dev/ttyS1";
        QTest::newRow("Com12") << "Com12"
                               << "/dev/ttyS11";
        QTest::newRow("COM0 is no port number") << "COM0"
                                                << "COM0";
        QTest::newRow("COM alone") << "COM"
                                   << "COM";
        QTest::newRow("COM1 with a suffix") << "COM1x"
                                            << "COM1x";
        QTest::newRow("a path") << "/dev/ttyUSB0"
                                << "/dev/ttyUSB0";
        QTest::newRow("relative") << "ttyUSB0"
                                  << "ttyUSB0";
    }
    void mapsComNamesToSerialDevices() {
        QFETCH(QString, device);
        QFETCH(QString, path);
        QCOMPARE(SerialPort::DevicePath(device), path);
    }

    void refusesWhatIsNotAFreeTerminal_data() {
        QTest::addColumn<QString>("device");
        QTest::newRow("the design text") << "Serial Port Name";
        QTest::newRow("empty") << "";
        QTest::newRow("missing") << "/dev/quorvel-no-such-port";
        QTest::newRow("a directory") << QDir::tempPath();
        QTest::newRow("not a terminal") << "/dev/null";
        QTest::newRow("regular file") << "FILE";
    }
    void refusesWhatIsNotAFreeTerminal() {
        QFETCH(QString, device);
        QTemporaryDir dir;
        const QString file = dir.filePath("notes.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
        f.close();
        if (device == "FILE")
            device = file;
        SerialPort port;
        port.SetDevice(device);
        port.SetBaudRate(19200);
        QCOMPARE(OpenError(port), "Could not open device " + device);
        QVERIFY(!port.Active());
        QVERIFY(port.ReadWaiting().empty());
        port.Write("\x80\xC0\xC1");
        port.Close();
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me\n"));
    }

    void opensRawAndExchangesBytesAtOnce() {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        SerialPort port;
        port.SetDevice(pty.path());
        port.SetBaudRate(19200);
        QCOMPARE(OpenError(port), QString());
        QVERIFY(port.Active());

        termios tio{};
        QCOMPARE(::tcgetattr(pty.slaveFd(), &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B19200));
        QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG)));
        QVERIFY(!(tio.c_oflag & OPOST));
        QVERIFY(!(tio.c_iflag & (IXON | IXOFF | ICRNL)));
        QVERIFY(!(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS)));
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(tio.c_cflag & HUPCL);
        QVERIFY(tio.c_cflag & CLOCAL);

        // Bytes that reached the driver a moment ago are handed out without the event loop
        // having run in between; a CR and a zero byte pass untouched.
        const QByteArray frame = Bytes({0x80, 0x00, 0x02, 0x0D, 0x0A, 0x00, 0x11, 0x13, 0xFF});
        pty.Write(frame);
        QTest::qSleep(20);
        QCOMPARE(QByteArray::fromStdString(port.ReadWaiting()), frame);
        QVERIFY(port.ReadWaiting().empty());

        port.Write(std::string("\x80\xC0\xC1", 3));
        QCOMPARE(pty.Read(3), Bytes({0x80, 0xC0, 0xC1}));

        port.Close();
        QVERIFY(!port.Active());
        port.Close();
        QVERIFY(port.ReadWaiting().empty());
    }

    void discardsWhatWasQueuedBeforeTheOpen() {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        pty.Write("stale");
        SerialPort port;
        port.SetDevice(pty.path());
        port.SetBaudRate(19200);
        QCOMPARE(OpenError(port), QString());
        QTest::qSleep(20);
        QVERIFY(port.ReadWaiting().empty());
    }

    // Unticking "Talk" or leaving right after a poll must not cut off the frame that poll sent:
    // the far end reads it only after the port is closed.
    void theLastFrameReachesTheFarEndAfterClose() {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        SerialPort port;
        port.SetDevice(pty.path());
        QCOMPARE(OpenError(port), QString());
        port.Write(std::string("\x80\xC0\xC1", 3));
        port.Write(std::string("\x00\xC0\xC1", 3));
        port.Close();
        QCOMPARE(pty.Read(6), Bytes({0x80, 0xC0, 0xC1, 0x00, 0xC0, 0xC1}));
    }

    // A path is bytes to the file system; one that is not UTF-8 still opens the device it names,
    // whether it is a link to a device (resolved) or leads through a folder whose name is not
    // UTF-8 (here the pseudo-terminals' own folder mounted again under such a name).
    void opensAPathThatIsNotUtf8_data() {
        QTest::addColumn<bool>("throughAFolder");
        QTest::newRow("a link named in Latin-1") << false;
        QTest::newRow("a folder named in Latin-1") << true;
    }
    void opensAPathThatIsNotUtf8() {
        QFETCH(bool, throughAFolder);
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        QTemporaryDir dir;
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xE9";
        const QByteArray slave = QFile::encodeName(pty.path());
        QByteArray path;
        // QTemporaryDir cannot remove a name that is not UTF-8.
        const auto removeLatin1 = qScopeGuard([&] {
            ::umount2(latin1.constData(), MNT_DETACH);
            ::rmdir(latin1.constData());
            ::unlink(latin1.constData());
        });
        if (throughAFolder) {
            QCOMPARE(::mkdir(latin1.constData(), 0700), 0);
            if (::mount("/dev/pts", latin1.constData(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP("mounting is not allowed here");
            path = latin1 + slave.mid(slave.lastIndexOf('/'));
        } else {
            QCOMPARE(::symlink(slave.constData(), latin1.constData()), 0);
            path = latin1;
        }
        SerialPort port;
        port.SetDevice(path);
        QCOMPARE(OpenError(port), QString());
        port.Write(std::string("\x80\xC0\xC1", 3));
        QCOMPARE(pty.Read(3), Bytes({0x80, 0xC0, 0xC1}));
        port.Close();

        SerialPort missing;
        missing.SetDevice(path + "-gone");
        QCOMPARE(OpenError(missing), QString::fromUtf8("Could not open device " + path + "-gone"));
    }

    // Qt takes -1 as "wait for ever": a bound that ran out while it was being computed must
    // come out as no wait at all, whatever the clock did in between.
    void theTimeLeftIsNeverNegative() {
        using std::chrono::microseconds;
        using std::chrono::milliseconds;
        const auto now = std::chrono::steady_clock::now();
        const std::pair<std::chrono::steady_clock::duration, int> cases[] = {
            {milliseconds(50), 50}, {microseconds(49001), 50},
            {microseconds(300), 1}, {std::chrono::nanoseconds(1), 1},
            {milliseconds(0), 0},   {microseconds(-1), 0},
            {milliseconds(-1), 0},  {std::chrono::hours(-1), 0},
        };
        for (const auto &[left, ms] : cases)
            QCOMPARE(RemainingMs(now + left, now), ms);
    }

    // What a UART may still hold once the driver's queue reads empty: 8N1 is ten bits a byte.
    void theWireTimeOfWhatWasLastWritten_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("baud");
        QTest::addColumn<long long>("us");
        QTest::newRow("a command frame at 19200") << 3 << 19200 << 1563LL; // 30 / 19200 s
        QTest::newRow("a status frame at 19200") << 13 << 19200 << 6771LL; // 130 / 19200 s
        QTest::newRow("one byte at 300") << 1 << 300 << 33334LL;
        QTest::newRow("at 115200") << 3 << 115200 << 261LL;
        QTest::newRow("nothing written") << 0 << 19200 << 0LL;
        QTest::newRow("no speed") << 3 << 0 << 0LL;
    }
    void theWireTimeOfWhatWasLastWritten() {
        QFETCH(int, bytes);
        QFETCH(int, baud);
        QFETCH(long long, us);
        QCOMPARE(WireTime(static_cast<std::size_t>(bytes), baud).count(), us);
    }

    // A pseudo-terminal reports no transmitter state, so closing waits the wire time of the last
    // frame before the lines drop: at 1200 baud three bytes take 25 ms. Only the lower bound is
    // checked; the frame still arrives whole.
    void closingWaitsForTheLastFrameOnTheWire() {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        SerialPort port;
        port.SetDevice(pty.path());
        port.SetBaudRate(1200);
        QCOMPARE(OpenError(port), QString());
        port.Write(std::string("\x80\xC0\xC1", 3));
        const auto before = std::chrono::steady_clock::now();
        port.Close();
        QVERIFY(std::chrono::steady_clock::now() - before >= WireTime(3, 1200));
        QCOMPARE(pty.Read(3), Bytes({0x80, 0xC0, 0xC1}));
    }

    void refusesAPortAlreadyHeld() {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        SerialPort first, second;
        first.SetDevice(pty.path());
        second.SetDevice(pty.path());
        QCOMPARE(OpenError(first), QString());
        QCOMPARE(OpenError(second), "Could not open device " + pty.path());
        first.Close();
        QCOMPARE(OpenError(second), QString());
    }

    // Qt lets go of the device before it removes its lock file. The device is let go only once
    // the lock is gone: else a pseudo-terminal's number, free at once, goes to the next program
    // that asks for a terminal, whose open then finds this process's lock on it and is refused
    // (two runs of the tests side by side met it). Seen in the order inotify queues the lock's
    // removal and the device's last close, at a close and at a hang-up.
    void theLockGoesBeforeTheDevice_data() {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("closed") << false;
        QTest::newRow("hung up") << true;
    }
    void theLockGoesBeforeTheDevice() {
        QFETCH(bool, hangUp);
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        const std::string lock = QtLockFileName(NameForQt(pty.path().toStdString()));
        if (::access("/var/lock", R_OK | W_OK) != 0)
            QSKIP("/var/lock is not this user's to write; Qt locks elsewhere");
        SerialPort port;
        port.SetDevice(pty.path());
        QCOMPARE(OpenError(port), QString());
        QVERIFY(QFileInfo::exists(QString::fromStdString("/var/lock/" + lock)));
        pty.CloseSlave(); // the port's is the only descriptor of the terminal side left
        const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(events >= 0);
        const auto closeEvents = qScopeGuard([&] { ::close(events); });
        const int device =
            ::inotify_add_watch(events, QFile::encodeName(pty.path()).constData(), IN_CLOSE_WRITE);
        const int folder = ::inotify_add_watch(events, "/var/lock", IN_DELETE);
        QVERIFY(device >= 0 && folder >= 0);
        if (hangUp) {
            pty.CloseMaster();
            QTRY_VERIFY_WITH_TIMEOUT((port.ReadWaiting(), port.HungUp()), PtyPair::kPatienceMs);
        } else {
            port.Close();
        }
        QStringList order;
        alignas(inotify_event) char buf[64 * 1024];
        for (ssize_t n; (n = ::read(events, buf, sizeof buf)) > 0;)
            for (char *at = buf; at < buf + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(at);
                if (e->wd == device && (e->mask & IN_CLOSE_WRITE))
                    order << "device closed";
                else if (e->wd == folder && e->len > 0 && lock == e->name)
                    order << "lock removed";
                at += sizeof(inotify_event) + e->len;
            }
        QCOMPARE(order, QStringList({"lock removed", "device closed"}));
    }

    // Anyone may make a sparse file of gigabytes where Qt's lock for the line goes (the lock
    // folder is anyone's to write); Qt would read all of it on the window's thread. The open is
    // refused at once, in a child whose memory is bounded well below the file's size, so that
    // a read of it fails there instead of filling the machine.
    void aLockOfGigabytesIsRefusedAtOnceUnread() {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        const std::string lock = "/var/lock/" + QtLockFileName(NameForQt(pty.path().toStdString()));
        if (::access("/var/lock", R_OK | W_OK) != 0)
            QSKIP("/var/lock is not this user's to write; Qt locks elsewhere");
        const int made = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY2(made >= 0, lock.c_str());
        const auto removeLock = qScopeGuard([&] { ::unlink(lock.c_str()); });
        QCOMPARE(::ftruncate(made, off_t{3} << 30), 0);
        ::close(made);

        int out[2];
        QCOMPARE(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            const rlimit memory{RoomForAnOpen(), RoomForAnOpen()};
            std::string said = "no limit";
            if (::setrlimit(RLIMIT_AS, &memory) == 0) {
                SerialPort port;
                port.SetDevice(pty.path());
                const std::optional<ReadCounts> before = ReadSoFar();
                const QString error = OpenError(port);
                const std::optional<ReadCounts> after = ReadSoFar();
                const long long bytes = before && after ? (*after - *before).bytes : -1;
                said = std::to_string(bytes) + " bytes: " + error.toStdString();
            }
            [[maybe_unused]] const ssize_t n = ::write(out[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string said;
        char buf[256];
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            said.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::size_t unit = said.find(" bytes: ");
        QVERIFY2(unit != std::string::npos, said.c_str());
        QCOMPARE(QString::fromStdString(said.substr(unit + 8)),
                 "Could not open device " + pty.path());
        // Unread: the open reads a few small files of its own (/sys, the lock's first bytes),
        // nothing near a gigabyte, nor the 64 KiB a first chunk of it would be.
        QVERIFY2(std::stoll(said.substr(0, unit)) < 16 * 1024, said.c_str());
    }

    // Qt locks a port under the name it is given. Whatever name a window takes a device by (its
    // own, a link, a folder named in Latin-1 that leads to it), the lock is the device's: a
    // second window on it is refused, and windows on two devices never refuse each other. Run
    // as root, as here, the lock is all there is: root opens a terminal held exclusively.
    void locksADeviceUnderItsOwnName() {
        PtyPair one, two;
        if (!one.ok() || !two.ok())
            QSKIP("no pseudo-terminal here");
        QTemporaryDir dir;
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xE9";
        const auto removeLatin1 = qScopeGuard([&] {
            ::umount2(latin1.constData(), MNT_DETACH);
            ::rmdir(latin1.constData());
        });
        QCOMPARE(::mkdir(latin1.constData(), 0700), 0);
        if (::mount("/dev/pts", latin1.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("mounting is not allowed here");
        const auto throughLatin1 = [&](const PtyPair &pty) {
            const QByteArray slave = QFile::encodeName(pty.path());
            return latin1 + slave.mid(slave.lastIndexOf('/'));
        };
        const QString link = dir.filePath("vrk0");
        QVERIFY(QFile::link(one.path(), link));

        SerialPort first, second;
        first.SetDevice(throughLatin1(one));
        second.SetDevice(throughLatin1(two));
        QCOMPARE(OpenError(first), QString());
        QCOMPARE(OpenError(second), QString());
        for (const QByteArray &name :
             {throughLatin1(one), QFile::encodeName(one.path()), QFile::encodeName(link)}) {
            SerialPort again;
            again.SetDevice(name);
            QCOMPARE(OpenError(again), QString::fromUtf8("Could not open device " + name));
        }
        first.Close();
        SerialPort byLink;
        byLink.SetDevice(link);
        QCOMPARE(OpenError(byLink), QString());
        byLink.Write(std::string("\x80\xC0\xC1", 3));
        QCOMPARE(one.Read(3), Bytes({0x80, 0xC0, 0xC1}));
        second.Write(std::string("\x00\xC0\xC1", 3));
        QCOMPARE(two.Read(3), Bytes({0x00, 0xC0, 0xC1}));
    }

    void aHungUpDeviceReadsAsNothingAndLeavesTheProcessIdle() {
        PtyPair pty;
        if (!pty.ok())
            QSKIP("no pseudo-terminal here");
        SerialPort port;
        port.SetDevice(pty.path());
        QCOMPARE(OpenError(port), QString());
        pty.Write("x");
        QTest::qWait(20);
        const auto beforeHangUp = std::chrono::steady_clock::now();
        pty.CloseSlave();
        pty.CloseMaster();
        QTest::qWait(50);
        port.ReadWaiting(); // a last byte may still be handed out
        port.Write(std::string("\x80\xC0\xC1", 3));
        const double before = CpuSeconds();
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(100);
            QVERIFY(port.ReadWaiting().empty());
            port.Write(std::string("\x80\xC0\xC1", 3));
        }
        // A port left open after a hang-up spins on its notifiers at full speed.
        QVERIFY2(CpuSeconds() - before < 0.2, "the event loop is spinning");
        QVERIFY(port.Active());
        QVERIFY(port.HungUp());
        QVERIFY(port.HungUpAt() >= beforeHangUp);
        QVERIFY(port.HungUpAt() <= std::chrono::steady_clock::now());
        port.Close();
        QVERIFY(!port.Active());
    }

    // After a hang-up the port opens again, quietly, at the same path: a link that now leads to
    // another pseudo-terminal, as an adapter back under its by-id name. Until then it only
    // says why not, and stays hung up.
    void reopensQuietlyWhatHungUpOnceItIsBack() {
        QTemporaryDir dir;
        auto first = std::make_unique<PtyPair>();
        if (!first->ok())
            QSKIP("no pseudo-terminal here");
        const QString link = dir.filePath("vrk0");
        QVERIFY(QFile::link(first->path(), link));
        SerialPort port;
        port.SetDevice(link);
        port.SetBaudRate(19200);
        QCOMPARE(QString::fromStdString(port.Reopen()), QString()); // open, not hung up
        QCOMPARE(OpenError(port), QString());
        QCOMPARE(QString::fromStdString(port.Reopen()), QString());
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT((port.ReadWaiting(), port.HungUp()), PtyPair::kPatienceMs);
        QFile::remove(link);
        QVERIFY(!SerialPort::NodeAt(link.toUtf8()));
        QCOMPARE(QString::fromStdString(port.Reopen()), QString("No such file or directory"));
        QVERIFY(port.Active() && port.HungUp());

        PtyPair second;
        QVERIFY(second.ok());
        QVERIFY(QFile::link(second.path(), link));
        QVERIFY(SerialPort::NodeAt(link.toUtf8()));
        QCOMPARE(QString::fromStdString(port.Reopen()), QString());
        QVERIFY(port.Active() && !port.HungUp());
        termios tio{};
        QCOMPARE(::tcgetattr(second.slaveFd(), &tio), 0);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B19200));
        QCOMPARE(tio.c_lflag & (ICANON | ECHO), tcflag_t(0)); // raw, as ticking opens it
        port.Write(std::string("\x80\xC0\xC1", 3));
        QCOMPARE(second.Read(3), QByteArray("\x80\xC0\xC1", 3));
        second.Write("ok");
        std::string got;
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(got += port.ReadWaiting()), QString("ok"),
                                  PtyPair::kPatienceMs);
    }
};

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serial_port.moc"
