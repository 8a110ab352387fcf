// SPDX-License-Identifier: Apache-2.0
// The real window, on its own 200 ms timer, against the simulated board's faults: what each
// poll received is compared with what the window then holds, so a frame decoded from the wrong
// bytes, or decoded at all when it should not be, shows up.

#include "byte_list.h"
#include "dialog_closer.h"
#include "fresh_window.h"
#include "poll_driver.h"
#include "tooltip.h"
#include "u_main.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {
// How long a wait for what must come may take: only a window or a simulator that stopped takes
// that long, however loaded the machine. The waits end as soon as it comes.
constexpr int kPatienceMs = 30000;

// The link state a status frame sets, with two of the readouts it drives.
struct Decoded {
    std::int32_t adcRef;
    double v50, v12, v5a, vMin5A;
    std::uint8_t flags, clips;
    QString adcRefText, v50Text;

    bool operator==(const Decoded &o) const {
        return adcRef == o.adcRef && v50 == o.v50 && v12 == o.v12 && v5a == o.v5a &&
               vMin5A == o.vMin5A && flags == o.flags && clips == o.clips &&
               adcRefText == o.adcRefText && v50Text == o.v50Text;
    }
};

Decoded Held(const TFrmMain &window) {
    return {AdcRef,
            V50,
            V12,
            V5A,
            VMin5A,
            StatusFlags,
            ClipCount,
            window.TbxAdcRef->text(),
            window.TbxV50->text()};
}

struct Poll {
    std::string received;
    Decoded after;
    long long at; // CLOCK_MONOTONIC nanoseconds, the clock of the simulator's timing log
};

// The simulator as a child process; it never outlives the test that started it.
class Sim {
public:
    Sim(const QString &link, const QStringList &faults) {
        process_.setProgram(QStringLiteral(VRK_SIM_PATH));
        process_.setArguments(QStringList{"--link", link} + faults);
        process_.start();
    }
    ~Sim() {
        process_.kill();
        process_.waitForFinished(3000);
    }
    // Ends it as a terminal would, so that it writes its timing log.
    void Stop() {
        process_.terminate();
        process_.waitForFinished(3000);
    }

