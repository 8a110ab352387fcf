// SPDX-License-Identifier: Apache-2.0
#include "u_main.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QStringListModel>
#include <QtTest>

// The port box's list of completions, opened from the keyboard as a combo box's list opens.
class TestPortBox : public QObject {
    Q_OBJECT

private slots:
    void downOpensTheWholeList_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Down") << int(Qt::NoModifier) << true;
        QTest::newRow("Alt+Down") << int(Qt::AltModifier) << true;
        QTest::newRow("Shift+Down selects, as in any box") << int(Qt::ShiftModifier) << false;
    }
    void downOpensTheWholeList() {
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        TFrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLineEdit *box = window.TbxSerialPortName;
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        // Entering the box took this machine's list; these stand in for it.
        QCompleter *completer = box->completer();
        const QStringList names{"/dev/serial/by-id/usb-FTDI_A-if00-port0", "/dev/ttyS0",
                                "/dev/ttyUSB0"};
        static_cast<QStringListModel *>(completer->model())->setStringList(names);
        QVERIFY(!completer->popup()->isVisible()); // entering alone opens nothing

        box->setText("/dev/ttyUSB9"); // matches none of them
        QTest::keyClick(box, Qt::Key_Down, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(completer->popup()->isVisible(), opens);
        if (opens) {
            QCOMPARE(completer->completionCount(), int(names.size()));
            QCOMPARE(box->text(), QString("/dev/ttyUSB9"));
        }
    }
};

QTEST_MAIN(TestPortBox)
#include "tst_port_box.moc"
