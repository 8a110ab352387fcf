// SPDX-License-Identifier: Apache-2.0
#include "error_report.h"
#include "quit_on_signal.h"
#include "start_up.h"

// Takes the quit signals before anything else so that none is lost, then runs the main window.
int main(int argc, char *argv[]) {
    InstallQuitOnSignals();
    PreferX11Platform();
    TApplication app(argc, argv);
    WatchQuitSignals();
    return RunMainWindow(app);
}
