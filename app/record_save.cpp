// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <malloc.h>

#include <string>
#include <utility>

namespace {
// Qt's file dialog keeps its history and last folder in a file of Qt's own in the user's
// configuration folder. Nothing but Settings.txt is kept between runs, and the window keeps the
// last folder for the run itself, so that file is sent where it cannot be made.
void KeepNoDialogHistory() {
    static const bool nowhere = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    Q_UNUSED(nowhere);
}
} // namespace

QString TFrmMain::AskRecordPath(const QString &offered) {
    KeepNoDialogHistory();
    QFileDialog dialog(this, QStringLiteral("Save test record"), offered);
    // Qt's own dialog, the same on every desktop; it asks before replacing a file.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(
        {QStringLiteral("Test records (*.tsv)"), QStringLiteral("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("tsv"));
    dialog.selectFile(offered);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

// The folder for Save All: the records take their default names there, so only folders are
// shown.
QString TFrmMain::AskRecordFolder(const QString &offered) {
    KeepNoDialogHistory();
    QFileDialog dialog(this, QStringLiteral("Save all test records"), offered);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

QString TFrmMain::OfferedFolder() const {
    return recordFolder_.isEmpty() ? QDir::homePath() : recordFolder_;
}

// The poll goes on while the dialog is open: its event loop runs the timer as the window's
// does, and the rows are taken only once a name is chosen.
void TFrmMain::SaveTestRecord(std::optional<PollLog::TestId> earlier) {
    const EarlierTest *test = earlier ? FindEarlierTest(*earlier) : nullptr;
    if (earlier && !test)
        return;
    const QString offered = QDir(OfferedFolder()).filePath(DefaultRecordName(test));
    const QString path = ChooseRecordPath ? ChooseRecordPath(offered) : AskRecordPath(offered);
    if (path.isEmpty())
        return;
    test = earlier ? FindEarlierTest(*earlier) : nullptr;
    if (earlier && !test)
        return;
    QueueTestRecord(
        test, path, IfNameTaken::Replace, [this, path](RecordWriteEnd end, const QString &why) {
            if (end != RecordWriteEnd::Failed)
                return;
            QMessageBox box(
                QMessageBox::Warning, QStringLiteral("Save test record"),
                QStringLiteral("The test record was not saved to\n%1\n\n%2").arg(path, why),
                QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText); // a path may hold a '<'
            box.exec();
        });
}

void TFrmMain::QueueTestRecord(const EarlierTest *test, const QString &path, IfNameTaken taken,
                               RecordWriteDone after) {
    const PollLog::TestId rows = test ? test->rows : currentRows_;
    // The summary counts every poll; the bound may have taken the oldest rows.
    std::string head = test ? test->summary : TestSummaryText();
    head += "Rows not kept\t" + std::to_string(pollLog_.Dropped(rows)) + "\n\n";
    SavedAs saved{test ? test->polls : record_.polls, test ? test->name : testName_};
    // Ten hours of rows take a second to write out and a slow stick or a hung share longer to
    // take in: that happens beside the poll, from a copy of the test's rows, while the window
    // goes on taking every click and key.
    QueueRecordWrite(
        path,
        [head = std::move(head), copy = pollLog_.Only(rows), rows](const RecordSink &sink) {
            return sink(head) && copy.WriteTsv(rows, sink);
        },
        [this, path, rows, saved = std::move(saved), after = std::move(after)](RecordWriteEnd end,
                                                                               const QString &why) {
            // The copy of the rows is gone by now: its memory goes back to the system, not only
            // to the heap, as ten hours of rows are some 5 MB and the next save may be hours away.
            ::malloc_trim(0);
            if (end == RecordWriteEnd::Saved) {
                recordFolder_ = QFileInfo(path).absolutePath();
                savedOnce_ = true;
                MarkSaved(rows, saved);
            }
            if (after)
                after(end, why);
        },
        taken);
}

// The saves end in the order they were asked, so the last one told is the newest.
void TFrmMain::MarkSaved(PollLog::TestId rows, const SavedAs &saved) {
    if (rows == currentRows_) {
        currentSaved_ = saved;
        return;
    }
    for (EarlierTest &test : earlier_)
        if (test.rows == rows)
            test.saved = saved;
}

void TFrmMain::QueueRecordWrite(const QString &path, RecordText text, RecordWriteDone done,
                                IfNameTaken taken) {
    if (!writes_)
        writes_ = new RecordWrites(this);
    writes_->Queue(path, std::move(text), std::move(done), taken);
}

std::size_t TFrmMain::RecordWritesPending() const {
    return writes_ ? writes_->Pending() : 0;
}
