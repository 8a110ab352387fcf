// SPDX-License-Identifier: Apache-2.0
// The flap soak: the real window, started as main() starts it, talking to a simulated board
// that goes away and comes back again and again on a new pseudo-terminal at the same path,
// with nobody touching the window. It checks that every return is talked to again, and that
// the window is left with what it had: no descriptor, no memory, no dialog more.
//
//   quorvel-flap-soak [--cycles N] [--every MS]
//
// The board is away a quarter of each period and there for the rest, long enough for the
// 200 ms polls to reopen it and read an answer. Prints its figures and exits 1 when a return
// brought no frame to the panel, a descriptor was left behind,
// resident memory grew or a dialog opened.

#include "error_report.h"
#include "start_up.h"
#include "u_main.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {
long long Now() {
    // steady_clock is CLOCK_MONOTONIC, the clock of the simulator's timing log.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int OpenDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size());
}

long long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}
} // namespace

// Ticks "Talk", lets the board flap `cycles` times, unticks, prints the figures and closes the
// window; `status` becomes the program's exit status.
static void Soak(TFrmMain &window, int cycles, int every, const QString &link,
                 const QString &timing, int &status) {
    // Counted before the board exists and before "Talk": what the window holds then is what
    // it must hold again once it has unticked.
    const int fdsBefore = OpenDescriptors();
    auto *sim = new QProcess(&window);
    sim->start(QStringLiteral(VRK_SIM_PATH),
               {"--link", link, "--flap-every", QString::number(every), "--flaps",
                QString::number(cycles), "--back-after-ms", QString::number(every / 4), "--timing",
                timing});
    while (!QFileInfo(link).isSymLink())
        QTest::qWait(10);

    struct Poll {
        long long at;
        bool frame;
    };
    std::vector<Poll> polls;
    polls.reserve(static_cast<std::size_t>(cycles) * every / 150 + 1000);
    QObject::connect(window.Timer, &QTimer::timeout, &window, [&] {
        polls.push_back({Now(), InMessage.size() == 13});
    });
    int dialogs = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [&dialogs] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            ++dialogs;
            modal->close();
        }
    });
    watch.start(20);

    window.TbxSerialPortName->setText(link);
    window.CbxTalk->setChecked(true);
    long long rssWarm = -1;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<long long>(cycles + 2) * every + 10000);
    while (window.Record().reopens < static_cast<std::uint64_t>(cycles) &&
           std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(50);
        if (rssWarm < 0 && window.Record().reopens >= 10)
            rssWarm = ResidentKiB();
    }
    QTest::qWait(1000); // a few polls on the last line
    const long long rssEnd = ResidentKiB();
    window.CbxTalk->setChecked(false);
    sim->terminate();
    sim->waitForFinished(5000);
    delete sim;
    const int fdsAfter = OpenDescriptors();

    std::vector<long long> back, gone;
    std::ifstream log(timing.toStdString());
    for (std::string event; log >> event;) {
        long long t = 0;
        log >> t;
        if (event == "b")
            back.push_back(t);
        else if (event == "g")
            gone.push_back(t);
        log.ignore(1 << 10, '\n');
    }
    std::vector<double> latencies;
    int missed = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
        const long long t = back[i];
        // A frame counts for this return only if it came before the board went again.
        const long long until = i + 1 < gone.size() ? gone[i + 1] : Now();
        const auto frame = std::find_if(polls.begin(), polls.end(),
                                        [t](const Poll &p) { return p.at > t && p.frame; });
        if (frame == polls.end() || frame->at > until) {
            ++missed;
            continue;
        }
        latencies.push_back((frame->at - t) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    const double worst = latencies.empty() ? 0 : latencies.back();
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const TestRecord &s = window.Record();
    std::printf("cycles                            %zu (every %d ms, away %d ms), %d without a "
                "frame\n",
                back.size(), every, every / 4, missed);
    std::printf("hung up / reopened                %llu / %llu, refused %llu\n",
                static_cast<unsigned long long>(s.hangUps),
                static_cast<unsigned long long>(s.reopens),
                static_cast<unsigned long long>(s.failedReopens));
    std::printf("back to first frame on the panel  median %.0f ms, worst %.0f ms\n", median, worst);
    std::printf("descriptors before / after        %d / %d\n", fdsBefore, fdsAfter);
    std::printf("resident after 10 cycles / end    %lld / %lld KiB\n", rssWarm, rssEnd);
    std::printf("dialogs                           %d\n", dialogs);
    // A few pages of slack: the allocator and Qt's caches settle in their own time.
    const bool flat = rssWarm > 0 && rssEnd - rssWarm <= 256;
    const bool ok = static_cast<int>(back.size()) == cycles && missed == 0 &&
                    s.reopens == static_cast<std::uint64_t>(cycles) && fdsAfter == fdsBefore &&
                    flat && dialogs == 0;
    std::printf("verdict                           %s\n", ok ? "pass" : "FAIL");
    status = ok ? 0 : 1;
    window.close();
}

int main(int argc, char *argv[]) {
    int cycles = 200;
    // Not a multiple of the 200 ms poll, so that the returns fall at every moment of a poll.
    int every = 850;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cycles") == 0)
            cycles = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--every") == 0)
            every = std::max(400, std::atoi(argv[i + 1]));
    }
    TApplication app(argc, argv);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("vrk0"));
    const QString timing = dir.filePath(QStringLiteral("timing"));
    int status = 1;
    RunMainWindow(app, [&](TFrmMain &window) {
        // Run inside the event loop, so that closing the window at the end ends it.
        QTimer::singleShot(0, &window, [&] { Soak(window, cycles, every, link, timing, status); });
    });
    return status;
}
