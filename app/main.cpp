#include "error_report.h"
#include "u_main.h"

#include <QScreen>

int main(int argc, char *argv[]) {
    TApplication app(argc, argv);
    int status = 0;
    {
        TFrmMain window;
        FrmMain = &window;
        if (QScreen *screen = window.screen())
            window.move(screen->availableGeometry().center() - window.rect().center());
        window.show();
        status = app.exec();
        SetEventLoopEnded(true);
    } // the window is destroyed here, which saves the settings
    FrmMain = nullptr;
    return status;
}
