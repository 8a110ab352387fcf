// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include "error_report.h"
#include "quit_on_signal.h"

#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>

// A run whose operator has saved a record keeps a record of every board: closing the window
// then asks first about each test that received a frame and whose record, as the test now
// stands, was never saved. A test is saved once a save of it has ended saved and it has neither
// polled nor been named otherwise since: an ended test saved once stays saved, a running test
// saved and run on is unsaved again, as its record on disk lacks what followed. A run that
// saved nothing closes at once, as a technician who writes the verdict down expects; so does
// every end the operator did not ask for here (a signal, a lost display), with nobody to ask.

namespace {
bool StillAsSaved(const std::optional<TFrmMain::SavedAs> &saved, std::uint64_t polls,
                  const std::string &name) {
    return saved && saved->polls == polls && saved->name == name;
}

QString UnsavedText(std::size_t tests) {
    return tests == 1 ? QStringLiteral("1 test of this run has not been saved.")
                      : QStringLiteral("%1 tests of this run have not been saved.").arg(tests);
}
} // namespace

bool TFrmMain::EarlierTest::Unsaved() const {
    return frames > 0 && !StillAsSaved(saved, polls, name);
}

// What the writes of one Save All came to, told as each ends.
struct TFrmMain::SaveAllRun {
    QString folder;
    std::vector<PollLog::TestId> tests;
    std::size_t left = 0;
    bool cancelled = false;
    QStringList failures; // "NAME: why"
};

std::vector<PollLog::TestId> TFrmMain::UnsavedTests() const {
    std::vector<PollLog::TestId> unsaved;
    const auto counts = [this](PollLog::TestId rows) {
        return std::find(savedAll_.begin(), savedAll_.end(), rows) == savedAll_.end();
    };
    for (auto test = earlier_.rbegin(); test != earlier_.rend(); ++test)
        if (test->Unsaved() && counts(test->rows))
            unsaved.push_back(test->rows);
    if (record_.frames > 0 && !StillAsSaved(currentSaved_, record_.polls, testName_) &&
        counts(currentRows_))
        unsaved.push_back(currentRows_);
    return unsaved;
}

void TFrmMain::closeEvent(QCloseEvent *event) {
    // A signal's close: the tests go as they do today, and what is being written gets its time.
    if (QuitRequested()) {
        event->accept();
        return;
    }
    // The window closes by itself once the records of the Save All under way are saved; the
    // saving window's Cancel calls it off.
    if (savingAll_) {
        event->ignore();
        return;
    }
    bool close = false;
    RunGuarded([&] { close = MayClose(); });
    // A signal that came while the question or the folder dialog was open turned it down.
    event->setAccepted(close || QuitRequested());
}

bool TFrmMain::MayClose() {
    if (!savedOnce_)
        return true;
    const std::size_t unsaved = UnsavedTests().size();
    if (unsaved == 0)
        return true;
    QMessageBox box(QMessageBox::Warning, windowTitle(), UnsavedText(unsaved),
                    QMessageBox::SaveAll | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    // Each desktop's theme names these buttons its own way; these are the question's words.
    box.button(QMessageBox::SaveAll)->setText(QStringLiteral("Save All\u2026"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Close Without Saving"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
    box.setDefaultButton(QMessageBox::SaveAll);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (QuitRequested() || answer == QMessageBox::Discard)
        return true;
    if (answer == QMessageBox::SaveAll)
        SaveAll();
    return false;
}

// The folder is asked once; each test is written there under its default name, a name taken
// by another file numbered rather than replaced. The poll goes on meanwhile, and the records
// are of the tests as they stand once the folder is chosen.
void TFrmMain::SaveAll() {
    const QString folder =
        ChooseRecordFolder ? ChooseRecordFolder(OfferedFolder()) : AskRecordFolder(OfferedFolder());
    if (folder.isEmpty() || QuitRequested())
        return;
    auto run = std::make_shared<SaveAllRun>();
    run->folder = folder;
    run->tests = UnsavedTests();
    run->left = run->tests.size();
    if (run->left == 0) { // saved meanwhile by a save that was under way
        SavedAll(*run);
        return;
    }
    savingAll_ = true;
    for (const PollLog::TestId rows : run->tests) {
        const EarlierTest *test = rows == currentRows_ ? nullptr : FindEarlierTest(rows);
        const QString name = DefaultRecordName(test);
        QueueTestRecord(test, QDir(folder).filePath(name), IfNameTaken::TakeNext,
                        [this, run, name](RecordWriteEnd end, const QString &why) {
                            if (end == RecordWriteEnd::Failed)
                                run->failures << name + QStringLiteral(": ") + why;
                            run->cancelled = run->cancelled || end == RecordWriteEnd::Cancelled;
                            if (--run->left == 0)
                                SavedAll(*run);
                        });
    }
}

void TFrmMain::SavedAll(const SaveAllRun &run) {
    savingAll_ = false;
    if (!run.failures.isEmpty()) {
        const qsizetype failed = run.failures.size();
        const qsizetype all = static_cast<qsizetype>(run.tests.size());
        QString text = failed == all ? QStringLiteral("%1 ").arg(failed)
                                     : QStringLiteral("%1 of %2 ").arg(failed).arg(all);
        text += all == 1 ? QStringLiteral("test record ") : QStringLiteral("test records ");
        text += failed == 1 ? QStringLiteral("was not saved to\n")
                            : QStringLiteral("were not saved to\n");
        text += run.folder + QStringLiteral("\n\n") + run.failures.join(QLatin1Char('\n')) +
                QStringLiteral("\n\nThe window stays open.");
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Save all test records"), text,
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText); // a path may hold a '<'
        box.exec();
        return;
    }
    if (run.cancelled)
        return;
    // What this Save All saved counts as saved for this close, though the current test may
    // have polled on meanwhile; a test started since is asked about as any other.
    savedAll_ = run.tests;
    close();
    savedAll_.clear();
}
