// SPDX-License-Identifier: Apache-2.0
// The floor of this job: the same form's controls, built from the same form by uic, with a
// 200 ms timer that reads the line, sets every box's text and every lamp's colour, and writes a
// command frame: written the plainest way Qt allows. Every poll sets every text and palette
// afresh, unchanged or not; nothing is kept from one poll to the next but the two counters, and
// Qt's own widgets and style draw everything. The texts are the real window's, from the same
// protocol code, so that both draw the same glyphs. Whatever the real window costs beyond this
// is how it does the work; up to this is the work.

#include "command_frame.h"
#include "flags.h"
#include "number_text.h"
#include "polled_line.h"
#include "runner_control.h"
#include "status_frame.h"
#include "u_bytes.h"
#include "ui_u_main.h"

#include <QApplication>
#include <QTest>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {
void SetText(QLineEdit *box, const std::string &text) {
    box->setText(QString::fromStdString(text));
    box->setCursorPosition(0); // a dump longer than its box shows from its first byte
}

void SetColour(QLabel *lamp, LampColour colour) {
    QPalette p = lamp->palette();
    p.setColor(QPalette::Window, QColor::fromRgb(static_cast<QRgb>(colour)));
    lamp->setPalette(p);
}
} // namespace

int main(int argc, char *argv[]) {
    const char *path = PortArgument(argc, argv, "bench-plain");
    QApplication app(argc, argv);
    QWidget window;
    Ui::TFrmMain form;
    form.setupUi(&window);
    // The captions at the real window's 11 pixels, so that both draw glyphs of the same size.
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(w) || qobject_cast<QCheckBox *>(w)) {
            QFont f = w->font();
            f.setPixelSize(11);
            w->setFont(f);
        }
    }
    // The flags' lamps and captions by their names in the list, as the real window finds them.
    std::array<QLabel *, kFlags.size()> flagLamps{};
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        const FlagInfo &flag = kFlags[i];
        flagLamps[i] = window.findChild<QLabel *>(QString::fromLatin1(flag.lamp));
        auto *caption = window.findChild<QLabel *>(QString::fromLatin1(flag.caption));
        if (!flagLamps[i] || !caption)
            qFatal("bench-plain: the form has no lamp %s or caption %s for the flag \"%s\"",
                   flag.lamp, flag.caption, flag.name);
        caption->setText(QString::fromUtf8(flag.name));
    }
    form.TbxOS->setText(QStringLiteral("Linux"));
    form.TbxSerialPortName->setText(QString::fromLocal8Bit(path));

    PolledLine line("bench-plain", path);
    std::uint8_t inCount = 0, outCount = 0; // wrap from 255 to 0, as the real window's do
    QObject::connect(&line.timer, &QTimer::timeout, &window, [&] {
        const QByteArray in = line.Read();
        const int n = static_cast<int>(in.size());
        const std::string bytes = in.toStdString();
        SetText(form.TbxInMessage, BytesToDecText(bytes, n));
        if (n > 0)
            SetText(form.TbxInCount, FormatInt3(++inCount));
        SetText(form.TbxInMessageLength, FormatInt3(n));
        if (static_cast<std::size_t>(n) == kStatusFrameLength) {
            const StatusPanel panel = StatusPanelOf(DecodeStatusFrame(bytes));
            SetText(form.TbxAdcRef, panel.adcRef);
            SetText(form.TbxV50, panel.v50);
            SetText(form.TbxV12, panel.v12);
            SetText(form.TbxV5A, panel.v5a);
            SetText(form.TbxVMin5A, panel.vMin5A);
            SetText(form.TbxV5D, panel.v5d);
            SetText(form.TbxClips, panel.clips);
            SetColour(form.Lbl50, panel.lamp50);
            SetColour(form.Lbl12, panel.lamp12);
            SetColour(form.Lbl5A, panel.lamp5A);
            SetColour(form.Lblmin5A, panel.lampMin5A);
            for (std::size_t i = 0; i < kFlags.size(); ++i)
                SetColour(flagLamps[i], panel.flagLamps[i]);
            SetColour(form.ButtClrClips, panel.clearClips);
        }
        const std::string out =
            CommandFrame(CommandBits(0, form.CbxRST->isChecked(), form.CbxCrydom->isChecked()));
        SetText(form.TbxOutMessage, BytesToDecText(out, static_cast<int>(out.size())));
        SetText(form.TbxOutCount, FormatInt3(++outCount));
        line.port.write(out.data(), static_cast<qint64>(out.size()));
    });
    RunnerControl control(
        &window, &line.timer,
        [&] {
            if (!line.Open())
                return;
            // Ticked by a click as the real window's is: the same box drawn ticked, and the
            // keyboard focus off the first edit box, whose caret would blink.
            QTest::mouseClick(form.CbxTalk, Qt::LeftButton);
            line.timer.start();
        },
        [&] { line.Close(); }, line.received);
    window.show();
    return app.exec();
}
