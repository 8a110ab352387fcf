// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include "board_name.h"
#include "cell_text.h"
#include "error_report.h"
#include "name_dialog.h"
#include "panel_tips.h"
#include "path_text.h"
#include "program_version.h"
#include "summary.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateTime>
#include <QMenu>

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {
// The lengths a test may be given, for "Test length"; none runs until a New test.
struct LengthChoice {
    const char *text;
    int minutes; // 0: until a New test
};
constexpr LengthChoice kLengths[] = {
    {"&Until New test", 0}, {"&1 min", 1},   {"&2 min", 2},   {"&5 min", 5},
    {"1&0 min", 10},        {"&30 min", 30}, {"&60 min", 60},
};
static_assert(std::size(kLengths) == std::tuple_size_v<decltype(TFrmMain::ActTestLength)>);
} // namespace

void TFrmMain::SetUpTestMenu() {
    ActNewTest = new QAction(QStringLiteral("&New test"), this);
    ActNewTest->setObjectName(QStringLiteral("ActNewTest"));
    ActNewTest->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    ActCopyTestSummary = new QAction(QStringLiteral("&Copy test summary"), this);
    ActCopyTestSummary->setObjectName(QStringLiteral("ActCopyTestSummary"));
    ActCopyTestSummary->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    ActSaveTestRecord = new QAction(QStringLiteral("&Save test record\u2026"), this);
    ActSaveTestRecord->setObjectName(QStringLiteral("ActSaveTestRecord"));
    ActSaveTestRecord->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ActNameTest = new QAction(QStringLiteral("Na&me this test\u2026"), this);
    ActNameTest->setObjectName(QStringLiteral("ActNameTest"));
    ActNameTest->setShortcut(QKeySequence(Qt::Key_F2));
    for (QAction *action : {ActNewTest, ActCopyTestSummary, ActSaveTestRecord, ActNameTest}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // the shortcut works wherever the focus is in the window
    }
    connect(ActNewTest, &QAction::triggered, this, [this] { RunGuarded([this] { StartTest(); }); });
    connect(ActCopyTestSummary, &QAction::triggered, this,
            [this] { RunGuarded([this] { CopyTestSummary(); }); });
    connect(ActSaveTestRecord, &QAction::triggered, this,
            [this] { RunGuarded([this] { SaveTestRecord(std::nullopt); }); });
    connect(ActNameTest, &QAction::triggered, this,
            [this] { RunGuarded([this] { NameTest(std::nullopt); }); });
    auto *lengths = new QActionGroup(this);
    for (std::size_t i = 0; i < std::size(kLengths); ++i) {
        QAction *action = lengths->addAction(QString::fromLatin1(kLengths[i].text));
        action->setObjectName(QStringLiteral("ActTestLength%1").arg(kLengths[i].minutes));
        action->setCheckable(true);
        action->setChecked(kLengths[i].minutes == 0);
        const int minutes = kLengths[i].minutes;
        connect(action, &QAction::triggered, this, [this, minutes] {
            RunGuarded([this, minutes] {
                SetTestLength(minutes == 0 ? std::nullopt
                                           : std::optional<std::chrono::nanoseconds>(
                                                 std::chrono::minutes(minutes)));
            });
        });
        ActTestLength[i] = action;
    }
}

// The edit boxes keep their own menu; a right click anywhere else (a caption, a lamp, a check
// box, the form itself) comes here.
void TFrmMain::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.addAction(ActNewTest);
    menu.addAction(ActCopyTestSummary);
    menu.addAction(ActSaveTestRecord);
    menu.addAction(ActNameTest);
    QMenu *length = menu.addMenu(QStringLiteral("Test &length"));
    length->setObjectName(QStringLiteral("MnuTestLength"));
    for (QAction *action : ActTestLength)
        length->addAction(action);
    menu.addSeparator();
    AddEarlierTestsMenu(menu);
    menu.exec(event->globalPos());
}

