// SPDX-License-Identifier: Apache-2.0
#include "byte_list.h"
#include "fresh_window.h"
#include "tooltip.h"
#include "u_main.h"

#include <QAccessible>
#include <QToolTip>
#include <QtTest>

#include <memory>

// The window as a screen reader and a keyboard reach it, through Qt's own accessibility
// interfaces, which are what the AT-SPI bridge hands on to the desktop.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(FreshWindow(window)); }
    void cleanup() { window.reset(); }

    void everyControlHasANameAndItsRole_data();
    void everyControlHasANameAndItsRole();
    void aLampSaysWhatItsColourSays();
    void clrIsAButtonWhosePressClearsWithTheNextFrame();
    void clrsShortcutClearsWithTheNextFrame();

private:
    static QAccessibleInterface *Of(QObject *o) { return QAccessible::queryAccessibleInterface(o); }
    std::unique_ptr<TFrmMain> window;
};

void TestAccessibility::everyControlHasANameAndItsRole_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("caption"); // the label that names it on the form, if any
    const int edit = QAccessible::EditableText, lamp = QAccessible::StaticText;
    struct Row {
        const char *control, *name;
        int role;
        const char *caption;
    };
    const Row rows[] = {
        {"TbxV50", "+50V reading", edit, "Label3"},
        {"TbxV12", "+12V reading", edit, "Label4"},
        {"TbxV5A", "+5VA reading", edit, "Label5"},
        {"TbxVMin5A", "-5VA reading", edit, "Label6"},
        {"TbxV5D", "+5VD reading", edit, "Label10"},
        {"TbxAdcRef", "ADCRef reading", edit, "Label9"},
        {"TbxInMessageLength", "received length", edit, "Label19"},
        {"TbxClips", "clip count", edit, ""},
        {"TbxInMessage", "received bytes", edit, ""},
        {"TbxInCount", "receiving polls count", edit, ""},
        {"TbxOutMessage", "sent bytes", edit, ""},
        {"TbxOutCount", "sent frames count", edit, ""},
        {"TbxSerialPortName", "port path", edit, ""},
        {"TbxOS", "operating system", edit, ""},
        {"Lbl50", "+50V lamp", lamp, ""},
        {"Lbl12", "+12V lamp", lamp, ""},
        {"Lbl5A", "+5VA lamp", lamp, ""},
        {"Lblmin5A", "-5VA lamp", lamp, ""},
        {"ButtClrClips", "Clr: clear the clip counter", QAccessible::Button, ""},
        {"CbxTalk", "Talk", QAccessible::CheckBox, ""},
        {"CbxRST", "Reset VRK", QAccessible::CheckBox, ""},
        {"CbxCrydom", "Mains PWR", QAccessible::CheckBox, ""},
    };
    for (const Row &r : rows)
        QTest::newRow(r.control) << QString(r.name) << r.role << QString(r.caption);
    // The flags' lamps, each named and captioned as its row in the list says (tst_flags holds
    // what the rows say).
    for (const FlagInfo &flag : kFlags)
        QTest::newRow(flag.lamp) << QString(flag.spoken) << lamp << QString(flag.caption);
}

void TestAccessibility::everyControlHasANameAndItsRole() {
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QString, caption);
    QWidget *control = window->findChild<QWidget *>(QTest::currentDataTag());
    QVERIFY(control);
    QAccessibleInterface *a = Of(control);
    QVERIFY(a && a->isValid());
    QCOMPARE(a->text(QAccessible::Name), name);
    QCOMPARE(int(a->role()), role);
    QCOMPARE(a->parent(), Of(window.get()));
    // The caption is tied to what it names, both ways round.
    const auto labels = a->relations(QAccessible::Label);
    if (caption.isEmpty()) {
        QVERIFY(labels.isEmpty());
        return;
    }
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->object()->objectName(), caption);
    const auto labelled = labels.first().first->relations(QAccessible::Labelled);
    QCOMPARE(labelled.size(), 1);
    QCOMPARE(labelled.first().first, a);
}

void TestAccessibility::aLampSaysWhatItsColourSays() {
    QAccessibleInterface *rail = Of(window->Lblmin5A), *reset = Of(window->LblRstVRK);
    QCOMPARE(rail->text(QAccessible::Description), QString("no frame yet"));
    // In reset, -5VA at -5.608 V, out of its limits.
    InMessage =
        Bytes({0x80, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x18, 0xEA, 0x03, 0x00});
    window->DecodeInMessage();
    QCOMPARE(rail->text(QAccessible::Description), QString("OUT OF LIMITS"));
    QCOMPARE(reset->text(QAccessible::Description), QString("set"));
    QCOMPARE(rail->text(QAccessible::Name), QString("-5VA lamp"));
    // Out of reset, -5VA back at -5.0 V.
    InMessage =
        Bytes({0x00, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x00, 0x00});
    window->DecodeInMessage();
    QCOMPARE(rail->text(QAccessible::Description), QString("in limits"));
    QCOMPARE(reset->text(QAccessible::Description), QString("clear"));
    QCOMPARE(reset->text(QAccessible::Name), QString("In Reset lamp"));
}

void TestAccessibility::clrIsAButtonWhosePressClearsWithTheNextFrame() {
    QAccessibleInterface *clr = Of(window->ButtClrClips);
    QAccessibleActionInterface *actions = clr->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
             QStringList{QKeySequence(Qt::ALT | Qt::Key_C).toString(QKeySequence::NativeText)});
    // Its tooltip, raised as Qt raises it when the mouse rests on it, tells the key, and a
    // screen reader hears the same as its description.
    ShownTip(window->ButtClrClips);
    QVERIFY2(QToolTip::text().contains("Alt+C"), qPrintable(QToolTip::text()));
    QCOMPARE(clr->text(QAccessible::Description), QToolTip::text());

    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(CommandFlags, 0x60);
    window->BuildOutMessage();
    QCOMPARE(OutMessage.str(), Bytes({0xE0, 0xC0, 0xC1}));
    // One frame only, as with a click.
    window->BuildOutMessage();
    QCOMPARE(OutMessage.str(), Bytes({0x80, 0xC0, 0xC1}));
    // Only the press is a press: taking the focus or asking for help sends nothing.
    for (const QString &other : actions->actionNames())
        if (other != QAccessibleActionInterface::pressAction())
            actions->doAction(other);
    QCOMPARE(CommandFlags, 0);
}

void TestAccessibility::clrsShortcutClearsWithTheNextFrame() {
    // From wherever the keyboard focus is, as an operator without a mouse would press it.
    for (QWidget *focus : std::initializer_list<QWidget *>{window->TbxV50, window->CbxTalk,
                                                           window->TbxSerialPortName}) {
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        const QString text =
            qobject_cast<QLineEdit *>(focus) ? qobject_cast<QLineEdit *>(focus)->text() : QString();
        QTest::keyClick(focus, Qt::Key_C, Qt::AltModifier);
        QVERIFY2(CommandFlags == 0x60, qPrintable(focus->objectName()));
        if (auto *box = qobject_cast<QLineEdit *>(focus))
            QCOMPARE(box->text(), text); // the key typed nothing
        window->BuildOutMessage();
        QCOMPARE(OutMessage.str(), Bytes({0xE0, 0xC0, 0xC1}));
    }
    // A plain "c" in a box is typing, not the shortcut.
    window->TbxSerialPortName->setFocus();
    QTest::keyClick(window->TbxSerialPortName, Qt::Key_C);
    QCOMPARE(CommandFlags, 0);
    QVERIFY(!window->CbxTalk->isChecked());
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
