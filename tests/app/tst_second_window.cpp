// SPDX-License-Identifier: Apache-2.0
// Two real windows of one executable, two processes as two benches start them: each port box's
// tooltip names the other's PID. A copy of the program, a folder per bench, is another program.
//
//   tst_second_window --hold-a-window
//
// holds a window open, prints "shown" once it is, "tip: TEXT" (line ends as \n) for each line
// read from standard input, and closes the window at the end of its input.
#include "tooltip.h"
#include "u_main.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
const QString kKept = QStringLiteral("): the path of the window closed last is the one kept");

QString PortBoxTip(TFrmMain &window) {
    return ShownTip(window.TbxSerialPortName);
}

int HoldAWindow(QApplication &app) {
    TFrmMain window;
    window.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        std::printf("tip: %s\n", qPrintable(PortBoxTip(window).replace('\n', "\\n")));
        std::fflush(stdout);
    });
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
}

// Another process holding a window, started from EXE.
class OtherWindow {
public:
    explicit OtherWindow(const QString &exe) {
        process_.start(exe, {QStringLiteral("--hold-a-window")});
        started_ = process_.waitForStarted(10000) && Line() == "shown";
    }
    ~OtherWindow() { Close(); }
    bool started() const { return started_; }
    qint64 pid() const { return process_.processId(); }
    // What hovering over its port box shows.
    QString Tip() {
        process_.write("tip\n");
        const QString line = Line();
        return line.startsWith("tip: ") ? line.mid(5).replace("\\n", "\n") : line;
    }
    bool Close() {
        if (process_.state() == QProcess::NotRunning)
            return true;
        process_.closeWriteChannel();
        return process_.waitForFinished(10000) && process_.exitCode() == 0;
    }

private:
    QString Line() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(20000))
                return QString();
        return QString::fromUtf8(process_.readLine()).chopped(1);
    }
    QProcess process_;
    bool started_ = false;
};
} // namespace

class TestSecondWindow : public QObject {
    Q_OBJECT

private slots:
    void eachWindowNamesTheOther() {
        TFrmMain window;
        QCOMPARE(PortBoxTip(window), window.TbxSerialPortName->text());
        OtherWindow other(QCoreApplication::applicationFilePath());
        QVERIFY(other.started());
        const QString tip = PortBoxTip(window);
        QCOMPARE(tip, window.TbxSerialPortName->text() +
                          "\nanother window of this program is open (PID " +
                          QString::number(other.pid()) + kKept);
        const QString theirs = other.Tip();
        QVERIFY2(theirs.endsWith("\nanother window of this program is open (PID " +
                                 QString::number(QCoreApplication::applicationPid()) + kKept),
                 qPrintable(theirs));
        QVERIFY(other.Close());
        QCOMPARE(PortBoxTip(window), window.TbxSerialPortName->text());
    }

    // The same bytes in another folder are another file, with a Settings.txt of its own.
    void aCopyOfTheProgramIsAnother() {
        QTemporaryDir bench;
        const QString copy = bench.filePath(QStringLiteral("tst_second_window"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        TFrmMain window;
        OtherWindow other(copy);
        QVERIFY(other.started());
        QCOMPARE(PortBoxTip(window), window.TbxSerialPortName->text());
        QVERIFY2(!other.Tip().contains("another window"), qPrintable(other.Tip()));
        QVERIFY(other.Close());
        QVERIFY(QFile::exists(bench.filePath(QStringLiteral("Settings.txt"))));
    }
};

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--hold-a-window") == 0)
        return HoldAWindow(app);
    TestSecondWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_second_window.moc"
