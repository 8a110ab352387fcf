// SPDX-License-Identifier: Apache-2.0
// The whole X screen in each of eight states of the panel, so that scripts/screens can tell
// whether marking the edit boxes opaque changed a pixel on the screen (not in a grab of the
// widget, which paints the window afresh and would hide a box that paints less than it covers).
// The board is played here, at the far end of a pseudo-terminal, one poll at a time.
//
//   quorvel-panel-screens FOLDER [--unmarked]
//
// writes FOLDER/1-start.xwd ... FOLDER/8-unticked.xwd with `xwd -root`, and the board's link
// vrk-board in the working folder. With --unmarked the
// boxes' panels are copied as ever, but no box is left marked opaque after it painted: the
// screen as it was before the mark.

#include "cached_panel_style.h"
#include "u_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {
class UnmarkedPanelStyle : public CachedPanelStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        CachedPanelStyle::drawPrimitive(element, option, painter, widget);
        if (widget)
            const_cast<QWidget *>(widget)->setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
};

int master = -1;
int askedReset = 0x80; // the reset bit of the last command frame, which the board follows

void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A status frame: the flags, ADCRef 512, the four rails in millivolts, the clips.
std::string Frame(int flags, int v50, int v12, int clips) {
    const int fields[] = {512, v50, v12, 5000, -5000};
    std::string f(1, static_cast<char>((flags & ~0x80) | askedReset));
    for (int v : fields) {
        f += static_cast<char>(v & 0xFF);
        f += static_cast<char>((v >> 8) & 0xFF);
    }
    f += static_cast<char>(clips);
    f += '\0';
    return f;
}

// One poll, the board answering `frame` or silent, and the command frame it sent read back.
void Poll(TFrmMain &w, const std::string &frame) {
    if (!frame.empty() && ::write(master, frame.data(), frame.size()) < 0)
        std::perror("write");
    Wait(20);
    w.TimerTimer();
    char sink[64];
    for (ssize_t n; (n = ::read(master, sink, sizeof sink)) > 0;)
        askedReset = sink[n - 3] & 0x80;
    Wait(180);
}

// Once the window holds still (a style's fade has ended), the whole screen as X has it.
bool Shoot(TFrmMain &w, const QString &path) {
    QImage last;
    for (int look = 0; look < 50; ++look) {
        Wait(100);
        QImage now = w.screen()->grabWindow(w.winId()).toImage();
        if (now == last)
            break;
        last = std::move(now);
    }
    const int status = QProcess::execute(QStringLiteral("xwd"), {"-root", "-silent", "-out", path});
    if (status != 0)
        std::fprintf(stderr, "quorvel-panel-screens: xwd -root gave %d for %s\n", status,
                     qPrintable(path));
    return status == 0;
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const bool unmarked = argc == 3 && std::strcmp(argv[2], "--unmarked") == 0;
    if (argc != 2 && !unmarked) {
        std::fprintf(stderr, "usage: quorvel-panel-screens FOLDER [--unmarked]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // A blinking caret in the focused box would differ between two screens for its own reasons.
    QApplication::setCursorFlashTime(0);
    int slave = -1;
    char path[256] = {};
    if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 3;
    }
    termios tio{};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, O_NONBLOCK);

    // Both runs show the same texts: the port box starts with the same saved path and then
    // holds the same name of the board's link, made in the working folder.
    std::ofstream(SettingsFileBesideExecutable()) << "/dev/ttyUSB0\n";
    const char *link = "vrk-board";
    ::unlink(link);
    if (::symlink(path, link) != 0) {
        std::perror("symlink");
        return 3;
    }
    UnmarkedPanelStyle plain; // before the window, which it outlives
    TFrmMain w;
    if (unmarked)
        for (QLineEdit *box : w.findChildren<QLineEdit *>())
            if (box->style() != QApplication::style()) {
                // Some styles pad a box's text when they polish it, which the window undid.
                const QMargins margins = box->textMargins();
                box->setStyle(&plain);
                box->setTextMargins(margins);
            }
    w.move(0, 0);
    w.show();
    bool ok = Shoot(w, folder + "/1-start.xwd");
    w.TbxSerialPortName->setText(QStringLiteral("./vrk-board"));
    w.CbxRST->setChecked(false);
    w.CbxTalk->setChecked(true);
    w.Timer->stop(); // the polls are played here
    for (int i = 0; i < 5; ++i)
        Poll(w, Frame(0x00, 48000 + 10 * i, 12000, 0));
    ok &= Shoot(w, folder + "/2-live.xwd");
    Poll(w, Frame(0x00, 39000, 12010, 1)); // +50V under its limit, a clip counted
    ok &= Shoot(w, folder + "/3-rail-out.xwd");
    Poll(w, Frame(0x04, 48000, 12000, 2)); // Fault
    ok &= Shoot(w, folder + "/4-flag-set.xwd");
    for (int i = 0; i < 3; ++i)
        Poll(w, Frame(0x00, 48020, 11990, 2));
    ok &= Shoot(w, folder + "/5-marked.xwd");
    for (int i = 0; i < 7; ++i) // a second and a bit of silence
        Poll(w, {});
    ok &= Shoot(w, folder + "/6-stale.xwd");
    for (int i = 0; i < 3; ++i)
        Poll(w, Frame(0x00, 48000, 12000, 3));
    ok &= Shoot(w, folder + "/7-live-again.xwd");
    w.CbxTalk->setChecked(false);
    ok &= Shoot(w, folder + "/8-unticked.xwd");
    // What the screens compared: how many boxes the window had marked opaque.
    int boxes = 0, opaque = 0;
    for (const QLineEdit *box : w.findChildren<QLineEdit *>()) {
        ++boxes;
        opaque += box->testAttribute(Qt::WA_OpaquePaintEvent);
    }
    std::printf("%s, %d of %d boxes opaque\n", qPrintable(QApplication::style()->name()), opaque,
                boxes);
    ::close(slave);
    ::close(master);
    ::unlink(link);
    return ok ? 0 : 1;
}
