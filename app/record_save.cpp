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

QString TFrmMain::AskRecordPath(const QString &offered) {
    // Qt's file dialog keeps its history and last folder in a file of Qt's own in the user's
    // configuration folder. Nothing but Settings.txt is kept between runs, and the window keeps
    // the last folder for the run itself, so that file is sent where it cannot be made.
    static const bool nowhere = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    Q_UNUSED(nowhere);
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

// The poll goes on while the dialog is open: its event loop runs the timer as the window's
// does, and the rows are taken only once a name is chosen.
void TFrmMain::SaveTestRecord(std::optional<PollLog::TestId> earlier) {
    using std::chrono::system_clock;
    const EarlierTest *test = earlier ? FindEarlierTest(*earlier) : nullptr;
    if (earlier && !test)
        return;
    const system_clock::time_point startedAt = test              ? test->startedAt
                                               : record_.started ? record_.startedAt
                                                                 : system_clock::now();
    const QString name = DefaultRecordName(test, startedAt);
    const QString folder = recordFolder_.isEmpty() ? QDir::homePath() : recordFolder_;
    const QString offered = QDir(folder).filePath(name);
    const QString path = ChooseRecordPath ? ChooseRecordPath(offered) : AskRecordPath(offered);
    if (path.isEmpty())
        return;
    test = earlier ? FindEarlierTest(*earlier) : nullptr;
    if (earlier && !test)
        return;
    const PollLog::TestId rows = test ? test->rows : currentRows_;
    // The summary counts every poll; the bound may have taken the oldest rows.
    std::string head = test ? test->summary : TestSummaryText();
    head += "Rows not kept\t" + std::to_string(pollLog_.Dropped(rows)) + "\n\n";
    // Ten hours of rows take a second to write out and a slow stick or a hung share longer to
    // take in: that happens beside the poll, from a copy of the test's rows, while the window
    // goes on taking every click and key.
    QueueRecordWrite(
        path,
        [head = std::move(head), copy = pollLog_.Only(rows), rows](const RecordSink &sink) {
            return sink(head) && copy.WriteTsv(rows, sink);
        },
        [this, path](RecordWriteEnd end, const QString &why) {
            // The copy of the rows is gone by now: its memory goes back to the system, not only
            // to the heap, as ten hours of rows are some 5 MB and the next save may be hours away.
            ::malloc_trim(0);
            if (end == RecordWriteEnd::Saved)
                recordFolder_ = QFileInfo(path).absolutePath();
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

void TFrmMain::QueueRecordWrite(const QString &path, RecordText text, RecordWriteDone done) {
    if (!writes_)
        writes_ = new RecordWrites(this);
    writes_->Queue(path, std::move(text), std::move(done));
}

std::size_t TFrmMain::RecordWritesPending() const {
    return writes_ ? writes_->Pending() : 0;
}
