// SPDX-License-Identifier: Apache-2.0
#include "record_writes.h"

#include "path_text.h"

#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {
// Most saves end sooner: the window would only flicker.
constexpr std::chrono::milliseconds kShowAfter{500};
constexpr int kBeside = 8; // pixels between the two windows

// Shared by the window and every writer's thread. Never destroyed: a writer stuck in the kernel
// may outlive main(), and must never find it gone.
struct Writers {
    std::mutex mutex;
    std::condition_variable ended;
    int threads = 0;
    std::vector<std::weak_ptr<RecordWrites::Lane>> lanes;
    std::uint64_t nextId = 1;
};
Writers &TheWriters() {
    static Writers *writers = new Writers;
    return *writers;
}

// As the message box would have said it; the path as a path is shown on a terminal.
void Print(const std::string &path, const std::string &why) {
    std::printf("The test record was not saved to\n%s\n\n%s\n", PathText(path).c_str(),
                why.c_str());
    std::fflush(stdout);
}
} // namespace

struct RecordWrites::Job {
    std::uint64_t id;
    std::string path; // as the file system takes it
    mode_t mode;
    RecordText text;
    IfNameTaken taken;
    WriteControl control;
};

// One window's writes, under TheWriters().mutex. `current` is the write of the thread that
// takes the queue in turn; one called off is no longer anybody's current.
struct RecordWrites::Lane {
    std::deque<std::shared_ptr<Job>> queued;
    std::shared_ptr<Job> current;
    RecordWrites *told = nullptr; // the window's, while it is there
};

// Begins with `job`, which a Cancel may have taken from the lane before this thread ran.
void RecordWrites::Run(std::shared_ptr<Lane> lane, std::shared_ptr<Job> job) {
    Writers &w = TheWriters();
    std::unique_lock<std::mutex> lock(w.mutex, std::defer_lock);
    for (;;) {
        const WriteOutcome outcome = WriteRecordFile(job->path, job->mode, job->text, job->control,
                                                     TempFile::Unnamed, job->taken);
        job->text = nullptr; // the copy of the rows goes now, not with the job's last holder
        lock.lock();
        if (RecordWrites *told = lane->told) {
            // Posted to the window's object, whose destruction takes back what it has not run.
            QMetaObject::invokeMethod(
                told, [told, id = job->id, outcome] { told->Ended(id, outcome); },
                Qt::QueuedConnection);
        } else if (!outcome.saved && !outcome.abandoned) {
            Print(job->path, outcome.why);
        }
        if (lane->current != job)
            break; // called off: the lane has another thread now, or none
        if (lane->queued.empty()) {
            lane->current = nullptr;
            break;
        }
        lane->current = job = lane->queued.front();
        lane->queued.pop_front();
        lock.unlock();
    }
    --w.threads;
    w.ended.notify_all();
}

RecordWrites::RecordWrites(QWidget *window)
    : QObject(window), window_(window), lane_(std::make_shared<Lane>()),
      patience_(new QTimer(this)) {
    patience_->setSingleShot(true);
    patience_->setInterval(kShowAfter);
    connect(patience_, &QTimer::timeout, this, &RecordWrites::ShowSaving);
    Writers &w = TheWriters();
    const std::lock_guard<std::mutex> lock(w.mutex);
    lane_->told = this;
    w.lanes.erase(std::remove_if(w.lanes.begin(), w.lanes.end(),
                                 [](const std::weak_ptr<Lane> &l) { return l.expired(); }),
                  w.lanes.end());
    w.lanes.push_back(lane_);
}

RecordWrites::~RecordWrites() {
    const std::lock_guard<std::mutex> lock(TheWriters().mutex);
    lane_->told = nullptr;
}

