// SPDX-License-Identifier: Apache-2.0
// Preloaded into an installed quorvel by the install test. Once a window has been painted it
// tells what it shows, then closes it the way the title bar's close button does, so that main()
// runs on to the window's destruction and the save that goes with it. Killing the program
// instead would end it before the save. With QUORVEL_TYPE set, it puts that text into the port
// box first, as an operator typing a path would.
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
class CloseWhenShown : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *window = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && window && window->isWindow() &&
            !window->property("quorvelClosing").toBool()) {
            window->setProperty("quorvelClosing", true);
            std::fprintf(stderr, "shown: %s\n", qPrintable(window->windowTitle()));
            auto *box = window->findChild<QLineEdit *>("TbxSerialPortName");
            if (box)
                std::fprintf(stderr, "port box: %s\n", qPrintable(box->text()));
            if (box && qEnvironmentVariableIsSet("QUORVEL_TYPE"))
                box->setText(qEnvironmentVariable("QUORVEL_TYPE"));
            std::fflush(stderr);
            QTimer::singleShot(0, window, &QWidget::close);
        }
        return false;
    }
};

void InstallCloser() {
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new CloseWhenShown(app));
}
} // namespace

// Runs inside the application object's constructor, before main() builds the window.
Q_COREAPP_STARTUP_FUNCTION(InstallCloser)
