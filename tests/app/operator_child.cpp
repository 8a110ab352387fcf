// SPDX-License-Identifier: Apache-2.0
// The tool as its own main() starts it, with an operator's hands added: it types a path into
// the port box and ticks "Talk" once the window is shown, and it says on standard output what
// each dialog asks. The operator tests start it as a separate process and end it with signals.
//
//   operator-child [--type TEXT] [--talk] [--answer] [--say-polls]
//                  [--save PATH | --save-as NAME [--confirm]] [--close [--save-all [FOLDER]]]
//
// Prints "ready" once the typing and ticking are done, and "dialog: TEXT" (line ends as \n)
// for each message box that opens; --answer presses its OK, otherwise the box waits. --save
// then saves the test's record to PATH as "Save test record…" does, the file dialog answered at
// once; --save-as chooses "Save test record…", types NAME into Qt's file dialog once it is open and
// prints "file dialog: NAME", and with --confirm then presses Return there. --say-polls prints
// after each poll "poll BYTES HANGUPS REOPENS FAILED" (bytes received, and the device hanging up,
// opened again and refusing to be since "Talk") and "tip: TEXT", the "Talk" tooltip as hovering
// shows it. Once the save has ended and two more frames have come, so that the test saved runs
// on, it prints "ran on"; --close then closes the window as its close button does (at once
// after two frames when nothing is saved); --save-all answers the question that close asks with
// Save All…, the folder FOLDER, or, without one, Qt's folder dialog left open, printing "folder
// dialog: FOLDER OFFERED".
#include "error_report.h"
#include "quit_on_signal.h"
#include "start_up.h"
#include "tooltip.h"
#include "u_main.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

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

    QString typed, saveTo, saveAs, saveAllTo;
    bool type = false, talk = false, answer = false, sayPolls = false, confirm = false;
    bool close = false, saveAll = false;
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
        } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            saveTo = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--save-as") == 0 && i + 1 < argc) {
            saveAs = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--confirm") == 0) {
            confirm = true;
        } else if (std::strcmp(argv[i], "--close") == 0) {
            close = true;
        } else if (std::strcmp(argv[i], "--save-all") == 0) {
            saveAll = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                saveAllTo = QString::fromLocal8Bit(argv[++i]);
        }
    }

    QWidget *reported = nullptr;
    bool typedName = false; // once: a question that comes back must not be answered by typing
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == reported)
            return;
        if (auto *files = qobject_cast<QFileDialog *>(modal);
            files && files->fileMode() == QFileDialog::Directory) {
            reported = files;
            Say(QStringLiteral("folder dialog: ") + files->directory().absolutePath());
            return;
        }
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name || saveAs.isEmpty() || typedName)
                return;
            typedName = true;
            // Put in whole: typed key by key, the box's completer would take the Return.
            name->setText(saveAs);
            Say(QStringLiteral("file dialog: ") + saveAs);
            // Later: the question it may ask waits in a loop of its own, where this watch,
            // still running, would never see it.
            if (confirm)
                QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        reported = box;
        Say(QStringLiteral("dialog: ") + box->text().replace('\n', QStringLiteral("\\n")));
        if (QAbstractButton *ok = answer ? box->button(QMessageBox::Ok) : nullptr)
            ok->click();
        else if (QAbstractButton *all = saveAll ? box->button(QMessageBox::SaveAll) : nullptr)
            all->click();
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
        if (!saveTo.isEmpty())
            window.ChooseRecordPath = [saveTo](const QString &) { return saveTo; };
        if (!saveAllTo.isEmpty())
            window.ChooseRecordFolder = [saveAllTo](const QString &) { return saveAllTo; };
        // Once the loop runs: the file dialog waits in a loop of its own.
        if (!saveTo.isEmpty() || !saveAs.isEmpty())
            QTimer::singleShot(0, &window, [&window] { window.ActSaveTestRecord->trigger(); });
        if (close || !saveTo.isEmpty()) {
            auto *runOn = new QTimer(&window);
            runOn->setInterval(20);
            QObject::connect(
                runOn, &QTimer::timeout, &window,
                [&window, runOn, close, frames = std::optional<std::uint64_t>()]() mutable {
                    if (window.RecordWritesPending() > 0)
                        return;
                    if (!frames)
                        frames = window.Record().frames;
                    if (window.Record().frames < *frames + 2)
                        return;
                    runOn->stop();
                    Say(QStringLiteral("ran on"));
                    if (close)
                        window.close();
                });
            // After the save's trigger, which was queued first.
            QTimer::singleShot(0, runOn, [runOn] { runOn->start(); });
        }
    });
}
