// SPDX-License-Identifier: Apache-2.0
#include "cached_panel_style.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <QtTest>

#include <vector>

// The cached panels are copies of what the style drew once. At every scale factor a screen may
// have, a box must look exactly as the style draws it itself, focused or not: a copy that lands
// between device pixels would be resampled, and an antialiased frame drawn at a fractional
// offset differs from one drawn at the origin. The test runs under several QT_SCALE_FACTOR
// values too, so "as on the screen" is each of those.
class TestCachedPanelStyle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A blinking cursor would differ between two pictures for its own reasons.
        QApplication::setCursorFlashTime(0);
    }

    void drawsExactlyAsTheStyle_data() {
        QTest::addColumn<qreal>("ratio"); // of the picture; 0: the screen's, as grab() takes it
        QTest::newRow("as on the screen") << 0.0;
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.25") << 1.25;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }
    void drawsExactlyAsTheStyle() {
        QFETCH(qreal, ratio);
        // Boxes at odd places and sizes, as in the window: a position that is whole in logical
        // pixels need not be whole in device pixels.
        QWidget window;
        window.resize(200, 100);
        const QRect places[] = {{3, 5, 61, 21},    {70, 5, 37, 19}, {11, 33, 121, 23},
                                {141, 37, 43, 20}, {7, 67, 95, 22}, {113, 71, 77, 21}};
        std::vector<QLineEdit *> boxes;
        for (const QRect &r : places) {
            auto *box = new QLineEdit(QStringLiteral("12.0"), &window);
            box->setGeometry(r);
            boxes.push_back(box);
        }
        boxes[4]->setEnabled(false);
        boxes[5]->setReadOnly(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        boxes[2]->setFocus();
        QTRY_VERIFY(boxes[2]->hasFocus());

        CachedPanelStyle cached;
        const auto picture = [&](QStyle *style) {
            for (QLineEdit *box : boxes)
                if (box->style() != style)
                    box->setStyle(style);
            if (ratio == 0)
                return window.grab().toImage();
            QImage image(window.size() * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::white);
            window.render(&image);
            return image;
        };
        // Then in other colours, with the first ones' panels still kept: a picture is kept for
        // the colours it was drawn in, and a box in new ones never gets the old picture.
        QPalette recoloured = window.palette();
        recoloured.setColor(QPalette::Base, QColor(0x20, 0x40, 0xC0));
        recoloured.setColor(QPalette::Highlight, QColor(0xE0, 0x60, 0x10));
        for (const QPalette &colours : {window.palette(), recoloured}) {
            window.setPalette(colours);
            const QImage drawn = picture(QApplication::style());
            picture(&cached); // the panels are drawn into the cache here
            // At a ratio of 1 every panel is a copy, which marks its box opaque: Qt then draws
            // nothing under the box, and where the next panel cannot be a copy (a fractional
            // ratio) it must stand on the form's colour all the same.
            QImage atOne(window.size(), QImage::Format_ARGB32_Premultiplied);
            window.render(&atOne);
            const QImage copied = picture(&cached);
            QCOMPARE(picture(QApplication::style()), drawn);

            int differ = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    differ += drawn.pixel(x, y) != copied.pixel(x, y);
            QCOMPARE(differ, 0);
            QCOMPARE(copied.size(), drawn.size());
        }
    }

    // The panel goes stale and live again at every hang-up of the board, each time with a
    // palette made anew in the same colours: the pictures kept stay those of the two looks.
    // And however many colours a box is given, no more than the bound are kept.
    void keepsOnlyWhatIsAlive() {
        QWidget window;
        window.resize(100, 40);
        QLineEdit box(QStringLiteral("12.0"), &window);
        box.setGeometry(5, 5, 61, 21);
        CachedPanelStyle cached;
        box.setStyle(&cached);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // At a ratio of 1 whatever the screen's: at a fractional one nothing would be kept.
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        const auto paint = [&](const QPalette &colours) {
            box.setPalette(colours);
            window.render(&image);
        };
        const auto stale = [] {
            QPalette p;
            p.setColor(QPalette::Active, QPalette::Text, Qt::gray);
            p.setColor(QPalette::Inactive, QPalette::Text, Qt::gray);
            return p;
        };
        paint(stale());
        paint(QPalette());
        const std::size_t looks = cached.KeptPanels();
        QVERIFY(looks > 0);
        for (int flap = 0; flap < 300; ++flap) {
            paint(stale());
            paint(QPalette());
        }
        QCOMPARE(cached.KeptPanels(), looks);

        for (int shade = 0; shade < 300; ++shade) {
            QPalette p;
            p.setColor(QPalette::Base, QColor(shade % 256, shade / 256, 0));
            paint(p);
        }
        QCOMPARE(cached.KeptPanels(), CachedPanelStyle::kMostPanels);
    }
};

QTEST_MAIN(TestCachedPanelStyle)
#include "tst_cached_panel_style.moc"
