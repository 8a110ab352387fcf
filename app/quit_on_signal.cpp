// SPDX-License-Identifier: Apache-2.0
#include "quit_on_signal.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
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

// One timer for each signal that may end the shutdown, sending that very signal when the grace
// is over. Made before the handler is installed, only read by it.
struct EndingTimer {
    int signo;
    timer_t timer;
    bool made;
};
EndingTimer gEndingTimers[] = {{SIGTERM, {}, false}, {SIGINT, {}, false}};

// The save may be waiting where only a fatal signal gets through (a hard-mounted network
// folder): a handler would never run there, so the signal that ends it must meet its default
// action. From now on a third one of that kind ends the process at once, as an operator who
// insists means it to; without a timer (none could be made) that is the only way out, and
// still one.
void EndBySignalAfterGrace(int signo) {
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    ::sigaction(signo, &fatal, nullptr);
    itimerspec grace{};
    grace.it_value.tv_sec = static_cast<time_t>(kShutdownGrace.count());
    for (const EndingTimer &ending : gEndingTimers)
        if (ending.signo == signo && ending.made)
            ::timer_settime(ending.timer, 0, &grace, nullptr);
}

void OnSignal(int signo) {
    const int saved = errno;
    if (gSignalsSeen.fetch_add(1) == 0) {
        const char byte = static_cast<char>(signo);
        // Non-blocking: a full socket already holds a wake-up.
        [[maybe_unused]] const ssize_t n = ::write(gWake[1], &byte, 1);
    } else if (int none = 0; signo != SIGHUP && gEndBy.compare_exchange_strong(none, signo)) {
        // The shutdown itself goes on: a save cut short would lose the path, and one that
        // finishes in time ends the program as the first signal asked, the timer going with
        // the process.
        EndBySignalAfterGrace(signo);
    }
    errno = saved;
}

// Takes the signals for the whole process: every other thread blocks them. The GUI thread may
// be stuck in the save where only a fatal signal wakes it, and a signal aimed at it would wait
// there with it, its handler never run.
void *TakeSignals(void *caught) {
    ::pthread_sigmask(SIG_UNBLOCK, static_cast<const sigset_t *>(caught), nullptr);
    for (;;)
        ::pause();
}

// A box that tells something (the refused port, an error report, a failed save) has an OK, and
// is answered as OK answers it. Anything else asks the operator for something: a file, a test's
// name, whether to replace a file. It is turned down, so that nothing the operator did not
// confirm is written.
void Answer(QWidget *modal) {
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (QAbstractButton *ok = box ? box->button(QMessageBox::Ok) : nullptr) {
        ok->click();
        return;
    }
    for (const QMessageBox::StandardButton no : {QMessageBox::No, QMessageBox::Cancel}) {
        if (QAbstractButton *button = box ? box->button(no) : nullptr) {
            button->click();
            return;
        }
    }
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

void AnswerDialogsAndClose() {
    gQuitRequested = true;
    for (int i = 0; i < kMostDialogs; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        Answer(modal);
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
    // Should no thread of its own take the signals, the GUI thread does, maybe amid the save.
    action.sa_flags = SA_RESTART;
    static sigset_t caught;
    sigemptyset(&caught);
    for (int signo : kSignals) {
        // Whoever started the program with a signal ignored (nohup) meant it to go on past it.
        struct sigaction inherited {};
        if (::sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        for (EndingTimer &ending : gEndingTimers) {
            if (ending.signo != signo)
                continue;
            sigevent fire{};
            fire.sigev_notify = SIGEV_SIGNAL;
            fire.sigev_signo = signo;
            ending.made = ::timer_create(CLOCK_MONOTONIC, &fire, &ending.timer) == 0;
        }
        ::sigaction(signo, &action, nullptr);
        sigaddset(&caught, signo);
    }
    // Blocked before any other thread starts, so that all of them inherit it; one that comes
    // meanwhile waits for the taker. A child this process started would inherit it too: it starts
    // none.
    ::pthread_sigmask(SIG_BLOCK, &caught, nullptr);
    pthread_t taker;
    if (::pthread_create(&taker, nullptr, TakeSignals, &caught) != 0) {
        ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
        return;
    }
    ::pthread_setname_np(taker, "quit-signals");
    ::pthread_detach(taker);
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
