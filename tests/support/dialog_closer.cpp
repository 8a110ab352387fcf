// SPDX-License-Identifier: Apache-2.0
#include "dialog_closer.h"

#include <QApplication>
#include <QPushButton>

#include <utility>

// Notes nothing about the dialogs it closes; it only closes them.
DialogCloser::DialogCloser(QMessageBox::StandardButton answer)
    : DialogCloser([](const SeenDialog &) {}, answer) {}

// `seen` is captured by reference, so it must outlive this closer; each dialog overwrites what the
// one before left there.
DialogCloser::DialogCloser(SeenDialog &seen, QMessageBox::StandardButton answer)
    : DialogCloser([&seen](const SeenDialog &d) { seen = d; }, answer) {}

DialogCloser::DialogCloser(QString &text, QMessageBox::StandardButton answer)
    : DialogCloser([&text](const SeenDialog &d) { text = d.text; }, answer) {}

DialogCloser::DialogCloser(std::function<void(const SeenDialog &)> note,
                           QMessageBox::StandardButton answer) {
    // A dialog runs its own event loop, in which this timer still fires.
    timer_.setInterval(10);
    // The connection's context is `timer_` itself, so the handler stops with the closer; on each
    // tick it looks for a modal window and does nothing when there is none.
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [note = std::move(note), answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto *box = qobject_cast<QMessageBox *>(modal);
        // A dialog that is not a message box is noted with its class name as the text and zero
        // buttons.
        note(box ? SeenDialog{true, box->windowTitle(), box->text(),
                              static_cast<int>(box->buttons().size())}
                 : SeenDialog{true, modal->windowTitle(), modal->metaObject()->className(), 0});
        // A message box without the `answer` button is closed instead of clicked.
        if (box && box->button(answer))
            box->button(answer)->click();
        else
            modal->close();
    });
    timer_.start();
}
