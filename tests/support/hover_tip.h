#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

// What hovering over a control shows, as the window's tooltip handler gives it.
inline QString HoverTip(QWidget *control) {
    const QPoint at = control->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, control->mapToGlobal(at));
    QApplication::sendEvent(control, &hover);
    return QToolTip::text();
}
