/*
 * Sets up two window-wide actions, starting a test and copying its summary, and offers the same
 * two actions in the form's right-click menu, so a shortcut and a menu choice run the same
 * handler. The summary joins the test statistics with a context of start time, port, adapter and
 * the two switches, then goes to the clipboard.
 */
#include "u_main.h"

#include "error_report.h"
#include "test_summary.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QMenu>

#include <chrono>
#include <string>

void TFrmMain::SetUpTestMenu() {
    ActNewTest = new QAction(QStringLiteral("New test"), this);
    ActNewTest->setObjectName(QStringLiteral("ActNewTest"));
    ActNewTest->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    ActCopyTestSummary = new QAction(QStringLiteral("Copy test summary"), this);
    ActCopyTestSummary->setObjectName(QStringLiteral("ActCopyTestSummary"));
    ActCopyTestSummary->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    for (QAction *action : {ActNewTest, ActCopyTestSummary}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // the shortcut works wherever the focus is in the window
    }
    connect(ActNewTest, &QAction::triggered, this, [this] { RunGuarded([this] { StartTest(); }); });
    connect(ActCopyTestSummary, &QAction::triggered, this,
            [this] { RunGuarded([this] { CopyTestSummary(); }); });
}

// The edit boxes keep their own menu; a right click anywhere else (a caption, a lamp, a check
// box, the form itself) comes here.
void TFrmMain::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.addAction(ActNewTest);
    menu.addAction(ActCopyTestSummary);
    // Blocks until an action is chosen or the menu is dismissed; choosing one fires the actions
    // connected in SetUpTestMenu.
    menu.exec(event->globalPos());
}

std::string TFrmMain::TestSummaryText() const {
    // A test not yet started gives an empty start time rather than a stale one.
    const std::string startedAt = statistics_.started ? IsoTime(testStartedAt_) : std::string();
    const std::string adapter = return_.Adapter();
    TestContext context;
    context.startedAt = startedAt;
    // The port last loaded or saved, not unsaved text in the box.
    context.port = SerialPortName;
    context.adapter = adapter;
    context.mainsPower = CbxCrydom->isChecked();
    context.resetVrk = CbxRST->isChecked();
    context.now = std::chrono::steady_clock::now();
    return TestSummary(statistics_, context);
}

void TFrmMain::CopyTestSummary() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(TestSummaryText()));
}