    // Pumps the event loop, so that the window keeps polling, until the simulator has printed
    // `line` or `ms` have passed.
    // Each line is taken once: waiting for the same line again waits for its next one.
    bool WaitForLine(const QString &line, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
            QStringList lines = output_.split('\n');
            const qsizetype at = lines.indexOf(line);
            if (at >= 0 && at < lines.size() - 1) {
                output_ = lines.mid(at + 1).join('\n');
                return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

private:
    QProcess process_;
    QString output_;
};

long long ProcSelfField(const char *file, const std::string &key) {
    std::ifstream in(file);
    std::string name;
    long long value = 0;
    while (in >> name) {
        if (name == key && in >> value)
            return value;
        in.ignore(1 << 10, '\n');
    }
    return -1;
}
} // namespace

class TestSimFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            QSKIP("no pseudo-terminal here");
        ::close(master);
        ::close(slave);
        QVERIFY(dir.isValid());
    }

    void init() {
        polls.clear();
        seen.clear();
        QVERIFY(FreshWindow(window, Shown::Exposed));
        // Connected after the window's own handler, so it sees each poll once it is done.
        connect(window->Timer, &QTimer::timeout, window.get(), [this] {
            const auto at = std::chrono::steady_clock::now().time_since_epoch();
            polls.push_back({InMessage.str(), Held(*window),
                             std::chrono::duration_cast<std::chrono::nanoseconds>(at).count()});
        });
        watcher = std::make_unique<DialogCloser>(seen);
    }

    void cleanup() {
        watcher.reset();
        window.reset();
        sim.reset();
    }

    // What each fault puts in one poll, from the second poll on (the first comes before any
    // command went out). Faults hit every 2nd or 3rd answer, so healthy frames decode in
    // between and a fault that wrongly decoded would change what they left.
    void onlyLoneWholeFramesDecode_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QList<int>>("lengths");
        QTest::newRow("healthy") << QStringList{} << QList<int>{13};
        QTest::newRow("rail and flags")
            << QStringList{"--rail", "50=41000", "--flags", "0x17"} << QList<int>{13};
        QTest::newRow("silent") << QStringList{"--silent", "--every", "2"} << QList<int>{0, 13};
        QTest::newRow("two frames at once")
            << QStringList{"--twice", "--every", "2"} << QList<int>{13, 26};
        QTest::newRow("extra bytes")
            << QStringList{"--extra", "3", "--every", "2"} << QList<int>{13, 16};
        QTest::newRow("garbage") << QStringList{"--garbage", "40", "--every", "2"}
                                 << QList<int>{13, 40};
        // The 6 bytes come in one poll; the other 7 come 300 ms later, with the next answer.
        QTest::newRow("split across two polls")
            << QStringList{"--split", "6", "--every", "3"} << QList<int>{6, 13, 20};
        QTest::newRow("late within the poll") << QStringList{"--late", "100"} << QList<int>{13};
    }
    void onlyLoneWholeFramesDecode() {
        QFETCH(QStringList, faults);
        QFETCH(QList<int>, lengths);
        startBoard(faults);
        talk();
        if (QTest::currentTestFailed())
            return;
        const Decoded before = Held(*window);
        const int sent = OutCount;
        QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 10, kPatienceMs);

        QCOMPARE(polls.front().received.size(), std::size_t{0});
        QSet<int> got;
        for (std::size_t i = 1; i < polls.size(); ++i)
            got.insert(static_cast<int>(polls[i].received.size()));
        // A loaded machine may hand what the board sent to the poll after its own: that poll
        // then reads nothing, and the next one two answers' worth at once. Any other length is
        // bytes the window lost or kept.
        QSet<int> slipped{0};
        for (int a : lengths)
            for (int b : lengths)
                slipped.insert(a + b);
        for (int n : lengths)
            QVERIFY2(got.contains(n), qPrintable(QString("no poll of %1 bytes").arg(n)));
        for (int n : got)
            QVERIFY2(lengths.contains(n) || slipped.contains(n),
                     qPrintable(QString("a poll of %1 bytes").arg(n)));
        checkEachPoll(before);
        if (QTest::currentTestFailed())
            return;
        // Every poll sent its command frame, whatever it received.
        QCOMPARE(static_cast<std::uint8_t>(OutCount - sent),
                 static_cast<std::uint8_t>(polls.size()));
        QVERIFY(window->Timer->isActive());
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
    }

    // Far more garbage than the 255 bytes a poll keeps and the 64 KiB the serial adapter
    // buffers, arriving faster than the polls take it: what the window holds must not grow.
    void aGarbageFloodLeavesMemoryFlat() {
        if (ProcSelfField("/proc/self/io", "rchar:") < 0)
            QSKIP("no I/O accounting here to tell how much arrived");
        startBoard({"--garbage", "262144"});
        talk();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 5, kPatienceMs);
        const long long rss0 = ProcSelfField("/proc/self/status", "VmRSS:");
        const long long read0 = ProcSelfField("/proc/self/io", "rchar:");
        const std::size_t first = polls.size();
        QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= first + 20, kPatienceMs);
        const long long rss1 = ProcSelfField("/proc/self/status", "VmRSS:");
        const long long read1 = ProcSelfField("/proc/self/io", "rchar:");

        // Ten times the adapter's buffer, thousands of times a poll's.
        QVERIFY2(read1 - read0 > 10 * 64 * 1024, qPrintable(QString::number(read1 - read0)));
        for (std::size_t i = first; i < polls.size(); ++i)
            QCOMPARE(polls[i].received.size(), std::size_t{255});
        QCOMPARE(window->TbxAdcRef->text(), QString("-----"));
        // Far below what arrived: keeping even a fifth of it would show.
        QVERIFY2(rss1 - rss0 < 256, qPrintable(QString("grew by %1 kB").arg(rss1 - rss0)));
        QVERIFY(window->Timer->isActive());
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
    }

    // The board goes away and comes back three times while "Talk" stays ticked; nobody
    // touches the window. It goes at the first command after three answers on each line, so
    // each of its lines is talked to however slowly a loaded machine runs the window.
    void talkComesBackByItself() {
        const QString timing = dir.filePath(QString("timing-%1").arg(boards + 1));
        startBoard({"--flap-after-frames", "3", "--flaps", "3", "--back-after-ms", "500",
                    "--timing", timing});
        talk();
        if (QTest::currentTestFailed())
            return;
        const Decoded before = Held(*window);
        QTRY_VERIFY_WITH_TIMEOUT(window->Record().reopens == 3, kPatienceMs);
        const std::size_t reopened = polls.size();
        QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= reopened + 3, kPatienceMs);
        const QString tip = ShownTip(window->CbxTalk);
        sim->Stop();

        // The simulator's log: "g T" gone, "b T" back with the new link in place, "c T" a
        // command frame that reached it.
        std::vector<long long> back;
        std::vector<long long> commands;
        std::ifstream log(timing.toStdString());
        for (std::string event; log >> event;) {
            long long t = 0;
            log >> t;
            if (event == "b")
                back.push_back(t);
            else if (event == "c")
                commands.push_back(t);
            log.ignore(1 << 10, '\n');
        }
        QCOMPARE(back.size(), std::size_t{3});
        for (long long t : back) {
            std::size_t first = 0;
            while (first < polls.size() && polls[first].at <= t)
                ++first;
            std::size_t frame = first;
            while (frame < polls.size() && polls[frame].received.size() != 13)
                ++frame;
            QVERIFY2(frame < polls.size(), "no status frame after the board came back");
            // Counted in polls: the try comes at the first look that finds the new link (a
            // look on a thread of its own may answer a poll late), the frame at the poll after;
            // a window that waited seconds for the line would take many more. The rest is room
            // for a loaded machine.
            QVERIFY2(frame - first + 1 <= 6,
                     qPrintable(QString("the first frame came in poll %1 after the link was back, "
                                        "%2 ms")
                                    .arg(frame - first + 1)
                                    .arg((polls[frame].at - t) / 1000000)));
            QVERIFY2(
                std::any_of(commands.begin(), commands.end(), [t](long long c) { return c > t; }),
                "no command frame reached the board once it was back");
        }
        checkEachPoll(before);
        QVERIFY2(QRegularExpression("hung up 3 times and came back 3 times since the test started "
                                    "[0-9.]+ s ago\naway [0-9.]+ s the last time, [0-9.]+ s at "
                                    "most")
                     .match(tip)
                     .hasMatch(),
                 qPrintable(tip));
        QVERIFY(tip.startsWith("talking to " + link + " for "));
        QVERIFY(window->Timer->isActive());
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
    }

    // Unticked while the board is away: nothing looks for it any more, and when it is back the
    // window leaves it alone.
    // It goes after two answers and is away for 3 s: only a window stalled that long would
    // find it back before the test sees the hang-up.
    void untickingWhileAwayStopsLooking() {
        startBoard({"--gone-after-frames", "2", "--back-after-ms", "3000"});
        talk();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(sim->WaitForLine("board gone", kPatienceMs));
        QTRY_VERIFY_WITH_TIMEOUT(window->Serial->HungUp(), kPatienceMs);
        window->CbxTalk->setChecked(false);
        QVERIFY(sim->WaitForLine("board back", kPatienceMs));
        const QString line = QFileInfo(link).symLinkTarget();
        QVERIFY(!line.isEmpty());
        QTest::qWait(1000); // five polls' time, were the timer still running
        QVERIFY(!window->Timer->isActive());
        QVERIFY(!window->Serial->Active());
        QCOMPARE(window->Record().reopens, std::uint64_t{0});
        for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::System))
            QVERIFY2(fd.symLinkTarget() != line, "the window opened the line after the untick");
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
    }

