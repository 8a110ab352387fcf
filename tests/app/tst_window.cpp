// SPDX-License-Identifier: Apache-2.0
#include "fresh_window.h"
#include "u_main.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <memory>

// The window as the form builds it, before any board has been heard.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    // Each test starts from a newly built window that is left unshown; the tests that need pixels
    // show it themselves.
    void init() { QVERIFY(FreshWindow(window, Shown::No)); }
    // Destroying the window after each test keeps one test's focus, text or style changes from
    // reaching the next.
    void cleanup() { window.reset(); }

    void controlsStandWhereTheFormPutsThem_data();
    void controlsStandWhereTheFormPutsThem();
    void startsCaptionedIdleAndInReset();
    void tabOrderFollowsTheForm();
    void rendersBlackLampsALimeClrAndTheBackground();
    void editBoxesLookAsTheStyleDrawsThem_data();
    void editBoxesLookAsTheStyleDrawsThem();

private:
    // Owns the form under test; it is rebuilt in init and reset in cleanup.
    std::unique_ptr<TFrmMain> window;
};

// There is one row per control, tagged with its object name. The kind chooses which checks apply:
// "edit" for a line edit, "check" for a check box, and "label" or "lamp" for a label.
void TestWindow::controlsStandWhereTheFormPutsThem_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    struct Row {
        const char *name, *kind;
        int left, top, width, height;
        const char *text;
    };
    // Geometry is given as left, top, width and height in the window's coordinates. Lamps hold
    // five spaces as text, so all they show is their filled background.
    const Row rows[] = {
        {"TbxV50", "edit", 246, 58, 48, 21, "-----"},
        {"TbxV12", "edit", 246, 84, 48, 21, "-----"},
        {"TbxV5A", "edit", 246, 109, 48, 21, "-----"},
        {"TbxV5D", "edit", 246, 32, 48, 21, "-----"},
        {"TbxVMin5A", "edit", 246, 133, 48, 21, "-----"},
        {"Label3", "label", 200, 58, 27, 15, "+50V"},
        {"Label4", "label", 200, 84, 27, 15, "+12V"},
        {"Label5", "label", 200, 109, 29, 15, "+5VA"},
        {"Label6", "label", 200, 133, 27, 15, "-5VA"},
        {"LblFault", "lamp", 96, 55, 16, 15, "     "},
        {"LblSupplyFail", "lamp", 96, 29, 16, 15, "     "},
        {"Label13", "label", 121, 55, 27, 15, "Fault"},
        {"Label14", "label", 120, 29, 59, 15, "Supply Fail"},
        {"Label16", "label", 120, 5, 55, 15, "Mains Fail"},
        {"TbxInMessage", "edit", 54, 184, 330, 21, "InMessage"},
        {"TbxOutMessage", "edit", 55, 160, 89, 21, "OutMessage"},
        {"TbxOutCount", "edit", 7, 160, 45, 21, "OutCnt"},
        {"TbxInCount", "edit", 7, 184, 45, 21, "InCnt"},
        {"TbxSerialPortName", "edit", 7, 136, 105, 21, "Serial Port Name"},
        {"CbxTalk", "check", 123, 136, 43, 18, "Talk"},
        {"LblMainsFail", "lamp", 96, 5, 16, 15, "     "},
        {"CbxRST", "check", 8, 105, 77, 18, "Reset VRK"},
        {"CbxCrydom", "check", 7, 5, 80, 18, "Mains PWR"},
        {"TbxClips", "edit", 7, 80, 37, 21, "Clips"},
        {"Lbl50", "lamp", 304, 56, 16, 15, "     "},
        {"Lbl12", "lamp", 304, 82, 16, 15, "     "},
        {"Lbl5A", "lamp", 304, 107, 16, 15, "     "},
        {"Lblmin5A", "lamp", 304, 131, 16, 15, "     "},
        {"LblRstVRK", "lamp", 96, 104, 16, 15, "     "},
        {"Label17", "label", 120, 104, 46, 15, "In Reset"},
        {"Label18", "label", 120, 80, 26, 15, "OTW"},
        {"LblOTW", "lamp", 96, 80, 16, 15, "     "},
        {"ButtClrClips", "label", 54, 80, 17, 15, "Clr"},
        {"TbxAdcRef", "edit", 246, 5, 48, 21, "-----"},
        {"Label9", "label", 200, 5, 42, 15, "ADCRef"},
        {"TbxOS", "edit", 7, 208, 137, 21, "Linux"},
        {"TbxInMessageLength", "edit", 331, 160, 53, 21, "InLen"},
        {"Label19", "label", 268, 160, 56, 15, "InMsgLen"},
        {"Label10", "label", 200, 32, 28, 15, "+5VD"},
    };
    // The row tag is the control's name, and the test function reads it back with currentDataTag.
    for (const Row &r : rows)
        QTest::newRow(r.name) << QString(r.kind) << QRect(r.left, r.top, r.width, r.height)
                              << QString(r.text);
}

