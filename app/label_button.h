// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QKeySequence>

class QLabel;

// A label that works as a button is a button to a screen reader and to the keyboard too: the
// accessibility bus sees a push button with a press action, and `key` anywhere in the label's
// window presses it. Both press it exactly as a mouse click on it does, so the window's own click
// handling is the one place that decides what a press means. The label looks as it did.
void PresentAsButton(QLabel *label, const QKeySequence &key);
