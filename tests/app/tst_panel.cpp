// SPDX-License-Identifier: Apache-2.0
#include "byte_list.h"
#include "fresh_window.h"
#include "u_main.h"

#include <QLabel>
#include <QtTest>

#include <memory>

namespace {
constexpr QRgb kRed = 0xFF0000, kLime = 0x00FF00;
} // namespace

// The panel as the operator sees it: texts in the boxes, colours on the screen, and the
// switches reaching the next command frame.
class TestPanel : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(FreshWindow(window, Shown::Exposed)); }
    void cleanup() { window.reset(); }

    void aDecodedFrameFillsTheReadoutsAndLightsTheLamps() {
        // Typical poll with the VRK held in reset, -5VA out of limits, three clips counted.
        InMessage =
            Bytes({0x80, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x18, 0xEA, 0x03, 0x00});
        window->DecodeInMessage();
        QCOMPARE(window->TbxAdcRef->text(), QString("512"));
        QCOMPARE(window->TbxV5D->text(), QString(" 5.0"));
        QCOMPARE(window->TbxV50->text(), QString("48.0"));
        QCOMPARE(window->TbxV12->text(), QString("12.0"));
        QCOMPARE(window->TbxV5A->text(), QString(" 5.0"));
        QCOMPARE(window->TbxVMin5A->text(), QString("-5.6"));
        QCOMPARE(window->TbxClips->text(), QString("  3"));
        QCOMPARE(StatusFlags, 0x80);
        QCOMPARE(AdcRef, 512);
        QCOMPARE(VMin5A, -5608.0);
        QCOMPARE(V5D, 5.0);

        const std::pair<QWidget *, QRgb> lamps[] = {{window->Lbl50, kLime},
                                                    {window->Lbl12, kLime},
                                                    {window->Lbl5A, kLime},
                                                    {window->Lblmin5A, kRed},
                                                    {window->LblRstVRK, kRed}};
        expectColours(lamps);
        // No other flag's bit is set.
        for (const FlagInfo &flag : kFlags)
            if (flag.mask != kFlagInReset)
                expectPixel(window->findChild<QLabel *>(flag.lamp), kLime, false);
        expectPixel(window->ButtClrClips, kRed, true);

        // The next frame clears the counter and the reset: "Clr" and "In Reset" go back to lime.
        InMessage =
            Bytes({0x00, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x00, 0x00});
        window->DecodeInMessage();
        QCOMPARE(window->TbxVMin5A->text(), QString("-5.0"));
        QCOMPARE(window->TbxClips->text(), QString("  0"));
        const std::pair<QWidget *, QRgb> after[] = {{window->Lblmin5A, kLime},
                                                    {window->LblRstVRK, kLime}};
        expectColours(after);
        expectPixel(window->ButtClrClips, kLime, true);
    }

    void clickingClrMarksAOneShotClearRequest() {
        QTest::mouseClick(window->ButtClrClips, Qt::LeftButton);
        QCOMPARE(CommandFlags, 0x60);
        QTest::mouseClick(window->ButtClrClips, Qt::LeftButton);
        QCOMPARE(CommandFlags, 0x60);
        window->BuildOutMessage();
        QCOMPARE(OutMessage.str(), Bytes({0xE0, 0xC0, 0xC1}));
        QCOMPARE(CommandFlags, 0);
        window->BuildOutMessage();
        QCOMPARE(OutMessage.str(), Bytes({0x80, 0xC0, 0xC1}));
        QTest::mouseClick(window->ButtClrClips, Qt::RightButton);
        QCOMPARE(CommandFlags, 0);
    }

    void theSwitchesAreSampledWhenTheFrameIsBuilt() {
        QTest::mouseClick(window->CbxCrydom, Qt::LeftButton);
        QTest::mouseClick(window->CbxRST, Qt::LeftButton);
        QVERIFY(window->CbxCrydom->isChecked());
        QVERIFY(!window->CbxRST->isChecked());
        window->BuildOutMessage();
        QCOMPARE(OutMessage.str(), Bytes({0x10, 0xC0, 0xC1}));
        QTest::mouseClick(window->CbxCrydom, Qt::LeftButton);
        window->BuildOutMessage();
        QCOMPARE(OutMessage.str(), Bytes({0x00, 0xC0, 0xC1}));
    }

private:
    template <std::size_t N> void expectColours(const std::pair<QWidget *, QRgb> (&lamps)[N]) {
        for (const auto &[lamp, colour] : lamps)
            expectPixel(lamp, colour, false);
    }

    // Reads the colour off the rendered window, not off the palette: what counts is what the
    // operator sees, whatever the style in force does with it.
    void expectPixel(QWidget *lamp, QRgb colour, bool cornerOnly) {
        const QImage image = window->grab().toImage();
        const QRect r = lamp->geometry();
        QList<QPoint> points{r.bottomRight()};
        if (!cornerOnly)
            points << r.topLeft() << r.center();
        for (const QPoint &p : points)
            QVERIFY2((image.pixel(p) & 0xFFFFFF) == colour, qPrintable(lamp->objectName()));
    }

    std::unique_ptr<TFrmMain> window;
};

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
