// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class QWidget;

// The tooltip `control` shows when the mouse rests on its centre, raised as Qt raises it: the
// tips are built on demand, so there is nothing to read before the event.
QString ShownTip(QWidget *control);

// The words of a tooltip as the operator reads them. A rail's tooltip is rich text with its
// trend drawn left of the words; anything else is the words themselves.
QString TipText(const QString &shown);

// The words `control`'s tooltip shows.
inline QString TipOf(QWidget *control) {
    return TipText(ShownTip(control));
}
