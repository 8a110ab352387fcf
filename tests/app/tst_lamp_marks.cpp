// SPDX-License-Identifier: Apache-2.0
#include "fresh_window.h"
#include "menu_on.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "status_bytes.h"
#include "tooltip.h"
#include "trend_plot.h"
#include "u_main.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {
QByteArray Frame(int flags, int v50, int v12 = 12000, int clips = 0) {
    return QByteArray::fromStdString(StatusFrameBytes(flags, 512, v50, v12, 5000, -5000, clips));
}

// Counts the times a widget is painted.
class Paints : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

// The corner a mark takes, and the opposite one, which stays the lamp's own colour.
QColor MarkCorner(QWidget *lamp) {
    const QImage picture = lamp->grab().toImage();
    return picture.pixel(picture.width() - 2, 1);
}
QColor OtherCorner(QWidget *lamp) {
    const QImage picture = lamp->grab().toImage();
    return picture.pixel(1, picture.height() - 2);
}

} // namespace

// A board the test plays at the far end of a pseudo-terminal, poll by poll: what went out
// stays marked on its lamp until a new test, and the test's summary reaches the clipboard.
class TestLampMarks : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(FreshWindow(window));
        board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
        TalkPollByPoll(window.get(), *board);
    }
    void cleanup() {
        window.reset();
        board.reset();
    }

    // +50V dips once in 50 frames: the lamp is lime again, with a red corner that says so,
    // until Ctrl+N starts a new test; and no lamp repaints for a poll that changes nothing.
    void aDipLeavesItsMarkUntilANewTest() {
        const QColor lime(Qt::green), red(Qt::red);
        Paints paints;
        window->Lbl50->installEventFilter(&paints);
        window->Lbl12->installEventFilter(&paints);
        for (int i = 1; i <= 50; ++i)
            Poll(Frame(0x80, i == 25 ? 39000 : 48000));
        QCOMPARE(window->Lbl50->palette().color(QPalette::Window), lime);
        QCOMPARE(MarkCorner(window->Lbl50), red);
        QCOMPARE(OtherCorner(window->Lbl50), lime);
        QCOMPARE(MarkCorner(window->Lbl12), lime); // never out, never marked
        QCOMPARE(MarkCorner(window->LblFault), OtherCorner(window->LblFault));
        // "In Reset" is set in every frame by the form's own switch: red, and no more than red.
        QCOMPARE(MarkCorner(window->LblRstVRK), red);
        const QImage reset = window->LblRstVRK->grab().toImage();
        QCOMPARE(QColor(reset.pixel(reset.width() - 5, 3)), red); // where a mark's edge would be
        QCOMPARE(window->Lbl50->accessibleDescription(),
                 QString("in limits; was OUT OF LIMITS in 1 frame, lowest 39000 mV"));
        QVERIFY2(QRegularExpression("^in limits; was OUT OF LIMITS in 1 of 50 frames, last "
                                    "[0-9.]+ s ago, lowest 39000 mV\n")
                     .match(TipOf(window->Lbl50))
                     .hasMatch(),
                 qPrintable(TipOf(window->Lbl50)));

        QApplication::processEvents();
        paints.count = 0;
        for (int i = 0; i < 10; ++i)
            Poll(Frame(0x80, 48000));
        QApplication::processEvents();
        QCOMPARE(paints.count, 0);

        // From the port box, whose own keys these are not: a new test, and nothing sent.
        QStringList boxes;
        for (const QLineEdit *box : window->findChildren<QLineEdit *>())
            boxes << box->text();
        window->TbxSerialPortName->setFocus();
        board->Drain();
        QTest::keyClick(window->TbxSerialPortName, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(window->Record().frames, 0u);
        QTRY_VERIFY(paints.count > 0); // the mark's lamp is drawn again, without it
        QCOMPARE(MarkCorner(window->Lbl50), lime);
        QCOMPARE(window->Lbl50->accessibleDescription(), QString("in limits"));
        QStringList after;
        for (const QLineEdit *box : window->findChildren<QLineEdit *>())
            after << box->text();
        QCOMPARE(after, boxes);
        QCOMPARE(board->Read(1, 300), QByteArray());
    }

    // A flag set once is marked too, on a lamp that is otherwise green.
    void aFlagSetOnceIsMarked() {
        Poll(Frame(0x04, 48000));
        Poll(Frame(0, 48000));
        QCOMPARE(window->LblFault->palette().color(QPalette::Window), QColor(Qt::green));
        QCOMPARE(MarkCorner(window->LblFault), QColor(Qt::red));
        QCOMPARE(window->LblFault->accessibleDescription(), QString("clear; was set in 1 frame"));
        QCOMPARE(MarkCorner(window->LblOTW), QColor(Qt::green));
    }

    // "In Reset" follows the switch: released, the board out of reset from the frame after the
    // one that answers the release, no mark. Still in reset two frames later: a mark, on the
    // red lamp too, and the summary's first line says so.
    void inResetIsMarkedOnlyAgainstTheSwitch() {
        QVERIFY(window->CbxRST->isChecked());
        for (int i = 0; i < 5; ++i)
            Poll(Frame(0x80, 48000));
        window->CbxRST->setChecked(false);
        Poll(Frame(0x80, 48000)); // answers the last frame that asked for reset
        Poll(Frame(0x80, 48000)); // answers the release: may not have followed yet
        Poll(Frame(0, 48000));
        Poll(Frame(0, 48000));
        QCOMPARE(window->LblRstVRK->palette().color(QPalette::Window), QColor(Qt::green));
        QCOMPARE(MarkCorner(window->LblRstVRK), QColor(Qt::green));
        QCOMPARE(window->LblRstVRK->accessibleDescription(), QString("clear"));

        Poll(Frame(0x80, 48000));
        Poll(Frame(0x80, 48000));
        QCOMPARE(window->LblRstVRK->palette().color(QPalette::Window), QColor(Qt::red));
        QCOMPARE(MarkCorner(window->LblRstVRK), QColor(Qt::red));
        const QImage reset = window->LblRstVRK->grab().toImage();
        QVERIFY(QColor(reset.pixel(reset.width() - 5, 3)) != QColor(Qt::red)); // the mark's edge
        QCOMPARE(window->LblRstVRK->accessibleDescription(),
                 QString("set; In Reset while Reset VRK was off in 2 frames"));
        QVERIFY2(
            QRegularExpression("^set; In Reset while Reset VRK was off in 2 of 11 frames, last "
                               "[0-9.]+ s ago\n")
                .match(TipOf(window->LblRstVRK))
                .hasMatch(),
            qPrintable(TipOf(window->LblRstVRK)));
        QCOMPARE(QString::fromStdString(window->TestSummaryText()).section('\n', 0, 0),
                 QString("Test\tIn Reset while Reset VRK was off in 2 frames"));
    }

    // Ctrl+Shift+C from an edit box: the summary holds the figures of the frames sent.
    void theSummaryHoldsWhatTheBoardSent() {
        // In reset, as the form's "Reset VRK" asks.
        Poll(Frame(0x80, 48000, 12001, 3));
        Poll(Frame(0x80, 48000, 11500, 9));
        Poll({});
        Poll(Frame(0x80, 48000, 12345, 4));
        window->CbxCrydom->setChecked(true); // "Reset VRK" is ticked on the form already
        window->TbxV12->setFocus();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window->TbxV12, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
        QVERIFY2(QRegularExpression(
                     "^Test\tnothing out of the ordinary in 3 frames over [0-9]+\\.[0-9] s$")
                     .match(lines.value(0))
                     .hasMatch(),
                 qPrintable(lines.value(0)));
        for (const char *line :
             {"Frames received\t3", "Polls without a frame\t1", "Rail +12V last mV\t12345",
              "Rail +12V lowest mV\t11500", "Rail +12V highest mV\t12345",
              "Rail +50V highest mV\t48000", "Rail +5VD last mV\t5000", "ADCRef last\t512",
              "Clips last\t4", "Clips highest\t9", "Mains PWR\ton", "Reset VRK\ton", "Hang-ups\t0",
              "In Reset frames while Reset VRK was off\t0",
              "Not In Reset frames while Reset VRK was on\t0"})
            QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
        QVERIFY(lines.contains("Port\t" + board->path()));
        const QRegularExpression started("^Test "
                                         "started\t[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-"
                                         "9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}$");
        QVERIFY(!lines.filter(started).isEmpty());
    }

    // A right click on the background, a caption or a lamp opens the test's menu; one on an
    // edit box opens the box's own. Its two items do what their shortcuts do.
    void theMenuOffersANewTestAndTheSummary() {
        const QStringList ours = {"New test|Ctrl+N",
                                  "Copy test summary|Ctrl+Shift+C",
                                  "Save test record\u2026|Ctrl+S",
                                  "Name this test\u2026|F2",
                                  "Test length|",
                                  "Earlier tests|"};
        QCOMPARE(MenuOn(window.get()), ours);
        QCOMPARE(MenuOn(window->Label3), ours);
        QCOMPARE(MenuOn(window->Lbl50), ours);
        const QStringList boxMenu = MenuOn(window->TbxV50);
        QVERIFY(!boxMenu.isEmpty());
        QVERIFY(!boxMenu.contains(ours[0]));

        Poll(Frame(0, 39000));
        Poll(Frame(0, 48000));
        QGuiApplication::clipboard()->clear();
        MenuOn(window->Label3, [](QMenu *menu) { menu->actions().at(1)->trigger(); });
        QCOMPARE(QGuiApplication::clipboard()->text().section('\n', 0, 0),
                 QString("Test\tRail +50V OUT OF LIMITS in 1 of 2 frames"));
        MenuOn(window->Label3, [](QMenu *menu) { menu->actions().at(0)->trigger(); });
        QCOMPARE(window->Record().frames, 0u);
        QCOMPARE(MarkCorner(window->Lbl50), QColor(Qt::green));
    }

    // The line leaves a mark: two seconds without a frame put the lamps' red corner on the
    // received length's box, over its text, colours and size as they were, and its tooltip
    // says why, until a New test; a hang-up does the same.
    void theLineLeavesAMarkUntilANewTest() {
        QLineEdit *box = window->TbxInMessageLength;
        const QRect geometry = box->geometry();
        Poll(Frame(0x80, 48000));
        Poll({});
        QTest::qWait(2100);
        Poll({});
        QCOMPARE(box->text(), QString("  0"));
        const QImage marked = box->grab().toImage();
        QCOMPARE(MarkCorner(box), QColor(Qt::red));
        QCOMPARE(box->geometry(), geometry);
        QVERIFY2(QRegularExpression("^marked until New test: longest gap between frames "
                                    "[0-9]+\\.[0-9] s\\ntest started ")
                     .match(TipOf(box))
                     .hasMatch(),
                 qPrintable(TipOf(box)));
        QCOMPARE(box->accessibleDescription(), QString("marked: the line failed in this test"));
        QCOMPARE(QString::fromStdString(window->TestSummaryText()).section('\n', 1, 1),
                 QString("Result\tfail"));
        // Frames again: the mark stays, as a lamp's does.
        Poll(Frame(0x80, 48000));
        Poll({});
        QCOMPARE(MarkCorner(box), QColor(Qt::red));

        // Gone at a New test, which no poll follows here: the box as it was, to the pixel,
        // but for the corner a lamp's mark covers.
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier);
        const QImage plain = box->grab().toImage();
        QVERIFY(MarkCorner(box) != QColor(Qt::red));
        QVERIFY(box->accessibleDescription().isEmpty());
        const int leg = static_cast<int>(std::round(window->Lbl50->height() * 0.55));
        int changed = 0, outside = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                const bool differs = plain.pixel(x, y) != marked.pixel(x, y);
                changed += differs;
                outside += differs && (x < plain.width() - leg || y >= leg);
            }
        QVERIFY(changed > 0);
        QCOMPARE(outside, 0);

        // The board's end of the line closes: the port hangs up.
        Poll(Frame(0x80, 48000));
        board->CloseMaster();
        board->CloseSlave();
        QTRY_VERIFY_WITH_TIMEOUT((window->TimerTimer(), window->Serial->HungUp()), 3000);
        QCOMPARE(MarkCorner(box), QColor(Qt::red));
        QVERIFY2(TipOf(box).startsWith("marked until New test: 1 hang-up"), qPrintable(TipOf(box)));
        // Still away at the New test: that hang-up is the last test's, and the next poll does
        // not count it.
        const auto asked = std::chrono::steady_clock::now();
        QTest::keyClick(window->TbxV12, Qt::Key_N, Qt::ControlModifier);
        window->TimerTimer();
        QCOMPARE(window->Record().hangUps, 0u);
        if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(900))
            QVERIFY(MarkCorner(box) != QColor(Qt::red));
        else
            qInfo("the poll came a second after the New test: no frame marks the line by then");
    }

    // The rail's tooltip draws its trend beside the words: a dip shows as red below the band,
    // a healthy rail's plot has no red at all.
    void aRailTipDrawsItsTrend() {
        for (int i = 1; i <= 20; ++i)
            Poll(Frame(0, i == 7 ? 39000 : 48000));
        // The plot as the tooltip's own document finds it by name, and as the tooltip shows it.
        const auto redPixels = [this](QWidget *control) {
            const QString shown = ShownTip(control);
            const QRegularExpressionMatch m = QRegularExpression("src=\"([^\"]+)\"").match(shown);
            if (!m.hasMatch())
                return -1;
            QTextDocument document;
            const QImage plot = document.resource(QTextDocument::ImageResource, QUrl(m.captured(1)))
                                    .value<QImage>();
            if (plot.isNull())
                return -2;
            int red = 0;
            for (int y = 0; y < plot.height(); ++y)
                for (int x = 0; x < plot.width(); ++x)
                    red += QColor(plot.pixel(x, y)) == QColor(Qt::red);
            return red;
        };
        QVERIFY(redPixels(window->TbxV50) > 0);
        QVERIFY(redPixels(window->Lbl50) > 0);
        QCOMPARE(redPixels(window->TbxV12), 0);
        QVERIFY(TipText(ShownTip(window->TbxV50)).startsWith("in limits; was OUT OF LIMITS"));
        QCOMPARE(redPixels(window->TbxV5D), -1); // no trend beside the reference's words

        // The tooltip on the screen draws it: red where +50V dipped.
        ShownTip(window->TbxV50);
        QWidget *label = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QLabel") && w->isVisible() && w->objectName() == "qtooltip_label")
                label = w;
        QVERIFY(label);
        const QImage drawn = label->grab().toImage();
        int red = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                red += QColor(drawn.pixel(x, y)) == QColor(Qt::red);
        QVERIFY(red > 0);
    }

    // The band's edges carry the limits: inside the band against its edges where both fit,
    // outside them where the data has squeezed it; never over each other, never off the plot.
    void theTrendsBandCarriesItsLimits() {
        const QFontMetricsF metrics(QFont(QString(), -1));
        const QRectF plot(0, 0, 240, 76);
        const qreal h = std::ceil(metrics.height());
        struct Case {
            const char *name;
            QRectF band;
            bool inside;
        };
        const Case cases[] = {
            {"a rail in limits", QRectF(0, 4, 240, 68), true},
            {"a rail far out: a thin band", QRectF(0, 30, 240, 6), false},
            {"a band at the plot's top", QRectF(0, 0, 240, 3), false},
            {"a band at the plot's bottom", QRectF(0, 73, 240, 3), false},
        };
        for (const Case &c : cases) {
            const auto labels = TrendLimitLabels(c.band, plot, kLimits50, metrics);
            QCOMPARE(labels[0].text, QString("55000 mV"));
            QCOMPARE(labels[1].text, QString("42000 mV"));
            const QRectF high = labels[0].rect, low = labels[1].rect;
            QVERIFY2(plot.contains(high) && plot.contains(low), c.name);
            QVERIFY2(!high.intersects(low), c.name);
            QVERIFY2(high.bottom() <= low.top(), c.name); // the high limit above the low one
            if (c.inside) {
                QVERIFY2(c.band.contains(high) && c.band.contains(low), c.name);
                QVERIFY2(high.top() - c.band.top() < h && c.band.bottom() - low.bottom() < h,
                         c.name);
            } else if (c.band.top() - plot.top() > h && plot.bottom() - c.band.bottom() > h) {
                QVERIFY2(high.bottom() <= c.band.top() && low.top() >= c.band.bottom(), c.name);
            }
        }
    }

private:
    void Poll(const QByteArray &bytes) { PollAnswering(window.get(), *board, bytes); }

    std::unique_ptr<TFrmMain> window;
    std::unique_ptr<PtyPair> board;
};

QTEST_MAIN(TestLampMarks)
#include "tst_lamp_marks.moc"
