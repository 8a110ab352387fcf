// SPDX-License-Identifier: Apache-2.0
// The least a Qt window can do for the same job: one empty window and one 200 ms timer that
// reads what is waiting on the line and writes a 3-byte command frame. Whatever the real window
// costs beyond this is ours; up to this is the toolkit's.

#include "polled_line.h"
#include "runner_control.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[]) {
    const char *path = PortArgument(argc, argv, "bench-floor");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(389, 235); // the real window's size, so both paint as much
    PolledLine line("bench-floor", path);
    static const char kReset[3] = {'\x80', '\xC0', '\xC1'};
    QObject::connect(&line.timer, &QTimer::timeout, &window, [&] {
        line.Read();
        line.port.write(kReset, sizeof kReset);
    });
    RunnerControl control(
        &window, &line.timer,
        [&] {
            if (line.Open())
                line.timer.start();
        },
        [&] { line.Close(); }, line.received);
    window.show();
    return app.exec();
}
