// SPDX-License-Identifier: Apache-2.0
// Takes the pictures of the panel the bench-test guide shows: live, marked, stale, and a rail's
// tooltip with its trend, under whatever style and font the desktop (or QT_STYLE_OVERRIDE)
// gives. The board is played here, at the far end of a pseudo-terminal, poll by poll in real
// time, so that the trend spans half a minute.
//
//   panel-shots FOLDER NAME   writes FOLDER/panel-{live,marked,stale,trend}-NAME.png

#include "u_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {
int master = -1;

void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::string Frame(int flags, int v50, int v12, int clips) {
    const int v5a = 5000, vMin5A = -5000, ref = 512;
    const int fields[] = {ref, v50, v12, v5a, vMin5A};
    std::string f(1, static_cast<char>(flags));
    for (int v : fields) {
        f += static_cast<char>(v & 0xFF);
        f += static_cast<char>((v >> 8) & 0xFF);
    }
    f += static_cast<char>(clips);
    f += '\0';
    return f;
}

// The reset bit of the last command frame the window sent: the board is in reset exactly while
// it is asked to be, as a real one is.
int askedReset = 0x80;

// One poll of the window with the board answering `frame`, or silent; then the command read.
void Poll(TFrmMain &w, std::string frame) {
    if (!frame.empty())
        frame[0] = static_cast<char>((frame[0] & ~0x80) | askedReset);
    if (!frame.empty() && ::write(master, frame.data(), frame.size()) < 0)
        std::perror("write");
    Wait(20);
    w.TimerTimer();
    char sink[64];
    for (ssize_t n; (n = ::read(master, sink, sizeof sink)) > 0;)
        askedReset = sink[n - 1 - 2] & 0x80; // the frame's first byte, its last two are fixed
}

bool Save(const QImage &image, const QString &path) {
    if (image.save(path))
        return true;
    std::fprintf(stderr, "panel-shots: cannot write %s\n", qPrintable(path));
    return false;
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: panel-shots FOLDER NAME\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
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

    TFrmMain w;
    w.show();
    Wait(300);
    w.TbxSerialPortName->setText(QString::fromLocal8Bit(path));
    // The board powered, the operator lets it out of reset and starts the test, as at the bench.
    w.CbxRST->setChecked(false);
    w.CbxTalk->setChecked(true);
    w.Timer->stop(); // the polls are played here, each with its answer
    bool ok = true;
    // 30 s of a board whose +50V wanders a little, dips to 39.0 V once and whose Fault flag
    // is set for one frame.
    for (int i = 0; i < 150; ++i) {
        const int v50 = i == 70 ? 39000 : 48000 + static_cast<int>(150 * std::sin(i / 9.0));
        Poll(w, Frame(i == 110 ? 0x04 : 0x00, v50, 12000 + (i % 7) * 10, i / 40));
        if (i == 40)
            ok &= Save(w.grab().toImage(), folder + "/panel-live-" + name + ".png");
        Wait(180);
    }
    ok &= Save(w.grab().toImage(), folder + "/panel-marked-" + name + ".png");

    // The rail's tooltip as the operator sees it over the +50V lamp, pasted over the window.
    const QPoint at = w.Lbl50->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, w.Lbl50->mapToGlobal(at));
    QApplication::sendEvent(w.Lbl50, &help);
    Wait(300);
    QWidget *tip = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowType() == Qt::ToolTip)
            tip = top;
    if (tip) {
        const QImage panel = w.grab().toImage();
        const QImage tipImage = tip->grab().toImage();
        const qreal ratio = panel.devicePixelRatio();
        const QPoint offset = w.Lbl50->geometry().bottomLeft() + QPoint(-160, 6);
        const QSize size(std::max(panel.width(), int((offset.x() * ratio) + tipImage.width())),
                         std::max(panel.height(), int(offset.y() * ratio) + tipImage.height()));
        QImage shot(size, QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        QPainter p(&shot);
        p.drawImage(0, 0, panel);
        p.drawImage(QPointF(offset) * ratio, tipImage);
        p.end();
        ok &= Save(shot, folder + "/panel-trend-" + name + ".png");
    } else {
        std::fprintf(stderr, "panel-shots: no tooltip came\n");
        ok = false;
    }
    QToolTip::hideText();

    // The board falls silent: a second and a bit later the panel is stale.
    for (int i = 0; i < 7; ++i) {
        Poll(w, {});
        Wait(180);
    }
    ok &= Save(w.grab().toImage(), folder + "/panel-stale-" + name + ".png");
    ::close(slave);
    ::close(master);
    return ok ? 0 : 1;
}