void RecordWrites::Queue(const QString &path, RecordText text, RecordWriteDone done,
                         IfNameTaken taken) {
    // As readable as any file the operator makes. Read at the first save, before any writer's
    // thread exists to make a file while the mask is changed to read it.
    static const mode_t kMode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    auto job = std::make_shared<Job>();
    job->path = QFile::encodeName(path).toStdString();
    job->mode = kMode;
    job->text = std::move(text);
    job->taken = taken;
    Writers &w = TheWriters();
    bool start = false;
    {
        const std::lock_guard<std::mutex> lock(w.mutex);
        job->id = w.nextId++;
        if (!lane_->current) {
            lane_->current = job;
            ++w.threads;
            start = true;
        } else {
            lane_->queued.push_back(job);
        }
    }
    waiting_.push_back({job->id, path, std::move(done)});
    if (start) {
        try {
            std::thread(&RecordWrites::Run, lane_, job).detach();
        } catch (const std::system_error &e) {
            {
                const std::lock_guard<std::mutex> lock(w.mutex);
                --w.threads;
                lane_->current = nullptr;
            }
            RecordWriteDone told = std::move(waiting_.back().done);
            waiting_.pop_back();
            UpdateSaving();
            if (told)
                told(RecordWriteEnd::Failed, QString::fromLocal8Bit(e.what()));
            return;
        }
    }
    UpdateSaving();
}

void RecordWrites::Ended(std::uint64_t id, const WriteOutcome &outcome) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [id](const Waiting &w) { return w.id == id; });
    if (it == waiting_.end())
        return; // called off, and told so then
    const RecordWriteDone done = std::move(it->done);
    waiting_.erase(it);
    UpdateSaving();
    if (done)
        done(outcome.saved       ? RecordWriteEnd::Saved
             : outcome.abandoned ? RecordWriteEnd::Cancelled
                                 : RecordWriteEnd::Failed,
             QString::fromLocal8Bit(outcome.why.c_str()));
}

void RecordWrites::Cancel() {
    std::vector<std::uint64_t> off;
    {
        const std::lock_guard<std::mutex> lock(TheWriters().mutex);
        // Too late for one whose record has its name: it is saved, and ends as saved.
        if (lane_->current && lane_->current->control.Abandon()) {
            off.push_back(lane_->current->id);
            lane_->current = nullptr;
        }
        for (const std::shared_ptr<Job> &job : lane_->queued) {
            job->control.Abandon();
            off.push_back(job->id);
        }
        lane_->queued.clear();
    }
    std::vector<RecordWriteDone> told;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (std::find(off.begin(), off.end(), it->id) != off.end()) {
            told.push_back(std::move(it->done));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    UpdateSaving();
    for (const RecordWriteDone &done : told)
        if (done)
            done(RecordWriteEnd::Cancelled, QString());
}

void RecordWrites::UpdateSaving() {
    if (waiting_.empty()) {
        patience_->stop();
        if (saving_)
            saving_->hide();
    } else if (saving_ && saving_->isVisible()) {
        FillSaving();
    } else if (!patience_->isActive()) {
        patience_->start();
    }
}

void RecordWrites::ShowSaving() {
    if (waiting_.empty())
        return;
    if (!saving_) {
        // A window of its own beside the main one, never modal: the switches stay the
        // operator's, and the keys stay where they were typed.
        saving_ = new QWidget(window_, Qt::Tool);
        saving_->setObjectName(QStringLiteral("SavingRecord"));
        saving_->setWindowTitle(QStringLiteral("Save test record"));
        saving_->setAttribute(Qt::WA_ShowWithoutActivating);
        auto *layout = new QVBoxLayout(saving_);
        savingText_ = new QLabel(saving_);
        savingText_->setObjectName(QStringLiteral("SavingRecordText"));
        savingText_->setTextFormat(Qt::PlainText); // a path may hold a '<'
        savingMore_ = new QLabel(saving_);
        savingMore_->setObjectName(QStringLiteral("SavingRecordMore"));
        savingMore_->setTextFormat(Qt::PlainText);
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), saving_);
        cancel->setObjectName(QStringLiteral("SavingRecordCancel"));
        cancel->setAccessibleDescription(
            QStringLiteral("Stops the save; what it had written is removed"));
        connect(cancel, &QPushButton::clicked, this, &RecordWrites::Cancel);
        layout->addWidget(savingText_);
        layout->addWidget(savingMore_);
        layout->addWidget(cancel, 0, Qt::AlignRight);
        saving_->installEventFilter(this);
    }
    FillSaving();
    saving_->show();
}

