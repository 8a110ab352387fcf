// SPDX-License-Identifier: Apache-2.0
#include "dialog_closer.h"
#include "error_report.h"
#include "stdout_capture.h"

#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

// Checks UnhandledErrorText and the unhandled-error path: a dialog while the event loop runs,
// standard output once it has ended, and the end of the process on Cancel.
class TestErrorReport : public QObject {
    Q_OBJECT

private slots:
    // A full stop is added only when the message lacks one, so an empty message gives just ".".
    void composesTheMessageAndTheChoices_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("no full stop") << "Access denied"
                                      << "Access denied.";
        QTest::newRow("has a full stop") << "Disk is gone."
                                         << "Disk is gone.";
        QTest::newRow("empty") << ""
                               << ".";
    }
    void composesTheMessageAndTheChoices() {
        QFETCH(QString, message);
        QFETCH(QString, firstLine);
        QCOMPARE(UnhandledErrorText(message),
                 firstLine + "\n\nPress OK to ignore and risk data corruption.\n"
                             "Press Cancel to kill the program.");
    }

    // DialogCloser answers OK. The 50 ms timer still firing after the throw shows that the loop
    // carried on.
    void anErrorLeavingAnEventHandlerShowsTheDialogAndOkCarriesOn() {
        SetEventLoopEnded(false);
        SeenDialog seen;
        const DialogCloser closer(seen, QMessageBox::Ok);
        bool ranAfter = false;
        QTimer::singleShot(0, this, [] { throw std::runtime_error("Access denied"); });
        QTimer::singleShot(50, this, [&ranAfter] { ranAfter = true; });
        QTRY_VERIFY_WITH_TIMEOUT(seen.seen && ranAfter, 5000);
        // The expected title is the test binary's own name.
        QCOMPARE(seen.title, QString("tst_error_report"));
        QVERIFY(seen.text.startsWith("Access denied.\n\nPress OK"));
    }

    // With the loop marked as ended, RunGuarded prints the message and a line feed instead of
    // showing a dialog. The flag is reset before the checks, so a failed comparison cannot leave
    // it set for later tests.
    void afterTheEventLoopTheMessageGoesToStandardOutput() {
        SetEventLoopEnded(true);
        StdoutCapture capture;
        RunGuarded([] { throw std::runtime_error("Disk Full"); });
        const QByteArray out = capture.text();
        SetEventLoopEnded(false);
        QCOMPARE(out, QByteArray("Disk Full\n"));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The parent reruns its own binary with only this test and the variable set. The child must
    // end normally with a non-zero code; reaching std::_Exit(0) would give 0.
    void cancelEndsTheProgramWithAFailureStatus() {
        // Cancel really ends the process, so it is tried in a child of this one.
        if (qEnvironmentVariableIsSet("QUORVEL_CANCEL_CHILD")) {
            SeenDialog seen;
            const DialogCloser closer(seen, QMessageBox::Cancel);
            RunGuarded([] { throw std::runtime_error("Fault"); });
            std::_Exit(0); // not reached when Cancel works
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVEL_CANCEL_CHILD", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"cancelEndsTheProgramWithAFailureStatus"});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY(child.exitCode() != 0);
    }
};

int main(int argc, char *argv[]) {
    TApplication app(argc, argv);
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_report.moc"
