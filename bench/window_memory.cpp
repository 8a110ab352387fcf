// SPDX-License-Identifier: Apache-2.0
// What the real window holds in memory over ten hours of a test: resident memory and the heap
// at start, after 180 000 polls of a healthy board (the rows' bound), after the test is saved,
// and after every row is forgotten (New test, then twenty more tests push it out of Earlier
// tests). Run by hand, offscreen: build/bench/quorvel-window-memory [POLLS [NOISE]], where NOISE
// bytes a poll (at most 255) take the place of the board's frames. Its figures are in
// docs/benchmarks.md. The board is played here, at the far end of a pseudo-terminal, and every
// poll is painted, so that the heap is shared between the rows and the paints as in a real run.

#include "u_main.h"

#include <QApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <malloc.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
int master = -1, slave = -1;

double ResidentMB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024 / 1e6;
    return -1;
}

void Report(const char *when) {
    const struct mallinfo2 heap = ::mallinfo2();
    std::printf("%-34s resident %6.1f MB   heap in use %6.1f MB, free in it %6.1f MB\n", when,
                ResidentMB(), (heap.uordblks + heap.hblkhd) / 1e6, heap.fordblks / 1e6);
    std::fflush(stdout);
}

std::size_t noise = 0; // bytes of noise the line brings each poll instead of a frame

// One poll with the board's answer on the line before it, painted as the event loop paints it.
void Poll(TFrmMain &w, int i) {
    const int v50 = 48000 + (i % 13) * 10;
    const unsigned char frame[13] = {0x00,
                                     0x00,
                                     0x02,
                                     static_cast<unsigned char>(v50 & 0xFF),
                                     static_cast<unsigned char>(v50 >> 8),
                                     0xE0,
                                     0x2E,
                                     0x88,
                                     0x13,
                                     0x78,
                                     0xEC,
                                     static_cast<unsigned char>(i / 9000),
                                     0x00};
    const std::string junk(noise, '\x5A');
    const void *bytes = noise ? static_cast<const void *>(junk.data()) : frame;
    const int length = noise ? static_cast<int>(noise) : 13;
    if (::write(master, bytes, static_cast<std::size_t>(length)) != length)
        std::perror("write");
    // The line hands the bytes on a moment later: the poll must find them all.
    for (int spin = 0; spin < 10000; ++spin) {
        int waiting = 0;
        if (::ioctl(slave, FIONREAD, &waiting) != 0 || waiting >= length)
            break;
        ::usleep(10);
    }
    w.TimerTimer();
    char sink[64];
    while (::read(master, sink, sizeof sink) > 0) {
    }
    QCoreApplication::processEvents();
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const int polls = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(PollLog::kMaxRows);
    noise = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 0;
    char path[256] = {};
    if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 3;
    }
    termios tio{};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QTemporaryDir dir;

    TFrmMain w;
    w.show();
    QCoreApplication::processEvents();
    w.TbxSerialPortName->setText(QString::fromLocal8Bit(path));
    w.CbxRST->setChecked(false);
    w.CbxTalk->setChecked(true);
    w.Timer->stop(); // the polls are played here, as fast as they go
    for (int i = 0; i < 50; ++i)
        Poll(w, i);
    Report("after 50 polls");
    for (int i = 50; i < polls; ++i)
        Poll(w, i);
    Report("after the polls");
    w.ChooseRecordPath = [&dir](const QString &) { return dir.filePath("record.tsv"); };
    w.ActSaveTestRecord->trigger();
    Report("after the test was saved");
    // New test keeps the long test among the earlier ones; twenty more push it out.
    for (std::size_t t = 0; t <= TFrmMain::kEarlierTests; ++t) {
        w.ActNewTest->trigger();
        Poll(w, 0);
    }
    Report("after its rows were forgotten");
    ::malloc_trim(0);
    Report("after malloc_trim(0) here");
    w.CbxTalk->setChecked(false);
    ::close(slave);
    ::close(master);
    return 0;
}
