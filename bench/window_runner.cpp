// The real window under the bench: start-up as main() does it, "Talk" ticked on request, and a
// note after every poll of how many bytes it received, so the bench can tell which answers
// the window decoded.

#include "error_report.h"
#include "runner_control.h"
#include "u_main.h"

#include <QScreen>
#include <QTest>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-window PORT\n");
        return 2;
    }
    const QString port = QString::fromLocal8Bit(argv[1]);
    TApplication app(argc, argv);
    int status = 0;
    {
        TFrmMain window;
        FrmMain = &window;
        std::vector<int> received;
        // Connected after the window's own handler, so it runs once the poll is done.
        QObject::connect(window.Timer, &QTimer::timeout, &window,
                         [&received] { received.push_back(static_cast<int>(InMessage.size())); });
        RunnerControl control(
            &window, window.Timer,
            [&] {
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
            [&] { window.CbxTalk->setChecked(false); }, received);
        if (QScreen *screen = window.screen())
            window.move(screen->availableGeometry().center() - window.rect().center());
        window.show();
        status = app.exec();
        SetEventLoopEnded(true);
    }
    FrmMain = nullptr;
    return status;
}
