#include "quit_on_signal.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Modal dialogs can stack (an error report over a message box); more than this is a loop.
constexpr int kMostDialogs = 16;

volatile sig_atomic_t gSignalled = 0;
int gWake[2] = {-1, -1}; // [0] read on the GUI thread, [1] written by the handler
bool gQuitRequested = false;

void OnSignal(int signo) {
    if (gSignalled) {
        ::signal(signo, SIG_DFL);
        ::raise(signo);
        return;
    }
    gSignalled = 1;
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    // Non-blocking: a full socket already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(gWake[1], &byte, 1);
    errno = saved;
}

void AnswerDialogsAndClose() {
    gQuitRequested = true;
    for (int i = 0; i < kMostDialogs; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (QAbstractButton *ok = box ? box->button(QMessageBox::Ok) : nullptr)
            ok->click();
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->accept();
        else
            modal->close();
    }
    QApplication::closeAllWindows();
    // Also ends the loops of dialogs that are only now returning to their callers.
    QCoreApplication::quit();
}
} // namespace

void InstallQuitOnSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gWake) != 0)
        return;
    ::fcntl(gWake[1], F_SETFL, ::fcntl(gWake[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(gWake[0], F_SETFL, ::fcntl(gWake[0], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The settings file is being written when a signal may come: its calls go on.
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals)
        ::sigaction(signo, &action, nullptr);
}

void WatchQuitSignals() {
    if (gWake[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(gWake[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char bytes[16];
        while (::read(gWake[0], bytes, sizeof bytes) > 0) {
        }
        if (!gQuitRequested)
            AnswerDialogsAndClose();
    });
}

bool QuitRequested() {
    return gQuitRequested;
}
