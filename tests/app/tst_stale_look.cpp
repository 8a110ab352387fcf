// SPDX-License-Identifier: Apache-2.0
#include "fresh_window.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "tooltip.h"
#include "u_main.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <memory>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// A healthy board in reset: every rail in limits, "In Reset" red, the rest green.
const QByteArray kFrame =
    Bytes({0x80, 0x00, 0x02, 0x80, 0xBB, 0xE0, 0x2E, 0x88, 0x13, 0x78, 0xEC, 0x00, 0x00});

// Counts the palette changes a widget goes through.
class PaletteChanges : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        count += event->type() == QEvent::PaletteChange;
        return false;
    }
};

struct PollSeen {
    double sinceFrameMs; // since the last poll that received a status frame
    bool grey, live;     // all readouts in the disabled text colour, or all in their own
};
} // namespace

// The real window polling on its own timer, against a board the test plays at the far end of a
// pseudo-terminal, answering every command frame with a status frame until told to stop.
class TestStaleLook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A blinking cursor would make two grabs of the same window differ.
        QApplication::setCursorFlashTime(0);
    }

    void init() {
        QVERIFY(FreshWindow(window, Shown::Exposed));
        liveText = window->TbxV12->palette().color(QPalette::Active, QPalette::Text);
        greyText = window->TbxV12->palette().color(QPalette::Disabled, QPalette::Text);
        QVERIFY(liveText != greyText);
        changes.clear();
        for (QLineEdit *box : Readouts()) {
            changes.push_back(std::make_unique<PaletteChanges>());
            box->installEventFilter(changes.back().get());
        }
        polls.clear();
        lastFrame.reset();
        // After the window's own handler: each poll is seen once it is done.
        connect(window->Timer, &QTimer::timeout, window.get(), [this] {
            const Clock::time_point now = Clock::now();
            if (InMessage.size() == 13)
                lastFrame = now;
            if (lastFrame)
                polls.push_back(
                    {std::chrono::duration<double, std::milli>(now - *lastFrame).count(), Grey(),
                     Live()});
        });
        board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
    }
    void cleanup() {
        window.reset();
        changes.clear();
        board.reset();
    }

    // The form's texts claim nothing, so before the first frame nothing turns grey, not even
    // a port that is closed again.
    void beforeTheFirstFrameNothingTurnsGrey() {
        window->TbxSerialPortName->setText(board->path());
        window->CbxTalk->setChecked(true);
        Serve(false, 8);
        window->CbxTalk->setChecked(false);
        QVERIFY(Live());
        QCOMPARE(window->TbxV12->text(), QString("-----"));
        QCOMPARE(TotalChanges(), 0);
        QCOMPARE(window->Lbl12->accessibleDescription(), QString("no frame yet"));
    }

    // Silence: the readouts turn grey at the first poll more than a second after the last frame
    // (so within 1.2 s at 200 ms a poll), never before it, and back at the next frame.
    void aSilentBoardTurnsTheReadoutsGreyUntilItsNextFrame() {
        FramesFlowing();
        if (QTest::currentTestFailed())
            return;
        const Snapshot live = Take();
        const std::size_t from = polls.size();
        Serve(false, 0, [this] { return Grey(); });
        QVERIFY(Grey());
        Serve(false, 2); // stays grey, and nothing is touched again
        QCOMPARE(TotalChanges(), 7);
        int before = 0, after = 0;
        for (std::size_t i = from; i < polls.size(); ++i) {
            // The test reads the clock a moment after the window does at each poll, a moment a
            // loaded machine can stretch by tens of milliseconds: near the second, either holds.
            if (polls[i].sinceFrameMs < 900) {
                QVERIFY2(polls[i].live, qPrintable(QString::number(polls[i].sinceFrameMs)));
                ++before;
            } else if (polls[i].sinceFrameMs > 1100) {
                QVERIFY2(polls[i].grey, qPrintable(QString::number(polls[i].sinceFrameMs)));
                ++after;
            }
        }
        QVERIFY(before >= 1 && after >= 2);
        ExpectStaleTips();
        // Texts and lamps as they were; the dumps and counts went on with the polls.
        Compare(live, Take(),
                {window->TbxInMessage, window->TbxInMessageLength, window->TbxOutMessage,
                 window->TbxOutCount, window->TbxInCount});

        Serve(true, 0, [this] { return Live(); });
        QCOMPARE(TotalChanges(), 14);
        ExpectLiveDescriptions();
    }

    // Gone: the board's end of the line closes under the open port; the port hangs up, and the
    // readouts turn grey without waiting for the second. A board found again brings them back.
    void aBoardThatHangsUpTurnsTheReadoutsGrey() {
        FramesFlowing();
        if (QTest::currentTestFailed())
            return;
        const Snapshot live = Take();
        window->Timer->stop(); // the polls are the test's own until "Talk" is ticked again
        board->CloseMaster();
        board->CloseSlave();
        QTRY_VERIFY_WITH_TIMEOUT((window->TimerTimer(), window->Serial->HungUp()),
                                 PtyPair::kPatienceMs);
        // Grey from the poll that found the hang-up, well inside the second since the last
        // frame (unless a loaded machine stretched it).
        QVERIFY(Grey());
        if (Clock::now() - *lastFrame > std::chrono::seconds(1))
            qInfo("the hang-up came more than a second after the last frame");
        QCOMPARE(TotalChanges(), 7);
        ExpectStaleTips();
        Compare(live, Take(),
                {window->TbxInMessage, window->TbxInMessageLength, window->TbxOutMessage,
                 window->TbxOutCount, window->TbxInCount});

        board = std::make_unique<PtyPair>();
        window->TbxSerialPortName->setText(board->path());
        window->CbxTalk->setChecked(false);
        window->CbxTalk->setChecked(true);
        QVERIFY(Grey()); // open again, but no frame yet
        ExpectLamps(true);
        Serve(true, 0, [this] { return Live(); });
        QVERIFY(Live());
        QCOMPARE(TotalChanges(), 14);
        ExpectLiveDescriptions();
    }

    // Unticked: grey and hollow at once, and still so when ticked again until a frame comes.
    // Nothing else on the window differs, pixel for pixel.
    void untickingTurnsTheReadoutsGreyAtOnce() {
        FramesFlowing();
        if (QTest::currentTestFailed())
            return;
        window->Timer->stop(); // the panel holds still for the two pictures
        const Snapshot live = Take();
        window->CbxTalk->setChecked(false);
        QVERIFY(Grey());
        QCOMPARE(TotalChanges(), 7);
        // Unticked, nothing comes until the operator ticks again: the descriptions say so once
        // instead of counting the seconds.
        ExpectStaleTips(", from before Talk was unticked");
        QTest::qWait(1200);
        QCOMPARE(window->Lbl12->accessibleDescription(),
                 QString("in limits, from before Talk was unticked"));
        window->CbxTalk->setChecked(true);
        window->Timer->stop();
        QVERIFY(Grey());
        Compare(live, Take(), {});

        window->Timer->start();
        Serve(true, 0, [this] { return Live(); });
        QCOMPARE(TotalChanges(), 14);
        ExpectLiveDescriptions();
    }

