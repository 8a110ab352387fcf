// SPDX-License-Identifier: Apache-2.0
#include "label_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>

namespace {
constexpr const char *kPresentAsButton = "quorvelPresentAsButton";
constexpr const char *kButtonKey = "quorvelButtonKey";

// A left press and release over the middle of the label, as the operator's mouse makes them.
void Click(QLabel *label) {
    const QPointF at = QRectF(label->rect()).center();
    const QPointF global = label->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(label, &release);
}

class LabelButtonAccessible : public QAccessibleWidget {
public:
    explicit LabelButtonAccessible(QLabel *label) : QAccessibleWidget(label, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty())
            s = Label()->text();
        if (t == QAccessible::Accelerator && s.isEmpty())
            s = Key().toString(QKeySequence::NativeText);
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (name == pressAction())
            Click(Label());
        else
            QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString &name) const override {
        if (name == pressAction() && !Key().isEmpty())
            return {Key().toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    QLabel *Label() const { return static_cast<QLabel *>(widget()); }
    QKeySequence Key() const { return Label()->property(kButtonKey).value<QKeySequence>(); }
};

QAccessibleInterface *LabelButtonFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("QLabel") && object &&
        object->property(kPresentAsButton).toBool())
        return new LabelButtonAccessible(static_cast<QLabel *>(object));
    return nullptr;
}
} // namespace

void PresentAsButton(QLabel *label, const QKeySequence &key) {
    QAccessible::installFactory(LabelButtonFactory); // installed once however often it is asked
    label->setProperty(kPresentAsButton, true);
    label->setProperty(kButtonKey, key);
    // A screen reader that is already listening may have asked about the label while the form
    // was being built, and the answer it got, a plain label, is kept until it is dropped.
    if (QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(label))
        if (!dynamic_cast<LabelButtonAccessible *>(seen))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(seen));
    if (!key.isEmpty()) {
        auto *shortcut = new QShortcut(key, label->window());
        QObject::connect(shortcut, &QShortcut::activated, label, [label] { Click(label); });
    }
}