namespace {
constexpr int kEntryValueLength = 60;

QDateTime LocalTime(std::chrono::system_clock::time_point at) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// "14:03:12 (9 min 46 s) SN-0042: Rail +50V OUT OF LIMITS ...": the start, the length, the
// name, and the first line's value, which is the test's verdict.
QString EntryText(const TFrmMain::EarlierTest &test) {
    const QDateTime started = LocalTime(test.startedAt);
    QString text = started.toString(started.date() == QDate::currentDate()
                                        ? QStringLiteral("HH:mm:ss")
                                        : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    text +=
        QStringLiteral(" (") + QString::fromStdString(AgoText(test.length)) + QStringLiteral(") ");
    if (!test.name.empty())
        text += QString::fromStdString(PathText(test.name)) + QStringLiteral(": ");
    const std::size_t tab = test.summary.find('\t');
    const std::size_t lf = test.summary.find('\n');
    QString value =
        tab < lf ? QString::fromStdString(test.summary.substr(tab + 1, lf - tab - 1)) : QString();
    if (value.size() > kEntryValueLength) {
        qsizetype keep = kEntryValueLength - 1;
        if (value.at(keep - 1).isHighSurrogate())
            --keep;
        value = value.left(keep) + QChar(0x2026);
    }
    text += value;
    // A menu takes "&" for the key of the letter after it.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

// Built as it opens, and each entry's own menu as that one opens: a right click that only
// starts a New test builds none of the twenty, and a poll never touches them.
void TFrmMain::AddEarlierTestsMenu(QMenu &menu) {
    QMenu *earlier = menu.addMenu(QStringLiteral("&Earlier tests"));
    earlier->setObjectName(QStringLiteral("MnuEarlierTests"));
    // Present but greyed while there is none, so that the operator learns where they will be.
    earlier->menuAction()->setEnabled(!earlier_.empty());
    connect(earlier, &QMenu::aboutToShow, earlier, [this, earlier] {
        if (!earlier->isEmpty())
            return;
        for (const EarlierTest &test : earlier_) {
            QMenu *entry = earlier->addMenu(EntryText(test));
            const PollLog::TestId rows = test.rows;
            connect(entry, &QMenu::aboutToShow, entry,
                    [this, entry, rows] { FillEarlierTestMenu(*entry, rows); });
        }
    });
}

void TFrmMain::FillEarlierTestMenu(QMenu &entry, PollLog::TestId rows) {
    if (!entry.isEmpty())
        return;
    entry.addAction(QStringLiteral("&Copy summary"), this, [this, rows] {
        RunGuarded([this, rows] {
            if (const EarlierTest *t = FindEarlierTest(rows))
                QGuiApplication::clipboard()->setText(QString::fromStdString(t->summary));
        });
    });
    entry.addAction(QStringLiteral("&Save record\u2026"), this,
                    [this, rows] { RunGuarded([this, rows] { SaveTestRecord(rows); }); });
    entry.addAction(QStringLiteral("&Name\u2026"), this,
                    [this, rows] { RunGuarded([this, rows] { NameTest(rows); }); });
}

void TFrmMain::ForgetAnEarlierTest() {
    auto gone = std::prev(earlier_.end());
    if (savedOnce_ && earlier_.size() <= kMostEarlierTests) {
        const auto needless = std::find_if(earlier_.rbegin(), earlier_.rend(),
                                           [](const EarlierTest &t) { return !t.Unsaved(); });
        if (needless == earlier_.rend())
            return;
        gone = std::prev(needless.base());
    }
    pollLog_.Forget(gone->rows);
    earlier_.erase(gone);
    // The rows were small pieces among the paints' own: only a trim gives them back.
    ::malloc_trim(0);
}

const TFrmMain::EarlierTest *TFrmMain::FindEarlierTest(PollLog::TestId rows) const {
    for (const EarlierTest &test : earlier_)
        if (test.rows == rows)
            return &test;
    return nullptr;
}

// A test that never polled has nothing to tell and is not kept; its name, given to the board
// on the bench, passes to the next. A test kept takes its name with it and ends here, by a New
// test, unless it ended already.
void TFrmMain::ArchiveTest(Moment now) {
    if (record_.started && record_.polls > 0) {
        record_.End(now, TestEnd::NewTest);
        std::string summary = TestSummaryText();
        earlier_.push_front({currentRows_, record_.startedAt, record_.Elapsed(now),
                             std::move(summary), std::move(testName_), record_.polls,
                             record_.frames, std::move(currentSaved_)});
        testName_.clear();
        if (earlier_.size() > kEarlierTests)
            ForgetAnEarlierTest();
    } else if (currentRows_ != 0) {
        pollLog_.Forget(currentRows_);
    }
    currentSaved_.reset();
    currentRows_ = pollLog_.StartTest();
}

// The current test's name when `earlier` is empty.
void TFrmMain::NameTest(std::optional<PollLog::TestId> earlier) {
    if (earlier && !FindEarlierTest(*earlier))
        return;
    const PollLog::TestId current = currentRows_;
    const std::optional<QString> name = AskTestName(
        this, QString::fromStdString(earlier ? FindEarlierTest(*earlier)->name : testName_));
    if (!name)
        return;
    // The poll went on while the dialog was open; the test may have gone meanwhile.
    if (!earlier) {
        if (currentRows_ == current)
            testName_ = name->toStdString();
        return;
    }
    for (EarlierTest &test : earlier_) {
        if (test.rows != *earlier)
            continue;
        test.name = name->toStdString();
        test.summary = WithBoard(std::move(test.summary), PathCell(test.name));
    }
}

QString TFrmMain::DefaultRecordName(const EarlierTest *test) const {
    using std::chrono::system_clock;
    const system_clock::time_point startedAt = test              ? test->startedAt
                                               : record_.started ? record_.startedAt
                                                                 : system_clock::now();
    return QString::fromStdString(RecordFileName(test ? test->name : testName_, startedAt));
}

void TFrmMain::SetTestLength(std::optional<std::chrono::nanoseconds> length) {
    testLength_ = length;
    const Moment now = std::chrono::steady_clock::now();
    record_.SetLength(length, now);
    look_->UpdateLineMark(now);
}

// The operator may be across the bench: the window asks for the desktop's attention once.
void TFrmMain::TestReachedItsLength() {
    QApplication::alert(this);
    QApplication::beep();
}

namespace {
// The account's name, else its number: looked up once, since a directory service may be slow.
const std::string &AccountName() {
    static const std::string name = [] {
        const uid_t uid = ::geteuid();
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd *found = nullptr;
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_name && *found->pw_name)
            return std::string(found->pw_name);
        return "uid " + std::to_string(uid);
    }();
    return name;
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}
} // namespace

std::string TFrmMain::TestSummaryText() const {
    const std::string startedAt = record_.started ? IsoTime(record_.startedAt) : std::string();
    const std::optional<std::chrono::system_clock::time_point> ended = record_.EndedAt();
    const std::string endedAt = ended ? IsoTime(*ended) : std::string();
    const std::string adapter = return_.Adapter();
    const std::string computer = HostName();
    TestContext context;
    context.board = testName_;
    context.startedAt = startedAt;
    context.endedAt = endedAt;
    context.port = SerialPortName;
    context.adapter = adapter;
    context.mainsPower = CbxCrydom->isChecked();
    context.resetVrk = CbxRST->isChecked();
    context.programVersion = ProgramVersion();
    context.computer = computer;
    context.account = AccountName();
    context.now = std::chrono::steady_clock::now();
    return TestSummary(record_, context);
}

void TFrmMain::CopyTestSummary() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(TestSummaryText()));
}
