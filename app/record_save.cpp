// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <thread>

namespace {
using Sink = std::function<bool(std::string_view)>;

// The whole text `write` makes under `path`, or the reason it could not be. It goes into a file
// of its own beside the chosen name first and takes that name only once it is on the disk, so a
// full disk or a pulled stick leaves the file that was there, or none, and never half a record.
std::string WriteReplacing(const std::string &path, mode_t mode,
                           const std::function<bool(const Sink &)> &write) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    // mkostemp makes a name nobody else has, so another user's file or link in a shared folder
    // is never written through.
    std::string temp = folder + "/.vrk-test-record-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    const auto fail = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        return std::string(std::strerror(error));
    };
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    int error = 0;
    const Sink sink = [&](std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
    try {
        if (!write(sink))
            return fail(error);
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    const int closing = ::close(fd);
    fd = -1;
    if (closing != 0)
        return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The new name itself lasts a power cut only once the folder is on the disk too.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}
} // namespace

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
    // Once the copy and the text's pieces are gone, their memory goes back to the system, not
    // only to the heap: ten hours of rows are some 5 MB, and the next save may be hours away.
    struct GiveBack {
        ~GiveBack() { ::malloc_trim(0); }
    } giveBack;
    // Ten hours of rows take a second to write out and a slow stick longer to take in: that
    // happens beside the poll, which goes on meanwhile, from a copy of the test's rows. The
    // operator's keys and clicks wait for it, as they would behind a dialog.
    const PollLog copy = pollLog_.Only(rows);
    const std::string file = QFile::encodeName(path).toStdString();
    // mkostemp's file is the owner's alone; a record is as readable as any file they save. The
    // mask is read here, where no other file is being made meanwhile.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::string why;
    QEventLoop writing;
    std::thread writer([&] {
        try {
            why = WriteReplacing(file, 0666 & ~mask, [&](const Sink &sink) {
                return sink(head) && copy.WriteTsv(rows, sink);
            });
        } catch (const std::exception &e) {
            why = e.what();
        }
        QMetaObject::invokeMethod(&writing, &QEventLoop::quit, Qt::QueuedConnection);
    });
    writing.exec(QEventLoop::ExcludeUserInputEvents);
    writer.join();
    if (why.empty()) {
        recordFolder_ = QFileInfo(path).absolutePath();
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Save test record"),
                    QStringLiteral("The test record was not saved to\n%1\n\n%2")
                        .arg(path, QString::fromLocal8Bit(why.c_str())),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText); // a path may hold a '<'
    box.exec();
}
