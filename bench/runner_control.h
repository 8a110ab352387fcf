// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if QUORVEL_BENCH_COUNTS
#include <valgrind/callgrind.h>
#endif

// What a window under the bench shares with the bench driver. It says on standard output when
// its first frame has been painted, and obeys "talk" and "stop" lines on standard input (the end
// of input is a stop). Times are CLOCK_MONOTONIC nanoseconds: the clock the driver and vrk-sim
// read too, so moments in three processes compare directly.
//
// Under callgrind, with QUORVEL_BENCH_COUNT=N in the environment, it also counts instructions:
// start-up, from the first instruction to the first painted frame, goes into dump "start-up";
// then, after kWarmUpPolls polls, the next N polls go into dump "polls", and a line "counted"
// tells how many bytes each of those polls received. A poll counts from its timer event until
// the repaint it asked for is on the screen, and nothing in between polls counts: the event
// loop's wake-ups between them (the line's answer coming in, the virtual machine's timer jitter)
// depend on timing, a poll's own work does not.

// The one argument every runner takes, the path of the board's line; without it, a usage line
// and status 2.
inline const char *PortArgument(int argc, char *argv[], const char *runner) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", runner);
        std::exit(2);
    }
    return argv[1];
}

inline long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

class RunnerControl : public QObject {
public:
    // The first polls draw the panel's texts and lamps for the first time: start-up, not talking.
    static constexpr int kWarmUpPolls = 5;

    // `talk` opens the line and starts polling; `stop` ends polling and closes the line. After
    // stop the runner prints how many bytes each poll received, in order, then when `pollTimer`
    // fired, and quits.
    RunnerControl(QWidget *window, QTimer *pollTimer, std::function<void()> talk,
                  std::function<void()> stop, const std::vector<int> &received)
        : window_(window), pollTimer_(pollTimer), talk_(std::move(talk)), stop_(std::move(stop)),
          received_(received), input_(STDIN_FILENO, QSocketNotifier::Read) {
        window_->installEventFilter(this);
        // Seen before the timer's own handling, so the time is the moment the poll began.
        pollTimer_->installEventFilter(this);
        connect(&input_, &QSocketNotifier::activated, this, &RunnerControl::OnInput);
        // Connected after the window's own handlers, so it runs once the poll's work is done.
        connect(pollTimer_, &QTimer::timeout, this, &RunnerControl::AfterPoll);
        if (const char *count = std::getenv("QUORVEL_BENCH_COUNT"))
            countPolls_ = std::atoi(count);
#if QUORVEL_BENCH_COUNTS
        counting_ = countPolls_ > 0 && RUNNING_ON_VALGRIND;
#endif
        if (countPolls_ > 0 && !counting_) {
            std::fprintf(stderr, "bench runner: QUORVEL_BENCH_COUNT needs callgrind and a runner "
                                 "built with valgrind's headers\n");
            std::exit(2);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The paint event comes before the window's children paint and the frame is flushed;
        // a zero timer runs once all of that is done, when the window is truly on the screen.
        if (watched == window_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QTimer::singleShot(0, this, [this] {
                if (counting_) {
                    Callgrind(Request::DumpStartUp);
                    Callgrind(Request::Toggle); // off until the first counted poll
                }
                std::printf("shown %lld\n", MonotonicNs());
                std::fflush(stdout);
            });
        }
        if (watched == pollTimer_ && event->type() == QEvent::Timer) {
            fired_.push_back(MonotonicNs());
            ++polls_;
            if (counting_ && polls_ > kWarmUpPolls && counted_ < countPolls_) {
                Callgrind(Request::Toggle); // on
                inCountedPoll_ = true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

    bool event(QEvent *event) override {
        if (event->type() != kEndOfPoll)
            return QObject::event(event);
        Callgrind(Request::Toggle); // off
        inCountedPoll_ = false;
        if (++counted_ == countPolls_) {
            Callgrind(Request::DumpPolls);
            std::string line = "counted";
            for (int i = kWarmUpPolls; i < kWarmUpPolls + countPolls_; ++i)
                line += ' ' + std::to_string(received_.at(static_cast<std::size_t>(i)));
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        return true;
    }

private:
    static constexpr QEvent::Type kEndOfPoll = QEvent::User;
    enum class Request { Toggle, DumpStartUp, DumpPolls };

    static void Callgrind([[maybe_unused]] Request request) {
#if QUORVEL_BENCH_COUNTS
        switch (request) {
        case Request::Toggle:
            CALLGRIND_TOGGLE_COLLECT;
            break;
        case Request::DumpStartUp:
            CALLGRIND_DUMP_STATS_AT("start-up");
            break;
        case Request::DumpPolls:
            CALLGRIND_DUMP_STATS_AT("polls");
            break;
        }
#endif
    }

    // A poll's repaint is posted at low priority, after the poll's own work; an event posted
    // at the same priority after it comes once the repaint has been painted and flushed.
    void AfterPoll() {
        if (inCountedPoll_)
            QCoreApplication::postEvent(this, new QEvent(kEndOfPoll), Qt::LowEventPriority);
    }

    void OnInput() {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            Stop();
            return;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line == "talk") {
                talk_();
                std::printf("talking %lld\n", MonotonicNs());
                std::fflush(stdout);
            } else if (line == "stop") {
                Stop();
                return;
            }
        }
    }

    void Stop() {
        if (stopped_)
            return;
        stopped_ = true;
        input_.setEnabled(false);
        stop_();
        std::string polls = "polls", fires = "fired";
        for (int n : received_)
            polls += ' ' + std::to_string(n);
        for (long long t : fired_)
            fires += ' ' + std::to_string(t);
        std::printf("%s\n%s\n", polls.c_str(), fires.c_str());
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    QWidget *window_;
    QTimer *pollTimer_;
    std::vector<long long> fired_;
    std::function<void()> talk_, stop_;
    const std::vector<int> &received_;
    QSocketNotifier input_;
    std::string pending_;
    bool painted_ = false;
    bool stopped_ = false;
    int countPolls_ = 0, polls_ = 0, counted_ = 0;
    bool counting_ = false, inCountedPoll_ = false;
};
