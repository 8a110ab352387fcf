// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include "error_report.h"
#include "panel_tips.h"
#include "summary.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QMenu>

#include <malloc.h>

#include <chrono>
#include <string>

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
    for (QAction *action : {ActNewTest, ActCopyTestSummary, ActSaveTestRecord}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // the shortcut works wherever the focus is in the window
    }
    connect(ActNewTest, &QAction::triggered, this, [this] { RunGuarded([this] { StartTest(); }); });
    connect(ActCopyTestSummary, &QAction::triggered, this,
            [this] { RunGuarded([this] { CopyTestSummary(); }); });
    connect(ActSaveTestRecord, &QAction::triggered, this,
            [this] { RunGuarded([this] { SaveTestRecord(std::nullopt); }); });
}

// The edit boxes keep their own menu; a right click anywhere else (a caption, a lamp, a check
// box, the form itself) comes here.
void TFrmMain::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.addAction(ActNewTest);
    menu.addAction(ActCopyTestSummary);
    menu.addAction(ActSaveTestRecord);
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

// "14:03:12 (9 min 46 s) OUT OF LIMITS: ...": the start, the length and the first line's
// value, which is the test's verdict.
QString EntryText(const TFrmMain::EarlierTest &test) {
    const QDateTime started = LocalTime(test.startedAt);
    QString text = started.toString(started.date() == QDate::currentDate()
                                        ? QStringLiteral("HH:mm:ss")
                                        : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    text +=
        QStringLiteral(" (") + QString::fromStdString(AgoText(test.length)) + QStringLiteral(") ");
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

// Built each time the menu opens: a poll never touches it.
void TFrmMain::AddEarlierTestsMenu(QMenu &menu) {
    QMenu *earlier = menu.addMenu(QStringLiteral("&Earlier tests"));
    earlier->setObjectName(QStringLiteral("MnuEarlierTests"));
    // Present but greyed while there is none, so that the operator learns where they will be.
    earlier->menuAction()->setEnabled(!earlier_.empty());
    for (const EarlierTest &test : earlier_) {
        QMenu *entry = earlier->addMenu(EntryText(test));
        const PollLog::TestId rows = test.rows;
        entry->addAction(QStringLiteral("&Copy summary"), this, [this, rows] {
            RunGuarded([this, rows] {
                if (const EarlierTest *t = FindEarlierTest(rows))
                    QGuiApplication::clipboard()->setText(QString::fromStdString(t->summary));
            });
        });
        entry->addAction(QStringLiteral("&Save record\u2026"), this,
                         [this, rows] { RunGuarded([this, rows] { SaveTestRecord(rows); }); });
    }
}

const TFrmMain::EarlierTest *TFrmMain::FindEarlierTest(PollLog::TestId rows) const {
    for (const EarlierTest &test : earlier_)
        if (test.rows == rows)
            return &test;
    return nullptr;
}

// A test that never polled has nothing to tell and is not kept.
void TFrmMain::ArchiveTest(Moment now) {
    if (record_.started && record_.polls > 0) {
        earlier_.push_front(
            {currentRows_, record_.startedAt, record_.Elapsed(now), TestSummaryText()});
        if (earlier_.size() > kEarlierTests) {
            pollLog_.Forget(earlier_.back().rows);
            earlier_.pop_back();
            // The rows were small pieces among the paints' own: only a trim gives them back.
            ::malloc_trim(0);
        }
    } else if (currentRows_ != 0) {
        pollLog_.Forget(currentRows_);
    }
    currentRows_ = pollLog_.StartTest();
}

std::string TFrmMain::TestSummaryText() const {
    const std::string startedAt = record_.started ? IsoTime(record_.startedAt) : std::string();
    const std::string adapter = return_.Adapter();
    TestContext context;
    context.startedAt = startedAt;
    context.port = SerialPortName;
    context.adapter = adapter;
    context.mainsPower = CbxCrydom->isChecked();
    context.resetVrk = CbxRST->isChecked();
    context.now = std::chrono::steady_clock::now();
    return TestSummary(record_, context);
}

void TFrmMain::CopyTestSummary() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(TestSummaryText()));
}
