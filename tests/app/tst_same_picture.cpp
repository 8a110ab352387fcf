// SPDX-License-Identifier: Apache-2.0
#include "byte_list.h"
#include "dialog_closer.h"
#include "fresh_window.h"
#include "number_text.h"
#include "u_bytes.h"
#include "u_main.h"

#include <QStyleFactory>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
void Show(QLineEdit *box, const std::string &text) {
    box->setText(QString::fromStdString(text));
    box->setCursorPosition(0);
}

// The window as it would draw without what makes its polls cheap: the boxes drawn by the
// application's style itself, and their texts shaped.
void DrawPlainly(TFrmMain &window) {
    for (QLineEdit *box : window.findChildren<QLineEdit *>()) {
        // Some styles pad a box's text when they polish it, which the window undid.
        if (box->style() != QApplication::style()) {
            const QMargins margins = box->textMargins();
            box->setStyle(QApplication::style());
            box->setTextMargins(margins);
        }
        QFont shaped = box->font();
        shaped.setStyleStrategy(QFont::PreferDefault);
        if (shaped.styleStrategy() != box->font().styleStrategy())
            box->setFont(shaped);
    }
}

bool SameBytes(const QImage &a, const QImage &b) {
    return a.format() == b.format() && a.size() == b.size() &&
           a.devicePixelRatio() == b.devicePixelRatio() &&
           std::memcmp(a.constBits(), b.constBits(), static_cast<std::size_t>(a.sizeInBytes())) ==
               0;
}
} // namespace

// What a poll saves must not show: the window drawn with the cached panels and unshaped texts
// is the window drawn without them, byte for byte, after the same frames, at the scale factor
// the test runs under (it runs at 1, 1.25 and 2).
class TestSamePicture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A blinking caret would differ between two pictures for its own reasons.
        QApplication::setCursorFlashTime(0);
    }

    void aPollDrawsTheSamePixels_data() {
        QTest::addColumn<QString>("style");
        for (const QString &key : QStyleFactory::keys())
            QTest::newRow(qPrintable(key)) << key;
    }
    void aPollDrawsTheSamePixels() {
        QFETCH(QString, style);
        QApplication::setStyle(style);
        const std::vector<QImage> fast = Pictures(false);
        const std::vector<QImage> plain = Pictures(true);
        QVERIFY(!fast.empty());
        QCOMPARE(fast.size(), plain.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            if (!SameBytes(fast[i], plain[i])) {
                fast[i].save(QDir::temp().filePath(QStringLiteral("same-picture-fast.png")));
                plain[i].save(QDir::temp().filePath(QStringLiteral("same-picture-plain.png")));
            }
            QVERIFY2(SameBytes(fast[i], plain[i]), qPrintable("picture " + QString::number(i)));
        }
    }

private:
    // The window at start, after a healthy frame, after one with a rail out of limits and the
    // counters moving on, gone stale, and live again.
    std::vector<QImage> Pictures(bool plainly) {
        ResetLinkState();
        TFrmMain window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return {};
        window.activateWindow();
        std::vector<QImage> pictures;
        const auto take = [&] {
            if (plainly)
                DrawPlainly(window);
            pictures.push_back(window.grab().toImage());
        };
        const auto poll = [&](const std::string &frame) {
            InMessage = frame;
            window.DecodeInMessage();
            Show(window.TbxInMessage, BytesToDecText(frame, static_cast<int>(frame.size())));
            Show(window.TbxInMessageLength, FormatInt3(static_cast<long>(frame.size())));
            Show(window.TbxInCount, FormatInt3(++InCount));
            window.BuildOutMessage();
            Show(window.TbxOutMessage, BytesToDecText(OutMessage.str(), 3));
            Show(window.TbxOutCount, FormatInt3(++OutCount));
            take();
        };
        take();
        const std::string healthy =
            Bytes({0x80, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x00, 0x00});
        poll(healthy);
        poll(Bytes({0x00, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x18, 0xEA, 0x03, 0x00}));
        // Ticking "Talk" at the form's port name marks the panel stale, then the open fails.
        const DialogCloser closer;
        window.CbxTalk->setChecked(true);
        // Some styles move a tick and a focus frame in over a quarter of a second: both pictures
        // show where they end.
        QTest::qWait(500);
        take();
        poll(healthy);
        // Else the two pictures would be the same for want of anything to compare.
        const QList<QLineEdit *> boxes = window.findChildren<QLineEdit *>();
        if (!plainly && std::none_of(boxes.begin(), boxes.end(), [](const QLineEdit *box) {
                return box->font().styleStrategy() == QFont::PreferNoShaping &&
                       box->style() != QApplication::style();
            }))
            return {};
        return pictures;
    }
};

QTEST_MAIN(TestSamePicture)
#include "tst_same_picture.moc"