void RecordWrites::FillSaving() {
    savingText_->setText(
        QStringLiteral("Saving the record to %1\u2026").arg(waiting_.front().path));
    const std::size_t more = waiting_.size() - 1;
    savingMore_->setText(more == 1 ? QStringLiteral("1 more record waits its turn.")
                                   : QStringLiteral("%1 more records wait their turn.").arg(more));
    savingMore_->setVisible(more > 0);
    saving_->adjustSize();
    PlaceSaving();
}

void RecordWrites::PlaceSaving() {
    const QRect main = window_->frameGeometry();
    const QRect inner = window_->geometry();
    // Before it is first shown a window has no frame yet: the main window's stands in for it.
    const QSize size = saving_->size().grownBy(
        QMargins(inner.left() - main.left(), inner.top() - main.top(), main.right() - inner.right(),
                 main.bottom() - inner.bottom()));
    const QScreen *screen = window_->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(main.topLeft(), main.size());
    const QPoint beside[] = {
        {main.right() + 1 + kBeside, main.top()},
        {main.left() - kBeside - size.width(), main.top()},
        {main.left(), main.bottom() + 1 + kBeside},
        {main.left(), main.top() - kBeside - size.height()},
    };
    for (const QPoint &at : beside) {
        if (room.contains(QRect(at, size))) {
            saving_->move(at);
            return;
        }
    }
    // A screen with no room beside: at its right edge, over the readouts on the right of the
    // main window rather than the switches on its left.
    saving_->move(std::max(room.left(), room.right() + 1 - size.width()),
                  std::clamp(main.top(), room.top(),
                             std::max(room.top(), room.bottom() + 1 - size.height())));
}

bool RecordWrites::eventFilter(QObject *watched, QEvent *event) {
    // Closed by the operator, it calls the save off as Cancel does; closed with every window at
    // a signal, it does not: what is under way then gets its time to finish.
    if (watched == saving_ && event->type() == QEvent::Close && event->spontaneous())
        Cancel();
    return QObject::eventFilter(watched, event);
}

bool EndRecordWrites(std::chrono::milliseconds grace) {
    Writers &w = TheWriters();
    std::unique_lock<std::mutex> lock(w.mutex);
    std::vector<std::shared_ptr<RecordWrites::Lane>> lanes;
    for (const std::weak_ptr<RecordWrites::Lane> &weak : w.lanes) {
        if (std::shared_ptr<RecordWrites::Lane> lane = weak.lock()) {
            lane->told = nullptr;
            lanes.push_back(std::move(lane));
        }
    }
    // Only the writes the operator still waits for; one they called off is nobody's.
    w.ended.wait_for(lock, grace, [&] {
        return std::all_of(lanes.begin(), lanes.end(),
                           [](const auto &lane) { return !lane->current; });
    });
    for (const std::shared_ptr<RecordWrites::Lane> &lane : lanes) {
        if (lane->current && lane->current->control.Abandon())
            Print(lane->current->path, "still being written when the program ended");
        lane->current = nullptr;
        for (const std::shared_ptr<RecordWrites::Job> &job : lane->queued) {
            job->control.Abandon();
            Print(job->path, "still waiting its turn when the program ended");
        }
        lane->queued.clear();
    }
    return w.threads == 0;
}

bool RecordWritersGone(std::chrono::milliseconds patience) {
    Writers &w = TheWriters();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.ended.wait_for(lock, patience, [&] { return w.threads == 0; });
}
