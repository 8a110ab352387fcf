// SPDX-License-Identifier: Apache-2.0
#include "dialog_closer.h"
#include "fresh_window.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "status_bytes.h"
#include "u_main.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {
QByteArray HealthyFrame(int flags = 0x80, int clips = 0) {
    return QByteArray::fromStdString(
        StatusFrameBytes(flags, 512, 48000, 12000, 5000, -5000, clips));
}
} // namespace

// The whole link through the window: "Talk", the poll, the raw panel, the board at the far end
// of a pseudo-terminal.
class TestPollCycle : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(FreshWindow(window, Shown::No));
        seen = {};
        watcher = std::make_unique<DialogCloser>(seen);
    }
    void cleanup() {
        watcher.reset();
        window.reset();
    }

    void talkingSendsACommandFrameEveryPoll() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        talkTo(board);
        QVERIFY(window->Timer->isActive());
        QCOMPARE(board.Read(3), Bytes({0x80, 0xC0, 0xC1}));
        QCOMPARE(board.Read(3), Bytes({0x80, 0xC0, 0xC1}));
        QCOMPARE(window->TbxOutMessage->text(), QString("128:192:193:"));
        QTRY_VERIFY(OutCount >= 2);
        QVERIFY(!seen.seen);
    }

    // The operator unticks "Talk" right after a poll: its frame still reaches the board whole.
    void theFrameOfThePollBeforeUntickingArrivesWhole() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        talkTo(board);
        window->CbxCrydom->setChecked(true);
        window->TimerTimer();
        window->CbxTalk->setChecked(false);
        QVERIFY(!window->Serial->Active());
        QCOMPARE(board.Read(3), QByteArray::fromStdString(OutMessage.str()));
    }

    void aLoneStatusFrameIsShownAndDecodedBeforeTheNextCommand() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        talkTo(board);
        window->Timer->stop(); // the test drives the polls itself
        window->CbxCrydom->setChecked(true);
        board.Write(HealthyFrame(0x80, 3));
        window->TimerTimer();
        QCOMPARE(window->TbxInMessage->text(),
                 QString("128:000:002:128:187:224:046:136:019:120:236:003:000:"));
        QCOMPARE(window->TbxInMessageLength->text(), QString(" 13"));
        QCOMPARE(window->TbxInCount->text(), QString("  1"));
        QCOMPARE(window->TbxAdcRef->text(), QString("512"));
        QCOMPARE(window->TbxV50->text(), QString("48.0"));
        QCOMPARE(window->TbxClips->text(), QString("  3"));
        QCOMPARE(window->TbxInMessage->cursorPosition(), 0); // the dump reads from its start
        QCOMPARE(window->TbxOutMessage->text(), QString("144:192:193:"));
        QCOMPARE(window->TbxOutCount->text(), QString("  1"));
        QCOMPARE(board.Read(3), Bytes({0x90, 0xC0, 0xC1}));
    }

    void otherLengthsAreShownButNotDecoded_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QString>("length");
        QTest::addColumn<int>("shown");
        QTest::newRow("two frames") << HealthyFrame(0x00) + HealthyFrame(0x00) << " 26" << 26;
        QTest::newRow("a frame and a byte") << HealthyFrame(0x00) + Bytes({0}) << " 14" << 14;
        QTest::newRow("part of a frame") << HealthyFrame(0x00).left(7) << "  7" << 7;
        QTest::newRow("a flood") << QByteArray(300, '\x07') << "255" << 255;
    }
    void otherLengthsAreShownButNotDecoded() {
        QFETCH(QByteArray, received);
        QFETCH(QString, length);
        QFETCH(int, shown);
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        talkTo(board);
        window->Timer->stop();
        board.Write(received);
        window->TimerTimer();
        const QString dump = window->TbxInMessage->text();
        QCOMPARE(dump.size(), shown * 4);
        QCOMPARE(dump.left(8), QString("%1:%2:")
                                   .arg(quint8(received[0]), 3, 10, QChar('0'))
                                   .arg(quint8(received[1]), 3, 10, QChar('0')));
        QCOMPARE(window->TbxInMessageLength->text(), length);
        QCOMPARE(window->TbxAdcRef->text(), QString("-----"));
        QCOMPARE(window->TbxV50->text(), QString("-----"));
        QCOMPARE(window->TbxOutCount->text(), QString("  1"));
        // What was left over is dropped with the poll, never carried into the next one.
        window->TimerTimer();
        if (received.size() <= 255)
            QCOMPARE(window->TbxInMessageLength->text(), QString("  0"));
    }

    void aQuietPollKeepsTheInCountAndStillSends() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        talkTo(board);
        window->Timer->stop();
        board.Write(Bytes({1, 2}));
        window->TimerTimer();
        window->TimerTimer();
        QCOMPARE(window->TbxInMessage->text(), QString());
        QCOMPARE(window->TbxInMessageLength->text(), QString("  0"));
        QCOMPARE(window->TbxInCount->text(), QString("  1"));
        QCOMPARE(window->TbxOutCount->text(), QString("  2"));
        QCOMPARE(board.Read(6), Bytes({0x80, 0xC0, 0xC1, 0x80, 0xC0, 0xC1}));
    }

    void theCountersWrapAfter255() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        talkTo(board);
        window->Timer->stop();
        InCount = OutCount = 254;
        const char *expected[] = {"255", "  0", "  1"};
        for (const char *text : expected) {
            board.Write(Bytes({9}));
            window->TimerTimer();
            QCOMPARE(window->TbxInCount->text(), QString(text));
            QCOMPARE(window->TbxOutCount->text(), QString(text));
        }
    }

    void anUnopenableDeviceIsReportedAndLeavesTheTimerOff_data() {
        QTest::addColumn<QString>("device");
        QTest::newRow("the design text") << "Serial Port Name";
        QTest::newRow("empty") << "";
        QTest::newRow("missing") << "/dev/quorvel-no-such-port";
        QTest::newRow("a directory") << "/tmp";
    }
    void anUnopenableDeviceIsReportedAndLeavesTheTimerOff() {
        QFETCH(QString, device);
        window->TbxSerialPortName->setText(device);
        window->CbxTalk->setChecked(true);
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, "Could not open device " + device);
        QCOMPARE(seen.title, QString());
        QCOMPARE(seen.buttons, 1);
        QVERIFY(window->CbxTalk->isChecked());
        QVERIFY(!window->Timer->isActive());
        QVERIFY(!window->Serial->Active());
        // Unticking a refused link is silent.
        seen = {};
        window->CbxTalk->setChecked(false);
        QTest::qWait(30);
        QVERIFY(!seen.seen);
    }

    void comOneOpensTheFirstSerialPort() {
        window->TbxSerialPortName->setText("COM1");
        window->CbxTalk->setChecked(true);
        QCOMPARE(QString::fromStdString(SerialPortName), QString("COM1"));
        if (window->Serial->Active())
            QVERIFY(window->Timer->isActive()); // this machine has a working first port
        else
            QCOMPARE(seen.text, QString("Could not open device /dev/ttyS0"));
        window->CbxTalk->setChecked(false);
    }

    void tickingAgainReadsThePortBoxAgain() {
        PtyPair first, second;
        if (!first.ok() || !second.ok())
            QSKIP("no pseudo-terminal here");
        talkTo(first);
        QCOMPARE(first.Read(3).size(), 3);
        window->TbxSerialPortName->setText(second.path()); // no effect on the open port
        QCOMPARE(first.Read(3).size(), 3);
        window->CbxTalk->setChecked(false);
        QVERIFY(!window->Timer->isActive());
        const int sentBefore = OutCount;
        first.Drain();
        window->CbxTalk->setChecked(true);
        QCOMPARE(second.Read(3), Bytes({0x80, 0xC0, 0xC1}));
        QVERIFY(first.Read(1, 300).isEmpty());
        QVERIFY(OutCount > sentBefore); // counters carry on
        QCOMPARE(QString::fromStdString(SerialPortName), second.path());
    }

    // The board goes away while "Talk" stays ticked, and the kernel may give its
    // pseudo-terminal's number to another program's board at once: by its link, which goes with
    // it, or by that number, the polls go on reading nothing and never reach the other board.
    void theBoardGoingAwayLeavesThePollsRunningOnNothing_data() {
        QTest::addColumn<bool>("byNumber");
        QTest::newRow("through its link") << false;
        QTest::newRow("by its number, given to another board") << true;
    }
    void theBoardGoingAwayLeavesThePollsRunningOnNothing() {
        QFETCH(bool, byNumber);
        auto board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
        talkTo(*board, byNumber ? board->path() : board->link());
        QCOMPARE(board->Read(3).size(), 3);
        const QString number = board->path();
        board.reset();
        // The window lets go of the line when it sees the hang-up; only then is the number free.
        QTRY_VERIFY_WITH_TIMEOUT(window->Serial->HungUp(), PtyPair::kPatienceMs);
        std::unique_ptr<PtyPair> other;
        if (byNumber && !(other = PtyPair::OnNumberOf(number)))
            QSKIP(qPrintable("another program was given " + number + " first"));
        const int sent = OutCount;
        bool received = false;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     if (other)
                                         other->Write(
                                             HealthyFrame()); // answered as if to every poll
                                     received = received || !window->TbxInMessage->text().isEmpty();
                                     return OutCount >= sent + 5;
                                 }()),
                                 PtyPair::kPatienceMs);
        QVERIFY(!received);
        QCOMPARE(window->TbxInMessageLength->text(), QString("  0"));
        QCOMPARE(window->TbxAdcRef->text(), QString("-----"));
        if (other)
            QVERIFY2(other->Read(1, 300).isEmpty(), "a command frame reached the other board");
        QVERIFY(window->Timer->isActive());
        QVERIFY(!seen.seen);
    }

    // Only the dumps, and the box that holds the focus, have their caret put back at the start
    // after a poll: every other text fits its box, so the screen is, pixel for pixel, what it
    // was when every box that changed had its caret put back. Grabbed from the screen, which
    // holds what was painted: a widget's own grab would paint it afresh and hide a difference.
    void aPollPaintsWhatACaretAtTheStartWould() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        QApplication::setCursorFlashTime(0); // the focused box's caret shows, steadily
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        talkTo(board);
        window->Timer->stop(); // the test drives the polls itself
        const auto screen = [this] {
            QApplication::processEvents();
            return window->screen()->grabWindow(window->winId()).toImage();
        };
        QList<QLineEdit *> shown;
        for (QLineEdit *box : window->findChildren<QLineEdit *>())
            if (box != window->TbxSerialPortName && box != window->TbxOS)
                shown << box;
        const QByteArray frames[] = {HealthyFrame(),
                                     HealthyFrame(0x81, 7),
                                     {},
                                     HealthyFrame() + HealthyFrame(),
                                     HealthyFrame(0x80, 200)};
        int polls = 0;
        for (QLineEdit *focus : {window->TbxV50, window->TbxInCount, window->TbxInMessage}) {
            focus->setFocus();
            for (const QByteArray &frame : frames) {
                QStringList before;
                for (const QLineEdit *box : shown)
                    before << box->text();
                if (!frame.isEmpty())
                    board.Write(frame);
                QTest::qWait(20);
                window->TimerTimer();
                board.Drain();
                ++polls;
                const QImage painted = screen();
                for (int i = 0; i < shown.size(); ++i)
                    if (shown[i]->text() != before[i])
                        shown[i]->setCursorPosition(0);
                QVERIFY2(screen() == painted,
                         qPrintable(
                             QString("poll %1, focus in %2").arg(polls).arg(focus->objectName())));
            }
            // The grab sees a caret: at the end of the focused box's text, the screen differs.
            const QImage atStart = screen();
            focus->end(false);
            QVERIFY2(screen() != atStart, qPrintable(focus->objectName()));
            focus->home(false);
        }
    }

private:
    void talkTo(const PtyPair &board, const QString &path = {}) {
        TickTalk(window.get(), path.isEmpty() ? board.path() : path);
        QVERIFY2(!seen.seen, qPrintable(seen.text));
        QVERIFY(window->Serial->Active());
    }

    std::unique_ptr<TFrmMain> window;
    SeenDialog seen;
    std::unique_ptr<DialogCloser> watcher;
};

QTEST_MAIN(TestPollCycle)
#include "tst_poll_cycle.moc"
