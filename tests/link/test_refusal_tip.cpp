#include "pty_pair.h"
#include "u_main.h"

#include <QHelpEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>

#include <memory>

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
