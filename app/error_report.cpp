// SPDX-License-Identifier: Apache-2.0
#include "error_report.h"

#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {
// Set through SetEventLoopEnded; while true, every report goes to standard output instead of a
// dialog.
bool gEventLoopEnded = false;
// True only while a report's dialog is in exec(), whose nested loop can run handlers that fail
// again.
bool gDialogOpen = false;

// Rethrows the error to read its message; anything not derived from std::exception reads "Unknown
// error".
QString MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Flushed at once, so the line is out even if a later Cancel ends the program by _Exit.
void PrintToStdout(const QString &message) {
    std::fputs(message.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

QString UnhandledErrorText(const QString &message) {
    QString text = message;
    // "Disk full" becomes "Disk full."; "Done." keeps its single stop.
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\n"
                                 "Press Cancel to kill the program.");
}

QString UnhandledErrorTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void SetEventLoopEnded(bool ended) {
    gEventLoopEnded = ended;
}

void ReportUnhandledError(const QString &message) {
    // A handler that keeps failing (a poll every 200 ms) must not stack dialogs on each other
    // while the operator reads the first one; the ones in between go to standard output.
    if (gEventLoopEnded || gDialogOpen) {
        PrintToStdout(message);
        return;
    }
    gDialogOpen = true;
    QMessageBox box(QMessageBox::Critical, UnhandledErrorTitle(), UnhandledErrorText(message),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    const int answer = box.exec();
    // Cleared once the dialog closes, so the next failure is asked about again.
    gDialogOpen = false;
    if (answer == QMessageBox::Cancel) {
        std::fflush(stdout);
        // _Exit runs no destructors or atexit handlers and does not flush streams, hence the flush
        // before it.
        std::_Exit(EXIT_FAILURE);
    }
}

void RunGuarded(const std::function<void()> &f) {
    try {
        f();
    } catch (...) {
        ReportUnhandledError(MessageOf(std::current_exception()));
    }
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportUnhandledError(MessageOf(std::current_exception()));
        // The failed event counts as handled, and the event loop carries on.
        return true;
    }
}
