#include "serial_port.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Three bytes leave in under 2 ms at 19200 baud; a driver that has not taken them after this
// long has stalled, and the poll must not freeze the window waiting for it.
constexpr int kWriteWaitMs = 50;
// Qt pulls incoming bytes into a buffer of its own between polls. A flooding device must not
// make that grow without bound; the poll keeps only the first 255 bytes anyway.
constexpr qint64 kReadBufferBytes = 64 * 1024;
} // namespace

SerialPort::SerialPort(QObject *parent) : QObject(parent) {
    port_.setReadBufferSize(kReadBufferBytes);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::OnError);
}

SerialPort::~SerialPort() {
    Close();
}

QString SerialPort::DevicePath(const QString &device) {
    static const QRegularExpression com(QStringLiteral("^COM([0-9]{1,6})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(device);
    if (m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return device;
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
    const QString path = DevicePath(device_);
    const auto refuse = [&] {
        if (port_.isOpen())
            port_.close();
        port_.clearError();
        throw std::runtime_error("Could not open device " + path.toStdString());
    };
    // Only a terminal device is a serial port. Command frames written every 200 ms into a
    // regular file would slowly corrupt it, so nothing else is even opened.
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || ::stat(native.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        refuse();
    // Qt would look for a bare or relative name under /dev; a relative path is meant from the
    // working directory.
    port_.setPortName(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    port_.setBaudRate(baudRate_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    // Qt's lock file refuses a port that another program (or another window) already holds.
    if (!port_.open(QIODevice::ReadWrite) || !::isatty(static_cast<int>(port_.handle())))
        refuse();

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
}

void SerialPort::Close() {
    if (!active_)
        return;
    active_ = false;
    hungUp_ = false;
    if (!port_.isOpen())
        return;
    QElapsedTimer waited;
    waited.start();
    while (port_.bytesToWrite() > 0 && waited.elapsed() < kWriteWaitMs)
        port_.waitForBytesWritten(static_cast<int>(kWriteWaitMs - waited.elapsed()));
    port_.clear(QSerialPort::AllDirections);
    port_.setRequestToSend(false);
    port_.setDataTerminalReady(false);
    port_.close();
    port_.clearError();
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
    QElapsedTimer waited;
    waited.start();
    // write() only queues; the bytes reach the driver in the event loop or here.
    while (port_.bytesToWrite() > 0 && waited.elapsed() < kWriteWaitMs) {
        if (!port_.waitForBytesWritten(static_cast<int>(kWriteWaitMs - waited.elapsed())))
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
        port_.close();
    }
    port_.clearError();
}
