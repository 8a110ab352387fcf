#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// What a window under the bench shares with the bench driver. It says on standard output when
// its first frame has been painted, and obeys "talk" and "stop" lines on standard input (the end
// of input is a stop). Times are CLOCK_MONOTONIC nanoseconds: the clock the driver and vrk-sim
// read too, so moments in three processes compare directly.

inline long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

class RunnerControl : public QObject {
public:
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
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The paint event comes before the window's children paint and the frame is flushed;
        // a zero timer runs once all of that is done, when the window is truly on the screen.
        if (watched == window_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QTimer::singleShot(0, this, [] {
                std::printf("shown %lld\n", MonotonicNs());
                std::fflush(stdout);
            });
        }
        if (watched == pollTimer_ && event->type() == QEvent::Timer)
            fired_.push_back(MonotonicNs());
        return QObject::eventFilter(watched, event);
    }

private:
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
};
