// SPDX-License-Identifier: Apache-2.0
#include "serial_port.h"

#include "device_names.h"
#include "path_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Three bytes leave in under 2 ms at 19200 baud; a driver that has not taken them after this
// long has stalled, and the poll must not freeze the window waiting for it.
constexpr std::chrono::milliseconds kWriteWait{50};
// What closing waits at most for the last frame to leave: a quarter of a poll.
constexpr std::chrono::milliseconds kDrainWait{50};
// Qt pulls incoming bytes into a buffer of its own between polls. A flooding device must not
// make that grow without bound; the poll keeps only the first 255 bytes anyway.
constexpr qint64 kReadBufferBytes = 64 * 1024;

// Sleeps until `until`, never past it and never for less than nothing.
void SleepUntil(Clock::time_point until, std::chrono::microseconds step) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
    if (left > 0us)
        ::usleep(static_cast<useconds_t>(std::min(left, step).count()));
}

// The driver's queue count (TIOCOUTQ) leaves out the UART's own FIFO on 8250-type ports, and
// the adapter's on USB ones: dropping RTS or DTR right after it reads zero can cut off the end
// of the last frame (a board that resets on DTR, an RS-485 driver switched by RTS). Where the
// driver reports the transmitter physically empty, that is waited for; elsewhere (most USB
// adapters, pseudo-terminals) the wire time of what was last written, which is all the FIFO can
// hold of ours. Never past the deadline.
void WaitForTheLine(int fd, std::chrono::microseconds wireTime, Clock::time_point deadline) {
    int lsr = 0;
    if (::ioctl(fd, TIOCSERGETLSR, &lsr) == 0) {
        while (!(lsr & TIOCSER_TEMT) && Clock::now() < deadline) {
            SleepUntil(deadline, 200us);
            if (::ioctl(fd, TIOCSERGETLSR, &lsr) != 0)
                return;
        }
        return;
    }
    const Clock::time_point end = std::min(deadline, Clock::now() + wireTime);
    while (Clock::now() < end)
        SleepUntil(end, kDrainWait);
}

// A path's bytes end at the first NUL for every system call: a path holding one (a shared
// Settings.txt written by another hand) names one file and would open another, the part before
// it. It is never opened, and never even looked at.
bool HoldsNul(const QByteArray &path) {
    return path.contains('\0');
}

// The path as the refusal names it. A message is a C string that would end at the NUL and so
// name the very path that was not opened; such a path is shown whole, its NUL as \x00 the way
// the tooltips show it. Any other path is named as it stands, as it always was.
std::string RefusedPathText(const QByteArray &path) {
    return HoldsNul(path) ? PathText(path.toStdString()) : path.toStdString();
}
} // namespace

int RemainingMs(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now)
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

std::chrono::microseconds WireTime(std::size_t bytes, qint32 baud) {
    if (baud <= 0)
        return 0us;
    const long long bits = static_cast<long long>(bytes) * 10;
    return std::chrono::microseconds((bits * 1000000 + baud - 1) / baud);
}

SerialPort::SerialPort(QObject *parent) : QObject(parent) {
    port_.setReadBufferSize(kReadBufferBytes);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::OnError);
}

SerialPort::~SerialPort() {
    Close();
}

QString SerialPort::DevicePath(const QString &device) {
    return QString::fromUtf8(DevicePath(device.toUtf8()));
}

QByteArray SerialPort::DevicePath(const QByteArray &device) {
    return QByteArray::fromStdString(DevicePathOf(device.toStdString()));
}

QString SerialPort::NameQtCanOpen(const QByteArray &path, int &heldFd) {
    // Qt locks a port under the name it is given (/var/lock/LCK..ttyUSB0 for /dev/ttyUSB0), as
    // other serial programs do. A link (by-id, by-path, a name of one's own) and the device it
    // leads to are one port, so Qt is given the device's own path: two windows on one device
    // refuse each other whatever names they were given, and two devices never do. Resolving
    // also keeps Qt from looking for a bare or relative name under /dev.
    if (const std::string name = NameForQt(path.toStdString()); !name.empty())
        return QString::fromStdString(name);
    // A device with no name Qt can take anywhere is reached through a descriptor of ours, and
    // locked under that descriptor's name.
    heldFd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (heldFd < 0)
        return QString();
    return QStringLiteral("/proc/self/fd/%1").arg(heldFd);
}

void SerialPort::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}

void SerialPort::Open() {
    if (active_)
        return;
    if (!OpenDevice(DevicePath(device_)).empty())
        throw std::runtime_error("Could not open device " + RefusedPathText(DevicePath(device_)));
}

std::string SerialPort::Reopen(const QByteArray &node) {
    if (!active_ || !hungUp_)
        return {};
    // A failed open leaves the port hung up as it was, its moment kept.
    return OpenDevice(node.isEmpty() ? DevicePath(device_) : node);
}

