#include "start_up.h"

#include "quit_on_signal.h"
#include "u_main.h"

#include <QScreen>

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
