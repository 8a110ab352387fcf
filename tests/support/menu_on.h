// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// The items of the menu a right click on `target` opens, as "text|shortcut" without the "&"s,
// after `act` has had its turn with it.
inline QStringList MenuOn(QWidget *target, const std::function<void(QMenu *)> &act = {}) {
    QStringList items;
    bool looked = false;
    // Ours runs its own loop until closed; an edit box's opens and returns at once.
    QTimer::singleShot(100, [&] {
        looked = true;
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                items << a->text().remove('&') + "|" + a->shortcut().toString();
        if (act)
            act(menu);
        menu->close();
    });
    const QPoint at = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    if (!QTest::qWaitFor([&] { return looked; }))
        qWarning("no menu came");
    return items;
}
