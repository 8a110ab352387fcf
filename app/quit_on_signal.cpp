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

#include <atomic>
#include <cerrno>
#include <chrono>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Modal dialogs can stack (an error report over a message box); more than this is a loop.
constexpr int kMostDialogs = 16;
// How long a second SIGTERM or SIGINT lets the shutdown go on (a save to a stalled network
// folder) before the signal's own action ends the process.
constexpr std::chrono::seconds kShutdownGrace{3};

// The handler may run on any of the process's threads, at the same time as another one.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> gSignalsSeen{0};
std::atomic<int> gEndBy{0}; // the second signal, once one has come
int gWake[2] = {-1, -1};    // [0] read on the GUI thread, [1] written by the handler
bool gQuitRequested = false;

void OnShutdownGraceOver(int) {
    const int signo = gEndBy.load();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
    ::raise(signo);
}

void OnSignal(int signo) {
    const int saved = errno;
    if (gSignalsSeen.fetch_add(1) == 0) {
        const char byte = static_cast<char>(signo);
        // Non-blocking: a full socket already holds a wake-up.
        [[maybe_unused]] const ssize_t n = ::write(gWake[1], &byte, 1);
    } else if (int none = 0; signo != SIGHUP && gEndBy.compare_exchange_strong(none, signo)) {
        // The shutdown itself goes on: a save cut short would lose the path, and one that
        // finishes in time ends the program as the first signal asked.
        struct sigaction action {};
        action.sa_handler = OnShutdownGraceOver;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, nullptr);
        ::alarm(static_cast<unsigned>(kShutdownGrace.count()));
    }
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
    for (int signo : kSignals) {
        // Whoever started the program with a signal ignored (nohup) meant it to go on past it.
        struct sigaction inherited {};
        if (::sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signo, &action, nullptr);
    }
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