void TestWindow::controlsStandWhereTheFormPutsThem() {
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    // Because the tag is used as the object name, a row's name must match the form's control
    // exactly.
    QWidget *w = window->findChild<QWidget *>(QTest::currentDataTag());
    QVERIFY2(w, "no control of that name");
    // Only direct children of the window pass, so the geometry compared is in the window's own
    // coordinates.
    QCOMPARE(w->parentWidget(), window.get());
    QCOMPARE(w->geometry(), geometry);
    // Edit boxes are checked only for their text and for being writable; the font, colour and fill
    // rules below apply only to captions and lamps.
    if (kind == "edit") {
        auto *edit = qobject_cast<QLineEdit *>(w);
        QVERIFY(edit);
        QCOMPARE(edit->text(), text);
        QVERIFY(!edit->isReadOnly());
        return;
    }
    QString caption;
    if (kind == "check") {
        QVERIFY(qobject_cast<QCheckBox *>(w));
        caption = qobject_cast<QCheckBox *>(w)->text();
    } else {
        QVERIFY(qobject_cast<QLabel *>(w));
        caption = qobject_cast<QLabel *>(w)->text();
    }
    QCOMPARE(caption, text);
    QCOMPARE(w->font().family(), QString("Arial"));
    QVERIFY(w->font().bold());
    QCOMPARE(w->font().pixelSize(), 11);
    QCOMPARE(w->palette().color(QPalette::WindowText), QColor(Qt::white));
    // Only lamps and the "Clr" label paint their own background; every other caption is drawn over
    // the window's background.
    QCOMPARE(w->autoFillBackground(), kind == "lamp" || text == "Clr");
}

// Checks the state right after construction: the reset box is checked, the other two boxes are
// clear, and the poll timer is stopped with a precise 200 ms interval.
void TestWindow::startsCaptionedIdleAndInReset() {
    QCOMPARE(window->windowTitle(), QString("Quorvel v: 2019-01-22"));
    QCOMPARE(window->size(), QSize(389, 235));
    QVERIFY(window->CbxRST->isChecked());
    QVERIFY(!window->CbxTalk->isChecked());
    QVERIFY(!window->CbxCrydom->isChecked());
    QVERIFY(!window->Timer->isActive());
    QCOMPARE(window->Timer->interval(), 200);
    QCOMPARE(window->Timer->timerType(), Qt::PreciseTimer);
    // The settings path must be absolute and end in a folder named after this test program.
    QVERIFY(QString::fromStdString(SettingsFileName).endsWith("/tst_window/Settings.txt"));
    QVERIFY(QString::fromStdString(SettingsFileName).startsWith('/'));
}

