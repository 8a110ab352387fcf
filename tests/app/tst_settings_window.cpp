// SPDX-License-Identifier: Apache-2.0
#include "dialog_closer.h"
#include "error_report.h"
#include "pty_pair.h"
#include "stdout_capture.h"
#include "tooltip.h"
#include "u_main.h"

#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {
void WriteBytes(const std::string &path, const QByteArray &bytes) {
    std::ofstream(path, std::ios::binary) << bytes.toStdString();
}

QByteArray ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return QByteArray::fromStdString(out.str());
}

// What hovering over the port box shows.
QString PortBoxTip(TFrmMain &window) {
    return ShownTip(window.TbxSerialPortName);
}
} // namespace

// The settings file as the operator meets it: beside the executable, read when the window is
// built and written when it is destroyed.
class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init() { fs::remove_all(path); }
    void cleanup() {
        SetEventLoopEnded(false);
        fs::remove_all(path);
    }

    void freshStartSavesTheDesignText();
    void pathSurvivesARestart_data();
    void pathSurvivesARestart();
    void failuresAreReportedAndTheWindowStillOpens();
    void aLineThatIsNotUtf8KeepsItsBytes();
    void aPathHoldingANulIsNeverOpened();
    void aPipeHoldsNeitherStartNorExit();

private:
    const std::string path = SettingsFileBesideExecutable();
};

void TestSettingsWindow::freshStartSavesTheDesignText() {
    auto window = std::make_unique<TFrmMain>();
    QCOMPARE(window->TbxSerialPortName->text(), QString("Serial Port Name"));
    // The folder may be written: nothing to warn of.
    QCOMPARE(PortBoxTip(*window), QString("Serial Port Name"));
    QVERIFY(!fs::exists(path));
    window.reset();
    QCOMPARE(ReadBytes(path), QByteArray("Serial Port Name\n"));
}

void TestSettingsWindow::pathSurvivesARestart_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QString>("shownNext");
    QTest::newRow("spaces kept, further lines dropped")
        << QByteArray("  /dev/ttyUSB7 \n/dev/ttyS9\n") << "  /dev/ttyUSB7 "
        << " /dev/ttyACM0  " << QByteArray(" /dev/ttyACM0  \n") << " /dev/ttyACM0  ";
    QTest::newRow("empty box") << QByteArray("/dev/ttyS0\r\n") << "/dev/ttyS0"
                               << "" << QByteArray("\n") << "";
    // "é" takes bytes 254 and 255 of the typed text, so the cut drops it whole.
    const QString typed = QString(254, 'x') + QString::fromUtf8("\xC3\xA9yz");
    QTest::newRow("non-ASCII, typed text cut")
        << QByteArray("/dev/serial/by-id/usb-\xC3\xA9\n")
        << QString::fromUtf8("/dev/serial/by-id/usb-\xC3\xA9") << typed
        << QByteArray(254, 'x') + "\n"
        << QString(254, 'x');
}

void TestSettingsWindow::pathSurvivesARestart() {
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QByteArray, saved);
    QFETCH(QString, shownNext);
    WriteBytes(path, file);
    auto window = std::make_unique<TFrmMain>();
    QCOMPARE(window->TbxSerialPortName->text(), shown);
    QCOMPARE(QString::fromStdString(SerialPortName), shown);
    window->TbxSerialPortName->setText(typed);
    window.reset();
    QCOMPARE(ReadBytes(path), saved);
    window = std::make_unique<TFrmMain>();
    QCOMPARE(window->TbxSerialPortName->text(), shownNext);
}

void TestSettingsWindow::failuresAreReportedAndTheWindowStillOpens() {
    fs::create_directory(path);
    QString seen;
    const DialogCloser answer(seen);
    auto window = std::make_unique<TFrmMain>();
    QVERIFY2(seen.startsWith("Access denied.\n\nPress OK"), qPrintable(seen));
    QCOMPARE(window->TbxSerialPortName->text(), QString("Serial Port Name"));
    QCOMPARE(window->windowTitle(), QString("Quorvel v: 2019-01-22"));
    QCOMPARE(PortBoxTip(*window), QString("Serial Port Name\nthis path will not be kept: ") +
                                      QString::fromStdString(path) + ": Access denied");

    // Once the event loop is over, nobody is left to click a dialog.
    SetEventLoopEnded(true);
    StdoutCapture capture;
    window.reset();
    QCOMPARE(capture.text(), QByteArray("Access denied\n"));
    QVERIFY(fs::is_directory(path));
    QVERIFY(fs::is_empty(path));
}

