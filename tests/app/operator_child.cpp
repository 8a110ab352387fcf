// SPDX-License-Identifier: Apache-2.0
// The tool as its own main() starts it, with an operator's hands added: it types a path into
// the port box and ticks "Talk" once the window is shown, and it says on standard output what
// each dialog asks. The operator tests start it as a separate process and end it with signals.
//
//   operator-child [--type TEXT] [--talk] [--answer] [--say-polls]
//
// Prints "ready" once the typing and ticking are done, and "dialog: TEXT" (line ends as \n)
// for each dialog that opens; --answer presses its OK, otherwise the dialog waits. --say-polls
// prints after each poll "poll BYTES HANGUPS REOPENS FAILED" (bytes received, and the device
// hanging up, opened again and refusing to be since "Talk") and "tip: TEXT", the "Talk"
// tooltip as hovering shows it.
#include "error_report.h"
#include "quit_on_signal.h"
#include "start_up.h"
#include "tooltip.h"
#include "u_main.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>

namespace {
void Say(const QString &line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[]) {
    InstallQuitOnSignals();
    PreferX11Platform();
    TApplication app(argc, argv);
    WatchQuitSignals();

    QString typed;
    bool type = false, talk = false, answer = false, sayPolls = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
            type = true;
            typed = QString::fromUtf8(argv[++i]);
        } else if (std::strcmp(argv[i], "--talk") == 0) {
            talk = true;
        } else if (std::strcmp(argv[i], "--answer") == 0) {
            answer = true;
        } else if (std::strcmp(argv[i], "--say-polls") == 0) {
            sayPolls = true;
        }
    }

    QWidget *reported = nullptr;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == reported)
            return;
        reported = box;
        Say(QStringLiteral("dialog: ") + box->text().replace('\n', QStringLiteral("\\n")));
        if (answer)
            box->button(QMessageBox::Ok)->click();
    });
    watch.start();

    return RunMainWindow(app, [&](TFrmMain &window) {
        if (type) {
            window.TbxSerialPortName->setFocus();
            window.TbxSerialPortName->selectAll();
            QTest::keyClick(window.TbxSerialPortName, Qt::Key_Delete);
            QTest::keyClicks(window.TbxSerialPortName, typed);
        }
        if (sayPolls) {
            // Connected after the window's own handler, so it tells each poll once it is done.
            QObject::connect(window.Timer, &QTimer::timeout, &window, [&window] {
                const TestRecord &s = window.Record();
                Say(QStringLiteral("poll %1 %2 %3 %4")
                        .arg(InMessage.size())
                        .arg(s.hangUps)
                        .arg(s.reopens)
                        .arg(s.failedReopens));
                Say(QStringLiteral("tip: ") +
                    ShownTip(window.CbxTalk).replace('\n', QStringLiteral("\\n")));
            });
        }
        if (talk)
            QTest::mouseClick(window.CbxTalk, Qt::LeftButton);
        Say(QStringLiteral("ready"));
    });
}
