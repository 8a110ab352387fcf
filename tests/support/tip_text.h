#pragma once

#include <QString>
#include <QTextDocument>

// The words of a tooltip as the operator reads them. A rail's tooltip is rich text with its
// trend drawn left of the words; anything else is the words themselves.
inline QString TipText(const QString &shown) {
    if (!shown.startsWith(QLatin1String("<table")))
        return shown;
    QTextDocument document;
    document.setHtml(shown);
    const QString text = document.toPlainText();
    return text.mid(text.indexOf(QChar::ObjectReplacementCharacter) + 1).trimmed();
}