// A path in a Latin-1 folder: shown as best the box can, but opened and saved as its own bytes
// while the operator leaves it alone.
void TestSettingsWindow::aLineThatIsNotUtf8KeepsItsBytes() {
    PtyPair pty;
    if (!pty.ok())
        QSKIP("no pseudo-terminal here");
    const std::string link =
        fs::temp_directory_path().string() + "/quorvel-caf\xE9-" + std::to_string(::getpid());
    fs::remove(link);
    QCOMPARE(::symlink(QFile::encodeName(pty.path()).constData(), link.c_str()), 0);
    const auto removeLink = qScopeGuard([&] { fs::remove(link); });
    WriteBytes(path, QByteArray::fromStdString(link) + "\r\nsecond line\n");

    auto window = std::make_unique<TFrmMain>();
    QVERIFY(window->TbxSerialPortName->text().contains(QChar::ReplacementCharacter));
    QString refused;
    const DialogCloser answer(refused);
    window->CbxTalk->setChecked(true);
    QCOMPARE(refused, QString());
    QVERIFY(window->Serial->Active());
    window->TimerTimer();
    QCOMPARE(pty.Read(3), Bytes({0x80, 0xC0, 0xC1}));
    window->CbxTalk->setChecked(false);
    window.reset();
    QCOMPARE(ReadBytes(path), QByteArray::fromStdString(link) + "\n");

    // Once the operator has changed the box, what it shows is what is kept.
    window = std::make_unique<TFrmMain>();
    window->TbxSerialPortName->setText(window->TbxSerialPortName->text() + "2");
    window.reset();
    QCOMPARE(ReadBytes(path), QString::fromUtf8(QByteArray::fromStdString(link) + "2\n").toUtf8());
}

// Anyone in the group may write the shared file. A NUL in its line would let the box show one
// path while "Talk" opens another, the part before the NUL: here a board's own line. It is
// refused as any port is, nothing is opened (the line's node sees no open), everything that
// shows the path shows it whole, and the file's bytes are kept.
void TestSettingsWindow::aPathHoldingANulIsNeverOpened() {
    PtyPair pty;
    if (!pty.ok())
        QSKIP("no pseudo-terminal here");
    const QByteArray prefix = QFile::encodeName(pty.path());
    const QByteArray line = prefix + QByteArray("\0/../../etc/elsewhere", 21);
    const QString shown = pty.path() + "\\x00/../../etc/elsewhere";
    WriteBytes(path, line + "\n");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, prefix.constData(), IN_OPEN) >= 0);

    auto window = std::make_unique<TFrmMain>();
    QCOMPARE(window->TbxSerialPortName->text().toUtf8(), line);
    QCOMPARE(PortBoxTip(*window), shown);
    QString refused;
    {
        const DialogCloser answer(refused);
        window->CbxTalk->setChecked(true);
    }
    QCOMPARE(refused, "Could not open device " + shown);
    QVERIFY(!window->Serial->Active());
    QVERIFY(!window->Timer->isActive());
    const QString talkTip = ShownTip(window->CbxTalk);
    QVERIFY2(talkTip.contains(shown), qPrintable(talkTip));
    QVERIFY2(talkTip.contains("\nthe path holds a NUL byte: the system would take only the part "
                              "before it, \"" +
                              pty.path() + "\", so it is not opened"),
             qPrintable(talkTip));
    QVERIFY(window->TestSummaryText().find("\nPort\t" + shown.toStdString() + "\n") !=
            std::string::npos);
    char events[4096];
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    // The watch does see an open of the line: its silence above means something.
    const int opened = ::open(prefix.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(opened >= 0);
    ::close(opened);
    QVERIFY(::read(watch, events, sizeof events) > 0);
    QCOMPARE(window->TbxSerialPortName->text().toUtf8(), line);
    window.reset();
    QCOMPARE(ReadBytes(path), line + "\n");
}

// A pipe where the file should be, held open by another program: a blocking read would never
// end. The window opens at once with its design text, the port box says before the exit that a
// path will not be kept and why, and the exit says so too without writing into the pipe.
void TestSettingsWindow::aPipeHoldsNeitherStartNorExit() {
    QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    QVERIFY(writer >= 0);
    const auto closeWriter = qScopeGuard([&] { ::close(writer); });
    // A window that waits on the pipe ends the test here.
    ::alarm(10);
    auto window = std::make_unique<TFrmMain>();
    ::alarm(0);
    QCOMPARE(window->TbxSerialPortName->text(), QString("Serial Port Name"));
    window->TbxSerialPortName->setText("/dev/ttyUSB0");
    QCOMPARE(PortBoxTip(*window), QString("/dev/ttyUSB0\nthis path will not be kept: ") +
                                      QString::fromStdString(path) + ": Access denied");

    SetEventLoopEnded(true);
    StdoutCapture capture;
    ::alarm(10);
    window.reset();
    ::alarm(0);
    QCOMPARE(capture.text(), QByteArray("Access denied\n"));
    char byte;
    QCOMPARE(::read(writer, &byte, 1), ssize_t(-1));
    QVERIFY(fs::is_fifo(path));
}

QTEST_MAIN(TestSettingsWindow)
#include "tst_settings_window.moc"
