// SPDX-License-Identifier: Apache-2.0
#include "fresh_window.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "status_bytes.h"
#include "u_main.h"

#include <QImage>
#include <QLabel>
#include <QtTest>

#include <iterator>
#include <memory>

namespace {
// The flags as the board's frame and the form have them, in the order of the record's columns
// and the summary's lines: a frame with its bit lights its lamp, the caption beside the lamp
// reads its name, a screen reader calls the lamp `spoken`, and a test of three frames with the
// bit set, Reset VRK unticked, opens its summary with `verdict`. A flag added to the list gets
// its row here: while the two differ in number, this file does not compile.
struct FlagRow {
    const char *name;
    int bit;
    const char *lamp, *caption, *spoken, *verdict;
};
constexpr FlagRow kFlagRows[] = {
    {"Mains Fail", 0x01, "LblMainsFail", "Label16", "Mains Fail lamp",
     "Mains Fail set in 3 of 3 frames"},
    {"Supply Fail", 0x02, "LblSupplyFail", "Label14", "Supply Fail lamp",
     "Supply Fail set in 3 of 3 frames"},
    {"Fault", 0x04, "LblFault", "Label13", "Fault lamp", "Fault set in 3 of 3 frames"},
    {"OTW", 0x10, "LblOTW", "Label18", "OTW lamp", "OTW set in 3 of 3 frames"},
    // Held in reset against the switch: of the three frames only the third answers two
    // commands that asked the same, and only a frame like that is judged.
    {"In Reset", 0x80, "LblRstVRK", "Label17", "In Reset lamp",
     "In Reset while Reset VRK was off in 1 frame"},
};
static_assert(std::size(kFlagRows) == kFlags.size(), "a row here for each flag of the list");

// A lamp's own fill, where no mark is drawn, and its centre, which a stale panel would hollow.
bool Lit(QLabel *lamp, const QColor &colour) {
    const QImage picture = lamp->grab().toImage();
    return QColor(picture.pixel(1, picture.height() - 2)) == colour &&
           QColor(picture.pixel(picture.width() / 2, picture.height() / 2)) == colour;
}
} // namespace

// Each flag of the frame on the panel, from the list in flags.h: its lamp on the form, what
// lights it, what names it, and how the test judges it.
class TestFlags : public QObject {
    Q_OBJECT

private slots:
    void theListHoldsTheseFlagsInThisOrder() {
        for (std::size_t i = 0; i < kFlags.size(); ++i)
            QCOMPARE(QString(kFlags[i].name), QString(kFlagRows[i].name));
    }

    void eachFlagLightsItsOwnLampAndIsJudged_data() {
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("lamp");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("verdict");
        for (const FlagRow &r : kFlagRows)
            QTest::newRow(r.name) << r.bit << QString(r.lamp) << QString(r.caption)
                                  << QString(r.spoken) << QString(r.verdict);
    }
    void eachFlagLightsItsOwnLampAndIsJudged() {
        QFETCH(int, bit);
        QFETCH(QString, lamp);
        QFETCH(QString, caption);
        QFETCH(QString, spoken);
        QFETCH(QString, verdict);
        PtyPair board; // outlives the window that talks to it
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        std::unique_ptr<TFrmMain> window;
        QVERIFY(FreshWindow(window, Shown::Exposed));
        auto *own = window->findChild<QLabel *>(lamp);
        auto *beside = window->findChild<QLabel *>(caption);
        QVERIFY(own && beside);
        QCOMPARE(beside->text(), QString(QTest::currentDataTag()));
        QCOMPARE(beside->buddy(), own);
        QCOMPARE(own->accessibleName(), spoken);

        window->CbxRST->setChecked(false);
        TalkPollByPoll(window.get(), board);
        if (QTest::currentTestFailed())
            return;
        const QByteArray frame =
            QByteArray::fromStdString(StatusFrameBytes(bit, 512, 48000, 12000, 5000, -5000, 0));
        for (int i = 0; i < 3; ++i)
            PollAnswering(window.get(), board, frame);
        for (const FlagInfo &flag : kFlags) {
            auto *each = window->findChild<QLabel *>(flag.lamp);
            QVERIFY2(Lit(each, each == own ? Qt::red : Qt::green), flag.lamp);
        }
        // Its own part of the first line; a machine so slow that a second passed between two
        // polls tells that gap after it.
        const QString first = QString::fromStdString(window->TestSummaryText()).section('\n', 0, 0);
        QCOMPARE(first.section("; ", 0, 0), "Test\t" + verdict);
    }
};

QTEST_MAIN(TestFlags)
#include "tst_flags.moc"
