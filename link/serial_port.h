// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device_node.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// The serial port as the window uses it: set the device and speed, open, read what is waiting,
// write, close. It is the only place that knows Qt Serial Port, and it shields the window from
// its quirks: bytes the event loop has not pulled in yet, writes that only queue, the spin after
// a hang-up, and names it would quietly look for under /dev.
//
// Opening raises std::runtime_error("Could not open device " + path); nothing else raises. A
// path holding a NUL byte is refused without a look at the file system, and named whole in
// that message, its NUL as \x00.
class SerialPort : public QObject {
    Q_OBJECT

public:
    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override; // closes the port like Close()

    bool Active() const { return active_; }
    void SetActive(bool active);
    void Open();
    // Lets pending output drain, discards both queues, lowers RTS and DTR and closes. Does
    // nothing when the port is closed, and never fails.
    void Close();

    QString Device() const { return QString::fromUtf8(device_); }
    void SetDevice(const QString &device) { device_ = device.toUtf8(); }
    // A path as the file system holds it, which need not be UTF-8 (a folder named in Latin-1).
    void SetDevice(const QByteArray &device) { device_ = device; }
    QByteArray DeviceBytes() const { return device_; }
    qint32 BaudRate() const { return baudRate_; }
    void SetBaudRate(qint32 baud) { baudRate_ = baud; }

    // Every byte received and not yet handed out, at once, never waiting. Empty when there is
    // none, when the port is closed or when the device has gone away.
    std::string ReadWaiting();
    // Waits until the driver has accepted the bytes, but never longer than a fraction of a poll;
    // what a stalled device did not take is dropped. Failures are not reported.
    void Write(const std::string &bytes);

    // The device path a device name opens: "COM" and a number n of 1 or more, in any letter
    // case, is the n-th serial port /dev/ttyS(n-1); anything else is a path as it stands.
    static QString DevicePath(const QString &device);
    static QByteArray DevicePath(const QByteArray &device);

    // True after the device hung up under an open port (adapter pulled, far end closed): the
    // port is closed underneath, reads give nothing and writes are dropped until Close().
    bool HungUp() const { return hungUp_; }
    // When HungUp() became true; meaningful only while it is.
    std::chrono::steady_clock::time_point HungUpAt() const { return hungUpAt_; }

    // After a hang-up: opens the device again as Open() did, with the same settings, but
    // quietly. Empty text when it is open again; otherwise why not ("Permission denied"), and
    // the port stays hung up. Does nothing unless the port has hung up. NODE is where a look
    // at the device path found it, every link followed; empty, the device path itself.
    std::string Reopen(const QByteArray &node = {});
    // The errno of the last open that failed, where the system gave one (0 for Qt's lock file,
    // and after an open that succeeded): what a diagnosis of the refusal can use instead of
    // trying the device again, which would raise its modem lines.
    int LastOpenErrno() const { return lastOpenErrno_; }
    // The character device at a path (as DevicePath() gives it), by one stat and never an
    // open; empty while there is none.
    static std::optional<DeviceNode> NodeAt(const QByteArray &path);

private:
    // The name to give Qt for a path of any bytes; may open the device and leave its descriptor
    // in heldFd for the caller to close. Empty when it cannot be had.
    static QString NameQtCanOpen(const QByteArray &path, int &heldFd);
    // Opens the device at PATH; empty text, or why it could not, with nothing left open.
    std::string OpenDevice(const QByteArray &path);
    void OnError(QSerialPort::SerialPortError error);
    // Closes Qt's port, its lock file gone before the device is let go.
    void CloseQtPort();
    void HangUp();
    bool DeviceHasHungUp() const;

    QSerialPort port_;
    QByteArray device_ = QByteArrayLiteral("COM1");
    qint32 baudRate_ = 300;
    int lastOpenErrno_ = 0;
    bool active_ = false;
    bool hungUp_ = false;
    bool hangUpCheckQueued_ = false;
    std::chrono::steady_clock::time_point hungUpAt_;
    std::size_t lastWritten_ = 0; // what may still be on its way out when the port closes
};

// What is left of a wait that ends at `deadline`, rounded up to whole milliseconds as Qt's waits
// take them, and never negative: to Qt, -1 means "no time-out".
int RemainingMs(std::chrono::steady_clock::time_point deadline,
                std::chrono::steady_clock::time_point now);

// How long `bytes` take to leave on the wire at `baud` with 8N1 framing: ten bits a byte (start,
// eight data, stop), rounded up to the microsecond. Zero for no bytes or no speed.
std::chrono::microseconds WireTime(std::size_t bytes, qint32 baud);
