// SPDX-License-Identifier: Apache-2.0
// Closing the window in a run that keeps records: the question about the tests whose record
// was never saved as they stand, and "Save All…" into one folder, which keeps the window open
// until every record has ended.
#include "board_name.h"
#include "dialog_closer.h"
#include "file_bytes.h"
#include "folder_gate.h"
#include "fresh_window.h"
#include "menu_on.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "status_bytes.h"
#include "u_main.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

namespace {
QByteArray Frame() {
    return QByteArray::fromStdString(StatusFrameBytes(0x80, 512, 48000, 12000, 5000, -5000, 0));
}

// The names in a folder, dot files included.
QStringList Names(const QString &folder) {
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A saved record's summary line `name`, and its count of rows.
QString RecordLine(const std::string &text, const QString &name) {
    const QString summary = QString::fromStdString(text.substr(0, text.find("\n\n")));
    for (const QString &line : summary.split('\n'))
        if (line.section('\t', 0, 0) == name)
            return line.section('\t', 1);
    return "(no line)";
}
qsizetype RecordRows(const std::string &text) {
    const std::size_t rows = text.find("\n\nTime\t");
    if (rows == std::string::npos)
        return -1;
    return QString::fromStdString(text.substr(rows + 2)).count('\n') - 1; // less the header
}

// What the close asked, if anything.
struct Question {
    bool asked = false;
    QString title, text;
    QStringList buttons; // sorted
    QString byDefault, onEscape;
};

const QString kOneUnsaved = "1 test of this run has not been saved.";
// For the writes, on threads of their own, on a loaded machine.
constexpr int kPatience = 20000; // ms
} // namespace

class TestCloseQuestion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        // The window closes in these tests; the program's loop ending with it is the process
        // tests' to see.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void init() {
        QVERIFY(FreshWindow(window));
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        saves = 0;
        window->ChooseRecordPath = [this](const QString &) {
            return folder->filePath(QString("saved-%1.tsv").arg(++saves));
        };
    }
    void cleanup() {
        window.reset();
        board.reset();
    }

    // The run as a string of steps: F a poll with a frame, E one without, S the current test
    // saved, s the newest earlier test saved from its entry, X a save that fails, N a New test,
    // U "Talk" unticked, M the current test named. Then the window is closed and the question,
    // if it comes, turned down.
    void askedOnlyForATestTheRunHasNotSaved_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("asked"); // empty: the window closes at once
        QTest::newRow("nothing saved") << "F N F N F"
                                       << "";
        QTest::newRow("a save that failed") << "F X N F"
                                            << "";
        QTest::newRow("saved, then the next test") << "F S N F" << kOneUnsaved;
        QTest::newRow("saved while it runs, then run on") << "F S F" << kOneUnsaved;
        QTest::newRow("saved, then unticked") << "F S U"
                                              << "";
        QTest::newRow("saved, then a New test") << "F S N"
                                                << "";
        QTest::newRow("saved, run on, then a New test") << "F S F N" << kOneUnsaved;
        QTest::newRow("named after its save") << "F S M" << kOneUnsaved;
        QTest::newRow("a silent test after a save") << "F S N E E"
                                                    << "";
        QTest::newRow("an earlier test saved from its entry") << "F N s F" << kOneUnsaved;
        QTest::newRow("two of three unsaved") << "F N F N F s"
                                              << "2 tests of this run have not been saved.";
        QTest::newRow("all saved") << "F S N F S N E"
                                   << "";
        // Past twenty earlier tests the oldest goes; in a run that keeps records the oldest that
        // needs no saving goes instead, so that 23 boards nobody saved outlive the one saved.
        QTest::newRow("more boards than the menu's twenty")
            << "F S N " + QString("F N ").repeated(23) + "F"
            << "24 tests of this run have not been saved.";
    }
    void askedOnlyForATestTheRunHasNotSaved() {
        QFETCH(QString, steps);
        QFETCH(QString, asked);
        Talk();
        for (const QChar step : steps) {
            switch (step.toLatin1()) {
            case 'F':
                Poll(Frame());
                break;
            case 'E':
                Poll({});
                break;
            case 'S':
                window->ActSaveTestRecord->trigger();
                WaitForTheWrites();
                break;
            case 's':
                SaveNewestEarlierTest();
                break;
            case 'X': {
                const auto saved = window->ChooseRecordPath;
                window->ChooseRecordPath = [this](const QString &) {
                    return folder->filePath("gone/record.tsv");
                };
                const DialogCloser ok;
                window->ActSaveTestRecord->trigger();
                WaitForTheWrites();
                window->ChooseRecordPath = saved;
                break;
            }
            case 'N':
                window->ActNewTest->trigger();
                break;
            case 'U':
                window->CbxTalk->setChecked(false);
                break;
            case 'M':
                NameTheTest("SN-1");
                break;
            case ' ':
                break;
            default:
                QFAIL("no such step");
            }
        }
        const QStringList before = Names(folder->path());
        const Question question =
            CloseWindow([](QMessageBox *box) { box->button(QMessageBox::Cancel)->click(); });
        QCOMPARE(question.text, asked);
        QCOMPARE(window->isVisible(), question.asked);
        QCOMPARE(Names(folder->path()), before);
    }

    // Titled as the window, the three answers in the question's words, Save All by default and
    // Cancel on Escape; Cancel and Escape keep the window open, Close Without Saving closes it
    // and writes nothing.
    void theQuestionAndItsAnswers() {
        Talk();
        Poll(Frame());
        window->ActSaveTestRecord->trigger();
        WaitForTheWrites();
        window->ActNewTest->trigger();
        Poll(Frame());
        const QStringList before = Names(folder->path());

        Question question = CloseWindow([](QMessageBox *box) {
            QTest::keyClick(box, Qt::Key_Escape);
            if (box->isVisible())
                box->reject();
        });
        QVERIFY(question.asked);
        QCOMPARE(question.title, window->windowTitle());
        QCOMPARE(question.text, kOneUnsaved);
        QCOMPARE(question.buttons,
                 (QStringList{"Cancel", "Close Without Saving", "Save All\u2026"}));
        QCOMPARE(question.byDefault, QString("Save All\u2026"));
        QCOMPARE(question.onEscape, QString("Cancel"));
        QVERIFY(window->isVisible());

        question = CloseWindow([](QMessageBox *box) { box->button(QMessageBox::Cancel)->click(); });
        QVERIFY(question.asked);
        QVERIFY(window->isVisible());

        question =
            CloseWindow([](QMessageBox *box) { box->button(QMessageBox::Discard)->click(); });
        QVERIFY(question.asked);
        QVERIFY(!window->isVisible());
        QCOMPARE(Names(folder->path()), before);
    }

    // Save All… offers the folder last saved to, and saves there each test that received a
    // frame and is not saved as it stands, under its default name; a name taken by another
    // file is numbered, that file left as it was. The window closes once all are saved.
    void saveAllWritesEachUnsavedTestIntoTheFolder() {
        Talk();
        NameTheTest("A1"); // saved, and left as saved
        Poll(Frame());
        Poll(Frame());
        window->ActSaveTestRecord->trigger();
        WaitForTheWrites();
        window->ActNewTest->trigger();
        NameTheTest("B/2");
        Poll(Frame());
        window->ActNewTest->trigger(); // unnamed
        Poll(Frame());
        Poll({});
        window->ActNewTest->trigger(); // no frame: nothing to keep
        Poll({});
        window->ActNewTest->trigger();
        NameTheTest("E5"); // still running at the close
        Poll(Frame());
        QCOMPARE(window->UnsavedTests().size(), std::size_t(3));

        QTemporaryDir into;
        QVERIFY(into.isValid());
        const TFrmMain::EarlierTest &unnamed = window->EarlierTests().at(1);
        QCOMPARE(unnamed.name, std::string());
        const QString taken = QString::fromStdString(RecordFileName("", unnamed.startedAt));
        WriteBytes(into.filePath(taken).toStdString(), "an older record\n");
        QString offered;
        window->ChooseRecordFolder = [&](const QString &folder) {
            offered = folder;
            return into.path();
        };
        const Question question =
            CloseWindow([](QMessageBox *box) { box->button(QMessageBox::SaveAll)->click(); });
        QCOMPARE(question.text, "3 tests of this run have not been saved.");
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kPatience);
        QCOMPARE(offered, QFileInfo(folder->path()).absoluteFilePath());
        QCOMPARE(Names(folder->path()), QStringList{"saved-1.tsv"});

        const EarlierTests &kept = window->EarlierTests();
        const QString b = QString::fromStdString(RecordFileName("B/2", kept.at(2).startedAt));
        const QString numbered = taken.chopped(4) + "-2.tsv";
        const QString e = QString::fromStdString(RecordFileName("E5", window->Record().startedAt));
        QStringList expected{b, taken, numbered, e};
        expected.sort();
        QCOMPARE(Names(into.path()), expected);
        QCOMPARE(ReadBytes(into.filePath(taken).toStdString()), std::string("an older record\n"));
        const struct {
            QString file, board;
            qsizetype rows;
            QString ended;
        } records[] = {
            {b, "B/2", 1, "New test"},
            {numbered, "", 2, "New test"},
            {e, "E5", 1, ""},
        };
        for (const auto &r : records) {
            const std::string text = ReadBytes(into.filePath(r.file).toStdString());
            QCOMPARE(RecordLine(text, "Board"), r.board);
            QCOMPARE(RecordLine(text, "Test ended by"), r.ended);
            QCOMPARE(RecordRows(text), r.rows);
        }
    }

    // The failures in one message box that names each record and why, and the window stays
    // open; what was saved counts as saved, so the next close asks about the rest, and
    // saving them again closes it. The limit on a file's size stands for a full stick.
    void saveAllFailuresAreToldOnceAndTheWindowStays() {
        Talk();
        Poll(Frame());
        window->ActSaveTestRecord->trigger();
        WaitForTheWrites();
        window->ActNewTest->trigger();
        NameTheTest("small");
        Poll(Frame());
        window->ActNewTest->trigger();
        NameTheTest("large"); // too large for the limit
        for (int i = 0; i < 300; ++i)
            Poll(Frame());
        const QString large = CurrentName("large");
        QTemporaryDir into;
        QVERIFY(into.isValid());
        window->ChooseRecordFolder = [&](const QString &) { return into.path(); };

        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit limit = before;
        limit.rlim_cur = 16 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // The box comes once the writes have ended, after the question has gone.
        CloseWindow([](QMessageBox *box) { box->button(QMessageBox::SaveAll)->click(); });
        SeenDialog failed;
        {
            const DialogCloser ok(failed);
            QTRY_VERIFY_WITH_TIMEOUT(failed, kPatience);
        }
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
        QCOMPARE(failed.title, QString("Save all test records"));
        QCOMPARE(failed.text, "1 of 2 test records was not saved to\n" + into.path() + "\n\n" +
                                  large + ": File too large\n\nThe window stays open.");
        QVERIFY(window->isVisible());
        QCOMPARE(Names(into.path()).size(), 1);

        const Question again =
            CloseWindow([](QMessageBox *box) { box->button(QMessageBox::SaveAll)->click(); });
        QCOMPARE(again.text, kOneUnsaved);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kPatience);
        QVERIFY(Names(into.path()).contains(large));
        QCOMPARE(RecordRows(ReadBytes(into.filePath(large).toStdString())), 300);
    }

    // Without the seam, Qt's own folder dialog, offering the folder last saved to and showing
    // only folders; turned down, the window stays open and nothing is written; a folder typed
    // into it is the one saved to.
    void theFolderDialogIsQtsOwn() {
        Talk();
        Poll(Frame());
        window->ActSaveTestRecord->trigger();
        WaitForTheWrites();
        Poll(Frame());
        QTemporaryDir into;
        QVERIFY(into.isValid());
        bool accept = false, seen = false;
        QString directory;
        bool onlyFolders = false, qtsOwn = false;
        QTimer look;
        look.setInterval(20);
        connect(&look, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen = true;
            directory = dialog->directory().absolutePath();
            onlyFolders = dialog->fileMode() == QFileDialog::Directory &&
                          dialog->testOption(QFileDialog::ShowDirsOnly);
            qtsOwn = dialog->testOption(QFileDialog::DontUseNativeDialog);
            if (!accept) {
                dialog->reject();
                return;
            }
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(into.path());
            QTest::keyClick(name, Qt::Key_Return);
            if (dialog->isVisible())
                dialog->reject();
        });
        look.start();
        const auto saveAll = [](QMessageBox *box) { box->button(QMessageBox::SaveAll)->click(); };
        QVERIFY(CloseWindow(saveAll).asked);
        QVERIFY(seen);
        QCOMPARE(directory, QFileInfo(folder->path()).absoluteFilePath());
        QVERIFY(onlyFolders);
        QVERIFY(qtsOwn);
        QVERIFY(window->isVisible());
        QCOMPARE(window->RecordWritesPending(), std::size_t(0));
        QCOMPARE(Names(into.path()), QStringList());

        accept = true;
        QVERIFY(CloseWindow(saveAll).asked);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kPatience);
        QCOMPARE(Names(into.path()), QStringList{CurrentName()});
    }

    // A folder that stalls as a hung share does: the window stays open and polls on while the
    // records wait, a second close asks nothing and waits with them, and the saving window's
    // Cancel calls the close off too, leaving nothing. Once the folder answers, a Save All
    // there closes the window.
    void saveAllWaitsForTheRecordsAndTheirCancel() {
        FolderGate gate;
        if (!gate.ok())
            QSKIP(gate.why().c_str());
        Talk();
        Poll(Frame());
        window->ActSaveTestRecord->trigger();
        WaitForTheWrites();
        window->ActNewTest->trigger();
        Poll(Frame());
        window->ChooseRecordFolder = [&](const QString &) {
            return QString::fromStdString(gate.path());
        };
        const auto saveAll = [](QMessageBox *box) { box->button(QMessageBox::SaveAll)->click(); };

        gate.Hold();
        QVERIFY(CloseWindow(saveAll).asked);
        QTRY_VERIFY_WITH_TIMEOUT(gate.Holding(), kPatience);
        const std::uint64_t polls = window->Record().polls;
        Poll(Frame());
        QCOMPARE(window->Record().polls, polls + 1);
        QVERIFY(!CloseWindow([](QMessageBox *box) { box->reject(); }).asked);
        QVERIFY(window->isVisible());
        QWidget *saving = nullptr;
        QTRY_VERIFY((saving = window->findChild<QWidget *>("SavingRecord")) && saving->isVisible());
        SeenDialog box;
        {
            const DialogCloser closer(box);
            QTest::mouseClick(saving->findChild<QPushButton *>("SavingRecordCancel"),
                              Qt::LeftButton);
            QCOMPARE(window->RecordWritesPending(), std::size_t(0));
            QTest::qWait(100);
        }
        QVERIFY2(!box, qPrintable(box.text));
        QVERIFY(window->isVisible());
        gate.Release();
        QVERIFY(RecordWritersGone(std::chrono::seconds(20)));
        QCOMPARE(gate.Names(), std::set<std::string>{});

        QCOMPARE(CloseWindow(saveAll).text, kOneUnsaved);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), kPatience);
        QCOMPARE(gate.Names(), std::set<std::string>{CurrentName().toStdString()});
    }

