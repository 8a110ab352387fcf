#include "start_up.h"

#include "quit_on_signal.h"
#include "u_main.h"

#include <QScreen>

#include <cstdlib>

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

int RunMainWindow(TApplication &app, const std::function<void(TFrmMain &)> &shown) {
    int status = 0;
    {
        TFrmMain window;
        FrmMain = &window;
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
    } // the window is destroyed here, which saves the settings
    FrmMain = nullptr;
    return status;
}