std::optional<DeviceNode> SerialPort::NodeAt(const QByteArray &path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    return DeviceNode{static_cast<std::uint64_t>(st.st_rdev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                          st.st_ctim.tv_nsec};
}

std::string SerialPort::OpenDevice(const QByteArray &path) {
    int heldFd = -1;
    lastOpenErrno_ = 0;
    const auto refuse = [&](std::string why, int error = 0) {
        lastOpenErrno_ = error;
        if (port_.isOpen())
            CloseQtPort();
        if (heldFd >= 0)
            ::close(heldFd);
        port_.clearError();
        return why;
    };
    // Only a terminal device is a serial port. Command frames written every 200 ms into a
    // regular file would slowly corrupt it, so nothing else is even opened.
    struct stat st {};
    if (path.isEmpty())
        return refuse("no path");
    if (HoldsNul(path))
        return refuse("the path holds a NUL byte", EINVAL);
    if (::stat(path.constData(), &st) != 0)
        return refuse(std::strerror(errno), errno);
    if (!S_ISCHR(st.st_mode))
        return refuse("not a character device");
    const QString name = NameQtCanOpen(path, heldFd);
    if (name.isEmpty())
        return refuse(std::strerror(errno), errno);
    if (const std::string hazard = QtLockHazard(name.toStdString()); !hazard.empty())
        return refuse(hazard);
    port_.setPortName(name);
    port_.setBaudRate(baudRate_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    // Qt's lock file refuses a port that another program (or another window) already holds.
    if (!port_.open(QIODevice::ReadWrite)) {
        // Qt leaves the failed open's errno as it found it, but not a refusal by its lock file.
        const int error = port_.error() == QSerialPort::PermissionError &&
                                  port_.errorString().contains(QLatin1String("locking"))
                              ? 0
                              : errno;
        return refuse(port_.errorString().toStdString(), error);
    }
    if (!::isatty(static_cast<int>(port_.handle())))
        return refuse("not a terminal");
    if (heldFd >= 0)
        ::close(heldFd);

    const int fd = static_cast<int>(port_.handle());
    // Devices without modem lines (pseudo-terminals) refuse these; the port works regardless.
    port_.setRequestToSend(true);
    port_.setDataTerminalReady(true);
    // Qt leaves HUPCL as it found it; the lines must drop when the device is finally closed,
    // even if this program dies. CLOCAL: modem status lines are ignored.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        tio.c_cflag |= HUPCL | CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    port_.clear(QSerialPort::AllDirections);
    port_.clearError();
    active_ = true;
    hungUp_ = false;
    return {};
}

void SerialPort::Close() {
    if (!active_)
        return;
    active_ = false;
    hungUp_ = false;
    if (!port_.isOpen())
        return;
    // The last poll's frame may still be in Qt's buffer, then in the driver's queue, then in
    // the UART itself. All three are waited for, but within one bound taken once, so that a
    // stalled device cannot freeze the window.
    const Clock::time_point deadline = Clock::now() + kDrainWait;
    while (port_.bytesToWrite() > 0) {
        const int left = RemainingMs(deadline, Clock::now());
        if (left == 0 || !port_.waitForBytesWritten(left))
            break;
    }
    const int fd = static_cast<int>(port_.handle());
    int queued = 0;
    while (port_.bytesToWrite() == 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
           Clock::now() < deadline)
        SleepUntil(deadline, 1ms);
    const bool drained = port_.bytesToWrite() == 0 && queued == 0;
    if (drained)
        WaitForTheLine(fd, WireTime(lastWritten_, port_.baudRate()), deadline);
    // Once the output has drained there is nothing of ours left to discard. A pseudo-terminal
    // would take the flush as leave to drop what the far end has not read yet, so output is
    // only discarded when the device stalled.
    port_.clear(drained ? QSerialPort::Input : QSerialPort::AllDirections);
    port_.setRequestToSend(false);
    port_.setDataTerminalReady(false);
    CloseQtPort();
    port_.clearError();
    lastWritten_ = 0;
}

std::string SerialPort::ReadWaiting() {
    if (!active_ || hungUp_)
        return {};
    if (DeviceHasHungUp()) {
        HangUp();
        return {};
    }
    // readAll() alone returns only what the event loop has already pulled in; bytes that reached
    // the driver a moment before the poll would wait for the next one. A zero wait pulls them.
    port_.waitForReadyRead(0);
    const QByteArray bytes = port_.readAll();
    port_.clearError();
    return bytes.toStdString();
}

void SerialPort::Write(const std::string &bytes) {
    if (!active_ || hungUp_ || bytes.empty())
        return;
    port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    lastWritten_ = bytes.size();
    const Clock::time_point deadline = Clock::now() + kWriteWait;
    // write() only queues; the bytes reach the driver in the event loop or here.
    while (port_.bytesToWrite() > 0) {
        const int left = RemainingMs(deadline, Clock::now());
        if (left == 0 || !port_.waitForBytesWritten(left))
            break;
    }
    if (port_.isOpen() && port_.bytesToWrite() > 0)
        port_.clear(QSerialPort::Output);
    port_.clearError();
}

bool SerialPort::DeviceHasHungUp() const {
    if (!port_.isOpen())
        return true;
    pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void SerialPort::OnError(QSerialPort::SerialPortError error) {
    // After a hang-up Qt reports read errors over and over from its notifiers until the port is
    // closed. Closing it from inside its own signal is not safe, so the check is made once
    // control is back in the event loop.
    const bool suspect = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                         error == QSerialPort::WriteError;
    if (suspect && active_ && !hungUp_ && !hangUpCheckQueued_) {
        hangUpCheckQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                hangUpCheckQueued_ = false;
                if (error == QSerialPort::ResourceError || DeviceHasHungUp())
                    HangUp();
            },
            Qt::QueuedConnection);
    }
}

void SerialPort::HangUp() {
    if (!active_ || hungUp_)
        return;
    hungUp_ = true;
    hungUpAt_ = std::chrono::steady_clock::now();
    if (port_.isOpen()) {
        port_.clear(QSerialPort::AllDirections);
        CloseQtPort();
    }
    port_.clearError();
}

void SerialPort::CloseQtPort() {
    // Qt lets go of the device first and removes its lock file after. In between, a
    // pseudo-terminal's number is free and goes to the next program that asks for a terminal,
    // which then finds this process's live lock on it and is refused. A copy of the descriptor
    // kept over Qt's close holds the device until the lock is gone.
    const int held = ::fcntl(static_cast<int>(port_.handle()), F_DUPFD_CLOEXEC, 0);
    port_.close();
    if (held >= 0)
        ::close(held);
}
