// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>

// What the last dialog a DialogCloser closed said.
struct SeenDialog {
    bool seen = false;
    QString title, text; // a message box's; for any other dialog, its class name as the text
    int buttons = 0;

    // True once a dialog has come: "no dialog" reads as !dialog.
    explicit operator bool() const { return seen; }
};

// Closes every modal dialog that opens while it lives, so that no test can hang on one: a
// message box by its `answer` button, anything else by closing it. OK unless told otherwise:
// Cancel on the error report ends the program. Each dialog is noted, the last one kept.
class DialogCloser {
public:
    explicit DialogCloser(QMessageBox::StandardButton answer = QMessageBox::Ok);
    explicit DialogCloser(SeenDialog &seen, QMessageBox::StandardButton answer = QMessageBox::Ok);
    // Keeps only the text.
    explicit DialogCloser(QString &text, QMessageBox::StandardButton answer = QMessageBox::Ok);
    DialogCloser(const DialogCloser &) = delete;
    DialogCloser &operator=(const DialogCloser &) = delete;

private:
    DialogCloser(std::function<void(const SeenDialog &)> note, QMessageBox::StandardButton answer);

    QTimer timer_;
};
