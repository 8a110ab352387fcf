// SPDX-License-Identifier: Apache-2.0
#include "tooltip.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

// Sends a ToolTip help event at the widget's centre, in local and global coordinates, so the
// widget builds its tip, and then reads back what QToolTip shows.
QString ShownTip(QWidget *control) {
    const QPoint at = control->rect().center();
    QHelpEvent event(QEvent::ToolTip, at, control->mapToGlobal(at));
    QApplication::sendEvent(control, &event);
    return QToolTip::text();
}

QString TipText(const QString &shown) {
    if (!shown.startsWith(QLatin1String("<table")))
        return shown;
    QTextDocument document;
    document.setHtml(shown);
    const QString text = document.toPlainText();
    // If the text has no replacement character, indexOf gives -1, and adding one keeps the whole
    // text.
    return text.mid(text.indexOf(QChar::ObjectReplacementCharacter) + 1).trimmed();
}
