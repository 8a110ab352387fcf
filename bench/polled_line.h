// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// The line of the plain and the minimal window: the board's pseudo-terminal and a 200 ms
// precise timer, as the real window has them, and how many bytes each poll read.
class PolledLine {
public:
    PolledLine(const char *runner, const char *path) : runner_(runner), path_(path) {
        // Qt locks a port under the name it is given, in a folder every user shares: by the
        // link's name, two benches at once would refuse each other's windows. The device's own
        // path is one lock per pseudo-terminal, as the real window takes it.
        port.setPortName(QFileInfo(QString::fromLocal8Bit(path)).canonicalFilePath());
        port.setBaudRate(19200);
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(std::chrono::milliseconds{200});
    }

    // Opens the line; when it cannot, says so and ends the runner with status 1.
    bool Open() {
        if (port.open(QIODevice::ReadWrite))
            return true;
        std::fprintf(stderr, "%s: cannot open %s\n", runner_.c_str(), path_.c_str());
        QCoreApplication::exit(1);
        return false;
    }

    void Close() {
        timer.stop();
        port.close();
    }

    // What is waiting on the line, noted in `received`.
    QByteArray Read() {
        QByteArray in = port.readAll();
        received.push_back(static_cast<int>(in.size()));
        return in;
    }

    QSerialPort port;
    QTimer timer;
    std::vector<int> received;

private:
    std::string runner_, path_;
};
