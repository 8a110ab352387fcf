// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

// The report of errors that leave a handler. While the event loop runs it is a modal dialog
// titled with the executable's name: OK carries on, Cancel ends the program. Once the loop has
// ended there is nobody to ask, so the message goes to standard output instead.

// Text of the dialog: the message with a full stop added when it has none, then the two choices.
QString UnhandledErrorText(const QString &message);

// The executable's file name without directory and extension.
QString UnhandledErrorTitle();

// After this, reports go to standard output. main() calls it once the event loop has returned.
void SetEventLoopEnded(bool ended);

void ReportUnhandledError(const QString &message);

// Runs f and reports whatever error leaves it.
void RunGuarded(const std::function<void()> &f);

// Catches errors at the one place every event passes through, so a failing handler is reported
// instead of taking the whole program down.
class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    bool notify(QObject *receiver, QEvent *event) override;
};
