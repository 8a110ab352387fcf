// SPDX-License-Identifier: Apache-2.0
#include "other_windows.h"
#include "settings_io.h"
#include "talk_tips.h"
#include "u_main.h"

#include <unistd.h>

namespace {
// A line that is not UTF-8 (a path in a Latin-1 folder, a stray byte) can only be shown with
// replacement characters. Until the operator changes the box, its bytes are what it stands
// for: starting and closing the tool must not rewrite the file with other bytes.
bool gLineLoaded = false;
std::string gLoadedLine;
QString gLoadedText;
} // namespace

void TFrmMain::LoadSettings() {
    gLineLoaded = false;
    const std::optional<std::string> line = ReadSettingsFile(SettingsFileName);
    if (!line)
        return;
    SerialPortName = *line;
    TbxSerialPortName->setText(
        QString::fromUtf8(SerialPortName.data(), static_cast<qsizetype>(SerialPortName.size())));
    gLoadedLine = SerialPortName;
    gLoadedText = TbxSerialPortName->text();
    gLineLoaded = true;
}

void TFrmMain::SaveSettings() {
    SerialPortName = PortNameInBox();
    WriteSettingsFile(SettingsFileName, SerialPortName);
}

std::string TFrmMain::PortNameInBox() const {
    const QString text = TbxSerialPortName->text();
    if (gLineLoaded && text == gLoadedText)
        return gLoadedLine;
    return CutText255(text.toUtf8().toStdString());
}

// Asked at each hover, without writing anything: the folder or the file may change meanwhile
// (an administrator fixing the install), and then so does the answer.
//
// Another window of this same program shares its settings file: whichever closes last leaves
// its path for both. Looked for over /proc only here, never on a poll.
std::string TFrmMain::PortBoxTip() const {
    const std::optional<SaveRefusal> refusal = WhySaveWouldFail(SettingsFileName);
    std::string tip = refusal ? PortTip(PortNameInBox(), refusal->file, refusal->reason)
                              : PortTip(PortNameInBox());
    if (const std::string others = OtherWindowsLine(OtherRunsOfThisProgram("/proc", ::getpid()));
        !others.empty())
        tip += "\n" + others;
    return tip;
}
