// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "error_report.h"

#include <functional>
#include <string>

class TFrmMain;

// The window was drawn for X11, where it opens centred with the desktop's own title bar; under
// native Wayland the compositor places it wherever it likes and Qt draws its own frame. So when
// the user has chosen no platform (QT_QPA_PLATFORM unset or empty), X11 comes first, through
// Xwayland on a Wayland desktop, and Wayland is the fallback where no X server answers. Given
// QT_QPA_PLATFORM and DISPLAY as the program sees them (nullptr when unset), returns the value to
// set, or an empty string when the user's own choice stands.
std::string PlatformPreference(const char *chosen, const char *display);

// Applies PlatformPreference to this process. Must run before the application object is built.
void PreferX11Platform();

// Builds the main window, shows it centred and runs the event loop until the window is closed
// or a signal ends the program; the window is destroyed on the way out, which saves the
// settings and closes the port. A record still being written then gets 2 s; one that has not
// ended by then is left, and the process ends at once with the same status. `shown` runs once
// the window is on screen. Returns the program's exit status.
// Should Qt end the process with exit() from the event loop (it does when the display goes
// away), the settings are saved and the port closed on the way out all the same, once, then the
// writes get their 2 s; a failure to save is told on standard output.
int RunMainWindow(TApplication &app, const std::function<void(TFrmMain &)> &shown = {});
