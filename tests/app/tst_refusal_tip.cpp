// SPDX-License-Identifier: Apache-2.0
#include "dialog_closer.h"
#include "operator_install.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "read_counts.h"
#include "tooltip.h"
#include "u_main.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// A refused tick, as the operator meets it: the message box says only that the device could not
// be opened, and the "Talk" tooltip says why.
class TestRefusalTip : public QObject {
    Q_OBJECT

private slots:
    void theTalkTipSaysWhyAndTheBoxStaysAsItWas() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        TFrmMain window;
        QString seen;
        const DialogCloser closer(seen);

        // Pasted with the line's end: the space is invisible in the box and in the message.
        const QString typed = board.path() + " ";
        window.TbxSerialPortName->setText(typed);
        window.CbxTalk->setChecked(true);
        QCOMPARE(seen, "Could not open device " + typed);
        QVERIFY(!window.Timer->isActive());
        // Where the reason goes in the tip is TalkTip's (tst_talk_tips); here, that the window
        // found it on the real file system.
        const QString tip = TipOf(window.CbxTalk);
        QVERIFY2(tip.contains("\nno such file: \"" + typed + "\"\nit ends with a space; \"" +
                              board.path() + "\" exists"),
                 qPrintable(tip));

        // Mended and ticked again: talking, and the old reason is gone.
        window.CbxTalk->setChecked(false);
        QVERIFY(!TipOf(window.CbxTalk).contains("no such file"));
        window.TbxSerialPortName->setText(board.path());
        window.CbxTalk->setChecked(true);
        QVERIFY(window.Serial->Active());
        QVERIFY2(TipOf(window.CbxTalk).startsWith("talking to "),
                 qPrintable(TipOf(window.CbxTalk)));
        QVERIFY(!TipOf(window.CbxTalk).contains("no such file"));
    }

    // The board's line came back after a hang-up but will not open yet: the quiet reopen says so
    // in the tooltip, with the reason a refused tick would get, and no dialog.
    void aReopenThatFailsSaysWhyToo() {
        QTemporaryDir folder;
        const QString link = folder.filePath(QStringLiteral("vrk0"));
        auto board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
        QVERIFY(QFile::link(board->path(), link));
        TFrmMain window;
        SeenDialog dialog;
        const DialogCloser watch(dialog);
        window.TbxSerialPortName->setText(link);
        window.CbxTalk->setChecked(true);
        QVERIFY(window.Serial->Active());

        board.reset();
        QVERIFY(QFile::remove(link));
        QTRY_VERIFY_WITH_TIMEOUT(window.Serial->HungUp(), PtyPair::kPatienceMs);
        // A pseudo-terminal not yet unlocked: every open of its slave fails with an I/O error,
        // as a port whose driver has not finished with it.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0);
        QVERIFY(QFile::link(QString::fromLocal8Bit(::ptsname(master)), link));
        QTRY_VERIFY_WITH_TIMEOUT(TipOf(window.CbxTalk).contains(" is back but: "),
                                 PtyPair::kPatienceMs);
        const QString tip = TipOf(window.CbxTalk);
        QVERIFY2(tip.contains("\nI/O error: \"" + link + "\" has no working port behind it"),
                 qPrintable(tip));

        QVERIFY(::unlockpt(master) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Serial->HungUp(), PtyPair::kPatienceMs);
        QVERIFY(window.Serial->Active());
        QVERIFY2(!TipOf(window.CbxTalk).contains("I/O error"), qPrintable(TipOf(window.CbxTalk)));
        QVERIFY(!dialog);
        window.CbxTalk->setChecked(false);
        ::close(master);
    }

    // Another window holds the board's line through the simulator's link: the second window is
    // refused with the box as it always was, and its "Talk" tooltip names the holder by the
    // lock Qt really made.
    void aSecondWindowIsToldWhichProcessHoldsTheLine() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        QTemporaryDir folder;
        const QString link = folder.filePath(QStringLiteral("vrk0"));
        QVERIFY(QFile::link(board.path(), link));
        TFrmMain first, second;
        first.TbxSerialPortName->setText(link);
        first.CbxTalk->setChecked(true);
        QVERIFY(first.Serial->Active());

        const QString seen = TickAnsweringTheBox(second, link);
        QCOMPARE(seen, "Could not open device " + link);
        const QString tip = TipOf(second.CbxTalk);
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        const QString command = QString::fromUtf8(comm.readAll()).trimmed();
        const QString pts = board.path().mid(board.path().lastIndexOf('/') + 1);
        const QRegularExpression busy(
            "\nbusy: \"" + QRegularExpression::escape(link) + "\" is held by process " +
            QString::number(QCoreApplication::applicationPid()) + " \\(" +
            QRegularExpression::escape(command) + "\\), by its lock file \"(/[^\"]+/LCK\\.\\.pts_" +
            pts + ")\"");
        const QRegularExpressionMatch m = busy.match(tip);
        QVERIFY2(m.hasMatch(), qPrintable(tip));
        QVERIFY2(QFileInfo(m.captured(1)).isFile(), qPrintable(m.captured(1)));

        first.CbxTalk->setChecked(false);
        second.CbxTalk->setChecked(false);
        second.CbxTalk->setChecked(true);
        QVERIFY(second.Serial->Active());
        second.CbxTalk->setChecked(false);
    }

    // Anyone may leave a FIFO where Qt's lock for the board's line goes; Qt would wait in its
    // open for a writer that never comes. A sparse file of gigabytes there, Qt would read whole
    // on the window's thread. The tick is refused at once and the tooltip says what is in the
    // way.
    void aLockThatIsNoLockIsRefusedAtOnce_data() {
        QTest::addColumn<qint64>("fileSize"); // -1: a FIFO
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO") << qint64{-1} << QStringLiteral("a FIFO");
        QTest::newRow("a sparse file of 3 GB")
            << (qint64{3} << 30) << QStringLiteral("a file of 3221225472 bytes");
    }
    void aLockThatIsNoLockIsRefusedAtOnce() {
        QFETCH(qint64, fileSize);
        QFETCH(QString, kind);
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        const QString pts = board.path().mid(board.path().lastIndexOf('/') + 1);
        const QByteArray lock = "/var/lock/LCK..pts_" + pts.toUtf8();
        if (::access("/var/lock", R_OK | W_OK) != 0)
            QSKIP("/var/lock is not this user's to write; Qt locks elsewhere");
        // One left by a run of this test that was killed: the pseudo-terminal is ours now.
        struct stat left {};
        if (::lstat(lock.constData(), &left) == 0 &&
            (S_ISFIFO(left.st_mode) || S_ISREG(left.st_mode)))
            ::unlink(lock.constData());
        if (fileSize < 0) {
            QCOMPARE(::mkfifo(lock.constData(), 0666), 0);
        } else {
            QFile planted(QString::fromUtf8(lock));
            QVERIFY(planted.open(QIODevice::WriteOnly) && planted.resize(fileSize));
        }
        std::atomic<bool> done{false};
        std::atomic<int> rescued{0};
        // Should the tick wait on the FIFO after all, a writer ends each wait and counts it: the
        // test fails instead of hanging. A FIFO opens for writing only while someone waits to
        // read it, so a tick that never waited is never counted, however slow the machine.
        std::thread rescue([&] {
            for (int i = 0; !done; ++i) {
                ::usleep(10000);
                if (i < 300)
                    continue;
                const int fd = ::open(lock.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++rescued;
                    ::close(fd);
                }
            }
        });
        const auto cleanUp = qScopeGuard([&] {
            done = true;
            rescue.join();
            ::unlink(lock.constData());
        });
        TFrmMain window;
        const std::optional<ReadCounts> before = ReadSoFar();
        const QString seen = TickAnsweringTheBox(window, board.path());
        const std::optional<ReadCounts> after = ReadSoFar();
        QCOMPARE(rescued.load(), 0);
        // Unread: the tick reads a few small files of its own, nothing near a 64 KiB chunk of
        // the gigabytes.
        if (before && after)
            QVERIFY2((*after - *before).bytes < 64 * 1024,
                     qPrintable(QString::number((*after - *before).bytes)));
        QCOMPARE(seen, "Could not open device " + board.path());
        QVERIFY(!window.Serial->Active());
        const QString tip = TipOf(window.CbxTalk);
        QVERIFY2(tip.contains("\nlock: \"" + QString::fromUtf8(lock) + "\" is " + kind +
                              ", not a lock file, and keeps every program from "
                              "locking \"" +
                              board.path() + "\": whoever put it there must remove it"),
                 qPrintable(tip));
        window.CbxTalk->setChecked(false);
    }

    // The same, as an ordinary user, who may not read what root may: this test again, run
    // through setpriv as nobody.
    void asAnOrdinaryUserToo() {
        if (qEnvironmentVariableIsSet("QUORVEL_TEST_AS_NOBODY"))
            QSKIP("this is the ordinary user's run");
        if (!DropsRoot())
            QSKIP("already an ordinary user: the tests above ran as one");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("no setpriv here");
        OperatorInstall install(QCoreApplication::applicationFilePath().toStdString());
        if (!install.RunsForTheOperator())
            QSKIP("nobody may not run a copy of this test here");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_TEST_AS_NOBODY"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(install.dir()));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(QString::fromStdString(install.dir()));
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QString::fromStdString(install.exe()),
                            QStringLiteral("aSecondWindowIsToldWhichProcessHoldsTheLine"),
                            QStringLiteral("aLockThatIsNoLockIsRefusedAtOnce")});
        QVERIFY(run.waitForFinished(60000));
        const QString said = QString::fromUtf8(run.readAll());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(said));
        // Where nobody may not write /var/lock, Qt locks elsewhere and only the lock cases skip.
        QVERIFY2(said.contains(QLatin1String(
                     "PASS   : TestRefusalTip::aSecondWindowIsToldWhichProcessHoldsTheLine()")),
                 qPrintable(said));
    }

private:
    // Ticks "Talk" on `path` and gives what the message box said, having answered it.
    static QString TickAnsweringTheBox(TFrmMain &window, const QString &path) {
        QString seen;
        const DialogCloser closer(seen);
        TickTalk(&window, path);
        return seen;
    }
};

QTEST_MAIN(TestRefusalTip)
#include "tst_refusal_tip.moc"
