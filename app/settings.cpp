#include "u_main.h"

// Placeholder until the settings file is written; start-up and exit already call these.
void TFrmMain::LoadSettings() {}
void TFrmMain::SaveSettings() {}
