/*
 * Loads the serial port name from the settings file into its text box, and saves the box's text
 * back to that file after CutText255 has cut it.
 */
#include "settings_file.h"
#include "u_main.h"

void TFrmMain::LoadSettings() {
    const std::optional<std::string> line = ReadSettingsFile(SettingsFileName);
    // With no value, both SerialPortName and the box keep what they held.
    if (!line)
        return;
    SerialPortName = *line;
    TbxSerialPortName->setText(
        QString::fromUtf8(SerialPortName.data(), static_cast<qsizetype>(SerialPortName.size())));
}

void TFrmMain::SaveSettings() {
    SerialPortName = CutText255(TbxSerialPortName->text().toUtf8().toStdString());
    WriteSettingsFile(SettingsFileName, SerialPortName);
}
