// SPDX-License-Identifier: Apache-2.0
#include "fresh_window.h"

#include "u_main.h"

#include <QtTest>

void ResetLinkState() {
    InMessage = ShortString();
    OutMessage = ShortString();
    SerialPortName.clear();
    SettingsFileName.clear();
    StatusFlags = CommandFlags = ClipCount = InCount = OutCount = 0;
    AdcRef = 0;
    V5D = V50 = V12 = V5A = VMin5A = 0;
}

bool FreshWindow(std::unique_ptr<TFrmMain> &window, Shown shown) {
    // The old window saves its settings as it goes, so it goes before the state is reset.
    window.reset();
    ResetLinkState();
    window = std::make_unique<TFrmMain>();
    if (shown == Shown::No)
        return true;
    window->show();
    if (shown == Shown::Exposed)
        return QTest::qWaitForWindowExposed(window.get());
    return QTest::qWaitForWindowActive(window.get());
}
