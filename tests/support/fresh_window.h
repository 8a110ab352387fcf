// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

class TFrmMain;

// The link state the window's handlers share (u_main.h) as the program starts with it: the
// received and sent frames, the port's and the settings file's names, the pending command bits,
// the counters and the last frame's figures, all zero or empty. A window test starts from there
// whatever the test before it left.
void ResetLinkState();

// How far a fresh window is brought before the test drives it.
enum class Shown {
    No,      // built, never shown
    Exposed, // on the screen
    Active,  // on the screen and the active window, for a test that types or presses keys
};

// The old window gone, the link state reset, then a new window in `window`, shown as asked.
// False when it did not get that far, for the test to fail on: QVERIFY(FreshWindow(window)).
[[nodiscard]] bool FreshWindow(std::unique_ptr<TFrmMain> &window, Shown shown = Shown::Active);
