/*
 * Tests the settings file beside the executable as the window uses it. The window reads the file
 * when it is built and writes it when it is destroyed, so each test builds a window, resets it and
 * reads the bytes left behind. Each test begins and ends with that path removed. The cases cover a
 * fresh start that saves the design text, and a port path that survives a restart. On that restart
 * only the first line is kept, a CR before the newline is dropped, and a long typed text is cut
 * without splitting a character. A last case puts a directory where the file should be: the window
 * reports this in a dialog while the event loop runs, and on standard output after it.
 */
#include "error_report.h"
#include "stdout_capture.h"
#include "u_main.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// Binary, so a "\r\n" in the data reaches the window exactly as written.
void WriteBytes(const std::string &path, const QByteArray &bytes) {
    std::ofstream(path, std::ios::binary) << bytes.toStdString();
}

QByteArray ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return QByteArray::fromStdString(out.str());
}

} // namespace

// The settings file as the operator meets it: beside the executable, read when the window is
// built and written when it is destroyed.
class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    // remove_all rather than remove, because the failure test leaves a directory at the path.
    void init() { fs::remove_all(path); }
    void cleanup() {
        // Cleared after each test, so a test that fails early does not leave later tests without
        // dialogs.
        SetEventLoopEnded(false);
        fs::remove_all(path);
    }

    void freshStartSavesTheDesignText();
    void pathSurvivesARestart_data();
    void pathSurvivesARestart();
    void failuresAreReportedAndTheWindowStillOpens();

private:
    const std::string path = SettingsFileBesideExecutable();
};

void TestSettingsWindow::freshStartSavesTheDesignText() {
    auto window = std::make_unique<TFrmMain>();
    QCOMPARE(window->TbxSerialPortName->text(), QString("Serial Port Name"));
    QVERIFY(!fs::exists(path));
    // Destroying the window is what writes the file.
    window.reset();
    QCOMPARE(ReadBytes(path), QByteArray("Serial Port Name\n"));
}

void TestSettingsWindow::pathSurvivesARestart_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QString>("shownNext");
    // Spaces at either end are kept as typed, and every line after the first is dropped.
    QTest::newRow("spaces kept, further lines dropped")
        << QByteArray("  /dev/ttyUSB7 \n/dev/ttyS9\n") << "  /dev/ttyUSB7 "
        << " /dev/ttyACM0  " << QByteArray(" /dev/ttyACM0  \n") << " /dev/ttyACM0  ";
    // The CR of a CRLF line end is not shown in the box, and an empty box is saved as a lone
    // newline.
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
    // setText rather than key clicks: only the box's text at destruction matters here.
    window->TbxSerialPortName->setText(typed);
    window.reset();
    QCOMPARE(ReadBytes(path), saved);
    // A second window reads back what the first one wrote.
    window = std::make_unique<TFrmMain>();
    QCOMPARE(window->TbxSerialPortName->text(), shownNext);
}

void TestSettingsWindow::failuresAreReportedAndTheWindowStillOpens() {
    // A directory at the file's path makes both the read and the write fail.
    fs::create_directory(path);
    QString seen;
    QTimer answer;
    answer.setInterval(10);
    // The dialog opens during construction and waits in its own event loop, so a polling timer is
    // what answers it.
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    auto window = std::make_unique<TFrmMain>();
    answer.stop();
    QVERIFY2(seen.startsWith("Access denied.\n\nPress OK"), qPrintable(seen));
    QCOMPARE(window->TbxSerialPortName->text(), QString("Serial Port Name"));
    // The window still comes up with its defaults after the failure.
    QCOMPARE(window->windowTitle(), QString("Quorvel v: 2019-01-22"));

    // Once the event loop is over, nobody is left to click a dialog.
    SetEventLoopEnded(true);
    // With the loop ended, the failure is reported on standard output instead of in a box.
    StdoutCapture capture;
    window.reset();
    QCOMPARE(capture.text(), QByteArray("Access denied\n"));
    // The directory is left as it was, with nothing written into it.
    QVERIFY(fs::is_directory(path));
    QVERIFY(fs::is_empty(path));
}

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
