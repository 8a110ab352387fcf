// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "record_file.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QWidget;

enum class RecordWriteEnd { Saved, Failed, Cancelled };
// Runs on the GUI thread once a write has ended; `why` is the system's words when it failed
// ("File too large"), empty otherwise.
using RecordWriteDone = std::function<void(RecordWriteEnd end, const QString &why)>;

// The window's records, written beside the poll: one write after another in the order asked,
// each on a thread of its own, so that a folder that stalls (a hung network share) holds no
// click, key or poll of the window's. A write still under way after half a second shows a small
// window beside the main one, never over its switches: "Saving the record to <path>…", how many
// more wait their turn, and Cancel, which calls off the write under way and every one waiting.
//
// A thread stuck in the kernel cannot be stopped from outside: one called off goes on alone
// until the system gives its call back, then leaves nothing and ends, and the next write gets a
// thread of its own meanwhile.
class RecordWrites : public QObject {
    Q_OBJECT

public:
    explicit RecordWrites(QWidget *window);
    // What is still under way or waiting goes on without a window, until EndRecordWrites.
    ~RecordWrites() override;
    RecordWrites(const RecordWrites &) = delete;
    RecordWrites &operator=(const RecordWrites &) = delete;

    // `text` runs on the writer's thread: it must own what it writes.
    void Queue(const QString &path, RecordText text, RecordWriteDone done,
               IfNameTaken taken = IfNameTaken::Replace);
    // Under way or waiting, and not yet told to the window.
    std::size_t Pending() const { return waiting_.size(); }
    void Cancel();

    struct Job;
    struct Lane;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Waiting {
        std::uint64_t id;
        QString path;
        RecordWriteDone done;
    };
    static void Run(std::shared_ptr<Lane> lane, std::shared_ptr<Job> job);
    void Ended(std::uint64_t id, const WriteOutcome &outcome);
    void ShowSaving();
    void FillSaving();
    void PlaceSaving();
    void UpdateSaving();

    QWidget *window_;
    std::shared_ptr<Lane> lane_;
    std::deque<Waiting> waiting_; // the write under way first
    QTimer *patience_;
    QWidget *saving_ = nullptr;
    QLabel *savingText_ = nullptr;
    QLabel *savingMore_ = nullptr;
};

// For when the window has gone (the settings saved, the port closed): gives what is still under
// way or waiting at most `grace`, then calls it off; true when nothing was left running. From
// then on a write's failure is told on standard output, as nobody is left to ask.
bool EndRecordWrites(std::chrono::milliseconds grace);
// True once no writer's thread is left running, within `patience`, the ones called off
// included; for the tests, which look at a folder once nothing can write there any more.
bool RecordWritersGone(std::chrono::milliseconds patience);
