// SPDX-License-Identifier: Apache-2.0
// The real window under the bench: start-up as main() does it, "Talk" ticked on request, and a
// note after every poll of how many bytes it received, so the bench can tell which answers
// the window decoded.
//
// Built with QUORVEL_BENCH_SLOW_POLL (a CMake option), each poll also does a fixed amount of
// busy work, about 1 ms on the bench's 2-core machine: the slow-down the bench must catch. The
// work is a fixed number of steps, not a time, so that it is the same number of instructions
// under callgrind too, where time runs some fifty times slower.

#include "error_report.h"
#include "quit_on_signal.h"
#include "runner_control.h"
#include "start_up.h"
#include "u_main.h"

#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

#if QUORVEL_BENCH_SLOW_POLL
namespace {
void BusyWork() {
    constexpr unsigned kSteps = 800'000;
    static volatile unsigned state = 1;
    for (unsigned i = 0; i < kSteps; ++i)
        state = state * 1664525u + 1013904223u;
}
} // namespace
#endif

int main(int argc, char *argv[]) {
    const QString port = QString::fromLocal8Bit(PortArgument(argc, argv, "bench-window"));
    InstallQuitOnSignals();
    PreferX11Platform();
    TApplication app(argc, argv);
    WatchQuitSignals();
    std::vector<int> received;
    std::unique_ptr<RunnerControl> control;
    // Shown, but not yet painted: the first paint happens once the event loop runs.
    return RunMainWindow(app, [&](TFrmMain &window) {
    // Connected after the window's own handler, so it runs once the poll is done.
#if QUORVEL_BENCH_SLOW_POLL
        QObject::connect(window.Timer, &QTimer::timeout, &window, BusyWork);
#endif
        QObject::connect(window.Timer, &QTimer::timeout, &window,
                         [&received] { received.push_back(static_cast<int>(InMessage.size())); });
        control = std::make_unique<RunnerControl>(
            &window, window.Timer,
            [&window, &port] {
                window.TbxSerialPortName->setText(port);
                // Clicked as an operator ticks it, which also takes the keyboard focus there.
                // Ticked from code, the focus would stay where start-up put it, in the +50V
                // box, and its blinking caret would repaint that box twice a second.
                QTest::mouseClick(window.CbxTalk, Qt::LeftButton);
                if (!window.CbxTalk->isChecked()) {
                    std::fprintf(stderr, "bench-window: the click did not tick Talk\n");
                    QCoreApplication::exit(1);
                }
            },
            [&window] { window.CbxTalk->setChecked(false); }, received);
    });
}
