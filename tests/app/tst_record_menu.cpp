// SPDX-License-Identifier: Apache-2.0
#include "command_frame.h"
#include "dialog_closer.h"
#include "file_bytes.h"
#include "folder_gate.h"
#include "fresh_window.h"
#include "menu_on.h"
#include "operator_install.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "status_bytes.h"
#include "u_main.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

namespace {
QByteArray Frame(int flags, int v50, int clips = 0) {
    return QByteArray::fromStdString(StatusFrameBytes(flags, 512, v50, 12000, 5000, -5000, clips));
}

using EarlierTests = std::deque<TFrmMain::EarlierTest>;

QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

// The child that plays the operator as nobody runs this one case alone.
constexpr const char *kAsOperator = "QUORVEL_RECORD_AS_OPERATOR";
} // namespace

// The tests of a run stay in the menu under "Earlier tests" with their summary as it stood
// when they ended, and Ctrl+S saves a test's summary and rows where the operator says.
class TestRecordMenu : public QObject {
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
        const QStringList items = {"New test|Ctrl+N",
                                   "Copy test summary|Ctrl+Shift+C",
                                   "Save test record\u2026|Ctrl+S",
                                   "Name this test\u2026|F2",
                                   "Test length|",
                                   "Earlier tests|"};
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
                for (QAction *a : Opened(earlier))
                    entries << a->text();
                QAction *chosen = earlier->actions().value(entry);
                QVERIFY(chosen && chosen->menu());
                const QList<QAction *> own = Opened(chosen->menu());
                QCOMPARE(own.size(), 3);
                QCOMPARE(own[0]->text(), QString("&Copy summary"));
                QCOMPARE(own[1]->text(), QString("&Save record\u2026"));
                QCOMPARE(own[2]->text(), QString("&Name\u2026"));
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
        // A right click builds none of the twenty: "Earlier tests" fills as it opens, and each
        // entry's own menu as that one opens.
        MenuOn(window->Label3, [&](QMenu *menu) {
            QMenu *earlier = menu->actions().last()->menu();
            QVERIFY(earlier->actions().isEmpty());
            const QList<QAction *> all = Opened(earlier);
            QCOMPARE(all.size(), int(TFrmMain::kEarlierTests));
            for (QAction *a : all)
                QVERIFY(a->menu() && a->menu()->actions().isEmpty());
            QCOMPARE(Opened(all[3]->menu()).size(), 3);
            QCOMPARE(all[2]->menu()->actions().size(), 0);
            QCOMPARE(Opened(earlier).size(), all.size()); // opened again, built once
        });
        QVERIFY(copyEntry(0).contains("Frames received\t0\nPolls without a frame\t1\n"));
        QCOMPARE(entries.size(), int(TFrmMain::kEarlierTests));
        for (std::size_t i = 1; i < window->EarlierTests().size(); ++i)
            QVERIFY(window->EarlierTests()[i - 1].startedAt >= window->EarlierTests()[i].startedAt);
    }

    // F2 from anywhere in the window: a field holding the test's name, with the focus, where a
    // barcode scanner's serial and its Enter name the test; the summary and the offered file
    // name carry it. A name the rule refuses is told under the field and cannot be accepted.
    // A New test starts unnamed; an earlier test is named from its entry.
    void f2NamesTheTest() {
        QStringList offered;
        window->ChooseRecordPath = [&](const QString &name) {
            offered << name;
            return QString(); // cancelled: only the offer is looked at
        };
        Talk();
        Poll(Frame(0x80, 48000));
        QString field, caption;
        NameBy([this] { QTest::keyClick(window->TbxV12, Qt::Key_F2); },
               [&](QDialog *dialog, QLineEdit *name) {
                   QCOMPARE(dialog->windowTitle(), QString("Name this test"));
                   field = name->text();
                   for (QLabel *label : dialog->findChildren<QLabel *>())
                       if (label->buddy() == name)
                           caption = label->text();
                   QTest::keyClicks(name, "lot 7/SN.0042");
                   QTest::keyClick(name, Qt::Key_Return);
               });
        QCOMPARE(field, QString());
        QCOMPARE(caption, QString("Board:"));
        QCOMPARE(SummaryLine("Board"), QString("lot 7/SN.0042"));
        QTest::keyClick(window->TbxSerialPortName, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(offered.size(), 1);
        QVERIFY2(QRegularExpression("/vrk-test-lot_7_SN\\.0042-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}"
                                    "\\.tsv$")
                     .match(offered[0])
                     .hasMatch(),
                 qPrintable(offered[0]));

        // Sixty-one characters: refused with a word, and Enter leaves the dialog open.
        QString refusal;
        bool enabled = true, openAfterEnter = false;
        NameBy([this] { QTest::keyClick(window->CbxTalk, Qt::Key_F2); },
               [&](QDialog *dialog, QLineEdit *name) {
                   field = name->text();
                   QCOMPARE(name->selectedText(), name->text()); // a scan replaces it
                   QTest::keyClicks(name, QString(61, 'x'));
                   refusal = dialog->findChild<QLabel *>("LblTestNameRefusal")->text();
                   enabled = dialog->findChild<QDialogButtonBox *>()
                                 ->button(QDialogButtonBox::Ok)
                                 ->isEnabled();
                   QTest::keyClick(name, Qt::Key_Return);
                   openAfterEnter = dialog->isVisible();
                   QTest::keyClick(name, Qt::Key_Escape);
               });
        QCOMPARE(field, QString("lot 7/SN.0042"));
        QCOMPARE(refusal, QString("at most 60 characters: this is 61"));
        QVERIFY(!enabled);
        QVERIFY(openAfterEnter);
        QCOMPARE(SummaryLine("Board"), QString("lot 7/SN.0042"));

        // The next board: its test starts unnamed, the earlier one keeps its name in its entry.
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(SummaryLine("Board"), QString());
        QCOMPARE(window->EarlierTests().front().name, std::string("lot 7/SN.0042"));
        QString entry;
        // Named again from its entry: its summary, entry and offered name follow.
        NameBy(
            [&] {
                MenuOn(window->Label3, [&](QMenu *menu) {
                    QAction *first = Opened(menu->actions().last()->menu()).value(0);
                    QVERIFY(first);
                    entry = first->text();
                    Opened(first->menu()).value(2)->trigger();
                });
            },
            [&](QDialog *, QLineEdit *name) {
                field = name->text();
                QTest::keyClicks(name, "=B-2\t");
                QTest::keyClick(name, Qt::Key_Return);
            });
        QVERIFY2(QRegularExpression(R"(^[0-9:]{8} \([0-9.]+ s\) lot 7/SN\.0042: nothing out )")
                     .match(entry)
                     .hasMatch(),
                 qPrintable(entry));
        QCOMPARE(field, QString("lot 7/SN.0042"));
        const EarlierTests &kept = window->EarlierTests();
        QCOMPARE(kept.front().name, std::string("=B-2")); // the tab went to the button
        QVERIFY(QString::fromStdString(kept.front().summary).contains("\nBoard\t./=B-2\n"));
        MenuOn(window->Label3, [&](QMenu *menu) {
            QAction *first = Opened(menu->actions().last()->menu()).value(0);
            QVERIFY(first && first->text().contains(") =B-2: nothing out"));
            Opened(first->menu()).value(1)->trigger();
        });
        QCOMPARE(offered.size(), 2);
        QVERIFY2(offered[1].contains("/vrk-test-_B-2-"), qPrintable(offered[1]));

        // The routine without a length: unticked, a New test waits for the tick, named now; the
        // tick starts it with that name.
        window->CbxTalk->setChecked(false);
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier);
        NameBy([this] { QTest::keyClick(window->TbxV12, Qt::Key_F2); },
               [&](QDialog *, QLineEdit *name) {
                   QTest::keyClicks(name, "  C3 ");
                   QTest::keyClick(name, Qt::Key_Return);
               });
        window->CbxTalk->setChecked(true);
        window->Timer->stop();
        QCOMPARE(SummaryLine("Board"), QString("C3"));
    }

    // "Test length": radio items, Until New test at first; the choice holds for the current
    // test at once and for every test of the run after it, through New tests and ticks.
    void theLengthHoldsForTheRun() {
        Talk();
        Poll(Frame(0x80, 48000));
        QStringList items;
        QString checked;
        const auto choose = [&](int item) {
            MenuOn(window->Label3, [&](QMenu *menu) {
                QMenu *lengths = nullptr;
                for (QAction *a : menu->actions())
                    if (a->menu() && a->text() == "Test &length")
                        lengths = a->menu();
                QVERIFY(lengths);
                items.clear();
                for (QAction *a : Opened(lengths)) {
                    items << a->text();
                    if (a->isChecked())
                        checked = a->text();
                }
                if (item >= 0)
                    lengths->actions().value(item)->trigger();
            });
        };
        choose(-1);
        QCOMPARE(items, (QStringList{"&Until New test", "&1 min", "&2 min", "&5 min", "1&0 min",
                                     "&30 min", "&60 min"}));
        QCOMPARE(checked, QString("&Until New test"));
        QCOMPARE(SummaryLine("Set length s"), QString());
        choose(4);
        QCOMPARE(SummaryLine("Set length s"), QString("600.0"));
        QCOMPARE(SummaryLine("Test ended by"), QString());
        choose(-1);
        QCOMPARE(checked, QString("1&0 min"));
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(SummaryLine("Set length s"), QString("600.0"));
        QVERIFY(window->EarlierTests().front().summary.find("\nTest ended by\tNew test\n") !=
                std::string::npos);
        window->CbxTalk->setChecked(false);
        QCOMPARE(SummaryLine("Test ended by"), QString("Talk unticked"));
        window->CbxTalk->setChecked(true);
        window->Timer->stop();
        QCOMPARE(SummaryLine("Set length s"), QString("600.0"));
        choose(0);
        QCOMPARE(SummaryLine("Set length s"), QString());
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
        WaitForTheWrites();
        QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
        WaitForTheWrites();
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
        WaitForTheWrites();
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
            WaitForTheWrites(); // the box comes once the write has failed
        }
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QCOMPARE(seen, "The test record was not saved to\n" + path + "\n\nPermission denied");
        QCOMPARE(ReadBytes(path.toStdString()), std::string("an older record\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"record.tsv"});
    }

    // A folder that stalls as a hung share does, with the record written and waiting for its
    // name: the window takes every click and key meanwhile, "Mains PWR" above all, and polls on;
    // a second save waits its turn. Half a second on, a window that is not modal, beside this
    // one and never over it, says where the record goes; its Cancel calls the save off, and
    // once the folder answers again nothing of it is there.
    void aStalledFolderHoldsNoSwitch() {
        FolderGate gate;
        if (!gate.ok())
            QSKIP(gate.why().c_str());
        Talk();
        window->Timer->start();
        const QStringList paths = {QString::fromStdString(gate.path()) + "/a.tsv",
                                   QString::fromStdString(gate.path()) + "/b.tsv",
                                   QString::fromStdString(gate.path()) + "/c.tsv"};
        int asked = 0;
        window->ChooseRecordPath = [&](const QString &) { return paths.value(asked++); };
        SeenDialog box;
        const DialogCloser closer(box);

        gate.Hold();
        QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(gate.Holding());
        QTest::mouseClick(window->CbxCrydom, Qt::LeftButton, {}, QPoint(8, 9));
        QVERIFY(window->CbxCrydom->isChecked());
        QVERIFY2(BoardGets(kCommandMains, true), "Mains PWR ticked is never sent");
        window->CbxRST->setFocus();
        QTest::keyClick(window->CbxRST, Qt::Key_Space);
        QVERIFY(!window->CbxRST->isChecked());
        QVERIFY2(BoardGets(kCommandReset, false), "Reset VRK unticked is never sent");
        QTest::mouseClick(window->CbxCrydom, Qt::LeftButton, {}, QPoint(8, 9));
        QVERIFY(!window->CbxCrydom->isChecked());
        QVERIFY2(BoardGets(kCommandMains, false), "Mains PWR unticked is never sent");

        QWidget *saving = nullptr;
        QTRY_VERIFY((saving = window->findChild<QWidget *>("SavingRecord")) && saving->isVisible());
        QCOMPARE(saving->findChild<QLabel *>("SavingRecordText")->text(),
                 "Saving the record to " + paths[0] + "\u2026");
        QVERIFY(!saving->findChild<QLabel *>("SavingRecordMore")->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(saving->isWindow());
        QVERIFY2(!saving->frameGeometry().intersects(window->frameGeometry()),
                 "the saving window covers the main one");
        QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(window->RecordWritesPending(), std::size_t(2));
        QCOMPARE(saving->findChild<QLabel *>("SavingRecordMore")->text(),
                 QString("1 more record waits its turn."));
        QVERIFY(saving->findChild<QLabel *>("SavingRecordMore")->isVisible());

        gate.Release();
        WaitForTheWrites();
        QVERIFY(!saving->isVisible());
        QCOMPARE(gate.Names(), (std::set<std::string>{"a.tsv", "b.tsv"}));
        QVERIFY(ReadBytes(gate.path() + "/b.tsv").find("\nRows not kept\t0\n\nTime\t") !=
                std::string::npos);

        gate.Hold();
        QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(gate.Holding());
        QTRY_VERIFY(saving->isVisible());
        QCOMPARE(saving->findChild<QLabel *>("SavingRecordText")->text(),
                 "Saving the record to " + paths[2] + "\u2026");
        QTest::mouseClick(saving->findChild<QPushButton *>("SavingRecordCancel"), Qt::LeftButton);
        QCOMPARE(window->RecordWritesPending(), std::size_t(0));
        QVERIFY(!saving->isVisible());
        gate.Release();
        QVERIFY(RecordWritersGone(std::chrono::seconds(20)));
        QCOMPARE(gate.Names(), (std::set<std::string>{"a.tsv", "b.tsv"}));
        QVERIFY2(!box, qPrintable(box.text)); // neither the saves nor the cancel asked anything
    }

    // A reader of quoted fields (Python's csv, a spreadsheet's import) reads a saved record as
    // one row a line and each row as its tab-separated cells, whatever the port's path: one that
    // begins with a quote or a formula's sign, or holds a TAB, a line feed or a byte that is not
    // UTF-8, as the settings file may give it. One reader for all the records: it takes a while
    // to start.
    void aSavedRecordReadsBackAsOneRowALine() {
        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            QSKIP("no python3 here to read the record as a reader of quoted fields does");
        const QByteArray ports[] = {
            "\"/dev/ttyUSB0",
            "\"/dev/ttyUSB0\"\t\"x",
            "=HYPERLINK(\"x\")",
            "+1",
            "-5",
            "@SUM(A1)",
            "/dev/tty\tUSB0",
            "/dev/tty\nUSB0",
            "/dev/tty\rUSB0",
            "/dev/serial/caf\xE9",
            "\"caf\xE9\"",
        };
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path;
        window->ChooseRecordPath = [&](const QString &) { return path; };
        Talk();
        Poll(Frame(0x91, 48000, 7));
        Poll({});
        Poll(Frame(0x04, 39000).left(5));
        QStringList paths, expected;
        for (const QByteArray &port : ports) {
            path = dir.filePath(QString("record-%1.tsv").arg(paths.size()));
            SerialPortName = port.toStdString();
            QTest::keyClick(window->TbxV12, Qt::Key_S, Qt::ControlModifier);
            WaitForTheWrites();
            const std::string text = ReadBytes(path.toStdString());
            const auto lines = std::count(text.begin(), text.end(), '\n');
            // The summary's lines, the blank one, the header and the three rows.
            QCOMPARE(lines, QString::fromStdString(window->TestSummaryText()).count('\n') + 2 + 4);
            paths << path;
            expected << QString("%1 lines read as %1 rows of their cells").arg(lines);
        }

        // What csv makes of each line against the line split at its tabs.
        const char *script = R"(
import csv, sys
for name in sys.argv[1:]:
    with open(name, newline='', encoding='utf-8', errors='surrogateescape') as f:
        text = f.read()
    with open(name, newline='', encoding='utf-8', errors='surrogateescape') as f:
        rows = list(csv.reader(f, delimiter='\t'))
    lines = text.split('\n')
    said = '' if lines[-1] == '' else 'no line feed at the end; '
    lines = lines[:-1]
    wrong = [(l, r) for l, r in zip(lines, rows) if r != (l.split('\t') if l else [])]
    if len(rows) != len(lines) or wrong:
        said += '%d lines read as %d rows, first wrong: %r' % (len(lines), len(rows), wrong[:1])
    else:
        said += '%d lines read as %d rows of their cells' % (len(lines), len(rows))
    print(said)
)";
        QProcess reader;
        reader.start(python, QStringList{"-c", script} + paths);
        QVERIFY(reader.waitForFinished(60000));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        const QStringList said =
            QString::fromUtf8(reader.readAllStandardOutput()).trimmed().split('\n');
        for (qsizetype i = 0; i < said.size() || i < expected.size(); ++i)
            QVERIFY2(said.value(i) == expected.value(i),
                     qPrintable(QString::fromUtf8(QByteArray(ports[i]).toPercentEncoding()) + ": " +
                                said.value(i)));
    }

private:
    // A menu's items once it has opened, as the operator sees them: each builds its items then.
    static QList<QAction *> Opened(QMenu *menu) {
        menu->popup(QPoint(0, 0));
        if (!QTest::qWaitFor([menu] { return menu->isVisible(); }))
            qWarning("the menu did not open");
        QList<QAction *> actions = menu->actions();
        menu->hide();
        return actions;
    }

    // The command frames the board gets from now on come to have `bit` as asked, within a few
    // polls.
    bool BoardGets(std::uint8_t bit, bool set) {
        board->Drain();
        for (int poll = 0; poll < 25; ++poll) {
            const QByteArray frame = board->Read(3, 1000);
            if (frame.size() == 3 && ((static_cast<std::uint8_t>(frame[0]) & bit) != 0) == set)
                return true;
        }
        return false;
    }
    void WaitForTheWrites() { QTRY_COMPARE(window->RecordWritesPending(), std::size_t(0)); }
    void Talk() {
        board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
        TalkPollByPoll(window.get(), *board);
    }
    void Poll(const QByteArray &bytes) { PollAnswering(window.get(), *board, bytes); }
    QString SummaryLine(const QString &name) const {
        const QStringList lines = QString::fromStdString(window->TestSummaryText()).split('\n');
        for (const QString &line : lines)
            if (line.section('\t', 0, 0) == name)
                return line.section('\t', 1);
        return "(no line)";
    }
    // `open` opens the name dialog, and `answer` answers it from within, as the operator does:
    // in the field that has the focus. The dialog is closed afterwards whatever `answer` did.
    static void NameBy(const std::function<void()> &open,
                       const std::function<void(QDialog *, QLineEdit *)> &answer) {
        bool seen = false;
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || seen)
                return;
            seen = true;
            look.stop();
            auto *name = qobject_cast<QLineEdit *>(dialog->focusWidget());
            if (name)
                answer(dialog, name);
            else
                qWarning("the name field has not the focus");
            if (dialog->isVisible())
                dialog->reject();
        });
        look.start();
        QWidget *window = QApplication::activeWindow();
        open();
        QVERIFY2(seen, "no name dialog came");
        // The desktop gives the window back its activation, and with it its shortcuts; the
        // offscreen platform leaves that to the test.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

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

QTEST_MAIN(TestRecordMenu)
#include "tst_record_menu.moc"