void TestWindow::tabOrderFollowsTheForm() {
    const QStringList expected = {"TbxV50",
                                  "TbxV12",
                                  "TbxV5A",
                                  "TbxV5D",
                                  "TbxVMin5A",
                                  "TbxInMessage",
                                  "TbxOutMessage",
                                  "TbxOutCount",
                                  "TbxInCount",
                                  "TbxSerialPortName",
                                  "CbxTalk",
                                  "CbxRST",
                                  "TbxClips",
                                  "CbxCrydom",
                                  "TbxAdcRef",
                                  "TbxOS",
                                  "TbxInMessageLength"};
    // Walks once around the focus chain from TbxV50 and keeps only widgets that accept tab focus,
    // so labels and lamps in the chain are skipped.
    QStringList chain;
    QWidget *w = window->TbxV50;
    do {
        // Qt::StrongFocus contains the TabFocus bit, so boxes with either policy are collected.
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != window->TbxV50);
    QCOMPARE(chain, expected);
}

void TestWindow::rendersBlackLampsALimeClrAndTheBackground() {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage image = window->grab().toImage();
    // The grab is scaled by the device pixel ratio, so the expected size is multiplied by that
    // ratio.
    QCOMPARE(image.size(), QSize(389, 235) * image.devicePixelRatio());
    // Masks off alpha so colours compare as plain 0xRRGGBB values.
    const auto pixel = [&](int x, int y) { return QColor(image.pixel(x, y)).rgb() & 0xFFFFFF; };
    // The lamps checked are the four rail lamps plus the lamp of each entry in kFlags.
    QStringList lamps = {"Lbl50", "Lbl12", "Lbl5A", "Lblmin5A"};
    for (const FlagInfo &flag : kFlags)
        lamps << flag.lamp;
    // Three points of each lamp must be black: the top-left corner, the centre and the
    // bottom-right corner.
    for (const QString &name : lamps) {
        const QRect r = window->findChild<QWidget *>(name)->geometry();
        for (const QPoint p : {r.topLeft(), r.center(), r.bottomRight()})
            QVERIFY2(pixel(p.x(), p.y()) == 0x000000, qPrintable(name));
    }
    // "Clr" is drawn from the top left; its bottom right corner is background.
    const QRect clr = window->ButtClrClips->geometry();
    // That corner must be pure green, the label's own filled background.
    QCOMPARE(pixel(clr.right(), clr.bottom()), 0x00FF00u);
    // Two points clear of every control must show the window's background colour, 0x408080.
    QCOMPARE(pixel(380, 225), 0x408080u);
    QCOMPARE(pixel(190, 100), 0x408080u);
}

// Each row names a box to focus (empty means TbxInMessage, without focus) and a text to write into
// that box (empty means none).
void TestWindow::editBoxesLookAsTheStyleDrawsThem_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("typed");
    QTest::newRow("as built") << ""
                              << "";
    QTest::newRow("a rail box in focus") << "TbxV50"
                                         << "";
    QTest::newRow("a box in focus, text typed") << "TbxClips"
                                                << "  3";
    QTest::newRow("the dump after a poll") << ""
                                           << "128:192:193:";
}

// The boxes' panels are copied from pictures the style drew once: the window must look exactly
// as the style itself draws it, in every state a box takes, and after a text changes.
void TestWindow::editBoxesLookAsTheStyleDrawsThem() {
    QFETCH(QString, focused);
    QFETCH(QString, typed);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // When no box is named, TbxInMessage is the one written, standing for the dump a poll leaves
    // behind.
    QLineEdit *box =
        focused.isEmpty() ? window->TbxInMessage : window->findChild<QLineEdit *>(focused);
    if (!focused.isEmpty()) {
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
    }
    const QImage first = window->grab().toImage(); // the pictures are drawn here
    if (!typed.isEmpty())
        box->setText(typed);
    const QImage copied = window->grab().toImage();
    // Giving each box the application style again makes it draw straight from the style, so this
    // grab is the reference.
    for (QLineEdit *e : window->findChildren<QLineEdit *>())
        e->setStyle(QApplication::style());
    const QImage drawn = window->grab().toImage();
    // QImage equality compares pixel data, so a single differing pixel fails the test.
    QVERIFY(copied == drawn);
    // When no text changed, the first grab, taken while the pictures were being drawn, must also
    // match.
    if (typed.isEmpty())
        QVERIFY(first == drawn);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
