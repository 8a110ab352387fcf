// SPDX-License-Identifier: Apache-2.0
#include "dialog_closer.h"
#include "file_bytes.h"
#include "fresh_window.h"
#include "menu_on.h"
#include "operator_install.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "status_bytes.h"
#include "u_main.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {
QByteArray Frame(int flags, int v50, int clips = 0) {
    return QByteArray::fromStdString(StatusFrameBytes(flags, 512, v50, 12000, 5000, -5000, clips));
}

QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

// The child that plays the operator as nobody runs this one case alone.
constexpr const char *kAsOperator = "QUORVEL_RECORD_AS_OPERATOR";
} // namespace

// The tests of a run stay in the menu under "Earlier tests" with their summary as it stood
// when they ended, and Ctrl+S saves a test's summary and rows where the operator says.
class TestTestRecord : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    void init() { QVERIFY(FreshWindow(window)); }
    void cleanup() {
        window.reset();
        board.reset();
    }

    // An untick and a tick end the test: it is offered under "Earlier tests" and copies the
    // summary it had, however the new test goes on. A test that never polled is not kept, and
    // the run keeps the last twenty, newest first.
    void earlierTestsKeepTheirSummary() {
        const QStringList items = {"New test|Ctrl+N", "Copy test summary|Ctrl+Shift+C",
                                   "Save test record\u2026|Ctrl+S", "Earlier tests|"};
        bool enabled = true;
        QCOMPARE(MenuOn(window.get(),
                        [&](QMenu *menu) { enabled = menu->actions().last()->isEnabled(); }),
                 items);
        QVERIFY(!enabled); // none yet

        Talk();
        Poll(Frame(0x80, 39000));
        Poll(Frame(0x80, 48000));
        Poll({});
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window->TbxV12, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QStringList live = Clipboard().split('\n');
        window->CbxTalk->setChecked(false);
        window->CbxTalk->setChecked(true);
        window->Timer->stop();
        Poll(Frame(0x80, 48000));
        Poll(Frame(0x80, 48000));
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier); // ends a second test
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier); // one with no poll

        QStringList entries;
        const auto copyEntry = [&](int entry) {
            QGuiApplication::clipboard()->clear();
            MenuOn(window->Label3, [&](QMenu *menu) {
                QVERIFY(menu->actions().last()->isEnabled());
                entries.clear();
                QMenu *earlier = menu->actions().last()->menu();
                for (QAction *a : earlier->actions())
                    entries << a->text();
                QAction *chosen = earlier->actions().value(entry);
                QVERIFY(chosen && chosen->menu());
                const QList<QAction *> own = chosen->menu()->actions();
                QCOMPARE(own.size(), 2);
                QCOMPARE(own[0]->text(), QString("&Copy summary"));
                QCOMPARE(own[1]->text(), QString("&Save record\u2026"));
                own[0]->trigger();
            });
            return Clipboard();
        };
        const QString first = copyEntry(1);
        QCOMPARE(entries.size(), 2);
        const QStringList kept = first.split('\n');
        QCOMPARE(kept.value(0), live.value(0));
        QVERIFY(kept.value(0).contains("+50V") && kept.value(0).contains("1 of 2 frames"));
        for (const char *line : {"Frames received\t2", "Polls without a frame\t1"})
            QVERIFY2(kept.contains(line) && live.contains(line), line);
        QVERIFY(copyEntry(0).contains("Frames received\t2\nPolls without a frame\t0\n"));
        // "14:03:12 (0.4 s) <first line's value>", with the menu's "&" doubled.
        const QRegularExpression entry(R"(^[0-9]{2}:[0-9]{2}:[0-9]{2} \([0-9.]+ s\) (.*)$)");
        const QRegularExpressionMatch m = entry.match(entries.value(1));
        QVERIFY2(m.hasMatch(), qPrintable(entries.value(1)));
        QCOMPARE(m.captured(1).replace("&&", "&"), kept.value(0).section('\t', 1));

        // Still the same text after more polls and another test.
        Poll(Frame(0x80, 30000));
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(copyEntry(2), first);

        for (int i = 0; i < 25; ++i) {
            Poll({});
            QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier);
        }
        QCOMPARE(window->EarlierTests().size(), TFrmMain::kEarlierTests);
        QVERIFY(copyEntry(0).contains("Frames received\t0\nPolls without a frame\t1\n"));
        QCOMPARE(entries.size(), int(TFrmMain::kEarlierTests));
        for (std::size_t i = 1; i < window->EarlierTests().size(); ++i)
            QVERIFY(window->EarlierTests()[i - 1].startedAt >= window->EarlierTests()[i].startedAt);
    }

    // Ctrl+S from an edit box: the dialog offers the home folder and a name from the test's
    // start, then the folder saved to; the file holds the summary, the count of rows the bound
    // took, and a row for each poll, a whole frame's decoded.
    void ctrlSWritesTheRecord() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("board 7.tsv");
        WriteBytes(path.toStdString(), "an older record\n");
        QStringList offered;
        window->ChooseRecordPath = [&](const QString &name) {
            offered << name;
            return path;
        };
        Talk();
        const QDateTime started = QDateTime::currentDateTime();
        Poll(Frame(0x91, 48000, 7));
        Poll({});
        Poll(Frame(0x04, 39000).left(5));
        QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(offered.size(), 2);
        const QRegularExpression name("^" + QRegularExpression::escape(QDir::homePath()) +
                                      "/vrk-test-([0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6})\\.tsv$");
        const QRegularExpressionMatch m = name.match(offered[0]);
        QVERIFY2(m.hasMatch(), qPrintable(offered[0]));
        const QDateTime named = QDateTime::fromString(m.captured(1), "yyyy-MM-dd-HHmmss");
        QVERIFY(qAbs(named.secsTo(started)) <= 2);
        QCOMPARE(offered[1], dir.path() + "/vrk-test-" + m.captured(1) + ".tsv");
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"board 7.tsv"});

        const QString text = QString::fromUtf8(ReadBytes(path.toStdString()).c_str());
        QVERIFY(text.endsWith('\n'));
        const QStringList blocks = text.split("\n\n");
        QCOMPARE(blocks.size(), 2);
        const QStringList summary = blocks[0].split('\n');
        for (const QString &line : summary)
            QVERIFY2(line.count('\t') == 1, qPrintable(line));
        for (const char *line :
             {"Frames received\t1", "Polls without a frame\t2", "Rows not kept\t0"})
            QVERIFY2(summary.contains(line), line);
        QCOMPARE(summary.last(), QString("Rows not kept\t0"));

        QStringList rows = blocks[1].split('\n');
        QCOMPARE(rows.takeLast(), QString());
        QCOMPARE(rows.size(), 1 + 3);
        QCOMPARE(rows[0], QString::fromStdString(PollLogHeader()));
        const QStringList header = rows[0].split('\t');
        QCOMPARE(header.mid(0, 5),
                 (QStringList{"Time", "Test s", "Command sent", "Bytes received", "Received"}));
        for (const QString &cell : header)
            QVERIFY2(!QString("+-=@").contains(cell.at(0)), qPrintable(cell));
        const auto row = [&](int i) {
            QMap<QString, QString> cells;
            const QStringList values = rows[i].split('\t');
            if (values.size() != header.size())
                qWarning("%s", qPrintable(rows[i]));
            for (int c = 0; c < header.size(); ++c)
                cells[header[c]] = values.value(c);
            return cells;
        };
        // The frame as the test wrote it: flags 0x91 are Mains Fail, OTW and In Reset.
        const QMap<QString, QString> frame = row(1);
        const QMap<QString, QString> expected = {
            {"Command sent", "[128:192:193:]"},
            {"Bytes received", "13"},
            {"Received", "[145:000:002:128:187:224:046:136:019:120:236:007:000:]"},
            {"ADCRef", "512"},
            {"Derived +5VD mV", "5000"},
            {"Rail +50V mV", "48000"},
            {"Rail +12V mV", "12000"},
            {"Rail +5VA mV", "5000"},
            {"Rail -5VA mV", "-5000"},
            {"Mains Fail", "1"},
            {"Supply Fail", "0"},
            {"Fault", "0"},
            {"OTW", "1"},
            {"In Reset", "1"},
            {"Clips", "7"},
        };
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(frame.value(it.key()), it.value());
        const QRegularExpression iso("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-"
                                     "9]{3}[+-][0-9]{2}:[0-9]{2}$");
        double last = -1;
        for (int i = 1; i <= 3; ++i) {
            const QMap<QString, QString> r = row(i);
            QVERIFY2(iso.match(r["Time"]).hasMatch(), qPrintable(r["Time"]));
            QVERIFY(QDateTime::fromString(r["Time"], Qt::ISODateWithMs).isValid());
            const double s = r["Test s"].toDouble();
            QVERIFY(s >= last && s < 60);
            last = s;
        }
        QCOMPARE(row(2)["Bytes received"], QString("0"));
        QCOMPARE(row(3)["Received"], QString("[004:000:002:088:152:]"));
        for (const char *cell : {"ADCRef", "Rail +50V mV", "OTW", "Clips"}) {
            QCOMPARE(row(2)[cell], QString());
            QCOMPARE(row(3)[cell], QString());
        }
    }

    // Without the seam, Qt's own file dialog: it offers the home folder and the test's name,
    // the poll goes on while it is open, and it asks before replacing a file.
    void theDialogAsksWhileThePollGoesOn() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("record.tsv");
        WriteBytes(path.toStdString(), "an older record\n");
        Talk();
        window->Timer->start();
        QString offered, directory;
        std::uint64_t pollsAtOpen = 0, pollsWhileOpen = 0;
        bool askedToReplace = false;
        QTimer dialogs, boxes;
        dialogs.setInterval(50);
        boxes.setInterval(50);
        connect(&dialogs, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (offered.isEmpty()) {
                offered = dialog->selectedFiles().value(0);
                directory = dialog->directory().absolutePath();
                pollsAtOpen = window->Record().polls;
                return;
            }
            pollsWhileOpen = window->Record().polls - pollsAtOpen;
            if (pollsWhileOpen < 3)
                return;
            // Typed as the operator types it; the dialog asks first, in a box of its own.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
        connect(&boxes, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                askedToReplace = box->text().contains("record.tsv");
                box->button(QMessageBox::Yes)->click();
            }
        });
        dialogs.start();
        boxes.start();
        QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
        dialogs.stop();
        boxes.stop();
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(QDir::homePath()) +
                                    "/vrk-test-[0-9-]{17}\\.tsv$")
                     .match(offered)
                     .hasMatch(),
                 qPrintable(offered));
        QCOMPARE(directory, QDir(QDir::homePath()).absolutePath());
        QVERIFY(pollsWhileOpen >= 3);
        QVERIFY(askedToReplace);
        const std::string saved = ReadBytes(path.toStdString());
        QVERIFY(saved.find("\nRows not kept\t0\n\nTime\tTest s\t") != std::string::npos);
        // Qt's dialog would keep its history in the configuration folder: nothing but
        // Settings.txt is kept between runs.
        window.reset();
        QCOMPARE(
            QDir(config.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }

    // A folder the operator cannot write: a message box with the path and the reason, and the
    // file already there is left as it was, with nothing beside it.
    void aSaveIntoAReadOnlyFolderSaysWhy() {
        if (DropsRoot() && !qEnvironmentVariableIsSet(kAsOperator))
            return AsTheOperator();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("record.tsv");
        WriteBytes(path.toStdString(), "an older record\n");
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
        window->ChooseRecordPath = [&](const QString &) { return path; };
        QString seen;
        {
            const DialogCloser answer(seen);
            QTest::keyClick(window->TbxV50, Qt::Key_S, Qt::ControlModifier);
        }
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QCOMPARE(seen, "The test record was not saved to\n" + path + "\n\nPermission denied");
        QCOMPARE(ReadBytes(path.toStdString()), std::string("an older record\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"record.tsv"});
    }

private:
    void Talk() {
        board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
        TalkPollByPoll(window.get(), *board);
    }
    void Poll(const QByteArray &bytes) { PollAnswering(window.get(), *board, bytes); }

    // Root ignores the folder's mode: the case runs again in a copy of this program as nobody.
    void AsTheOperator() {
        OperatorInstall install(QCoreApplication::applicationFilePath().toStdString());
        if (install.exe().empty())
            QSKIP("no folder for the operator's copy");
        const pid_t child = ::fork();
        if (child == 0) {
            BecomeTheOperator(install.dir());
            ::setenv(kAsOperator, "1", 1);
            ::execl(install.exe().c_str(), install.exe().c_str(), "aSaveIntoAReadOnlyFolderSaysWhy",
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
            QSKIP("the system refuses to run anything as nobody");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 "the case failed as nobody: its output is above");
    }

    std::unique_ptr<TFrmMain> window;
    std::unique_ptr<PtyPair> board;
    QTemporaryDir config;
};

QTEST_MAIN(TestTestRecord)
#include "tst_record_menu.moc"
