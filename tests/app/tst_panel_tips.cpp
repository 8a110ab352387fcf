// SPDX-License-Identifier: Apache-2.0
#include "fresh_window.h"
#include "poll_driver.h"
#include "pty_pair.h"
#include "status_bytes.h"
#include "tooltip.h"
#include "u_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <memory>

#include <unistd.h>

namespace {
// The healthy board of a typical poll, in reset, with +12V at `v12` millivolts.
QByteArray Frame(int v12) {
    return QByteArray::fromStdString(StatusFrameBytes(0x80, 512, 48000, v12, 5000, -5000, 0));
}

// Everything the operator can read off the panel: every box's text and every label's colour.
QStringList PanelSeen(const QWidget &window) {
    QStringList seen;
    for (const QLineEdit *box : window.findChildren<QLineEdit *>())
        seen << box->objectName() + "=" + box->text();
    for (const QLabel *label : window.findChildren<QLabel *>())
        seen << label->objectName() + "=" + label->palette().color(QPalette::Window).name();
    return seen;
}

// A moment in the tips, which the test cannot know to the tenth.
const QString kAgo = QStringLiteral("[0-9]+\\.[0-9] s");
} // namespace

// Hovering the panel after a few polls from a board at the far end of a pseudo-terminal: the
// tooltips tell what the one-decimal readouts and the lamps cannot, and the panel itself shows
// exactly what it showed without them.
class TestPanelTips : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(FreshWindow(window, Shown::Exposed)); }
    void cleanup() { window.reset(); }

    void tipsTellWhatThePanelCannotAndChangeNothingOnIt() {
        auto board = std::make_unique<PtyPair>();
        if (!board->ok())
            QSKIP("no pseudo-terminal here");
        QCOMPARE(TipOf(window->TbxV12), QString("no frame yet; figures start when Talk is ticked"));
        QCOMPARE(window->Lbl12->accessibleDescription(), QString("no frame yet"));

        TalkPollByPoll(window.get(), *board);
        if (QTest::currentTestFailed())
            return;

        // 13001 mV and 13000 mV both read "13.0"; only the lamp tells them apart.
        Poll(*board, Frame(12000));
        Poll(*board, Frame(13001));
        QCOMPARE(window->TbxV12->text(), QString("13.0"));
        QCOMPARE(Colour(window->Lbl12), QColor(Qt::red));
        QCOMPARE(window->Lbl12->accessibleDescription(), QString("OUT OF LIMITS"));
        Poll(*board, Frame(13000));
        Poll(*board, {});
        Poll(*board, Frame(12000).left(7));
        QCOMPARE(window->TbxV12->text(), QString("13.0"));
        QCOMPARE(Colour(window->Lbl12), QColor(Qt::green));
        // Back in limits, and marked: it was out in this test.
        QCOMPARE(window->Lbl12->accessibleDescription(),
                 QString("in limits; was OUT OF LIMITS in 1 frame, highest 13001 mV"));
        QCOMPARE(Colour(window->LblRstVRK), QColor(Qt::red));
        QCOMPARE(window->LblRstVRK->accessibleDescription(), QString("set"));
        QCOMPARE(window->TbxInMessageLength->text(), QString("  7"));
        QCOMPARE(window->TbxInCount->text(), QString("  4"));
        QCOMPARE(window->TbxOutCount->text(), QString("  5"));
        const QStringList before = PanelSeen(*window);

        const QString rail = "in limits; was OUT OF LIMITS in 1 of 3 frames, last " + kAgo +
                             " ago, highest 13001 mV\n\\+12V 13000 mV, limits 10000 to 13000 mV\n"
                             "in this test: min 12000 mV, max 13001 mV\n"
                             "out of limits in 1 of 3 frames, last " +
                             kAgo + " ago";
        ExpectTip(window->TbxV12, rail);
        ExpectTip(window->Lbl12, rail);
        ExpectTip(window->LblRstVRK,
                  "set\nIn Reset: set in 3 of 3 frames in this test, last " + kAgo + " ago");
        ExpectTip(window->TbxInMessageLength,
                  "test started " + kAgo +
                      " ago: 5 polls\nstatus frames: 3\nnothing received: 1\n"
                      "fewer than 13 bytes: 1, 26 bytes: 0, other lengths: 0\n"
                      "longest run without a status frame: 2 polls\nlast status frame " +
                      kAgo + " ago");
        const QString path = board->path();
        QCOMPARE(TipOf(window->TbxSerialPortName), path);
        const QString talking = "talking to " + QRegularExpression::escape(path) + " for " + kAgo;
        ExpectTip(window->CbxTalk, talking);

        // Hovering changed nothing the panel shows, and no control carries a tooltip set in
        // advance: they are all built on demand.
        QCOMPARE(PanelSeen(*window), before);
        for (const QWidget *w : window->findChildren<QWidget *>())
            QVERIFY2(w->toolTip().isEmpty(), qPrintable(w->objectName()));

        // Unplugged: the panel keeps the last frame, "Talk" says what happened and what to do.
        // A pseudo-terminal's number is not opened again by itself: it may be another's now.
        board.reset();
        QTRY_VERIFY_WITH_TIMEOUT((Poll(), window->Serial->HungUp()), PtyPair::kPatienceMs);
        const QString escaped = QRegularExpression::escape(path);
        // The whole tip's lines are TalkTip's (tst_talk_tips); here, what the window tells it.
        const QString away = TipOf(window->CbxTalk);
        QVERIFY2(QRegularExpression(escaped + " hung up " + kAgo + " ago\n" + escaped +
                                    " is not opened again by itself\na pseudo-terminal's number "
                                    "goes to the next program that asks: tick Talk to open it "
                                    "again\nhung up once and came back 0 times since "
                                    "the test started " +
                                    kAgo + " ago")
                     .match(away)
                     .hasMatch(),
                 qPrintable(away));
        QCOMPARE(window->TbxV12->text(), QString("13.0"));
        QCOMPARE(Colour(window->Lbl12), QColor(Qt::green));
    }

    // A path kept in a Latin-1 folder's name is no UTF-8: the box can only show it with
    // replacement characters, so the tips show its bytes, once, with the é as \xE9.
    void tipsShowAPathThatIsNotUtf8ByItsBytes() {
        PtyPair board;
        if (!board.ok())
            QSKIP("no pseudo-terminal here");
        QTemporaryDir dir;
        const QByteArray link = QFile::encodeName(dir.path()) + "/caf\xE9";
        // QTemporaryDir cannot remove a name that is not UTF-8.
        const auto removeLink = qScopeGuard([&] { ::unlink(link.constData()); });
        QCOMPARE(::symlink(QFile::encodeName(board.path()).constData(), link.constData()), 0);
        const QString readable = dir.path() + "/caf\\xE9";
        window.reset();
        const std::string settings = SettingsFileBesideExecutable();
        const auto removeSettings = qScopeGuard([&] { ::unlink(settings.c_str()); });
        { std::ofstream(settings, std::ios::binary) << link.toStdString() << "\n"; }
        window = std::make_unique<TFrmMain>();
        QVERIFY(window->TbxSerialPortName->text().contains(QChar::ReplacementCharacter));
        QCOMPARE(TipOf(window->TbxSerialPortName), readable);

        window->CbxTalk->setChecked(true);
        QVERIFY(window->Serial->Active());
        window->Timer->stop();
        ExpectTip(window->CbxTalk,
                  "talking to " + QRegularExpression::escape(readable) + " for " + kAgo);
        window->CbxTalk->setChecked(false);
        window.reset();
    }

private:
    void Poll(PtyPair &board, const QByteArray &bytes) {
        PollAnswering(window.get(), board, bytes);
    }
    void Poll() { window->TimerTimer(); }

    static QColor Colour(const QWidget *lamp) { return lamp->palette().color(QPalette::Window); }

    static void ExpectTip(QWidget *control, const QString &pattern) {
        const QString tip = TipOf(control);
        QVERIFY2(QRegularExpression("^" + pattern + "$").match(tip).hasMatch(),
                 qPrintable(control->objectName() + ": " + tip));
    }

    std::unique_ptr<TFrmMain> window;
};

QTEST_MAIN(TestPanelTips)
#include "tst_panel_tips.moc"
