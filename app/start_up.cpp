// SPDX-License-Identifier: Apache-2.0
#include "start_up.h"

#include "quit_on_signal.h"
#include "u_main.h"

#include <QScreen>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

std::string PlatformPreference(const char *chosen, const char *display) {
    if (chosen && *chosen)
        return {};
    // Qt tries the platforms of a list in turn and takes the first that starts. Without DISPLAY
    // there is no X server to try, and trying it first would only print Qt's failure to reach
    // one before Wayland starts.
    return display && *display ? "xcb;wayland" : "wayland;xcb";
}

void PreferX11Platform() {
    const std::string preferred =
        PlatformPreference(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"));
    if (!preferred.empty())
        ::setenv("QT_QPA_PLATFORM", preferred.c_str(), 1);
}

namespace {
// What is still being written when the window goes gets this long, once the settings are saved
// and the port closed.
constexpr std::chrono::seconds kWriteGrace{2};

// The window whose settings its destruction has still to save. When the display goes away (the
// X server dies, an ssh connection drops) Qt calls exit() from inside its event processing, and
// the window is never destroyed.
std::atomic<TFrmMain *> gUnsaved{nullptr};
std::thread::id gGuiThread;

// Saves as the window's destruction would have. Nobody can answer a dialog on a display that is
// gone, so a failure goes to standard output; the exit status stays the one exit() was given.
void SaveAtExit() {
    // Another thread's exit() would read the port box while the GUI thread may be changing it.
    if (!gUnsaved.load() || std::this_thread::get_id() != gGuiThread)
        return;
    TFrmMain *window = gUnsaved.exchange(nullptr);
    SetEventLoopEnded(true);
    RunGuarded([window] { window->FormDestroy(); });
    // The port goes before any wait, as with the window's destruction: a stalled folder must
    // not keep it, nor its lock file.
    RunGuarded([window] { window->Serial->SetActive(false); });
    // A write stuck in the kernel beyond that ends with the process, which exit() ends next
    // with the status it was given.
    EndRecordWrites(kWriteGrace);
}
} // namespace

int RunMainWindow(TApplication &app, const std::function<void(TFrmMain &)> &shown) {
    static const bool registered = std::atexit(SaveAtExit) == 0;
    int status = 0;
    {
        TFrmMain window;
        FrmMain = &window;
        // Only once it is built: until then the box may not yet hold the loaded path.
        if (registered) {
            gGuiThread = std::this_thread::get_id();
            gUnsaved.store(&window); // after the thread, which SaveAtExit reads only after it
        }
        // A signal that came while the window was being built (an error report was waiting
        // for the operator, say) ends the program before the window is ever shown.
        if (!QuitRequested()) {
            if (QScreen *screen = window.screen())
                window.move(screen->availableGeometry().center() - window.rect().center());
            window.show();
            if (shown)
                shown(window);
        }
        if (!QuitRequested())
            status = app.exec();
        SetEventLoopEnded(true);
        gUnsaved = nullptr;
    } // the window is destroyed here, which saves the settings and closes the port
    FrmMain = nullptr;
    // Only then what is still being written. A write stuck in the kernel (a hung share) can be
    // neither joined nor stopped, and would hold the process, or meet the program's own
    // destructors under it: the process ends here without them, with the same status.
    if (!EndRecordWrites(kWriteGrace)) {
        std::fflush(stdout);
        ::_exit(status);
    }
    return status;
}
