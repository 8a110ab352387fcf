#include "pty_pair.h"
#include "u_main.h"

#include <QHelpEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <stdlib.h>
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
        QTimer closer;
        closer.setInterval(10);
        connect(&closer, &QTimer::timeout, &closer, [&seen] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        closer.start();

        // Pasted with the line's end: the space is invisible in the box and in the message.
        const QString typed = board.path() + " ";
        window.TbxSerialPortName->setText(typed);
        window.CbxTalk->setChecked(true);
        QCOMPARE(seen, "Could not open device " + typed);
        QVERIFY(!window.Timer->isActive());
        const QString tip = TipOf(window.CbxTalk);
        QVERIFY2(tip.endsWith("\nuntick and tick again to retry\nno such file: \"" + typed +
                              "\"\nit ends with a space; \"" + board.path() + "\" exists"),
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
        bool dialog = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, &watch, [&dialog] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                dialog = true;
                box->button(QMessageBox::Ok)->click();
            }
        });
        watch.start();
        window.TbxSerialPortName->setText(link);
        window.CbxTalk->setChecked(true);
        QVERIFY(window.Serial->Active());

        board.reset();
        QVERIFY(QFile::remove(link));
        QTRY_VERIFY(window.Serial->HungUp());
        // A pseudo-terminal not yet unlocked: every open of its slave fails with an I/O error,
        // as a port whose driver has not finished with it.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0);
        QVERIFY(QFile::link(QString::fromLocal8Bit(::ptsname(master)), link));
        QTRY_VERIFY_WITH_TIMEOUT(TipOf(window.CbxTalk).contains(" is back but: "), 3000);
        const QString tip = TipOf(window.CbxTalk);
        QVERIFY2(tip.contains("\nI/O error: \"" + link + "\" has no working port behind it"),
                 qPrintable(tip));

        QVERIFY(::unlockpt(master) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Serial->HungUp(), 5000);
        QVERIFY(window.Serial->Active());
        QVERIFY2(!TipOf(window.CbxTalk).contains("I/O error"), qPrintable(TipOf(window.CbxTalk)));
        QVERIFY(!dialog);
        window.CbxTalk->setChecked(false);
        ::close(master);
    }

private:
    static QString TipOf(QWidget *control) {
        const QPoint at = control->rect().center();
        QHelpEvent event(QEvent::ToolTip, at, control->mapToGlobal(at));
        QApplication::sendEvent(control, &event);
        return QToolTip::text();
    }
};

QTEST_MAIN(TestRefusalTip)
#include "test_refusal_tip.moc"
