#pragma once

#include "error_report.h"

#include <functional>

class TFrmMain;

// Builds the main window, shows it centred and runs the event loop until the window is closed
// or a signal ends the program; the window is destroyed on the way out, which saves the
// settings. `shown` runs once the window is on screen. Returns the program's exit status.
int RunMainWindow(TApplication &app, const std::function<void(TFrmMain &)> &shown = {});