private:
    using EarlierTests = std::deque<TFrmMain::EarlierTest>;

    // Closes the window as its close button does; `answer` answers the question if one comes.
    Question CloseWindow(const std::function<void(QMessageBox *)> &answer) {
        Question question;
        QTimer look;
        look.setInterval(20);
        connect(&look, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || question.asked)
                return;
            question.asked = true;
            question.title = box->windowTitle();
            question.text = box->text();
            for (QAbstractButton *button : box->buttons())
                question.buttons << button->text();
            question.buttons.sort();
            if (box->defaultButton())
                question.byDefault = box->defaultButton()->text();
            if (box->escapeButton())
                question.onEscape = box->escapeButton()->text();
            answer(box);
        });
        look.start();
        window->close();
        return question;
    }

    // The file name Save All gives the current test, named `name`.
    QString CurrentName(const char *name = "") const {
        return QString::fromStdString(RecordFileName(name, window->Record().startedAt));
    }

    void SaveNewestEarlierTest() {
        MenuOn(window->Label3, [](QMenu *menu) {
            QMenu *earlier = menu->actions().last()->menu();
            QAction *newest = Opened(earlier).value(0);
            QVERIFY(newest && newest->menu());
            Opened(newest->menu()).value(1)->trigger();
        });
        WaitForTheWrites();
    }

    // F2, the name typed into the field that has the focus, and Enter.
    void NameTheTest(const QString &name) {
        bool named = false;
        QTimer look;
        look.setInterval(20);
        connect(&look, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || named)
                return;
            named = true;
            if (auto *field = qobject_cast<QLineEdit *>(dialog->focusWidget())) {
                field->setText(name);
                QTest::keyClick(field, Qt::Key_Return);
            }
            if (dialog->isVisible())
                dialog->reject();
        });
        look.start();
        window->ActNameTest->trigger();
        QVERIFY(named);
    }

    static QList<QAction *> Opened(QMenu *menu) {
        menu->popup(QPoint(0, 0));
        if (!QTest::qWaitFor([menu] { return menu->isVisible(); }))
            qWarning("the menu did not open");
        QList<QAction *> actions = menu->actions();
        menu->hide();
        return actions;
    }

    void WaitForTheWrites() {
        QTRY_COMPARE_WITH_TIMEOUT(window->RecordWritesPending(), std::size_t(0), kPatience);
    }
    void Talk() {
        board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
        TalkPollByPoll(window.get(), *board);
    }
    void Poll(const QByteArray &bytes) { PollAnswering(window.get(), *board, bytes); }

    std::unique_ptr<TFrmMain> window;
    std::unique_ptr<PtyPair> board;
    std::unique_ptr<QTemporaryDir> folder; // where Ctrl+S saves
    int saves = 0;
    QTemporaryDir config;
};

QTEST_MAIN(TestCloseQuestion)
#include "tst_close_question.moc"