private:
    void startBoard(const QStringList &faults) {
        link = dir.filePath(QString("vrk-%1").arg(++boards));
        sim = std::make_unique<Sim>(link, faults);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), kPatienceMs);
    }

    void talk() {
        TickTalk(window.get(), link);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        QVERIFY(window->Timer->isActive());
    }

    // A poll that received exactly 13 bytes shows those bytes decoded; any other poll leaves
    // everything as the poll before left it.
    void checkEachPoll(Decoded previous) {
        for (std::size_t i = 0; i < polls.size(); ++i) {
            const std::string &in = polls[i].received;
            const Decoded &now = polls[i].after;
            if (in.size() == 13) {
                // Field offsets and the signed -5VA are the status frame's layout on the wire.
                QCOMPARE(now.flags, static_cast<std::uint8_t>(in[0]));
                QCOMPARE(now.adcRef, Word(in, 1));
                QCOMPARE(now.v50, double(Word(in, 3)));
                QCOMPARE(now.v12, double(Word(in, 5)));
                QCOMPARE(now.v5a, double(Word(in, 7)));
                QCOMPARE(now.vMin5A, double(static_cast<std::int16_t>(Word(in, 9))));
                QCOMPARE(now.clips, static_cast<std::uint8_t>(in[11]));
                QCOMPARE(now.adcRefText, QString("%1").arg(Word(in, 1), 3));
                QVERIFY2(std::fabs(now.v50Text.toDouble() - Word(in, 3) / 1000.0) <= 0.0501,
                         qPrintable(now.v50Text));
            } else {
                QVERIFY2(now == previous,
                         qPrintable(QString("poll %1 of %2 bytes changed the panel")
                                        .arg(i + 1)
                                        .arg(in.size())));
            }
            previous = now;
        }
    }

    QTemporaryDir dir;
    int boards = 0;
    QString link;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<TFrmMain> window;
    std::vector<Poll> polls;
    QString seen;
    std::unique_ptr<DialogCloser> watcher;
};

QTEST_MAIN(TestSimFaults)
#include "tst_sim_faults.moc"
