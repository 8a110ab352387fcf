// The least a Qt window can do for the same job: one empty window and one 200 ms timer that
// reads what is waiting on the line and writes a 3-byte command frame. Whatever the real window
// costs beyond this is ours; up to this is the toolkit's.

#include "runner_control.h"

#include <QApplication>
#include <QFileInfo>
#include <QSerialPort>

#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-floor PORT\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(389, 235); // the real window's size, so both paint as much
    QSerialPort port;
    // Qt locks a port under the name it is given, in a folder every user shares: by the link's
    // name, two benches at once would refuse each other's windows. The device's own path is
    // one lock per pseudo-terminal, as the real window takes it.
    port.setPortName(QFileInfo(path).canonicalFilePath());
    port.setBaudRate(19200);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(std::chrono::milliseconds{200});
    std::vector<int> received;
    static const char kReset[3] = {'\x80', '\xC0', '\xC1'};
    QObject::connect(&timer, &QTimer::timeout, &window, [&] {
        received.push_back(static_cast<int>(port.readAll().size()));
        port.write(kReset, sizeof kReset);
    });
    RunnerControl control(
        &window, &timer,
        [&] {
            if (port.open(QIODevice::ReadWrite))
                timer.start();
            else {
                std::fprintf(stderr, "bench-floor: cannot open %s\n", argv[1]);
                QCoreApplication::exit(1);
            }
        },
        [&] {
            timer.stop();
            port.close();
        },
        received);
    window.show();
    return app.exec();
}