private:
    struct Snapshot {
        QImage picture;
        QStringList panel;
    };

    std::vector<QLineEdit *> Readouts() const {
        return {window->TbxAdcRef, window->TbxV5D,    window->TbxV50,  window->TbxV12,
                window->TbxV5A,    window->TbxVMin5A, window->TbxClips};
    }

    // How many readouts draw in the disabled text colour: 0 or all 7, never some of them.
    int GreyCount() const {
        int n = 0;
        for (QLineEdit *box : Readouts()) {
            const QPalette &p = box->palette();
            n += p.color(QPalette::Active, QPalette::Text) == greyText &&
                 p.color(QPalette::Inactive, QPalette::Text) == greyText;
        }
        return n;
    }
    bool Grey() const { return GreyCount() == 7; }
    bool Live() const {
        for (QLineEdit *box : Readouts())
            if (box->palette().color(QPalette::Active, QPalette::Text) != liveText)
                return false;
        return true;
    }

    int TotalChanges() const {
        int n = 0;
        for (const auto &c : changes)
            n += c->count;
        return n;
    }

    // Runs the event loop, and with it the window's polls, answering each command frame with a
    // status frame when `answer` holds, for `count` command frames or until `done` holds.
    template <typename Done = bool (*)()>
    void Serve(
        bool answer, int count, Done done = [] { return false; }) {
        QElapsedTimer waited;
        waited.start();
        int seen = 0;
        while ((count == 0 || seen < count) && !done() && waited.elapsed() < PtyPair::kPatienceMs) {
            const QByteArray command = board->Read(3, 50);
            if (command.size() < 3)
                continue;
            ++seen;
            if (answer)
                board->Write(kFrame);
        }
        QVERIFY2(count == 0 ? done() : seen == count, "the window stopped polling");
    }

    // Ticked, polling on its timer, the board answering: the panel shows its frame, and the
    // polls that bring it touch no palette.
    void FramesFlowing() {
        TickTalk(window.get(), board->path());
        QVERIFY(window->Timer->isActive());
        Serve(true, 8);
        QCOMPARE(window->TbxV12->text(), QString("12.0"));
        QVERIFY(Live());
        QCOMPARE(TotalChanges(), 0);
        QCOMPARE(window->Lbl12->accessibleDescription(), QString("in limits"));
    }

    // Every box's text and every label's colour, and the window's picture.
    Snapshot Take() const {
        Snapshot s;
        s.picture = window->grab().toImage();
        for (const QLineEdit *box : window->findChildren<QLineEdit *>())
            s.panel << box->objectName() + "=" + box->text();
        for (const QLabel *label : window->findChildren<QLabel *>())
            if (label->window() == window.get()) // not a tooltip
                s.panel << label->objectName() + "=" +
                               label->palette().color(QPalette::Window).name();
        return s;
    }

    // The same texts and colours, and the same picture outside the readouts and `moving`; inside
    // the readouts the glyphs changed colour.
    void Compare(const Snapshot &live, const Snapshot &stale,
                 const std::vector<QWidget *> &moving) {
        QStringList liveFixed = live.panel, staleFixed = stale.panel;
        for (const QWidget *w : moving) {
            const QRegularExpression line("^" + w->objectName() + "=");
            liveFixed.removeIf([&](const QString &s) { return line.match(s).hasMatch(); });
            staleFixed.removeIf([&](const QString &s) { return line.match(s).hasMatch(); });
        }
        QCOMPARE(staleFixed, liveFixed);
        QCOMPARE(stale.picture.size(), live.picture.size());
        const qreal ratio = live.picture.devicePixelRatio();
        QRegion readouts, skipped;
        for (QLineEdit *box : Readouts())
            readouts += QRect(box->geometry().topLeft() * ratio, box->size() * ratio);
        for (QWidget *w : moving)
            skipped += QRect(w->geometry().topLeft() * ratio, w->size() * ratio);
        // The lamps turn hollow, which ExpectLamps looks at.
        for (const QLabel *label : window->findChildren<QLabel *>())
            if (label->autoFillBackground())
                skipped += QRect(label->geometry().topLeft() * ratio, label->size() * ratio);
        int differInside = 0;
        for (int y = 0; y < live.picture.height(); ++y)
            for (int x = 0; x < live.picture.width(); ++x) {
                const bool same = live.picture.pixel(x, y) == stale.picture.pixel(x, y);
                if (readouts.contains(QPoint(x, y)))
                    differInside += !same;
                else if (!skipped.contains(QPoint(x, y)) && !same)
                    QFAIL(qPrintable(QString("pixel %1,%2 changed").arg(x).arg(y)));
            }
        QVERIFY(differInside > 0);
    }

    void ExpectStaleTips(const QString &described = ", as of [0-9]+\\.[0-9] s ago") {
        ExpectLamps(true);
        const QString age = ", as of [0-9]+\\.[0-9] s ago";
        const auto expect = [](const QString &text, const QString &pattern) {
            QVERIFY2(QRegularExpression("^" + pattern + "$").match(text).hasMatch(),
                     qPrintable(text));
        };
        expect(window->Lbl12->accessibleDescription(), "in limits" + described);
        expect(window->LblRstVRK->accessibleDescription(), "set" + described);
        expect(window->TbxV12->accessibleDescription(), described.mid(2));
        expect(TipOf(window->Lbl12), "in limits" + age + "\n\\+12V 12000 mV,(.|\n)*");
        expect(TipOf(window->TbxV12), "in limits" + age + "\n\\+12V 12000 mV,(.|\n)*");
        expect(TipOf(window->TbxAdcRef), "ADCRef 512" + age + "\n(.|\n)*");
        expect(TipOf(window->TbxClips), age.mid(2));
    }

    // Every lit lamp, rail or flag, hollow (a ring of its colour around a dark centre) or
    // solid, in the colour its palette holds; "Clr" keeps its caption over either.
    void ExpectLamps(bool hollow) {
        std::vector<QLabel *> lamps = {window->Lbl50, window->Lbl12, window->Lbl5A,
                                       window->Lblmin5A};
        for (const FlagInfo &flag : kFlags)
            lamps.push_back(window->findChild<QLabel *>(flag.lamp));
        for (QLabel *lamp : lamps) {
            const QImage picture = lamp->grab().toImage();
            const QColor lit = lamp->palette().color(QPalette::Window);
            const QPoint centre(picture.width() / 2, picture.height() / 2);
            QCOMPARE(QColor(picture.pixel(1, picture.height() - 2)), lit);
            const QColor middle = picture.pixel(centre);
            if (hollow)
                QVERIFY2(middle.value() < 80, qPrintable(lamp->objectName()));
            else
                QCOMPARE(middle, lit);
        }
        const QImage clr = window->ButtClrClips->grab().toImage();
        QCOMPARE(QColor(clr.pixel(1, clr.height() - 2)),
                 window->ButtClrClips->palette().color(QPalette::Window));
        QCOMPARE(QColor(clr.pixel(clr.width() - 5, clr.height() - 5)).value() < 80, hollow);
    }

    void ExpectLiveDescriptions() {
        ExpectLamps(false);
        QCOMPARE(window->Lbl12->accessibleDescription(), QString("in limits"));
        QCOMPARE(window->LblRstVRK->accessibleDescription(), QString("set"));
        QCOMPARE(window->TbxV12->accessibleDescription(), QString());
        QVERIFY(TipOf(window->Lbl12).startsWith("in limits\n"));
    }

    std::unique_ptr<TFrmMain> window;
    std::unique_ptr<PtyPair> board;
    std::vector<std::unique_ptr<PaletteChanges>> changes;
    std::vector<PollSeen> polls;
    std::optional<Clock::time_point> lastFrame;
    QColor liveText, greyText;
};

QTEST_MAIN(TestStaleLook)
#include "tst_stale_look.moc"
